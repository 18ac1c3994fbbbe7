// "orq -stage" through the real program in the offline (TALVAR) mode against
// the controller, where the image is the one under "/mnt/boot".
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "ControllerProgramTest.h"

namespace {

class StageProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        // the program's data directory in the root keeps the stored
        // credentials' key beside it
        installProgram();
        startController();
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
        setEnv(QStringLiteral("TALVAR"), "1");
        writeSettings("https://admin:hunter2@10.0.0.5/images/bp.iso");
        // what an earlier stage left in the agent's staging directory
        adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
        writeFile(QStringLiteral("/opt/orq/staging/leftover.zip"), "old");
    }
    // the request on the controller, which the program reads
    void writeSettings(const char* uri) {
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = "Pending";
        settings["UriBaseline"] = uri;
        settings["OperationMode"] = "Offline";
        settings["SaveLogs"] = true;
        settings["StageRetryCount"] = 2;
        settings["StageRetryDelay"] = 600;
        settings["RebootOptions"] = resource(kSettingsPath)["RebootOptions"];
        settings["RebootOptions"]["Action"] = "Never";
        amendResource(kSettingsPath, settings);
    }
    QJsonObject settings() const { return record(QStringLiteral("CORQSettingsData")); }
};

TEST_F(StageProgramTest, ABundleWithoutTheUpdateManagerFailsAndCollectsTheOfflineLogs) {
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

// The settings' own check refuses such a URI when the program takes the
// controller's settings, so the stage never starts on it (the stage's own
// check is the executor's test); the password is never shown.
TEST_F(StageProgramTest, AnInvalidUriIsRefusedBeforeTheStageAndNeverShown) {
    writeSettings("ftp://admin:hunter2@10.0.0.5/bp.iso");
    const Run stage = run({"-stage"});
    EXPECT_NE(stage.status, 0);
    EXPECT_TRUE(stage.output.contains(
        QStringLiteral("Baselineuri value must start with http/https and end with .iso")))
        << stage.output.toStdString();
    EXPECT_FALSE(stage.output.contains(QStringLiteral("Staging in progress...")));
    EXPECT_NE(settings().value("RequestStatus").toString(), QStringLiteral("Staging"));
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/staging/leftover.zip")));
    EXPECT_FALSE(stage.output.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(logText().contains(QStringLiteral("hunter2"))) << logText().toStdString();
}

// The staging directory as an earlier version left it, filled and without
// the marker: the stage fails at its clear with its own message and code, and
// the console shows the policy's reason and what to do beside it.
TEST_F(StageProgramTest, AStagingDirectoryFilledBeforeMarkersFailsTheStageWithItsReason) {
    const QString staging = rooted(QStringLiteral("/opt/orq/staging"));
    ASSERT_TRUE(QFile::remove(staging + QLatin1Char('/') + STAGING_DIRECTORY_MARKER));
    const Run stage = run({"-stage"});
    EXPECT_EQ(stage.status, 1) << stage.output.toStdString();
    EXPECT_TRUE(stage.output.contains(
        QStringLiteral("Failed to clear staging directory\n"
                       "Staging directory %1 is refused: it holds files and no marker %2 of the "
                       "agent. Empty the directory or name another staging directory\n"
                       "Could not clear the staging directory. Staging failed\n")
            .arg(staging, STAGING_DIRECTORY_MARKER)))
        << stage.output.toStdString();
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/staging/leftover.zip")));
}

// A staging directory missing below a folder of another user: the clear finds
// nothing to empty, and the stage's own check refuses to make it before
// anything is written, with the policy's reason beside the stage's message.
TEST_F(StageProgramTest, AStagingDirectoryTheStageMayNotMakeFailsWithItsReason) {
    writeFile(QStringLiteral("/mnt/boot/packages/bp001.xml"), "<bundle/>");
    const QString theirs = makeDir(QStringLiteral("/data/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const QString staging = theirs + QStringLiteral("/stage");
    Json::Value tools(Json::objectValue);
    tools["StagingDirectory"] = staging.toStdString();
    amendResource(kToolsPath, tools);
    const Run stage = run({"-stage"});
    EXPECT_EQ(stage.status, 1) << stage.output.toStdString();
    EXPECT_TRUE(stage.output.contains(
        QStringLiteral("Staging directory creation failed; stage failed\n"
                       "Staging directory %1 is refused: %2 belongs to another user. Name "
                       "another staging directory\n")
            .arg(staging, theirs)))
        << stage.output.toStdString();
    EXPECT_FALSE(exists(QStringLiteral("/data/bob/stage")));
}

}  // namespace
