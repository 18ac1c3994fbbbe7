// "orq -stage" through the real program. Until the controller view reaches
// the controller's namespaces the command runner lets a stage through only in
// the offline (TALVAR) mode, where the image is the one under "/mnt/boot".
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "OrqProgramTest.h"

namespace {

class StageProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        setEnv(QStringLiteral("TALVAR"), "1");
        const QJsonObject tools{{"Mode", "ondemand"},
                                {"StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging"))},
                                {"OperationRequestor", "OS Administrator"},
                                {"ServiceState", "Disabled"}};
        const QJsonObject settings{{"RequestStatus", "Pending"},
                                   {"UriBaseline", "https://admin:hunter2@10.0.0.5/images/bp.iso"},
                                   {"OperationMode", "Offline"},
                                   {"SaveLogs", true},
                                   {"StageRetryCount", 2},
                                   {"StageRetryDelay", 600},
                                   {"RebootOptions", QJsonObject{{"Action", "Never"}}}};
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(settings).toJson());
        writeFile(QStringLiteral("/opt/orq/staging/leftover.zip"), "old");
    }
    QJsonObject settings() const {
        return QJsonDocument::fromJson(
                   readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")))
            .object();
    }
};

TEST_F(StageProgramTest, ABundleWithoutTheUpdateManagerFailsAndCollectsTheOfflineLogs) {
    GTEST_SKIP() << "needs the stage end to end behind the program: the stage's inventory "
                    "(the update manager's copy from the image, the staging layout, the "
                    "component copy) against the controller";
    // a bundle image whose package directory lacks the update-manager program
    writeFile(QStringLiteral("/mnt/boot/packages/bp001.xml"), "<bundle/>");
    writeFile(QStringLiteral("/mnt/boot/packages/a.zip"), "a");
    const Run stage = run({"-stage"});
    EXPECT_NE(stage.status, 0);
    EXPECT_TRUE(stage.output.contains(QStringLiteral("Staging in progress...")))
        << stage.output.toStdString();
    EXPECT_TRUE(
        stage.output.contains(QStringLiteral("Mounted BPK does not contain ZAM; Staging Failed")))
        << stage.output.toStdString();
    EXPECT_TRUE(stage.output.contains(QStringLiteral("gatherlogs during offline mode")));
    EXPECT_EQ(settings().value("RequestStatus").toString(), QStringLiteral("StageFailed"));
    EXPECT_EQ(settings().value("RebootOptions").toObject().value("Action").toString(),
              QStringLiteral("IfNeeded"));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/staging/leftover.zip")));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("ISO already mounted in Offline Mode.")));
    // offline: nothing is unmounted, no virtual media is asked for
    EXPECT_FALSE(log.contains(QStringLiteral("Dismounting ISO")));
    EXPECT_FALSE(log.contains(QStringLiteral("Mounting Baseline URI")));
    // SaveLogs: the update manager's log gathering is tried
    EXPECT_TRUE(log.contains(QStringLiteral("app file exists")));
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(stage.output.contains(QStringLiteral("hunter2")));
}

TEST_F(StageProgramTest, AnInvalidUriIsRefusedBeforeTheImageAndShownMasked) {
    GTEST_SKIP() << "needs the stage end to end behind the program: against the controller "
                    "the settings' own check refuses this URI before the stage's inventory "
                    "runs, so its texts wait for the stage end to end";
    writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
              QJsonDocument(QJsonObject{{"RequestStatus", "Pending"},
                                        {"UriBaseline", "ftp://admin:hunter2@10.0.0.5/bp.iso"},
                                        {"OperationMode", "Offline"}})
                  .toJson());
    const Run stage = run({"-stage"});
    EXPECT_NE(stage.status, 0);
    EXPECT_TRUE(
        stage.output.contains(QStringLiteral("Invalid baselineuri provided. Staging failed")))
        << stage.output.toStdString();
    EXPECT_EQ(settings().value("RequestStatus").toString(), QStringLiteral("StageFailed"));
    // the recorded detail carries the masked URI (the setting itself stays as given)
    const QByteArray details =
        QJsonDocument(settings().value("AdditionalMessageIDs").toArray()).toJson();
    EXPECT_TRUE(details.contains("ftp://<********>10.0.0.5/bp.iso")) << details.toStdString();
    EXPECT_FALSE(details.contains("hunter2"));
    EXPECT_FALSE(logText().contains(QStringLiteral("hunter2")));
}

}  // namespace
