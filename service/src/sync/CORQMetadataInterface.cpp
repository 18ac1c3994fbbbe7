#include "sync/CORQMetadataInterface.h"

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/CTQSInterface.h"

namespace {

// no queued-update refresh has run
constexpr int kQueuedUpdateNotDetermined = 85;

// read live from the controller through the controller view
const QStringList kLiveNamespaces = {NS_UPDATE_TASK_QUEUE, NS_QH_TASK_SETTINGS, NS_TASK_SETTINGS};

// the namespace's local record, or null for a live namespace or a record
// file that cannot be read (until the local store is built the file is read
// here)
KSharedPtr localRecord(const QString& id) {
    if (kLiveNamespaces.contains(id)) {
        return KSharedPtr();
    }
    bool ok = false;
    KSharedPtr record = CKIntent::loadFromJsonFile(CORQMetadataInterface::recordClassName(id), &ok);
    return ok ? record : KSharedPtr();
}

}  // namespace

CORQMetadataInterface::CORQMetadataInterface(CTQSInterface* tqsInterface,
                                             CJsonInterface* jsonInterface, bool offline)
    : m_tqsInterface(tqsInterface), m_jsonInterface(jsonInterface), m_offline(offline) {}

CORQMetadataInterface::~CORQMetadataInterface() = default;

QString CORQMetadataInterface::recordClassName(const QString& id) {
    if (id == TOOL_NAMESPACE) {
        return QStringLiteral("CORQData");
    }
    if (id == NS_SETTINGS) {
        return QStringLiteral("CORQSettingsData");
    }
    if (id == NS_SYSTEM_INVENTORY) {
        return QStringLiteral("CSystemInventory");
    }
    if (id == NS_SERVER_SETTINGS) {
        return QStringLiteral("CQHData");
    }
    return id;
}

QString CORQMetadataInterface::getString(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? QString() : record->getString(member, nullptr);
}

int CORQMetadataInterface::getInteger(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? 0 : record->getInt(member, nullptr);
}

bool CORQMetadataInterface::getBool(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return !record.isNull() && record->getBool(member, nullptr);
}

KSharedPtr CORQMetadataInterface::getRecord(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? KSharedPtr() : record->getChild(member, nullptr);
}

KIntentList CORQMetadataInterface::getRecordList(const QString& id, const QString& member) const {
    if (kLiveNamespaces.contains(id)) {
        QString message;
        return m_tqsInterface == nullptr ? KIntentList()
                                         : m_tqsInterface->readRecordList(id, member, message);
    }
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? KIntentList() : record->getIntentList(member, nullptr);
}

bool CORQMetadataInterface::hasLocalMember(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return !record.isNull() && record->hasAttribute(member);
}

QStringList CORQMetadataInterface::collectMessageIds(const KIntentList& records) {
    return CTQSInterface::collectMessageIds(records);
}

int CORQMetadataInterface::getQueuedUpdateStatus() const {
    return m_tqsInterface == nullptr ? kQueuedUpdateNotDetermined
                                     : m_tqsInterface->getQueuedUpdateStatus();
}

bool CORQMetadataInterface::isQueuedUpdateActive() const {
    return m_tqsInterface != nullptr && m_tqsInterface->isQueuedUpdateActive();
}

bool CORQMetadataInterface::isManagedByVTC() const {
    // the controller's manager resource cannot be read by this form
    return false;
}

QString CORQMetadataInterface::getControllerDateTime() const {
    QString etag;
    const QString now =
        m_tqsInterface == nullptr ? QString() : m_tqsInterface->getBMXDateTime(etag);
    if (now.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to query current BMX time from DB"));
    }
    return now;
}

QString CORQMetadataInterface::getScheduledDateTime() const {
    const QString dateTime =
        m_jsonInterface == nullptr ? QString() : m_jsonInterface->getScheduledDateTime();
    if (dateTime.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to read scheduled date-time from DB"));
    }
    return dateTime;
}

int CORQMetadataInterface::checkControllerMinimumVersion() const {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? 1 : adapter->checkMinimumBMXVersion();
}

int CORQMetadataInterface::reloadStoredCredentials() {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? 1 : adapter->reloadStoredCredentials();
}

void CORQMetadataInterface::loginWithCredentials(const QString& userName, const QString& password) {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    if (adapter != nullptr) {
        adapter->setBMXCredentials(userName, password);
    }
}

int CORQMetadataInterface::importCredentials(const QString& userName, const QString& password) {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? 1 : adapter->importCredentials(userName, password);
}

void CORQMetadataInterface::resetNamespace(const QString& id) {
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->resetRecord(recordClassName(id));
    }
}

int CORQMetadataInterface::removeStoredCredentials() {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? 1 : adapter->removeStoredCredentials();
}

int CORQMetadataInterface::initialiseTQS(bool force) {
    Q_UNUSED(force);
    // least form: the provider registration comes with the adapter's
    return 1;
}

CKXToolsNS CORQMetadataInterface::getLocalToolsData() const {
    const KSharedPtr record = localRecord(TOOL_NAMESPACE);
    return record.isNull() ? CKXToolsNS() : CKXToolsNS(*record);
}

CKXToolsSettingsNS CORQMetadataInterface::getLocalToolsSettings() const {
    const KSharedPtr record = localRecord(NS_SETTINGS);
    return record.isNull() ? CKXToolsSettingsNS() : CKXToolsSettingsNS(*record);
}

COperatingSystemSettingsNS CORQMetadataInterface::getLocalServerSettings() const {
    const KSharedPtr record = localRecord(NS_SERVER_SETTINGS);
    return record.isNull() ? COperatingSystemSettingsNS() : COperatingSystemSettingsNS(*record);
}

int CORQMetadataInterface::getSystemInventory(CKXToolsSystemInventoryNS& document) const {
    return m_jsonInterface == nullptr ? 1 : m_jsonInterface->getSystemInventory(document);
}

// least form: the local record alone; the controller write comes with the
// synchronisation
int CORQMetadataInterface::setString(const QString& id, const QString& member,
                                     const QString& value) {
    if (m_jsonInterface == nullptr || kLiveNamespaces.contains(id)) {
        return CJsonInterface::kNotWritten;
    }
    return m_jsonInterface->setString(recordClassName(id), member, value, QString(), false);
}

// least form, as setString
int CORQMetadataInterface::setBool(const QString& id, const QString& member, bool value) {
    if (m_jsonInterface == nullptr || kLiveNamespaces.contains(id)) {
        return CJsonInterface::kNotWritten;
    }
    return m_jsonInterface->setBool(recordClassName(id), member, value, QString(), false);
}

// least form, as setString
int CORQMetadataInterface::setInteger(const QString& id, const QString& member, int value) {
    if (m_jsonInterface == nullptr || kLiveNamespaces.contains(id)) {
        return CJsonInterface::kNotWritten;
    }
    return m_jsonInterface->setInteger(recordClassName(id), member, value, QString(), false);
}

// least form, as setString
int CORQMetadataInterface::setRecordList(const QString& id, const QString& member,
                                         const KIntentList& list) {
    if (m_jsonInterface == nullptr || kLiveNamespaces.contains(id)) {
        return CJsonInterface::kNotWritten;
    }
    return m_jsonInterface->setRecordList(recordClassName(id), member, list, QString(), false);
}

namespace {

// the sync markers belong to the local record, never to what is sent
void removeSyncMarkers(CKIntent& document) {
    document.removeAttribute(KEY_ETAG);
    document.removeAttribute(KEY_IS_WRITE_SYNCED);
}

}  // namespace

// least form: the local record alone; the PUT of the namespace comes with
// the synchronisation
int CORQMetadataInterface::setToolsData(CKXToolsNS& document) {
    if (m_jsonInterface == nullptr) {
        return CJsonInterface::kNotWritten;
    }
    const int result = m_jsonInterface->setToolsData(CKXToolsNS(document), std::nullopt);
    removeSyncMarkers(document);
    return result;
}

// least form, as setToolsData
int CORQMetadataInterface::setToolsSettings(CKXToolsSettingsNS& document) {
    if (m_jsonInterface == nullptr) {
        return CJsonInterface::kNotWritten;
    }
    const int result =
        m_jsonInterface->setToolsSettings(CKXToolsSettingsNS(document), std::nullopt);
    removeSyncMarkers(document);
    return result;
}

// least form: the local record alone; the controller write comes with the
// synchronisation
int CORQMetadataInterface::setSystemInventory(const CKIntent& document) {
    return m_jsonInterface == nullptr ? CJsonInterface::kNotWritten
                                      : m_jsonInterface->setSystemInventory(document);
}

int CORQMetadataInterface::SyncFromTQSToDB(bool toolsAndSettings, bool serverSettings) {
    Q_UNUSED(toolsAndSettings);
    Q_UNUSED(serverSettings);
    // least form: no controller read is built, so the local store stays as it is
    return 1;
}

int CORQMetadataInterface::syncToExternalManager(bool messageIdOnly, bool replaceDocument) {
    QString etag;
    const int report = m_tqsInterface == nullptr ? 1
                                                 : m_tqsInterface->syncToExternalManager(
                                                       etag, messageIdOnly, replaceDocument);
    if (report != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to sync KX Tools to QH in Ferrow mode in TQS"));
    }
    return report;
}

int CORQMetadataInterface::setAdditionalMessageIds(const QString& messageId,
                                                   const QString& arguments, bool split) {
    Q_UNUSED(messageId);
    Q_UNUSED(arguments);
    Q_UNUSED(split);
    ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to set additional message\n"));
    return 1;
}
