// Whole records of the local store: documents copied out of the records,
// documents from the controller written into them under the write guard,
// the inventory, and the reset of a record.

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "adapter/documents/COperatingSystemSettingsNS.h"
#include "constants/Constants.h"
#include "global/CFileLock.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "records/CORQData.h"
#include "records/CORQSettingsData.h"
#include "records/CQHData.h"
#include "records/CSystemInventory.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "records/QHDataMembers.h"
#include "sync/CDocumentChanges.h"
#include "sync/CJsonInterface.h"
#include "sync/CRecordMemberCopy.h"

namespace {

// the file of kept changes, as the record files (vital directory)
constexpr int kPendingChangesMode = 0600;

using Field = CRecordMemberCopy::Field;
using Kind = CRecordMemberCopy::Kind;

// the members a tools document gives its record, in this order
const QList<Field> kToolsDataFields = {
    {"ServiceState", Kind::String},
    {"ServiceVersion", Kind::String},
    {orqdata::MEMBER_MODE, Kind::String},
    {orqdata::MEMBER_POLLING_INTERVAL, Kind::Integer},
    {orqdata::MEMBER_OPERATION_REQUESTOR, Kind::String},
    {"StagingDirectory", Kind::String},
    {"IsSelfUpdate", Kind::Bool},
    {"KXZAMPID", Kind::Integer},
    {"LastBootUptime", Kind::String},
    {"LastOperationTime", Kind::String},
    {"LastUpdatedBMXTimeStamp", Kind::String},
    {"IsMaintenanceModeSet", Kind::Bool},
    {"IsFirewallLoaded", Kind::Bool},
    {"IsFirewallEnabled", Kind::Bool},
    {orqdata::MEMBER_VERIFY, Kind::String},
    {"SelfUpdateStatus", Kind::String},
    {"ORQCompName", Kind::String},
    {"ID", Kind::String},
    {"Capabilities", Kind::StringList},
    {"IsStagingPathValid", Kind::Bool},
};

// the scalar and list members of a settings document; the four children
// (CRecordMemberCopy::settingsChildren) are merged beside them.
// "AdditionalMessageIDs" stays as stored.
const QList<Field> kToolsSettingsFields = {
    {"AdditionalBaseline", Kind::String},
    // the deploy reads it here, and a whole write of the page sends it back
    {"IgnoreWarnings", Kind::Bool},
    {"MessageID", Kind::String},
    {"InstallOrStageOccurredViaMode", Kind::String},
    {"RebootAllowed", Kind::Bool},
    {orqsettings::MEMBER_REQUEST_STATUS, Kind::String},
    {"SaveLogs", Kind::Bool},
    {"TpmByPassFlag", Kind::Bool},
    {"OperationMode", Kind::String},
    {orqsettings::MEMBER_URI_BASELINE, Kind::String},
    {"StageRetryCount", Kind::Integer},
    {"StageRetryDelay", Kind::Integer},
    {"UriBaselineVersion", Kind::String},
    {"InstallSet", Kind::RecordList},
    {"DirectDeploy", Kind::Bool},
    {"EnableBMXQueuedUpdates", Kind::Bool},
    {"WaitTimeInSeconds", Kind::Integer},
    {"UpdateSubOperationAllowed", Kind::String},
};

const QList<Field> kServerSettingsFields = {
    {"ApplianceUri", Kind::String},
    {"BaselineUri", Kind::String},
    {"EnableBMXQueuedUpdates", Kind::Bool},
    {"InstallType", Kind::String},
};
// replaced whole by the document's
const QStringList kServerSettingsChildren = {qhdata::MEMBER_INSTALL_STATE,
                                             QStringLiteral("InstallSchedule")};

const QList<Field> kInventoryFields = {
    {"FailedDependencyComponents", Kind::RecordList},
    {"ComponentInventory", Kind::RecordList},
    {"IsInstallerSuccess", Kind::Bool},
    {"hasFailedDependency", Kind::Bool},
    {"HasOmittedComponents", Kind::Bool},
    {"NodeStatus", Kind::String},
    {"RebootRequiredAfterDeploy", Kind::Bool},
    {"ComponentCount", Kind::Integer},
    {"SoftwareAndDriverComponentCount", Kind::Integer},
    {"FirmwareComponentCount", Kind::Integer},
    // the deploy's end measures the run from it, and a later rewrite of the
    // whole namespace (the activation's) must not drop what it recorded
    {"DeployStartTime", Kind::String},
    {"DeployEndTime", Kind::String},
    {"TotalDeployTimeInSecs", Kind::Integer},
};

void mergeSettingsChildren(const CKIntent& document, CKIntent& record, const CKIntent& defaults) {
    for (const CRecordMemberCopy::SettingsChild& child : CRecordMemberCopy::settingsChildren()) {
        bool ok = false;
        const KSharedPtr given = document.getChild(child.member, &ok);
        if (given.isNull()) {
            continue;
        }
        CRecordMemberCopy::mergeChild(*given, record, child, defaults, child.missingOnStore);
    }
}

// What an inventory document holds where the record holds nothing: the
// class's defaults, its two lists empty (the class declares them as child
// records; the namespace holds arrays).
CSystemInventory inventoryDefaults() {
    CSystemInventory defaults;
    for (const Field& field : kInventoryFields) {
        if (field.kind == Kind::RecordList) {
            defaults.removeAttribute(field.name);
            defaults.setIntentList(field.name, KIntentList(), true);
        }
    }
    return defaults;
}

}  // namespace

// ---- documents out of the records ----------------------------------------------------------

void CJsonInterface::getToolsData(CKXToolsNS& document) const {
    const KSharedPtr record = loadRecord(TOOLS_DATA_CLASS);
    if (record.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Could not get the KX Tools values from DB"));
        return;
    }
    document = *record;
}

void CJsonInterface::getToolsSettings(CKXToolsSettingsNS& document) const {
    const KSharedPtr record = loadRecord(TOOLS_SETTINGS_CLASS);
    if (record.isNull()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Could not get the KX Tools Settings values from DB"));
        return;
    }
    document = *record;
}

void CJsonInterface::getServerSettings(COperatingSystemSettingsNS& document) const {
    const KSharedPtr record = loadRecord(SERVER_SETTINGS_CLASS);
    if (record.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Could not get the QH NS values from DB"));
        return;
    }
    document = *record;
}

KSharedPtr CJsonInterface::getRecord(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    if (record.isNull()) {
        return KSharedPtr();
    }
    bool ok = false;
    if (className != TOOLS_SETTINGS_CLASS) {
        return record->getChild(member, &ok);
    }
    const CRecordMemberCopy::SettingsChild* child = CRecordMemberCopy::settingsChild(member);
    if (child == nullptr) {
        return KSharedPtr(new CKIntent(member));
    }
    return CRecordMemberCopy::typedChildCopy(*record, *child);
}

QStringList CJsonInterface::getStringList(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    bool ok = false;
    return record.isNull() ? QStringList() : record->getStringList(member, &ok);
}

KIntentList CJsonInterface::getRecordList(const QString& className, const QString& member) const {
    const KSharedPtr record = loadRecord(className);
    bool ok = false;
    return record.isNull() ? KIntentList() : record->getIntentList(member, &ok);
}

// ---- documents into the records --------------------------------------------------------------

bool CJsonInterface::RecordVersion::operator==(const RecordVersion& other) const {
    return inode == other.inode && modifiedNs == other.modifiedNs &&
           changedNs == other.changedNs && size == other.size;
}

CJsonInterface::RecordVersion CJsonInterface::versionOf(const QString& className) {
    RecordVersion version;
    struct stat status {};
    if (::stat(QFile::encodeName(CKIntent::jsonFilePath(className)).constData(), &status) == 0) {
        version.inode = qint64(status.st_ino);
        version.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        version.changedNs = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
        version.size = qint64(status.st_size);
    }
    return version;
}

CJsonInterface::RecordVersion CJsonInterface::readVersion(const QString& className) {
    // a damaged file goes aside now, not between this and the store
    loadRecord(className);
    return versionOf(className);
}

std::optional<CJsonInterface::RecordVersion> CJsonInterface::firstUseAt(
    const QString& className, const std::optional<RecordVersion>& readAt) {
    const bool unchanged = readAt.has_value() && versionOf(className) == *readAt;
    ensureRecordFile(className);
    // a record its first use made just now is no other writer's
    return unchanged ? std::optional<RecordVersion>(versionOf(className)) : readAt;
}

bool CJsonInterface::unchangedSince(const QString& className,
                                    const std::optional<RecordVersion>& readAt) {
    if (!readAt.has_value() || versionOf(className) == *readAt) {
        return true;
    }
    // another writer came between the controller's read and this store; its
    // values may be newer than the copy, which the next synchronisation takes
    ORQ_LOG(LogLevel::Info, QStringLiteral("The record %1 was written while the controller's copy "
                                           "was read; it is left for the next synchronisation")
                                .arg(className));
    return false;
}

namespace {

// The whole-record write, decided under the record's lock: the write guard
// first (the stored etag takes no part in it), then the document's check,
// then the copy with the markers (the etag only while the record agrees
// with the document). A record that is gone (its file absent,
// or set aside as damaged) holds nothing to guard: it is made anew from the
// class's defaults and the document, which is then all it holds.
int storeDocument(KSharedPtr& record, const QString& className, const CJsonInterface::Etag& etag,
                  const CKIntent& document, const std::function<bool()>& documentValid,
                  const std::function<KSharedPtr()>& makeDefault,
                  const std::function<void(CKIntent&)>& copy) {
    bool ok = false;
    const bool writeSynced = record.isNull() || record->getBool(KEY_IS_WRITE_SYNCED, &ok);
    if (!writeSynced && etag.has_value()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the "
                               "current write operation and wait for sync"));
        return CJsonInterface::kRefusedByWriteGuard;
    }
    if (!documentValid()) {
        return CJsonInterface::kNotWritten;
    }
    if (record.isNull()) {
        const QFileInfo file(CKIntent::jsonFilePath(className));
        if (file.exists() || file.isSymLink()) {
            // a damaged file that could not be set aside is never replaced
            return CJsonInterface::kNotWritten;
        }
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("The record %1 is made anew from the document given").arg(className));
        record = makeDefault();
    }
    copy(*record);
    if (etag.has_value() && !etag->isEmpty()) {
        if (CDocumentChanges::agree(*record, document)) {
            record->setString(KEY_ETAG, *etag);
        } else {
            // the record keeps members the copy does not take: with the old
            // etag the next whole write of the namespace meets the
            // controller's newer copy and lays its changes over it, instead
            // of sending the record's values of those members
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("The record %1 holds values its namespace does not; its etag "
                                   "is kept until the next synchronisation")
                        .arg(className));
        }
    }
    // kept changes still wait for the controller
    record->setBool(KEY_IS_WRITE_SYNCED, !CJsonInterface::hasPendingChanges(className));
    return CJsonInterface::kWritten;
}

}  // namespace

int CJsonInterface::setToolsData(const CKXToolsNS& document, const Etag& etag,
                                 const std::optional<RecordVersion>& readAt) {
    const std::optional<RecordVersion> expected = firstUseAt(TOOLS_DATA_CLASS, readAt);
    return withRecord(TOOLS_DATA_CLASS, [&](KSharedPtr& record) {
        if (!unchangedSince(TOOLS_DATA_CLASS, expected)) {
            return kChangedMeanwhile;
        }
        return storeDocument(
            record, TOOLS_DATA_CLASS, etag, document,
            [&] {
                if (document.validate()) {
                    return true;
                }
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Setting data to ORQ failed as data is not valid"));
                return false;
            },
            [] { return KSharedPtr(new CORQData); },
            [&](CKIntent& target) {
                CRecordMemberCopy::copyHeldFields(document, target, kToolsDataFields, CORQData());
            });
    });
}

int CJsonInterface::setToolsSettings(const CKXToolsSettingsNS& document, const Etag& etag,
                                     const std::optional<RecordVersion>& readAt) {
    const std::optional<RecordVersion> expected = firstUseAt(TOOLS_SETTINGS_CLASS, readAt);
    return withRecord(TOOLS_SETTINGS_CLASS, [&](KSharedPtr& record) {
        if (!unchangedSince(TOOLS_SETTINGS_CLASS, expected)) {
            return kChangedMeanwhile;
        }
        return storeDocument(
            record, TOOLS_SETTINGS_CLASS, etag, document,
            [&] {
                if (document.validate()) {
                    return true;
                }
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Setting data to ORQ settings failed as data is not valid"));
                return false;
            },
            [] { return KSharedPtr(new CORQSettingsData); },
            [&](CKIntent& target) {
                const CORQSettingsData defaults;
                CRecordMemberCopy::copyHeldFields(document, target, kToolsSettingsFields, defaults);
                mergeSettingsChildren(document, target, defaults);
            });
    });
}

int CJsonInterface::setServerSettings(const COperatingSystemSettingsNS& document,
                                      const Etag& etag,
                                      const std::optional<RecordVersion>& readAt) {
    const std::optional<RecordVersion> expected = firstUseAt(SERVER_SETTINGS_CLASS, readAt);
    return withRecord(SERVER_SETTINGS_CLASS, [&](KSharedPtr& record) {
        if (!unchangedSince(SERVER_SETTINGS_CLASS, expected)) {
            return kChangedMeanwhile;
        }
        return storeDocument(
            record, SERVER_SETTINGS_CLASS, etag, document,
            [&] {
                if (document.hasAttribute(QStringLiteral("BaselineUri"))) {
                    return true;
                }
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Setting data to QH failed as data is not valid"));
                return false;
            },
            [] { return KSharedPtr(new CQHData); },
            [&](CKIntent& target) {
                // the manager's own document: a member it dropped means none
                CRecordMemberCopy::copyFields(document, target, kServerSettingsFields);
                for (const QString& child : kServerSettingsChildren) {
                    bool ok = false;
                    // a child the document lacks leaves the stored one (the
                    // framework refuses a null child)
                    target.setChild(child, document.getChild(child, &ok), true);
                }
            });
    });
}

// ---- the inventory ------------------------------------------------------------------------------

int CJsonInterface::getSystemInventory(CKXToolsSystemInventoryNS& document) {
    ensureRecordFile(SYSTEM_INVENTORY_CLASS);
    const KSharedPtr record = loadRecord(SYSTEM_INVENTORY_CLASS);
    if (record.isNull() || !record->hasAttribute(QStringLiteral("ComponentInventory"))) {
        return 1;
    }
    // the namespace is written whole from this copy (the registration, the
    // deploy's updates): every member the record holds goes with it, what
    // a stage stored beside the list too, and none the record lacks
    CRecordMemberCopy::copyHeldMembers(*record, document, kInventoryFields, inventoryDefaults());
    return 0;
}

int CJsonInterface::setSystemInventory(const CKIntent& document) {
    // a controller's copy an older agent wrote may hold the framework's
    // missing values: they mean nothing and are never kept
    CKIntent held(document);
    CRecordMemberCopy::removeMissingValues(held);
    const QString text = CKIntent::toJson(&held);
    ensureRecordFile(SYSTEM_INVENTORY_CLASS);
    const KSharedPtr replacement = CKIntent::fromJson(text);
    if (replacement.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The system inventory to store holds no members"));
        return kNotWritten;
    }
    // under the lock, so no rewrite of another process falls in between
    return withRecord(SYSTEM_INVENTORY_CLASS, [&](KSharedPtr& record) {
        record = replacement;
        return kWritten;
    });
}

// ---- one writer's changes ----------------------------------------------------------------------

int CJsonInterface::applyChanges(const QString& className, const CDocumentChanges& changes) {
    ensureRecordFile(className);
    return withRecord(className, [&](KSharedPtr& record) {
        if (record.isNull()) {
            return kNotWritten;
        }
        changes.applyTo(*record);
        return kWritten;
    });
}

int CJsonInterface::settleRecord(const QString& className, const CDocumentChanges& changes,
                                 const CKIntent& controllerDocument, const QString& etag,
                                 const CDocumentChanges* sent) {
    ensureRecordFile(className);
    return withRecord(className, [&](KSharedPtr& record) {
        if (record.isNull()) {
            return kNotWritten;
        }
        changes.applyTo(*record);
        if (const std::optional<CDocumentChanges> kept = pendingChanges(className)) {
            // what the controller now holds of a member is newer than a
            // value of it kept from an earlier write
            const CDocumentChanges left =
                sent != nullptr ? kept->without(*sent) : kept->remainingAfter(changes);
            if (left.toJson() != kept->toJson() && !savePendingChanges(className, left)) {
                return kNotWritten;
            }
        }
        record->setBool(KEY_IS_WRITE_SYNCED, !hasPendingChanges(className));
        if (!etag.isEmpty()) {
            if (CDocumentChanges::agree(*record, controllerDocument)) {
                record->setString(KEY_ETAG, etag);
            } else {
                // the controller holds changes this record lacks: the old
                // etag makes the next whole-document write read them first
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("The record %1 is behind the controller's; its etag is "
                                       "kept until the next synchronisation")
                            .arg(className));
            }
        }
        return kWritten;
    });
}

// ---- changes the controller did not get ------------------------------------------------

QString CJsonInterface::pendingChangesPath(const QString& className) {
    return CPlatform::hostPath(VITAL_DIRECTORY_PATH) + QLatin1Char('/') + className +
           PENDING_CHANGES_SUFFIX;
}

bool CJsonInterface::hasPendingChanges(const QString& className) {
    const QFileInfo file(pendingChangesPath(className));
    return file.exists() || file.isSymLink();
}

std::optional<CDocumentChanges> CJsonInterface::pendingChanges(const QString& className) {
    const QString path = pendingChangesPath(className);
    if (!hasPendingChanges(className)) {
        return std::nullopt;
    }
    // read as the record files are
    QString text;
    const bool read = CGlobal::readTextFile(text, path);
    const std::optional<CDocumentChanges> changes =
        read ? CDocumentChanges::fromJson(text.toUtf8()) : std::nullopt;
    if (!changes.has_value()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The kept changes in %1 cannot be read; the record %2 goes back "
                               "whole at the next synchronisation")
                    .arg(path, className));
    }
    return changes;
}

bool CJsonInterface::savePendingChanges(const QString& className, const CDocumentChanges& changes) {
    const QString path = pendingChangesPath(className);
    if (changes.isEmpty()) {
        if (!hasPendingChanges(className) || QFile::remove(path)) {
            return true;
        }
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The kept changes in %1 could not be removed").arg(path));
        return false;
    }
    if (CGlobal::writeFileAtomically(path, changes.toJson(), kPendingChangesMode)) {
        return true;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("The changes %1 could not be kept in %2")
                                 .arg(changes.paths().join(QStringLiteral(", ")), path));
    return false;
}

int CJsonInterface::keepChanges(const QString& className, const CDocumentChanges& changes) {
    ensureRecordFile(className);
    bool saved = true;
    const int marked = withRecord(className, [&](KSharedPtr& record) {
        if (record.isNull()) {
            return kNotWritten;
        }
        // the record is marked whatever becomes of the file: without it the
        // record goes back whole, as it holds every change
        record->setBool(KEY_IS_WRITE_SYNCED, false);
        const std::optional<CDocumentChanges> kept = pendingChanges(className);
        if (kept.has_value() || !hasPendingChanges(className)) {
            // a member changed again keeps only its newer change
            saved = savePendingChanges(className, kept.has_value()
                                                      ? kept->remainingAfter(changes).then(changes)
                                                      : changes);
            if (!saved) {
                // older changes alone would go back without this one
                QFile::remove(pendingChangesPath(className));
            }
        }
        return kWritten;
    });
    return marked == kWritten && saved ? kWritten : kNotWritten;
}

int CJsonInterface::dropPendingChanges(const QString& className) {
    ensureRecordFile(className);
    return withRecord(className, [&](KSharedPtr& record) {
        if (!savePendingChanges(className, CDocumentChanges())) {
            return kNotWritten;
        }
        if (record.isNull()) {
            return kNotWritten;
        }
        record->setBool(KEY_IS_WRITE_SYNCED, true);
        return kWritten;
    });
}

bool CJsonInterface::resetSystemInventory() {
    resetRecord(SYSTEM_INVENTORY_CLASS);
    return true;
}

void CJsonInterface::resetRecord(const QString& className) {
    if (className == TOOLS_DATA_CLASS) {
        m_toolsDataChecked = false;
    } else if (className == TOOLS_SETTINGS_CLASS) {
        m_toolsSettingsChecked = false;
    } else if (className == SYSTEM_INVENTORY_CLASS) {
        m_systemInventoryChecked = false;
    } else if (className == SERVER_SETTINGS_CLASS) {
        m_serverSettingsChecked = false;
        m_serverSettingsOpened = false;
    }
    const CFileLock lock(lockPath(className));
    CKIntent::deleteJsonFile(className);
    // changes kept for a record that is gone have nothing to go back with
    QFile::remove(pendingChangesPath(className));
}
