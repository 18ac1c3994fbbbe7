// The orq program as a user runs it: start-up refusals, the exit-status
// mapping, the command runner's refusals and what reaches the log.
#include <QJsonDocument>
#include <QJsonObject>

#include "OrqProgramTest.h"

namespace {

// Each test starts the real orq as a child process and judges it from outside, by its exit status,
// its standard output, its log files and what it leaves in the test's root. Host conditions are
// set before the run through environment variables, files in the root and canned output of fake
// host commands. These tests start no controller, so a run that needs one fails unless a mode
// skips the check. Runs within one test share the root and its logs, so a check that some text is
// absent covers the earlier runs too.
const char* const kUnsupportedText = "ORQ is not supported on pre-Wex10(Wex9/Wex8) systems.";
const char* const kInstallingText =
    "ORQ installation is in progress, please retry the command later.";
// Compared for equality with the trimmed output, so a refused run must print this text and nothing
// else.
const char* const kInvalidText =
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.";
// a user that is not root, for a lock file anyone could have made
constexpr uid_t kOtherUser = 65534;

TEST_F(OrqProgramTest, AHostWithoutTheControllerIsRefusedBeforeAnythingIsLogged) {
    // Overrides the "1" from SetUp, so this host has no controller on its fake PCI bus.
    setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "0");
    const Run refused = run({"-version"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output.trimmed(), QString::fromLatin1(kUnsupportedText));
    // Empty log text shows that the refusal comes before the first log line, not merely before the
    // command.
    EXPECT_TRUE(logText().isEmpty());
}

TEST_F(OrqProgramTest, CommandsRunAndTheirResultsBecomeTheExitStatus) {
    const Run version = run({"-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.contains(QStringLiteral("version"))) << version.output.toStdString();

    const Run help = run({"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.contains(QStringLiteral("SYNOPSIS"))) << help.output.toStdString();

    // A known command with a bad parameter and an unknown command must end the same way, with
    // status 1 and the generic text.
    const Run bogus = run({"-status", "bogus"});
    EXPECT_EQ(bogus.status, 1);
    EXPECT_EQ(bogus.output.trimmed(), QString::fromLatin1(kInvalidText));

    const Run unknown = run({"-nosuchcommand"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.output.trimmed(), QString::fromLatin1(kInvalidText));
}

TEST_F(OrqProgramTest, StatusWithoutTheControllersNamespacesEndsTheRunWithTheReason) {
    // The fake PCI bus still shows a controller, so the run gets past the unsupported-host refusal
    // and fails later, when nothing answers its read.
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 1);
    // the failed read of the root namespace tells why, once
    EXPECT_EQ(status.output.trimmed(),
              QStringLiteral("Communication to BMX failed. If BMX is configured in any of the "
                             "higher security modes, then use orq -set bmxusername=<username> "
                             "bmxpassword=<password> to set the BMX credentials. If BMX is in CAC "
                             "mode, then use orq -addcertificate <path_to_certificate_file> to "
                             "set the certificate details"));
    // The log names commands by number, and 2 is -status.
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Command 2 execution will not proceed as TQS is not accessible.")));
}

TEST_F(OrqProgramTest, InTheTalvarModeStatusRunsWithoutTheControllerCheck) {
    // With no controller answering, this is the same situation as in the test before; the variable
    // alone turns status 1 into 0.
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

    // The root-owned lock is still in place, so the switch is what lets this run through.
    const Run installer = run({"-installer", "-version"});
    EXPECT_EQ(installer.status, 0);
    EXPECT_TRUE(installer.output.contains(QStringLiteral("version")));

    // Same path and same empty content as the lock that refused the first run, so ownership alone
    // makes the difference.
    writeInstallerLock(kOtherUser);
    const Run foreign = run({"-version"});
    EXPECT_EQ(foreign.status, 0);
    EXPECT_FALSE(foreign.output.contains(QString::fromLatin1(kInstallingText)));
}

// Tries a symbolic link and then a directory at the lock's path. The link points to a regular
// file, so a check that followed links would take it for a lock.
TEST_F(OrqProgramTest, ALockThatIsNotARegularFileIsIgnored) {
    writeFile(QStringLiteral("/elsewhere/installer.lock"), "");
    // Asserted because without the link the run below would succeed for lack of any lock and prove
    // nothing.
    ASSERT_TRUE(QFile::link(rooted("/elsewhere/installer.lock"), rooted("/tmp/installer.lock")));
    EXPECT_EQ(run({"-version"}).status, 0);
    // Removes the link itself, not its target; the directory needs the same path.
    QFile::remove(rooted("/tmp/installer.lock"));
    makeDir(QStringLiteral("/tmp/installer.lock"));
    EXPECT_EQ(run({"-version"}).status, 0);
}

TEST_F(OrqProgramTest, NoPasswordFromTheCommandLineReachesTheLog) {
    run({"-set", "bmxusername=u", "bmxpassword=S3cr3t"});
    // One single argument with a space in it, so the password does not stand at the start of an
    // argument of its own and must still be masked.
    const Run quoted = run({"-help bmxpassword=S3cr3t"});
    EXPECT_FALSE(quoted.output.contains(QStringLiteral("S3cr3t")));
    const QString log = logText();
    // Shows that the arguments were logged at all; without this the absence of the password would
    // also hold for an empty log.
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
    // Shows that the run got as far as handling the credentials, so the refusal does not come from
    // an earlier check.
    EXPECT_TRUE(logText().contains(QStringLiteral("In handleBMXCredentials()")));
}

TEST_F(OrqProgramTest, ARunningServiceHoldsCommandsOffWhileARecoveryIsPending) {
    // Lets -status get past the controller check; in this mode it otherwise ends with status 0, so
    // the 1 below comes from the pending recovery and the running service.
    setEnv(QStringLiteral("TALVAR"), "1");
    // The file is empty, so its presence is what marks the recovery as pending.
    writeFile(QStringLiteral("/usr/local/orq/orq_recovery.dat"), "");
    // The process list is canned; its "orq /svc" row stands for the running service.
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

// The upgrade wait comes before every other check and ends the run at once
// (nothing here holds the on-demand lock), with status 1 and no command.
TEST_F(OrqProgramTest, TheUpgradeWaitEndsAtOnceWithStatusOne) {
    // This lock would refuse an ordinary command with the installation text, so the empty output
    // below shows that the wait is handled before the lock is looked at.
    writeInstallerLock(0);
    // The plain spelling, one in mixed case and one inside a longer argument: the match ignores
    // case and accepts the text anywhere in the argument.
    for (const char* argument : {"/waitforupgrade", "/WaitForUpgrade", "x/WAITFORUPGRADEx"}) {
        SCOPED_TRACE(argument);
        // Measured on the virtual clock, so the limit below counts the program's own pauses and
        // not how slow the test machine is.
        const qint64 before = sharedClockMs();
        const Run wait = run({QString::fromLatin1(argument), "-status"});
        EXPECT_EQ(wait.status, 1);
        EXPECT_TRUE(wait.output.isEmpty()) << wait.output.toStdString();
        // no pause of the wait's 10 s
        EXPECT_LT(sharedClockMs() - before, 10000);
    }
    // None of the three runs reached the point where a command line is logged.
    EXPECT_FALSE(logText().contains(QStringLiteral("Arguments=")));
}

// The installer's explicit migration passes its lock, carries the previous
// installation's controller details over and always ends with status 1,
// before any command or the start-up migration runs.
TEST_F(OrqProgramTest, MigrateDbCarriesThePreviousInstallationAndEndsWithStatusOne) {
    // Must come before the first run, because run() starts whatever m_program names at that
    // moment.
    installProgram();
    writeInstallerLock(0);
    // The previous installation is a version-named folder beside "vital"; its record carries the
    // old version, 6.1.0., which the migration has to replace.
    writeFile(QStringLiteral("/opt/orq/6_1_0_123/CORQBMXDetails.json"),
              R"({"bmxname":"localbmx","passphrase":"c0ffee","username":"9e71",)"
              R"("password":"9e7105","certificatepath":"","privatekeypath":"",)"
              R"("privatekeypassword":"","providertype":4,"orqversionDB":"6.1.0.",)"
              R"("isread":false})");
    const Run migrate = run({"-MigrateDB"});
    EXPECT_EQ(migrate.status, 1);
    // Missing or malformed JSON gives an empty object, so a failed migration shows as mismatched
    // values below rather than as a crash.
    const QJsonObject details =
        QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/CORQBMXDetails.json")))
            .object();
    EXPECT_EQ(details.value("username").toString(), QStringLiteral("9e71"))
        << logText().toStdString();
    // The user name is carried over unchanged while the version is stamped anew, from 6.1.0. to
    // 6.2.1., so the record is more than a plain file copy.
    EXPECT_EQ(details.value("orqversionDB").toString(), QStringLiteral("6.2.1."));
    // The old folder is gone after the migration, which leaves the second run nothing to carry
    // over.
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/6_1_0_123")));
    EXPECT_FALSE(logText().contains(QStringLiteral("Executing OnDemand mode command")));

    // nothing to migrate: still status 1
    EXPECT_EQ(run({"-migratedb"}).status, 1);
}

// "--silent" is taken off once, in its own spelling, and changes nothing
// else; another spelling or a second one reaches the parser.
TEST_F(OrqProgramTest, TheSilentSwitchIsTakenOffOnceAndChangesNothingElse) {
    // Lets -status succeed without a controller, so each row's exit status depends on the switch
    // alone.
    setEnv(QStringLiteral("TALVAR"), "1");
    // In the third row the first "--silent" is taken off and "--silent -status" is left, which the
    // parser refuses; in the fourth nothing is taken off.
    const struct {
        QStringList arguments;
        bool runs;
    } rows[] = {
        {{"--silent", "-status"}, true},
        {{"-status", "--silent"}, true},
        {{"--silent", "--silent", "-status"}, false},
        {{"--SILENT", "-status"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Run r = run(row.arguments);
        EXPECT_EQ(r.status, row.runs ? 0 : 1) << r.output.toStdString();
        if (row.runs) {
            // the report is printed as without the switch
            EXPECT_TRUE(r.output.contains(QStringLiteral("Staging Directory")))
                << r.output.toStdString();
        } else {
            EXPECT_EQ(r.output.trimmed(), QString::fromLatin1(kInvalidText));
        }
    }
}

// "-installer" is taken off wherever it stands, the rest is logged with its
// password masked, and the run skips the controller check; typed in another
// case it stays and reaches the parser.
TEST_F(OrqProgramTest, TheInstallerSwitchIsTakenOffAndSkipsTheControllerCheck) {
    // Both occurrences go, leaving "-status", whereas a second "--silent" would stay.
    run({"-installer", "-status", "-installer"});
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Detected Installer parameter, truncating it to -status")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Executing command 2")));
    // No controller answers here either, so a run that made the check would have logged this line.
    EXPECT_FALSE(log.contains(QStringLiteral("execution will not proceed as TQS is not accessible")));

    // The switch stands between the command and its parameters, which must close up in their
    // order. The expected text stops after the user name because the password that follows is
    // masked.
    run({"-set", "-installer", "bmxusername=u", "bmxpassword=S3cr3t"});
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Detected Installer parameter, truncating it to -set bmxusername=u")));
    EXPECT_FALSE(logText().contains(QStringLiteral("S3cr3t")));

    const Run upper = run({"-INSTALLER", "-version"});
    EXPECT_EQ(upper.status, 1);
    EXPECT_EQ(upper.output.trimmed(), QString::fromLatin1(kInvalidText));
}

// On ESXi 7.0.0 the service commands are refused as not allowed; elsewhere a
// refused line gets the generic text.
TEST_F(OrqProgramTest, OnEsxi700TheServiceCommandsAreNotAllowed) {
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.0 build-16324942\n");
    // Both prefixes, "-" and "/", lead to the same refusal.
    for (const char* command : {"-start", "/stop", "-register"}) {
        SCOPED_TRACE(command);
        const Run refused = run({QString::fromLatin1(command)});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.output.trimmed(), QStringLiteral("Command not allowed."));
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("Command not allowed.")));
    // other commands run, and another refused line is the generic one
    EXPECT_EQ(run({"-version"}).status, 0);
    // On the same host a bad parameter still gets the generic text, so the special one belongs to
    // the service commands and not to the ESXi version as a whole.
    EXPECT_EQ(run({"-status", "bogus"}).output.trimmed(), QString::fromLatin1(kInvalidText));

    // Differs from the refused host in the last version digit, 7.0.3 against 7.0.0, so the whole
    // version counts.
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-19193900\n");
    // The bad parameter makes the parser refuse the line, so the test can see which text is used
    // without the service command being carried out.
    const Run elsewhere = run({"-start", "bogus"});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(elsewhere.output.trimmed(), QString::fromLatin1(kInvalidText));
}

TEST_F(OrqProgramTest, TheProgramsWaitsRunOnTheSharedClock) {
    run({"-version"});
    // toLongLong gives 0 for text that is no number; the flag tells an unreadable clock file from
    // a clock at zero.
    bool read = false;
    const qint64 now =
        QString::fromLatin1(readFile(QStringLiteral("/clock"))).trimmed().toLongLong(&read);
    ASSERT_TRUE(read);
    EXPECT_GT(now, 1000000);
}

}  // namespace
