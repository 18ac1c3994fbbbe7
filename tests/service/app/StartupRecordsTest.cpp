// The default records, the installation backup and the provider migration,
// against the emulator's namespaces where the controller is asked.
#include <gtest/gtest.h>

#include "ApplicationFixture.h"
#include "config/CExportConfigCommandExecutor.h"
#include "constants/ExportConstants.h"
#include "records/CORQData.h"
#include "records/CORQSettingsData.h"

namespace {

const QString kDefaultsWritten =
    QStringLiteral("The ORQ DB has been initialized with default Schema values");
const QString kSettingsDefaultsWritten =
    QStringLiteral("The ORQ Settings DB has been initialized with default Schema values");
const QString kInventoryWritten = QStringLiteral("initializing System Inventory Db");

class StartupRecordsTest : public ApplicationFixture {
protected:
    // the defaults files shipped beside the program: the class defaults
    // without the sync markers
    void writeDefaultsFiles() {
        const auto defaults = [](const CKIntent& record) {
            QJsonObject object =
                QJsonDocument::fromJson(CKIntent::toJson(&record).toUtf8()).object();
            object.remove(QStringLiteral("etag"));
            object.remove(QStringLiteral("isWriteSynced"));
            return QJsonDocument(object).toJson();
        };
        writeFile(QStringLiteral("/opt/orq/data/ORQ_Wex10.json"), defaults(CORQData()));
        writeFile(QStringLiteral("/opt/orq/bin/") + adapter().settingsDefaultsFile(),
                  defaults(CORQSettingsData()));
    }
    QString installingBackup() const {
        return rooted(QStringLiteral("/opt/orq/config/backup_cfg_installing.dat"));
    }
    // a virtual-NIC controller that knows the agent's application account,
    // with the agent's root namespace or without
    void startController(bool toolNamespace) {
        // the agent's provider names its root, which then answers
        startVnic(toolNamespace ? R"("redfish": {"resources": {
                     "/redfish/v1/Providers": {"Members": [{"@odata.id": "/redfish/v1/Providers/1"}]},
                     "/redfish/v1/Providers/1": {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"}]},
                     "/redfish/v1/systems/1/kxorq/": {"@odata.type": "#ORQ.v6_2_1.ORQ"}}})"
                                : std::string());
        registerAppAccount();
    }
    int importInstallingBackup() {
        const CKXTOOLSApplication::Context c = context();
        return CKXTOOLSApplication::importInstallingBackup(true, c.metadata, c.adapter, c.tqs,
                                                           false);
    }
    size_t deletes() const { return sent("DELETE").size(); }
};

TEST_F(StartupRecordsTest, AnEmptyVitalDirectoryGetsTheThreeDefaultRecordsOnce) {
    writeDefaultsFiles();
    CKXTOOLSApplication::initialiseDatabase(context());
    for (const char* className : {"CORQData", "CORQSettingsData", "CSystemInventory"}) {
        EXPECT_TRUE(recordFileExists(QString::fromLatin1(className))) << className;
    }
    EXPECT_EQ(metadata()->getString(QStringLiteral("KXORQ"), QStringLiteral("StagingDirectory")),
              rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory")));
    for (const QString& line : {kDefaultsWritten, kSettingsDefaultsWritten, kInventoryWritten}) {
        EXPECT_EQ(logText().count(line), 1) << line.toStdString();
    }

    // present records are never touched
    writeRecord(QStringLiteral("CORQData"), QJsonObject{{"StagingDirectory", "/data/stage"}});
    const QByteArray settings = readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"));
    CKXTOOLSApplication::initialiseDatabase(context());
    EXPECT_EQ(metadata()->getString(QStringLiteral("KXORQ"), QStringLiteral("StagingDirectory")),
              QStringLiteral("/data/stage"));
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")), settings);
    for (const QString& line : {kDefaultsWritten, kSettingsDefaultsWritten, kInventoryWritten}) {
        EXPECT_EQ(logText().count(line), 1) << line.toStdString();
    }
}

TEST_F(StartupRecordsTest,
       WithoutDefaultsFilesTheSettingsRecordSaysWhyAndTheToolRecordStaysMissing) {
    CKXTOOLSApplication::initialiseDatabase(context());
    EXPECT_FALSE(recordFileExists(QStringLiteral("CORQData")));
    EXPECT_FALSE(logMentions(kDefaultsWritten));
    EXPECT_TRUE(logMentions(QStringLiteral("Could not get the KIntent content from schema file")));
}

TEST_F(StartupRecordsTest, AnInstallingBackupThatFailsToImportIsKept) {
    EXPECT_EQ(importInstallingBackup(), 1);
    // the namespace missing and the import failing: the only copy is kept
    startController(false);
    writeFile(QStringLiteral("/opt/orq/config/backup_cfg_installing.dat"), "settings");
    EXPECT_EQ(importInstallingBackup(), 1);
    // a record without a deploy state refuses the import
    EXPECT_TRUE(logMentions(
        QStringLiteral("Current deploy status is . ImportConfig command is not allowed")));
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to import settings from backup")));
    EXPECT_TRUE(QFile::exists(installingBackup()));
}

TEST_F(StartupRecordsTest, AnInstallingBackupThatImportsIsRemoved) {
    // the agent's provider registered, its root not made yet: the import's
    // writes make it
    startVnic(R"("redfish": {"resources": {
        "/redfish/v1/Providers": {"Members": [{"@odata.id": "/redfish/v1/Providers/1"}]},
        "/redfish/v1/Providers/1": {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"}]}}})");
    registerAppAccount();
    writeRecord(QStringLiteral("CORQData"),
                QJsonObject{{"Mode", "ondemand"},
                            {"PollingIntervalInMinutes", 60},
                            {"OperationRequestor", "OS Administrator"},
                            {"StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging"))}});
    writeRecord(QStringLiteral("CORQSettingsData"), QJsonObject{{"RequestStatus", "Idle"}});
    writeFile(QStringLiteral("/opt/orq/config/backup_cfg_installing.dat"),
              "[<POLLINGINTERVALINMINUTES>]\n45\n");
    EXPECT_EQ(importInstallingBackup(), 0) << logText().toStdString();
    EXPECT_EQ(
        metadata()->getInteger(QStringLiteral("KXORQ"), QStringLiteral("PollingIntervalInMinutes")),
        45);
    EXPECT_TRUE(logMentions(QStringLiteral("Imported settings from backup successfully")));
    EXPECT_FALSE(QFile::exists(installingBackup()));
}

// The deploy writes the backup and the next start reads it: both from the
// program's directory, also where the program does not sit in /opt/orq/bin
// beside the log directory.
TEST_F(StartupRecordsTest, TheInstallingBackupIsReadWhereTheDeployWroteIt) {
    CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/usr/local/orq/bin")));
    makeDir(QStringLiteral("/usr/local/orq/config"));
    writeRecord(QStringLiteral("CORQData"), QJsonObject{{"Mode", "ondemand"}});
    writeRecord(QStringLiteral("CORQSettingsData"), QJsonObject{{"RequestStatus", "Staged"}});
    CExportConfigCommandExecutor backup(false, true, BACKUP_CONFIG_INSTALLING_FILE, metadata(),
                                        true);
    ASSERT_EQ(backup.execute(), 0) << logText().toStdString();
    EXPECT_EQ(CKXTOOLSApplication::installingBackupPath(),
              rooted(QStringLiteral("/usr/local/orq/config/backup_cfg_installing.dat")));
    EXPECT_TRUE(QFile::exists(CKXTOOLSApplication::installingBackupPath()));
    EXPECT_FALSE(QFile::exists(installingBackup()));
}

TEST_F(StartupRecordsTest, AnInstallingBackupIsDroppedWhenTheControllerKeptTheNamespace) {
    startController(true);
    writeFile(QStringLiteral("/opt/orq/config/backup_cfg_installing.dat"), "settings");
    EXPECT_EQ(importInstallingBackup(), 1);
    EXPECT_FALSE(QFile::exists(installingBackup()));
    EXPECT_FALSE(logMentions(QStringLiteral("Unable to import settings from backup")));
}

TEST_F(StartupRecordsTest, WithoutAProviderTypeNothingIsMigrated) {
    EXPECT_EQ(CKXTOOLSApplication::migrateProvider(context(), false), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Could not read provider type from BMX")));
    EXPECT_FALSE(logMentions(QStringLiteral("Virtual NIC requires app account")));
}

TEST_F(StartupRecordsTest, TheServiceIsToldThatAVnicControllerNeedsCredentials) {
    startVnic();
    adapter().initialiseRedfishLib();
    ASSERT_TRUE(adapter().isBMXTypeDetected(true));
    EXPECT_EQ(CKXTOOLSApplication::migrateProvider(context(), true), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Virtual NIC requires app account or BMX credentials")));
}

// The higher-security notice also goes to the audit and event logs (output
// flags 7), the virtual-NIC one stays in the log and the system log.
TEST_F(StartupRecordsTest, TheServiceIsToldThatAHigherSecurityChannelNeedsCredentials) {
    startChannel(4);
    adapter().initialiseRedfishLib();
    ASSERT_TRUE(adapter().isBMXTypeDetected(true));
    CFakeEventLog eventLog;
    EXPECT_EQ(CKXTOOLSApplication::migrateProvider(context(), true), 1);
    CGlobal::s_globalLogger->flushAuditLog();
    const QString notice = QStringLiteral("BMX is in a higher security mode. ORQ needs credentials");
    EXPECT_TRUE(logMentions(notice));
    QString audited;
    for (const auto& record : eventLog.offered) {
        audited += record.second;
    }
    EXPECT_TRUE(CLogSession::mentions(audited, notice)) << audited.toStdString();
    EXPECT_FALSE(CLogSession::mentions(audited, QStringLiteral("Could not read provider type")));
}

TEST_F(StartupRecordsTest, TheRunningVersionsProviderIsKept) {
    for (const char* type : {"#ORQ.v6_2_1.ORQ", "ORQ 6.2.1"}) {
        loadProviderType(QString::fromLatin1(type));
        EXPECT_EQ(CKXTOOLSApplication::migrateProvider(context(), false), 1);
    }
    EXPECT_FALSE(logMentions(QStringLiteral("Provider Migration: Removing ORQ external provider")));
    EXPECT_TRUE(logMentions(
        QStringLiteral("The provider type from TQS is ORQ 6.2.1 and the kxorqversion is 6_2_1")));
}

TEST_F(StartupRecordsTest, AFailedSelfUpdateBackupKeepsTheOldProvider) {
    startController(true);
    writeDefaultsFiles();
    writeRecord(QStringLiteral("CORQData"), QJsonObject{{"IsSelfUpdate", true}});
    loadProviderType(QStringLiteral("#ORQ.v6_1_0.ORQ"));
    // the backup cannot be written where a directory stands
    makeDir(QStringLiteral("/opt/orq/tmp/") + BACKUP_CONFIG_SELF_UPDATE_FILE);
    EXPECT_EQ(CKXTOOLSApplication::migrateProvider(context(), true), 1);
    EXPECT_FALSE(logMentions(QStringLiteral("Provider Migration: Removing ORQ external provider")));
    EXPECT_EQ(deletes(), 0u);
    EXPECT_TRUE(metadata()->getBool(QStringLiteral("KXORQ"), QStringLiteral("IsSelfUpdate")));
}

TEST_F(StartupRecordsTest, AnOldProviderIsBackedUpRemovedAndTheBackupKeptUntilItsImport) {
    startController(true);
    writeDefaultsFiles();
    writeRecord(QStringLiteral("CORQData"),
                QJsonObject{{"IsSelfUpdate", true}, {"ServiceVersion", "6.1.0"}});
    loadProviderType(QStringLiteral("#ORQ.v6_1_0.ORQ"));
    const int result = CKXTOOLSApplication::migrateProvider(context(), true);
    EXPECT_TRUE(logMentions(QStringLiteral("Self Update flag on TQS is 1")));
    EXPECT_TRUE(logMentions(QStringLiteral("Provider Migration: Removing ORQ external provider")));
    EXPECT_TRUE(logMentions(QStringLiteral("Successfully removed ORQ external Provider")));
    // a record without a deploy state refuses the import, so the only copy
    // of the settings stays for the next run
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(logMentions(
        QStringLiteral("Current deploy status is . ImportConfig command is not allowed")));
    EXPECT_TRUE(QFile::exists(rooted(QStringLiteral("/opt/orq/tmp/backup_cfg_selfupdate.dat"))));
}

}  // namespace
