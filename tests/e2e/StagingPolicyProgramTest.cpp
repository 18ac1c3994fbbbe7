// The staging-directory policy through the real program against the
// controller: a staging directory named "/opt", the install root's parent,
// or one of another user, is never emptied, removed or moved into.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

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
    // every entry of the directory, hidden ones too
    static QStringList entriesOf(const QString& directory) {
        return QDir(directory).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    static mode_t modeOf(const QString& path) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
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

// The controller's StagingDirectory with a line feed, an empty directory of
// root's: it is neither adopted nor emptied, and every line that shows it,
// on the console, in the status and in the log, shows it escaped, so no
// record is forged.
TEST_F(StagingPolicyProgramTest, ALineFeedInTheControllersPathForgesNoLine) {
    const QString named = makeDir(QStringLiteral("/data/staging\n[ERROR] :: forged"));
    ASSERT_EQ(::chmod(QFile::encodeName(named).constData(), 0700), 0);
    const QString shown = rooted(QStringLiteral("/data/staging\\x0a[ERROR] :: forged"));
    stagingOnBothSides(named, "Idle");
    const QStringList before = tree();
    const Run clear = run({"-clearstaging"});
    const Run status = run({"-status"});
    EXPECT_EQ(clear.status, 1) << clear.output.toStdString();
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(entriesOf(named).isEmpty());
    // the log cuts a record at a fixed width, and where the cut falls
    // depends on the length of the test's root: line breaks and blanks do
    // not count, so the path shown raw reads "staging[ERROR]::forged",
    // escaped it holds "\x0a" between
    for (const QString& text : {clear.output, status.output, logText()}) {
        EXPECT_FALSE(CLogSession::mentions(text, QStringLiteral("staging\n[ERROR] :: forged")))
            << text.toStdString();
    }
    EXPECT_TRUE(status.output.contains(QStringLiteral(": ") + shown))
        << status.output.toStdString();
    EXPECT_TRUE(refusalLogged(shown, QStringLiteral("it holds a control character")))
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

// Root's links "/srv/L" -> "sub/../data" and "/srv/sub" -> a directory of
// another user: the kernel takes ".." from where sub led, into that user's
// directory, so the staged files never move there and nothing is made in
// root's "/srv/data" either.
TEST_F(StagingPolicyProgramTest, StagedFilesNeverMoveThroughALinkWhoseDotDotLeadsElsewhere) {
    const QString previous = adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
    writeFile(QStringLiteral("/opt/orq/staging/bundle/component.zip"), "zip");
    stagingOnBothSides(previous, "Staged");
    makeDir(QStringLiteral("/srv/data"));
    const QString bob = makeDir(QStringLiteral("/data/bob"));
    const QString theirs = makeDir(QStringLiteral("/data/bob/x/data"));
    makeDir(QStringLiteral("/data/bob/x/y"));
    for (const char* path : {"/data/bob", "/data/bob/x", "/data/bob/x/y", "/data/bob/x/data"}) {
        ASSERT_EQ(::chown(QFile::encodeName(rooted(QLatin1String(path))).constData(), 65534, 65534),
                  0);
    }
    ASSERT_EQ(::symlink(QFile::encodeName(rooted(QStringLiteral("/data/bob/x/y"))).constData(),
                        QFile::encodeName(rooted(QStringLiteral("/srv/sub"))).constData()),
              0);
    ASSERT_EQ(::symlink("sub/../data", QFile::encodeName(rooted(QStringLiteral("/srv/L")))), 0);
    const QString next = rooted(QStringLiteral("/srv/L/stage"));
    const Run set = run({"-set", "stagingdirectory=" + next});
    EXPECT_EQ(set.status, 1) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Failed to set StagingDirectory: Target directory is not valid\n")))
        << set.output.toStdString();
    EXPECT_EQ(entriesOf(theirs), QStringList());
    EXPECT_EQ(entriesOf(rooted(QStringLiteral("/srv/data"))), QStringList());
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/staging/bundle/component.zip")), QByteArray("zip"));
    EXPECT_EQ(resource(kToolsPath)["StagingDirectory"].asString(), previous.toStdString());
    EXPECT_TRUE(refusalLogged(next, bob + QStringLiteral(" belongs to another user")))
        << logText().toStdString();
}

// A clear empties the directory in place: with a umask that lets the group
// write, every clear still leaves it 0700 with the marker, so the next one
// (and every stage) takes it again.
TEST_F(StagingPolicyProgramTest, ClearsUnderAGroupUmaskLeaveTheDirectoryTheAgents) {
    const QString staging = adoptStagingDirectory(rooted(QStringLiteral("/data/staging")));
    writeFile(QStringLiteral("/data/staging/component.zip"), "zip");
    writeFile(QStringLiteral("/data/staging/.hidden/file"), "h");
    stagingOnBothSides(staging, "Idle");
    const mode_t previous = ::umask(002);
    const Run first = run({"-clearstaging"});
    const Run second = run({"-clearstaging"});
    ::umask(previous);
    for (const Run& clear : {first, second}) {
        EXPECT_EQ(clear.status, 0) << clear.output.toStdString() << logText().toStdString();
        EXPECT_TRUE(clear.output.contains(QStringLiteral("Cleared Staging directory\n")))
            << clear.output.toStdString();
    }
    EXPECT_EQ(entriesOf(staging), QStringList{STAGING_DIRECTORY_MARKER});
    EXPECT_EQ(modeOf(staging), 0700u);
}

// A directory an earlier version filled has no marker and stays refused, as
// it was found; the console says why and what to do, beside the failure.
TEST_F(StagingPolicyProgramTest, AFilledDirectoryWithoutTheMarkerIsRefusedWithItsReason) {
    const QString earlier = makeDir(QStringLiteral("/data/earlier"));
    writeFile(QStringLiteral("/data/earlier/component.zip"), "zip");
    stagingOnBothSides(earlier, "Idle");
    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 1) << clear.output.toStdString();
    EXPECT_TRUE(clear.output.contains(
        QStringLiteral("Failed to clear staging directory\n"
                       "Staging directory %1 is refused: it holds files and no marker %2 of the "
                       "agent. Empty the directory or name another staging directory\n")
            .arg(earlier, STAGING_DIRECTORY_MARKER)))
        << clear.output.toStdString();
    EXPECT_EQ(entriesOf(earlier), QStringList{"component.zip"});
}

// Nothing below a home directory: root's ".ssh" named by an administrator
// is refused and never made; a staging directory an earlier version adopted
// below "/root" is refused after the upgrade and left as it is, neither
// emptied nor removed when the setting moves on.
TEST_F(StagingPolicyProgramTest, NothingBelowAHomeDirectoryIsMadeEmptiedOrRemoved) {
    makeDir(QStringLiteral("/root"));
    const QString ssh = rooted(QStringLiteral("/root/.ssh"));
    stagingOnBothSides(adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging"))), "Idle");
    const Run set = run({"-set", "stagingdirectory=" + ssh});
    EXPECT_EQ(set.status, 1) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Failed to set StagingDirectory: Target directory is not valid\n")))
        << set.output.toStdString();
    EXPECT_FALSE(exists(QStringLiteral("/root/.ssh")));
    EXPECT_TRUE(refusalLogged(ssh, QStringLiteral("it lies in a home directory")))
        << logText().toStdString();

    const QString earlier = adoptStagingDirectory(rooted(QStringLiteral("/root/staging")));
    writeFile(QStringLiteral("/root/staging/component.zip"), "zip");
    stagingOnBothSides(earlier, "Idle");
    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 1) << clear.output.toStdString();
    EXPECT_TRUE(clear.output.contains(QStringLiteral("Failed to clear staging directory\n")))
        << clear.output.toStdString();
    const QString next = rooted(QStringLiteral("/data/next"));
    makeDir(QStringLiteral("/data"));
    const Run away = run({"-set", "stagingdirectory=" + next});
    EXPECT_TRUE(away.output.contains(
        QStringLiteral("Failed to remove previous staging directory %1").arg(earlier)))
        << away.output.toStdString();
    EXPECT_EQ(entriesOf(earlier), (QStringList{STAGING_DIRECTORY_MARKER, "component.zip"}));
    EXPECT_EQ(readFile(QStringLiteral("/root/staging/component.zip")), QByteArray("zip"));
    EXPECT_TRUE(refusalLogged(earlier, QStringLiteral("it lies in a home directory")))
        << logText().toStdString();
}

// An empty directory of root's (a web root, a mount point) named by the
// controller is not the agent's: the clear leaves it as it was found and
// says how to name it. Named by the administrator it is adopted, and when
// the setting moves on it is emptied and left as it was found, never
// removed.
TEST_F(StagingPolicyProgramTest, ADirectoryTheAgentDidNotMakeStaysAsItWasFound) {
    const QString www = makeDir(QStringLiteral("/srv/www"));
    ASSERT_EQ(::chmod(QFile::encodeName(www).constData(), 0755), 0);
    stagingOnBothSides(www, "Idle");
    const Run refused = run({"-clearstaging"});
    EXPECT_EQ(refused.status, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(
        QStringLiteral("Staging directory %1 is refused: it holds no marker %2 of the agent. "
                       "Name it with orq -set stagingdirectory=... for the agent to take it\n")
            .arg(www, STAGING_DIRECTORY_MARKER)))
        << refused.output.toStdString();
    EXPECT_EQ(entriesOf(www), QStringList());
    EXPECT_EQ(modeOf(www), 0755u);

    const Run named = run({"-set", "stagingdirectory=" + www});
    EXPECT_EQ(named.status, 0) << named.output.toStdString() << logText().toStdString();
    EXPECT_EQ(entriesOf(www), QStringList{STAGING_DIRECTORY_MARKER});
    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 0) << clear.output.toStdString();
    writeFile(QStringLiteral("/srv/www/component.zip"), "zip");

    makeDir(QStringLiteral("/data"));
    const QString next = rooted(QStringLiteral("/data/next"));
    const Run away = run({"-set", "stagingdirectory=" + next});
    EXPECT_EQ(away.status, 0) << away.output.toStdString();
    EXPECT_TRUE(away.output.contains(
        QStringLiteral("Previous staging directory %1 emptied and left as found\n").arg(www)))
        << away.output.toStdString();
    EXPECT_FALSE(away.output.contains(QStringLiteral("deleted")));
    ASSERT_TRUE(QFileInfo(www).isDir());
    EXPECT_EQ(entriesOf(www), QStringList());
    EXPECT_EQ(modeOf(www), 0755u);
    EXPECT_EQ(resource(kToolsPath)["StagingDirectory"].asString(), next.toStdString());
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
