// Registration of the agent on the controller and the copies between the
// controller's namespaces and the local records.
#include <QFileInfo>
#include <optional>

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "sync/CDeregistrationMark.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kToolsRecord = QStringLiteral("CORQData");
const QString kSettingsRecord = QStringLiteral("CORQSettingsData");
const QString kServerSettingsRecord = QStringLiteral("CQHData");

// a read that sent nothing leaves the etag null: absent for the write guard
CJsonInterface::Etag etagOf(const QString& etag) {
    return etag.isNull() ? CJsonInterface::Etag() : CJsonInterface::Etag(etag);
}

void removeSyncMarkers(CKIntent& document) {
    document.removeAttribute(KEY_ETAG);
    document.removeAttribute(KEY_IS_WRITE_SYNCED);
}

// a defaults file named relative to the tool directory
QString defaultsPath(const QString& toolDir, const QString& name) {
    return toolDir + QLatin1Char('/') + name;
}

// What the controller holds of one of the agent's namespaces: held (the
// document read and valid), not there (20 or 72: a page or provider
// missing), or unreadable (any other failure, or a document that fails its
// check).
struct Held {
    bool held = false;
    int result = 0;
    QString etag;
    bool unreadable() const {
        return !held && result != CRedfishLib::kCodeNoContent &&
               result != CRedfishLib::kCodeNotFound;
    }
};

template <class Document>
Held readHeld(CTQSAdapter& adapter, const QString& name, Document& document) {
    Held held;
    Document read;
    held.result = adapter.readNamespace(name, read, held.etag);
    held.held = held.result == 0 && read.validate();
    if (held.held) {
        document = read;
    }
    return held;
}

// the texts of one of the two namespace steps of SyncFromTQSToDB
struct NamespaceStep {
    QString recordClass;
    QString readFailed;
    QString synced;
    QString writeFailed;
};

}  // namespace

int CORQMetadataInterface::readRecordFromJsonFile(const QString& path, CKIntent& target) {
    QString text;
    if (!CGlobal::readTextFile(text, path)) {
        return 1;
    }
    const KSharedPtr parsed = CKIntent::fromJson(text);
    if (parsed.isNull()) {
        return 1;
    }
    target = *parsed;
    return 0;
}

int CORQMetadataInterface::initialiseTQS(bool force) {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    if (adapter == nullptr || m_jsonInterface == nullptr) {
        return 1;
    }
    // every road to a registration passes here: after the administrator's
    // deregistration none is taken until the administrator registers again
    if (CDeregistrationMark::isSet()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("ORQ was deregistered by the administrator: it is not registered "
                               "again until orq -register, orq -start or a mode change"));
        return 1;
    }
    // the registration rewrites the namespaces: what was read of them is old
    m_tqsInterface->forgetRoundReads();
    CKXToolsNS tools;
    CKXToolsSettingsNS settings;
    CKXToolsSystemInventoryNS inventory;
    if (m_jsonInterface->recordExists(kToolsRecord)) {
        // the local records carry the agent's state across a controller
        // that lost it
        m_jsonInterface->getToolsData(tools);
        m_jsonInterface->getToolsSettings(settings);
        removeSyncMarkers(tools);
        removeSyncMarkers(settings);
        m_jsonInterface->getSystemInventory(inventory);
        return adapter->registerProvider(tools, settings, inventory, force);
    }
    // Without a local root record the controller's namespaces are the truth
    // while it holds them; the defaults go only where neither side holds a
    // namespace, for defaults written over live values are lost values.
    const Held root = readHeld<CKXToolsNS>(*adapter, QString(), tools);
    const Held page = readHeld<CKXToolsSettingsNS>(*adapter, NS_SETTINGS.toLower(), settings);
    if (root.unreadable() || page.unreadable()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The controller's namespaces cannot be read; nothing is registered "
                               "or written until they can"));
        return 1;
    }
    const bool localSettings = m_jsonInterface->recordExists(kSettingsRecord);
    const bool localInventory = m_jsonInterface->getSystemInventory(inventory) == 0;
    if (root.held) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The local records are made from the controller's namespaces"));
        m_jsonInterface->setToolsData(tools, etagOf(root.etag));
        if (page.held) {
            m_jsonInterface->setToolsSettings(settings, etagOf(page.etag));
        }
        QString etag;
        if (!localInventory && adapter->getSystemInventory(inventory, etag) == 0) {
            m_jsonInterface->setSystemInventory(inventory);
        }
        if (page.held) {
            // both pages are there, so is the provider that serves them
            return 0;
        }
        removeSyncMarkers(tools);
    }
    const bool pendingSettings =
        localSettings && !m_jsonInterface->getBool(kSettingsRecord, KEY_IS_WRITE_SYNCED);
    if (localSettings && (!page.held || pendingSettings)) {
        settings = CKXToolsSettingsNS();
        m_jsonInterface->getToolsSettings(settings);
        removeSyncMarkers(settings);
    }
    bool documentsRead = true;
    if (!root.held) {
        const QString path = defaultsPath(adapter->toolDir(), TOOL_SCHEMA_DEFAULTS_FILE);
        ORQ_LOG(LogLevel::Info, QStringLiteral("kxorqschemafile: %1").arg(path));
        if (readRecordFromJsonFile(path, tools) != 0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Failed to read initial values from %1").arg(path));
            documentsRead = false;
        }
    }
    if (documentsRead && !page.held && !localSettings) {
        const QString path = defaultsPath(adapter->toolDir(), adapter->settingsDefaultsFile());
        ORQ_LOG(LogLevel::Info, QStringLiteral("kxorqsettingsschemafiles: %1").arg(path));
        if (readRecordFromJsonFile(path, settings) != 0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Failed to read initial values from %1").arg(path));
            documentsRead = false;
        }
    }
    const int result =
        documentsRead ? adapter->registerProvider(tools, settings, inventory, force) : 1;
    // the local records start from what the controller holds now
    QString etag;
    CKXToolsNS controllerTools;
    CJsonInterface::RecordVersion version = m_jsonInterface->readVersion(kToolsRecord);
    if (m_tqsInterface->getToolsDocument(controllerTools, etag, true) == 0) {
        m_jsonInterface->setToolsData(controllerTools, etagOf(etag), version);
    }
    etag = QString();
    CKXToolsSettingsNS controllerSettings;
    version = m_jsonInterface->readVersion(kSettingsRecord);
    if (m_tqsInterface->getSettingsDocument(controllerSettings, etag, true) == 0) {
        m_jsonInterface->setToolsSettings(controllerSettings, etagOf(etag), version);
    }
    if (!localInventory) {
        m_jsonInterface->setSystemInventory(inventory);
    }
    return result;
}

int CORQMetadataInterface::syncFromTQS(bool toolsAndSettings, bool serverSettings,
                                       bool readTaskQueue, bool updateRequestor) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Inside syncFromTQS"));
    if (m_tqsInterface == nullptr) {
        return 1;
    }
    // the refresh's reads serve the forced reads after it
    const CTQSInterface::SyncRound round(*m_tqsInterface);
    QString etag;
    int result =
        m_tqsInterface->refreshFromController(false, false, readTaskQueue, updateRequestor, etag);
    if (toolsAndSettings || serverSettings) {
        result = SyncFromTQSToDB(toolsAndSettings, serverSettings);
    }
    return result;
}

namespace {

// One of the agent's two namespaces into its local record. Only a good
// forced read is copied: a failed one leaves the record and its flag alone,
// so a stale copy is never pushed over newer controller values.
template <class Document, class Read, class Store, class Reregister, class Replay>
void syncNamespace(const NamespaceStep& step, Read read, Store store, Reregister reregister,
                   Replay replay, CJsonInterface& json) {
    Document document;
    QString etag;
    CJsonInterface::RecordVersion version;
    // the record's version goes with the copy: a record written while the
    // copy is read is not overwritten by it
    const auto readCopy = [&] {
        version = json.readVersion(step.recordClass);
        document = Document();
        etag = QString();
        return read(document, etag);
    };
    int result = readCopy();
    if (result == CRedfishLib::kCodeNotFound) {
        reregister();
        result = readCopy();
    }
    if (result != 0 || !document.validate()) {
        ORQ_LOG(LogLevel::Error, step.readFailed);
        return;
    }
    int written = store(document, etagOf(etag), version);
    if (written == CJsonInterface::kRefusedByWriteGuard) {
        // the local record holds changes the controller never took: the
        // kept changes go back laid over the copy just read, so what the
        // controller changed meanwhile stays; values the controller
        // refuses give way to its own, so the next cycle does not send
        // them again
        const std::optional<int> replayed = replay(document, etag);
        if (!replayed.has_value()) {
            // a record from before changes were kept: the registration from
            // the local records sends it back whole, once
            const int registered = reregister();
            if (registered == 0 || CTQSAdapter::isRefusal(registered)) {
                for (const QString& record : {kToolsRecord, kSettingsRecord}) {
                    json.dropPendingChanges(record);
                }
            }
        } else if (*replayed != 0 && !CTQSAdapter::isRefusal(*replayed)) {
            // kept for the next synchronisation, the record as it is
            return;
        }
        if (readCopy() != 0 || !document.validate()) {
            ORQ_LOG(LogLevel::Error, step.writeFailed);
            return;
        }
        written = store(document, etagOf(etag), version);
    }
    if (written == 0) {
        ORQ_LOG(LogLevel::Info, step.synced);
    } else if (written != CJsonInterface::kChangedMeanwhile) {
        ORQ_LOG(LogLevel::Error, step.writeFailed);
    }
}

}  // namespace

int CORQMetadataInterface::SyncFromTQSToDB(bool toolsAndSettings, bool serverSettings) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Inside syncFromTQSToDB"));
    if (m_tqsInterface == nullptr || m_jsonInterface == nullptr) {
        return 1;
    }
    CTQSInterface& view = *m_tqsInterface;
    CJsonInterface& json = *m_jsonInterface;
    const auto reregister = [this] { return initialiseTQS(true); };
    const auto replay = [this](const QString& id) {
        return [this, id](const CKIntent& copy, const QString& etag) {
            return replayPendingChanges(id, copy, etag);
        };
    };
    if (toolsAndSettings) {
        syncNamespace<CKXToolsNS>(
            {kToolsRecord,
             QStringLiteral(
                 "In SyncFromTQSToDB(): Unable to read KXTOOLS NS, sync operation failed"),
             QStringLiteral("In SyncFromTQSToDB(): Sync of KXTOOLS NS is successful"),
             QStringLiteral(
                 "In SyncFromTQSToDB(): Unable to write KXTOOLS NS, DB operation failed")},
            [&](CKXToolsNS& document, QString& etag) {
                return view.getToolsDocument(document, etag, true);
            },
            [&](const CKXToolsNS& document, const CJsonInterface::Etag& etag,
                const CJsonInterface::RecordVersion& version) {
                return json.setToolsData(document, etag, version);
            },
            reregister, replay(TOOL_NAMESPACE), json);
        syncNamespace<CKXToolsSettingsNS>(
            {kSettingsRecord,
             QStringLiteral(
                 "In SyncFromTQSToDB(): Unable to read KXTOOLS SETTINGS NS, sync operation failed"),
             QStringLiteral("In SyncFromTQSToDB(): Sync of KXTOOLS SETTINGS NS is successful"),
             QStringLiteral(
                 "In SyncFromTQSToDB(): Unable to write KXTOOLS SETTINGS NS, DB operation failed")},
            [&](CKXToolsSettingsNS& document, QString& etag) {
                return view.getSettingsDocument(document, etag, true);
            },
            [&](const CKXToolsSettingsNS& document, const CJsonInterface::Etag& etag,
                const CJsonInterface::RecordVersion& version) {
                return json.setToolsSettings(document, etag, version);
            },
            reregister, replay(NS_SETTINGS), json);
    }
    if (serverSettings) {
        COperatingSystemSettingsNS document;
        QString etag;
        const CJsonInterface::RecordVersion version = json.readVersion(kServerSettingsRecord);
        const int read = view.getBaselineSettingsDocument(document, etag, true);
        if (read == 0 && !etag.isEmpty()) {
            json.setServerSettings(document, etagOf(etag), version);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("In SyncFromTQSToDB(): Sync of QH NS is successful"));
        } else {
            // the local copy of the manager's request stays as it was
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral(
                        "In SyncFromTQSToDB(): Unable to read QH NS, sync operation failed"));
        }
    }
    CKXToolsSystemInventoryNS inventory;
    QString etag;
    const int result = view.getSystemInventoryDocument(inventory, etag, true);
    if (result == 0) {
        json.setSystemInventory(inventory);
    }
    return result;
}

int CORQMetadataInterface::syncFromExternalManager(bool followAllStates) {
    if (m_tqsInterface == nullptr || m_jsonInterface == nullptr) {
        return 1;
    }
    QString etag;
    // only an import that got to its schedule step has a schedule state to give
    const bool scheduled = m_tqsInterface->hasImportableRequest();
    const int imported = m_tqsInterface->syncFromExternalManager(etag, followAllStates);
    if (imported != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to sync QH to KX Tools in TQS"));
    }
    if (!scheduled) {
        // no request to take: the import wrote nothing, the records stand
        return imported;
    }
    // what the import did write is on the controller: the local records and
    // the schedule state follow it even when a write failed, so that the
    // cycle does not act on the older request
    CKXToolsNS tools;
    etag = QString();
    CJsonInterface::RecordVersion version = m_jsonInterface->readVersion(kToolsRecord);
    if (m_tqsInterface->getToolsDocument(tools, etag, true) == 0) {
        m_jsonInterface->setToolsData(tools, etagOf(etag), version);
    }
    CKXToolsSettingsNS settings;
    etag = QString();
    version = m_jsonInterface->readVersion(kSettingsRecord);
    const int result = m_tqsInterface->getSettingsDocument(settings, etag, true);
    if (result == 0) {
        m_jsonInterface->setToolsSettings(settings, etagOf(etag), version);
    }
    if (imported == 0 || scheduled) {
        m_jsonInterface->setScheduleState(m_tqsInterface->getScheduleState());
    }
    return imported != 0 ? imported : result;
}

int CORQMetadataInterface::syncToExternalManager(bool messageIdOnly, bool replaceDocument) {
    if (m_tqsInterface == nullptr || m_jsonInterface == nullptr) {
        return 1;
    }
    QString etag;
    if (m_tqsInterface->syncToExternalManager(etag, messageIdOnly, replaceDocument) != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to sync KX Tools to QH in Ferrow mode in TQS"));
    }
    COperatingSystemSettingsNS baseline;
    etag = QString();
    CJsonInterface::RecordVersion version = m_jsonInterface->readVersion(kServerSettingsRecord);
    if (m_tqsInterface->getBaselineSettingsDocument(baseline, etag, true) == 0 && !etag.isEmpty()) {
        m_jsonInterface->setServerSettings(baseline, etagOf(etag), version);
    }
    CKXToolsSettingsNS settings;
    etag = QString();
    version = m_jsonInterface->readVersion(kSettingsRecord);
    const int result = m_tqsInterface->getSettingsDocument(settings, etag, true);
    if (result == 0) {
        m_jsonInterface->setToolsSettings(settings, etagOf(etag), version);
    }
    return result;
}

QString CORQMetadataInterface::getKXORQProviderType(QString& etag) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Inside getKXORQProviderType"));
    if (m_tqsInterface == nullptr) {
        return QString();
    }
    QString type;
    const int result = m_tqsInterface->getKXORQProviderType(type, etag);
    ORQ_LOG(LogLevel::Info, QStringLiteral("RetCode: %1").arg(result));
    if (result == CRedfishLib::kCodeNotFound) {
        initialiseTQS(true);
        type.clear();
        m_tqsInterface->getKXORQProviderType(type, etag);
    }
    return type;
}

void CORQMetadataInterface::resetNamespace(const QString& id) {
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->resetRecord(recordClassName(id));
    }
    if (m_tqsInterface != nullptr) {
        m_tqsInterface->invalidateNamespace(id);
    }
}
