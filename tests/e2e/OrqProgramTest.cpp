// The orq program as a user runs it: start-up refusals, the exit-status
// mapping, the command runner's refusals and what reaches the log.
#include "OrqProgramTest.h"

namespace {

const char* const kUnsupportedText = "ORQ is not supported on pre-Wex10(Wex9/Wex8) systems.";
const char* const kInstallingText =
    "ORQ installation is in progress, please retry the command later.";
const char* const kInvalidText =
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.";
// a user that is not root, for a lock file anyone could have made
constexpr uid_t kOtherUser = 65534;

TEST_F(OrqProgramTest, AHostWithoutTheControllerIsRefusedBeforeAnythingIsLogged) {
    setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "0");
    const Run refused = run({"-version"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output.trimmed(), QString::fromLatin1(kUnsupportedText));
    EXPECT_TRUE(logText().isEmpty());
}

TEST_F(OrqProgramTest, CommandsRunAndTheirResultsBecomeTheExitStatus) {
    const Run version = run({"-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.contains(QStringLiteral("version"))) << version.output.toStdString();

    const Run help = run({"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.contains(QStringLiteral("SYNOPSIS"))) << help.output.toStdString();

    const Run bogus = run({"-status", "bogus"});
    EXPECT_EQ(bogus.status, 1);
    EXPECT_EQ(bogus.output.trimmed(), QString::fromLatin1(kInvalidText));

    const Run unknown = run({"-nosuchcommand"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.output.trimmed(), QString::fromLatin1(kInvalidText));
}

TEST_F(OrqProgramTest, StatusWithoutTheControllersNamespacesEndsTheRunWithTheReason) {
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 1);
    // the failed read of the root namespace tells why, once
    EXPECT_EQ(status.output.trimmed(),
              QStringLiteral("Communication to BMX failed. If BMX is configured in any of the "
                             "higher security modes, then use orq -set bmxusername=<username> "
                             "bmxpassword=<password> to set the BMX credentials. If BMX is in CAC "
                             "mode, then use orq -addcertificate <path_to_certificate_file> to "
                             "set the certificate details"));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Command 2 execution will not proceed as TQS is not accessible.")));
}

TEST_F(OrqProgramTest, InTheTalvarModeStatusRunsWithoutTheControllerCheck) {
    setEnv(QStringLiteral("TALVAR"), "1");
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.output.contains(QStringLiteral("Staging Directory")))
        << status.output.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("TALVAR flag is enabled")));
}

TEST_F(OrqProgramTest, OnlyARootOwnedLockFileStopsCommandsAndTheInstallerPasses) {
    writeInstallerLock(0);
    const Run refused = run({"-version"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output.trimmed(), QString::fromLatin1(kInstallingText));

    const Run installer = run({"-installer", "-version"});
    EXPECT_EQ(installer.status, 0);
    EXPECT_TRUE(installer.output.contains(QStringLiteral("version")));

    writeInstallerLock(kOtherUser);
    const Run foreign = run({"-version"});
    EXPECT_EQ(foreign.status, 0);
    EXPECT_FALSE(foreign.output.contains(QString::fromLatin1(kInstallingText)));
}

TEST_F(OrqProgramTest, ALockThatIsNotARegularFileIsIgnored) {
    writeFile(QStringLiteral("/elsewhere/installer.lock"), "");
    ASSERT_TRUE(QFile::link(rooted("/elsewhere/installer.lock"), rooted("/tmp/installer.lock")));
    EXPECT_EQ(run({"-version"}).status, 0);
    QFile::remove(rooted("/tmp/installer.lock"));
    makeDir(QStringLiteral("/tmp/installer.lock"));
    EXPECT_EQ(run({"-version"}).status, 0);
}

TEST_F(OrqProgramTest, NoPasswordFromTheCommandLineReachesTheLog) {
    run({"-set", "bmxusername=u", "bmxpassword=S3cr3t"});
    const Run quoted = run({"-help bmxpassword=S3cr3t"});
    EXPECT_FALSE(quoted.output.contains(QStringLiteral("S3cr3t")));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Arguments=")));
    EXPECT_FALSE(log.contains(QStringLiteral("S3cr3t")));
    EXPECT_FALSE(QString::fromUtf8(readFile(QStringLiteral("/fake-calls.log")))
                     .contains(QStringLiteral("S3cr3t")));
}

TEST_F(OrqProgramTest, CredentialsNoControllerAcceptsAreNotStored) {
    const Run set = run({"-set", "bmxusername=admin", "bmxpassword=S3cr3t"});
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("BMX cannot be accessed with the username and password supplied.")))
        << set.output.toStdString();
    EXPECT_FALSE(QString::fromUtf8(readFile(QStringLiteral("/opt/orq/vital/CORQBMXDetails.json")))
                     .contains(QStringLiteral("admin")));
    EXPECT_TRUE(logText().contains(QStringLiteral("In handleBMXCredentials()")));
}

TEST_F(OrqProgramTest, ARunningServiceHoldsCommandsOffWhileARecoveryIsPending) {
    setEnv(QStringLiteral("TALVAR"), "1");
    writeFile(QStringLiteral("/usr/local/orq/orq_recovery.dat"), "");
    setFakeStdout(QStringLiteral("ps"),
                  "UID PID PPID C STIME TTY TIME CMD\n"
                  "root 4242 1 0 10:00 ? 00:00:01 orq /svc\n");
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.output.trimmed(),
              QStringLiteral("ORQ initialization is in progress, please retry the command later."));
}

TEST_F(OrqProgramTest, TheMiniIsoModeLeavesTheOperationModeOffline) {
    setEnv(QStringLiteral("MINISOTALVAR"), "1");
    EXPECT_EQ(run({"-version"}).status, 0);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Setting operation mode to offline after command completion in MINI ISO")));
}

TEST_F(OrqProgramTest, TheProgramsWaitsRunOnTheSharedClock) {
    run({"-version"});
    bool read = false;
    const qint64 now =
        QString::fromLatin1(readFile(QStringLiteral("/clock"))).trimmed().toLongLong(&read);
    ASSERT_TRUE(read);
    EXPECT_GT(now, 1000000);
}

}  // namespace
