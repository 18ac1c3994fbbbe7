// The staging-directory policy through the real program against the
// controller: a staging directory named "/opt", the install root's parent,
// or one of another user, is never emptied, removed or moved into.
#include <sys/stat.h>
#include <unistd.h>

#include "AdoptedStaging.h"
#include "CLogSession.h"
#include "SettingsProgramTest.h"

namespace {

class StagingPolicyProgramTest : public SettingsControllerProgramTest {
protected:
    void SetUp() override {
        SettingsControllerProgramTest::SetUp();
        // what lives below "/opt" besides the agent's records and logs
        writeFile(QStringLiteral("/opt/orq/bin/orqd.sh"), "#!/bin/sh\n");
        writeFile(QStringLiteral("/opt/other/tool"), "tool");
    }
    // the staging directory both sides hold, and the request state
    void stagingOnBothSides(const QString& directory, const char* requestStatus) {
        Json::Value tools(Json::objectValue);
        tools["StagingDirectory"] = directory.toStdString();
        amendResource(kToolsPath, tools);
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = requestStatus;
        settingsOnController(settings);
    }
    // every entry below the root but the logs the runs write
    QStringList tree() const {
        QStringList entries;
        for (const QString& path : entriesBelowRoot()) {
            if (!path.startsWith(rooted(QStringLiteral("/opt/orq/tmp"))) &&
                !path.startsWith(rooted(QStringLiteral("/opt/orq/vital"))) &&
                !path.endsWith(QLatin1String(".log"))) {
                entries << path;
            }
        }
        return entries;
    }
    bool refusalLogged(const QString& directory, const QString& reason) const {
        return CLogSession::mentions(
            logText(),
            QStringLiteral("Staging directory %1 is refused: %2").arg(directory, reason));
    }
};

TEST_F(StagingPolicyProgramTest, ClearStagingOfOptTouchesNothing) {
    const QString opt = rooted(QStringLiteral("/opt"));
    stagingOnBothSides(opt, "Idle");
    const QStringList before = tree();
    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 1) << clear.output.toStdString();
    EXPECT_TRUE(clear.output.contains(QStringLiteral("Failed to clear staging directory\n")))
        << clear.output.toStdString();
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(readFile(QStringLiteral("/opt/other/tool")), QByteArray("tool"));
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/vital/CORQData.json")));
    EXPECT_TRUE(refusalLogged(opt, QStringLiteral("it is a system directory")))
        << logText().toStdString();
}

// moving away from "/opt": the new directory is taken, "/opt" is not removed
TEST_F(StagingPolicyProgramTest, AMoveAwayFromOptRemovesNothing) {
    const QString opt = rooted(QStringLiteral("/opt"));
    stagingOnBothSides(opt, "Idle");
    makeDir(QStringLiteral("/data"));
    const QString next = rooted(QStringLiteral("/data/staging"));
    const Run set = run({"-set", "stagingdirectory=" + next});
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Failed to remove previous staging directory %1").arg(opt)))
        << set.output.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("/opt/other/tool")), QByteArray("tool"));
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/bin/orqd.sh")));
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/vital/CORQData.json")));
    EXPECT_TRUE(QFileInfo(next).isDir());
    EXPECT_EQ(resource(kToolsPath)["StagingDirectory"].asString(), next.toStdString());
}

// a staged result moved into a directory of another user: refused, nothing
// moves and nothing is removed
TEST_F(StagingPolicyProgramTest, StagedFilesNeverMoveIntoADirectoryOfAnotherUser) {
    const QString previous = adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
    writeFile(QStringLiteral("/opt/orq/staging/bundle/component.zip"), "zip");
    stagingOnBothSides(previous, "Staged");
    const QString theirs = makeDir(QStringLiteral("/data/theirs"));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const Run set = run({"-set", "stagingdirectory=" + theirs});
    EXPECT_EQ(set.status, 1) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Failed to set StagingDirectory: Target directory is not valid\n")))
        << set.output.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/staging/bundle/component.zip")), QByteArray("zip"));
    EXPECT_TRUE(QDir(theirs).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(resource(kToolsPath)["StagingDirectory"].asString(), previous.toStdString());
    EXPECT_TRUE(refusalLogged(theirs, QStringLiteral("it belongs to another user")))
        << logText().toStdString();
}

// An export during a self-update copies the inventory into the staging
// directory only when the policy admits it: "/etc" gets nothing, and the
// settings file is exported all the same.
TEST_F(StagingPolicyProgramTest, ASelfUpdateExportWritesNothingInEtc) {
    const QString etc = makeDir(QStringLiteral("/etc"));
    writeFile(QStringLiteral("/etc/passwd"), "root:x:0:0::/root:/bin/sh\n");
    Json::Value tools(Json::objectValue);
    tools["StagingDirectory"] = etc.toStdString();
    tools["IsSelfUpdate"] = true;
    amendResource(kToolsPath, tools);
    const auto listing = [&etc] {
        return QDir(etc).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = listing();
    const QString path = rooted(QStringLiteral("/exported.dat"));
    const Run exported = run({"-exportconfig", path});
    EXPECT_EQ(exported.status, 0) << exported.output.toStdString();
    EXPECT_TRUE(readFile(QStringLiteral("/exported.dat")).contains("[<ISSELFUPDATE>]\ntrue\n"));
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(exists(QStringLiteral("/etc/ExportedSystemInventoryData.json")));
    EXPECT_TRUE(refusalLogged(etc, QStringLiteral("it is a system directory")))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("Failed to export system inventory content")));
}

}  // namespace
