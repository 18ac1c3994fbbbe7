// The local records every part reads, made from the shipped defaults when
// missing, and the move of the agent's provider registration on the
// controller from an older version to the running one.
#include <QDir>
#include <QFile>

#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "app/CKXTOOLSApplication.h"
#include "config/CExportConfigCommandExecutor.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "factory/CCommandExecutorFactory.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "platform/CPlatform.h"
#include "report/ReportTexts.h"
#include "sync/CJsonInterface.h"

namespace {
const QString kStagingDirectoryMember = QStringLiteral("StagingDirectory");
// The same flag isSelfUpdateInProgress reads: migrateProvider takes its backup only while it is
// set, and clears it once the restore has run.
const QString& kIsSelfUpdateMember = report::MEMBER_IS_SELF_UPDATE;
const QString kServiceVersionMember = QStringLiteral("ServiceVersion");
// the tool's working directory under /var/tmp (host path)
const QString kVarTmpToolDirectory = QStringLiteral("/var/tmp/orq");
const QString kProductionState = QStringLiteral("Production");
const QString kDefaultsWritten =
    QStringLiteral("The ORQ DB has been initialized with default Schema values");
const QString kSettingsDefaultsWritten =
    QStringLiteral("The ORQ Settings DB has been initialized with default Schema values");
const QString kDefaultsNotWritten =
    QStringLiteral("Failed to initialize DB with default Schema values");
const QString kVnicNotice = QStringLiteral(
    "ORQ application uses virtual NIC (VNIC) to communicate with BMX. Virtual NIC requires app "
    "account or BMX credentials to communicate to BMX. Use orq appacount create -u <username> -p "
    "<password> to create app account. Use orq -set bmxusername=<username> "
    "bmxpassword=<password> to set the BMX credentials. If BMX is in CAC mode, then use orq "
    "-addcertificate <path_to_certificate_file> to set the certificate details");
const QString kHighSecurityNotice = QStringLiteral(
    "BMX is in a higher security mode. ORQ needs credentials to communicate with BMX. Use orq "
    "-set bmxusername=<username> bmxpassword=<password> to set the BMX credentials. If BMX is in "
    "CAC mode, then use orq -addcertificate <path_to_certificate_file> to set the certificate "
    "details");

// Missing means a null result, so a record that loads keeps its values whatever they are.
bool recordMissing(const QString& className) {
    // read as every reader does: a first read that fails beside another
    // process's save is made again under the record's lock, for defaults
    // written over a record that was there are lost values
    return CJsonInterface::loadRecord(className).isNull();
}

// Built from the application's directory, not the current one, so the defaults are found wherever
// the process was started.
QString dataFile(const QString& relativePath) {
    return CGlobal::applicationDirPath() + QLatin1Char('/') + relativePath;
}

// the log directory's own entry, as the backups of older versions were written
QString logDirectoryFile(const QString& name) {
    // canonicalPath resolves symbolic links but returns an empty string when the directory does
    // not exist. Without the fallback to absolutePath, a file "x" would then be looked for as
    // "/x", in the root of the file system.
    QString directory = CGlobal::s_logDir.canonicalPath();
    if (directory.isEmpty()) {
        directory = CGlobal::s_logDir.absolutePath();
    }
    // cleanPath removes doubled separators: with "/" as the log directory the joined "//x" becomes
    // "/x".
    return QDir::cleanPath(directory + QLatin1Char('/') + name);
}

// Talvar mode makes this false whatever the operation mode is, so an "Offline" setting holds back
// the synchronisation in migrateProvider only outside that mode.
bool isOfflineOutsideTalvar(const CKXTOOLSApplication::Context& context, const QString& mode) {
    return !context.talvarMode && mode.compare(OPERATION_MODE_OFFLINE, Qt::CaseInsensitive) == 0;
}
}  // namespace

void CKXTOOLSApplication::initialiseDatabase() {
    initialiseDatabase(context());
}

// Each of the three records is tested by itself, so one missing record is rebuilt without touching
// the others. Every poll calls this, and migrateProvider calls it again; with all records present
// it only reads. Nothing is returned: a failure is at most logged, and callers go on without
// knowing that a record is still missing.
void CKXTOOLSApplication::initialiseDatabase(const Context& context) {
    if (recordMissing(TOOLS_DATA_CLASS)) {
        CKXToolsNS document;
        // an unreadable defaults file leaves the record missing; the next call tries again
        if (readRecordFromFile(dataFile(TOOL_SCHEMA_DEFAULTS_FILE), document) == 0) {
            // Set after the file was read into the document and before it is stored, so that the
            // record holds the host's path and not a value from the shipped defaults.
            document.setString(kStagingDirectoryMember,
                               CPlatform::hostPath(DEFAULT_STAGING_DIRECTORY_PATH));
            if (context.json->setToolsData(document, std::nullopt) == 0) {
                ORQ_LOG(LogLevel::Info, kDefaultsWritten);
            } else {
                ORQ_LOG(LogLevel::Error, kDefaultsNotWritten);
            }
        }
    }
    if (recordMissing(TOOLS_SETTINGS_CLASS)) {
        CKXToolsSettingsNS document;
        if (readRecordFromFile(dataFile(context.adapter->settingsDefaultsFile()), document) == 0) {
            if (context.json->setToolsSettings(document, std::nullopt) == 0) {
                ORQ_LOG(LogLevel::Info, kSettingsDefaultsWritten);
            } else {
                ORQ_LOG(LogLevel::Error, kDefaultsNotWritten);
            }
        } else {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Could not get the KIntent content from schema file"));
        }
    }
    if (recordMissing(SYSTEM_INVENTORY_CLASS)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("initializing System Inventory Db"));
        context.json->initSystemInventoryStore();
    }
}

int CKXTOOLSApplication::migrateProvider(bool service) {
    return migrateProvider(context(), service);
}

// Replaces a provider of another version: back up if a self-update is flagged, remove, reset,
// initialise, import. The order matters, since each step relies on the one before. A result of 1
// is not always a failure: it also means that the provider already matches this version. Otherwise
// the result is the removal's error code or the import's result. The service cycle ignores it and
// carries on.
int CKXTOOLSApplication::migrateProvider(const Context& context, bool service) {
    CORQMetadataInterface* metadata = context.metadata;
    CTQSAdapter* adapter = context.adapter;
    QString headers;
    const QString providerType = metadata->getKXORQProviderType(headers);
    // Read before initialiseDatabase, so it is the tag of the record as found and not of one just
    // made from defaults.
    const QString localEtag = metadata->getString(TOOLS_DATA_CLASS, KEY_ETAG);
    initialiseDatabase(context);
    const QString operationMode = metadata->getOperationMode();

    // the controller's copy changed since the local records took it
    if (!isOfflineOutsideTalvar(context, operationMode) &&
        !(headers.isEmpty() && localEtag.isEmpty()) &&
        headers.compare(localEtag, Qt::CaseInsensitive) != 0) {
        // Reached when the two tags differ, ignoring case. "abc" against "ABC" is no change; "abc"
        // against an empty local tag is one, so a fresh local record is synchronised; two empty
        // tags give nothing to compare and are skipped.
        metadata->syncFromTQS(true, true, true, true);
    }

    if (providerType.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Could not read provider type from BMX"));
        if (service) {
            QString state;
            // The notices are for the service only. On other controllers than BMX7 the security
            // notice needs a state that was read successfully and is not "Production"; a failed
            // read logs nothing.
            if (adapter->isBMX7()) {
                ORQ_LOG(LogLevel::Info, kVnicNotice);
            } else if (adapter->getSecurityState(state) == 0 &&
                       state.compare(kProductionState, Qt::CaseInsensitive) != 0) {
                ORQ_LOG_AUDIT(LogLevel::Info, kHighSecurityNotice, CGlobal::kAllOutputs);
            }
        }
        return 1;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("The provider type from TQS is %1 and the kxorqversion is %2")
                .arg(providerType, toolVersionMarker()));

    // Either form of the running version within the provider type is enough to end here, before
    // anything is backed up or removed.
    if (providerType.contains(toolVersion()) || providerType.contains(toolVersionMarker())) {
        if (isOfflineOutsideTalvar(context, operationMode)) {
            metadata->initialiseTQS(true);
        }
        return 1;
    }

    const bool selfUpdate = metadata->getBool(TOOL_NAMESPACE, kIsSelfUpdateMember);
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Self Update flag on TQS is %1").arg(selfUpdate ? 1 : 0),
                  CGlobal::kAllOutputs);
    // The full path of the file that the executor below is given by name; the restore further down
    // looks for it there.
    const QString selfUpdateBackup =
        CExportConfigCommandExecutor::backupFilePath(BACKUP_CONFIG_SELF_UPDATE_FILE);
    if (selfUpdate) {
        const QString workDirectory = CPlatform::hostPath(kVarTmpToolDirectory);
        if (!QDir(workDirectory).exists()) {
            QDir().mkpath(workDirectory);
        }
        const CCommandExecutorSharedPtr backup =
            CCommandExecutorFactory::createBackupExportExecutor(
                service, true, BACKUP_CONFIG_SELF_UPDATE_FILE, metadata, true);
        // without the backup the removal below would lose the settings: the
        // next run tries again
        if (backup.isNull() || backup->execute() != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Could not back up the settings before the provider "
                                   "migration, the old provider is kept"));
            return 1;
        }
    }

    ORQ_LOG(LogLevel::Info, QStringLiteral("Provider Migration: Removing ORQ external provider"));
    // Read while the old provider is still registered: the removal and the resets follow, and the
    // choice of the backup file at the end depends on the old version.
    const QString serviceVersion = metadata->getString(TOOL_NAMESPACE, kServiceVersionMember);
    QString etag;
    const int removed = adapter->deregisterProvider(etag);
    if (removed != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to remove the ORQ external Provider"));
        // Leaves before the resets and the import, so a backup just taken stays on disk.
        return removed;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully removed ORQ external Provider"));
    for (const QString& id : {TOOL_NAMESPACE, NS_SETTINGS, NS_SYSTEM_INVENTORY}) {
        metadata->resetNamespace(id);
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Importing settings from backup"));
    metadata->initialiseTQS(true);

    // The file decides, not the flag. If an import returns 1, the flag is cleared but the file
    // stays; a later migration with the flag off takes no new backup, yet finds this file and
    // imports it.
    if (QFile::exists(selfUpdateBackup)) {
        const int result = importSettingsFromBackup(service, metadata, adapter, context.tqs,
                                                    context.talvarMode, selfUpdateBackup, false);
        // the flag's write is best effort: a failure shows as another migration
        metadata->setBool(TOOL_NAMESPACE, kIsSelfUpdateMember, false);
        // restored: a later migration must not bring these settings back
        if (result == 0) {
            CGlobal::deleteFile(selfUpdateBackup);
        }
        return result;
    }
    QString backupFile = CPlatform::hostPath(BACKUP_CONFIG_PATH);
    // Versions below 250 may have left their backup in the log directory. It is preferred when
    // present; otherwise the usual path stands.
    if (isVersionBelow250(serviceVersion)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Provider version is lower than 250"));
        const QString oldVersionBackup = logDirectoryFile(BACKUP_CONFIG_FILE);
        if (QFile::exists(oldVersionBackup)) {
            backupFile = oldVersionBackup;
        }
    }
    // Unlike the self-update backup, this file is not deleted here after a successful import.
    return importSettingsFromBackup(service, metadata, adapter, context.tqs, context.talvarMode,
                                    backupFile, false);
}
