// "orq -set key=value ..." through the real program. Until the controller
// view reaches the controller's namespaces the command runner lets SET
// through only in the offline (TALVAR) mode, so these runs change the local
// records and the backup.
#include <QJsonDocument>
#include <QJsonObject>

#include "OrqProgramTest.h"

namespace {

class SetProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        setEnv(QStringLiteral("TALVAR"), "1");
        writeState(QStringLiteral("Idle"));
    }

    void writeState(const QString& requestStatus) {
        const QJsonObject tools{{"Mode", "ondemand"},
                                {"PollingIntervalInMinutes", 60},
                                {"StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging"))},
                                {"OperationRequestor", "OS Administrator"},
                                {"IsSelfUpdate", false},
                                {"ServiceState", "Disabled"},
                                {"Verify", "autoVerify"}};
        const QJsonObject settings{
            {"RequestStatus", requestStatus},
            {"UriBaseline", "None"},
            {"AdditionalBaseline", "None"},
            {"OperationMode", "Offline"},
            {"StageRetryCount", 1},
            {"RebootAllowed", true},
            {"InstallationOptions", QJsonObject{{"Downgrade", true},
                                                {"Rewrite", false},
                                                {"FirmwareOnly", false},
                                                {"SoftwareOnly", false}}},
            {"OptionalComponents", QJsonObject{{"VBX", false}, {"SNMP", false}, {"WBEM", false}}},
            {"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                          {"RebootMessage", "Rebooting for updates"},
                                          {"DelaySeconds", 60}}}};
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(settings).toJson());
    }
    QJsonObject record(const QString& className) const {
        return QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/") + className +
                                                QStringLiteral(".json")))
            .object();
    }
    QString backup() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/vital/backup_cfg.dat")));
    }
};

TEST_F(SetProgramTest, PollingIntervalAndRetryCountAreStoredAndBackedUp) {
    const Run set = run({"-set", "pollingintervalinminutes=30", "stageretrycount=3"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Set PollingIntervalInMinutes : 30\nSet StageRetryCount: 3\n")))
        << set.output.toStdString();
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("StageRetryCount").toInt(), 3);
    EXPECT_TRUE(backup().contains(QStringLiteral("[<POLLINGINTERVALINMINUTES>]\n30\n")))
        << backup().toStdString();
    EXPECT_TRUE(backup().contains(QStringLiteral("[<STAGERETRYCOUNT>]\n3\n")));
}

TEST_F(SetProgramTest, TheLaterOfTwoRebootDelaysWins) {
    const Run set = run({"-set", "rebootdelay=120", "rebootdelay=300"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_EQ(set.output.count(QStringLiteral("Set RebootDelay: ")), 2);
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData"))
                  .value("RebootOptions")
                  .toObject()
                  .value("DelaySeconds")
                  .toInt(),
              300);
    EXPECT_TRUE(backup().contains(QStringLiteral("[<REBOOTDELAY>]\n300\n")));
}

TEST_F(SetProgramTest, ForceNoneWhileStagedAsksForANewStage) {
    writeState(QStringLiteral("Staged"));
    const Run set = run({"-set", "force=None"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Set ForceOptions: None\nCurrent deploy status is staged. For force "
                       "options to take effect reissue the stage command\n")))
        << set.output.toStdString();
    EXPECT_FALSE(record(QStringLiteral("CORQSettingsData"))
                     .value("InstallationOptions")
                     .toObject()
                     .value("Downgrade")
                     .toBool());
}

// (the command runner takes a certificate off the command line before SET
// sees it, so a state rule's refusal stands for the refused option here)
TEST_F(SetProgramTest, ARefusedOnlyOptionEndsWithOneAndNoBackup) {
    writeState(QStringLiteral("Staging"));
    const Run set = run({"-set", "force=ALL"});
    EXPECT_TRUE(set.output.contains(QStringLiteral(
        "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n")))
        << set.output.toStdString();
    EXPECT_EQ(set.status, 1);
    EXPECT_TRUE(backup().isEmpty());
}

}  // namespace
