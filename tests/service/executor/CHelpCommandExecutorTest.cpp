/*
 * Runs a probe program as a separate process inside a test root and checks the help output, the
 * log and the exit status. SetUp() lays out the directories, a test writes the help file or leaves
 * it out, run() collects standard output and status, and logText() reads what the process logged.
 * The cases cover a help file that is present, empty or missing, the quiet flags, and a misleading
 * file near the working directory. The last two tests take the help text from the source tree, one
 * comparing it whole and the other searching it for words.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "COrqTest.h"
#include "CommandTestSupport.h"
#include "HostCommand.h"
#include "constants/HelpConstants.h"
#include "executor/CHelpCommandExecutor.h"

namespace {

// A short stand-alone sample that already ends with a line end. Its phrase "shows the state" is
// what the tests look for in the log to tell whether the help text was written there.
const QByteArray kHelpText = "Usage: orq -command [parameters]\n\n  -status    shows the state\n";

// The probe copied to "/opt/orq/bin" of the test's root, with the help text
// in "/opt/orq/data", run from another working directory.
class CHelpCommandExecutorTest : public COrqTest {
protected:
    void SetUp() override {
        // The base has to set up first, since the calls below place their paths under the root of
        // the test.
        COrqTest::SetUp();
        // QFile::copy() does not create directories, so the target directory must exist before the
        // probe is copied.
        makeDir(QStringLiteral("/opt/orq/bin"));
        // The log is read from this directory, see logText().
        makeDir(QStringLiteral("/opt/orq/tmp"));
        m_program = rooted(QStringLiteral("/opt/orq/bin/orq"));
        // A failed copy is fatal here, and googletest then skips the test body, so no test tries
        // to start a program that is not there. The copy keeps the permissions of its source,
        // which leaves it executable.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_HELP_PROBE), m_program));
        // From here "../data" leads to "/home/data", whereas from the program's directory it leads
        // to "/opt/orq/data". The two places differ, so a test can tell which directory the lookup
        // starts from.
        m_workDir = makeDir(QStringLiteral("/home/user"));
    }

    // runs the probe; returns its exit status, stdout in *out
    int run(const QStringList& arguments, QByteArray* out) {
        QProcess process;
        process.setWorkingDirectory(m_workDir);
        process.start(m_program, arguments);
        // A process that does not end in time is recorded as a failure, but the function goes on
        // and still fills *out and returns a status. *out is replaced, not appended to, so one
        // buffer can serve several runs.
        EXPECT_TRUE(commandEnded(process, 60000));
        *out = process.readAllStandardOutput();
        // After a crash exitCode() has no valid meaning, so -1 is returned, which matches neither
        // of the statuses 0 and 1 that the tests expect.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString logText() const {
        // Returns the whole file. Runs within one test use the same root, so a later call can also
        // see what an earlier run wrote.
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/orq_1.log")));
    }

    QString m_program;
    QString m_workDir;
};

// The banner as it appears on standard output, with the line end that follows it. Checks on the
// log use HELP_BANNER without that line end.
const QByteArray kBanner = HELP_BANNER.toUtf8() + '\n';

// Has to match data/OnDemandHelp.txt character for character, blanks and line ends included, so an
// edit to either one needs the same edit in the other. The raw string keeps quotes, bars and
// backslashes as they are. The text starts directly after the opening parenthesis, without an
// empty first line, and the line end before the closing delimiter belongs to it.
const QByteArray kShippedHelpText = R"help(NAME
    orq - server update agent

SYNOPSIS
    orq
    orq -COMMAND [PARAMETER ...]
    orq /COMMAND [PARAMETER ...]
    orq appaccount create -u USER -p PASSWORD
    orq appaccount delete

DESCRIPTION
    Started without arguments, orq runs as the background service. On a
    host other than ESXi 7.0.0 with the mode OnDemand it does not: it
    reports an invalid command and exits with status 1 (while orq updates
    itself, the service may still start). Started with a command, it runs
    that one command, prints its result and exits with status 0 on success
    and 1 otherwise.

    A command is given with a "-" or "/" prefix; command words, parameter
    names and option keys are matched without regard to case. One command
    is run per call: everything after the command word belongs to that
    command. Parameters are separated by single blanks, so a value cannot
    contain a blank; only the FILE of -importconfig, -exportconfig and
    -addcertificate is the rest of the line, blanks included.

CONTROLLER CREDENTIALS
    These commands accept the management controller's credentials:
    -status, -stage, -deploy, -deployreboot, -activate, -verify, -start and
    -stop take all three; -clearstaging takes BMXUSERNAME and BMXPASSWORD
    only; every other command is refused when they are given (-set stores
    a user name and password instead, see SETTINGS).
        BMXUSERNAME=USER BMXPASSWORD=PASSWORD   controller user and password
        BMXCERTIFICATE=FILE                      controller client certificate
    They are used for this run only. A password given on the command line
    can be seen by other users of the host (in the process list); given
    BMXUSERNAME alone, orq asks for the password instead, without showing
    it, and a password with blanks can only be typed there. With
    BMXCERTIFICATE, orq asks for the private key file, whether the key has a
    password (yes/no) and that password. A blank BMXUSERNAME, a BMXPASSWORD
    without it, or a BMXCERTIFICATE file that does not exist is named as not
    taken and the command fails (-set still applies its other keys).

COMMANDS
    -help, -?
        Show this text.

    -status [serversettings]
        Show the deploy state and the state of the update tasks. With
        serversettings, show the state of the management product's install
        request and of its BIOS and local-storage tasks instead; the exit
        status is then 0 when one of them is pending.

    -stage [simulate]
        Copy the update manager and the components of the baseline to the
        staging directory and verify them. simulate is accepted and changes
        nothing.

    -deploy [simulate] [noautoverify] [offlinehighsecurity]
        Stage when needed, then install the baseline or the controller's
        queued updates. noautoverify: do not register the service that
        verifies the installed updates after the next reboot (run -verify
        then). simulate is accepted and changes nothing. offlinehighsecurity
        works only in the agent's special offline mode: it reads an install
        set from mounted offline media and records it in the log, installing
        nothing.

    -deployreboot [noautoverify]
        Deploy, then activate the installed updates by a reboot when the
        reboot settings allow it. noautoverify counts only as the first
        parameter.

    -stage, -deploy and -deployreboot end with "No action needed, ..." when
    there is neither a baseline request nor a queued update, and refuse a
    baseline request of the management product ("Firmware update request
    is not supported"); both end with exit status 1.

    -activate [force]
        Reboot the host to activate installed updates, when the deploy state
        and the reboot settings allow it. Asks for confirmation first,
        unless force is given.

    -verify [force]
        Check that the installed updates became active after the reboot.
        With force, mark the activation as done without checking.

    -deployfinish [orqreturncode=CODE]
        Complete an installation that the update manager ran while orq
        updated itself.

    -clearstaging
        Empty the staging directory.

    -set KEY=VALUE [KEY=VALUE ...]
        Change settings; the keys are listed under SETTINGS below. An
        unknown key, or a value outside what its key takes, makes the
        command invalid, and nothing is changed. A key that the deploy state
        or the requestor does not allow now, or a value that cannot be
        stored or used, is reported, and the other keys are still applied.

    -importconfig FILE
        Read settings from a file written by -exportconfig and apply them.

    -exportconfig [FILE]
        Write the current settings to FILE; a missing directory is created.
        Without FILE, the file is named after the date and time of the
        export and written beside the orq program.

    -importconfigfrombpk
        While orq updates itself: import the settings file carried in the
        baseline bundle image.

    -configure options=bios|localstorage[,...] [stage] [serversettings]
        Apply the BIOS and local-storage configuration requested by the
        management product. Works only in the agent's special offline mode.

    -importkeys dir=PATH [dir=PATH ...]
        Import the public signing keys found at PATH.

    -register
        Install orq as a host service and start it.

    -deregister
        Stop and remove the host service, and remove orq's provider entry
        from the controller.

    -start
        Start the host service.

    -stop
        Stop the host service.

    On ESXi 7.0.0, -register, -start and -stop are refused with "Command
    not allowed.".

    -isselfupdate
        Tell whether an update of orq itself is under way: prints yes or no
        and exits with status 1 either way.

    -version [short]
        Show the version of orq.

    -clearbmxcreds
        Remove the stored controller user name and password.

    -addcertificate FILE
        Use the controller client certificate FILE and store it. Asks for the
        private key file, whether the key has a password (yes/no) and that
        password (not shown). Needs a BMX 5 with firmware 2.10 or later, or
        a BMX 6; not available on a BMX 7.

    -clearcertificate
        Remove the stored controller certificate.

    -clearbmxcreds and -clearcertificate are refused while the deploy state
    is Staging, Installing or Activating.

    appaccount create -u USER -p PASSWORD
    -create -u USER -p PASSWORD
        Create the app account of orq on the controller. The password is
        given on the command line; it cannot contain a blank, nor "-u" or
        "-p" in any letter case.

    appaccount delete
    -delete
        Delete the app account of orq from the controller. When the local
        token store holds no token, the account of this host is looked for
        on the controller with the stored user name and password (see
        bmxusername under SETTINGS) and deleted.

SETTINGS
    Keys accepted by -set:

    pollingintervalinminutes=2..1440
        Minutes between two service cycles.
    mode=OnDemand|AutoStage|AutoDeploy|AutoDeployReboot
        What the service does on its own.
    stagingdirectory=PATH
        Where baselines are staged; must not be empty.
    force=DOWNGRADE|REWRITE|FIRMWARE|SOFTWARE|ALL|None[,...]
        Which components are installed even when not newer; ALL wins.
    ignorewarnings=true|false
        Go on with an installation that reports warnings.
    optionalcomponents=SNMP|VBX|WBEM|None[,...]
        Optional components to install.
    action=Always|Never|IfNeeded
        Reboot action after an installation (yes and no are also taken).
    rebootmessage=TEXT
        Message shown before a reboot; at most 256 characters, no blank.
    rebootdelay=60..3600
        Seconds to wait before a reboot.
    baselineuri=None|http(s)://HOST/PATH.iso
        Where the baseline bundle image is found.
    savelogs=true|false
        Keep the update manager's logs.
    stageretrycount=0..10
        How often a failed stage is retried.
    tpmbypassflag=true|false
        Have the update manager bypass the TPM when the host has one.
    installstageoccurredmode=MODE
        How the last stage or deploy was started (DeployedInAutoMode,
        DeployedInOnDemandMode, StagedInAutoMode, StagedInOnDemandMode, their
        BmxQueued forms, or None).
    rebootallowed=true|false|yes|no
        Whether orq may reboot the server.
    enablebmxqueuedupdates=true|false
        Work through the controller's update task queue.
    bmxusername=USER bmxpassword=PASSWORD
        Store the controller credentials, encrypted, when the controller
        accepts them; -clearbmxcreds removes them. Given bmxusername alone,
        orq asks for the password.
    bmxcertificate=FILE
        Use a controller client certificate for this run; orq asks for its
        private key as described under CONTROLLER CREDENTIALS.

EXAMPLES
    orq -status
    orq -set mode=autostage pollingintervalinminutes=60
    orq -deploy BMXUSERNAME=admin
    orq -exportconfig /var/tmp/orq.cfg
    orq appaccount create -u orqagent -p secret

EXIT STATUS
    0 on success, 1 when the command was refused or failed; -isselfupdate
    exits with 1 whatever it answers, and -status serversettings as told
    under it.
)help";
// Carries the line end it is printed with; the log checks trim it. The path in the message is
// fixed text and does not show the directory that was really searched.
const QByteArray kFailure = "Failed to read the ../data/OnDemandHelp.txt content\n";

}  // namespace

TEST_F(CHelpCommandExecutorTest, PrintsBannerAndHelpText) {
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), kHelpText);
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    // One line end is added after the text. The sample already ends with one, so the output closes
    // with an empty line.
    EXPECT_EQ(out, kBanner + kHelpText + '\n');
    // the banner reaches the log, the help text never does
    EXPECT_TRUE(logText().contains(HELP_BANNER));
    EXPECT_FALSE(logText().contains(QStringLiteral("shows the state")));
}

TEST_F(CHelpCommandExecutorTest, MissingHelpFileFails) {
    QByteArray out;
    // No help file was written in this test, so reading it fails and the status is 1.
    EXPECT_EQ(run({}, &out), 1);
    // The banner comes out before the failure message, so a missing file does not suppress it.
    EXPECT_EQ(out, kBanner + kFailure);
    // Trimmed, because the line end belongs to the printed form and the check is only about the
    // message itself.
    EXPECT_TRUE(logText().contains(QString::fromUtf8(kFailure.trimmed())));
}

TEST_F(CHelpCommandExecutorTest, EmptyHelpFilePrintsOnlyTheBanner) {
    // The file exists but holds nothing, which is a success, unlike the missing file above.
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), QByteArray());
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    // No extra line end follows the banner. This agrees with displayMessage(), which prints
    // nothing at all for an empty text.
    EXPECT_EQ(out, kBanner);
}

TEST_F(CHelpCommandExecutorTest, QuietFlagsPrintNothingButLog) {
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), kHelpText);
    QByteArray out;
    EXPECT_EQ(run({QStringLiteral("auto")}, &out), 0);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    // Only one run has written to the log so far, so a count of 1 shows that the banner is logged
    // exactly once although nothing was printed.
    EXPECT_EQ(logText().count(HELP_BANNER), 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("shows the state")));

    // Without the file the second run takes the failure path, so this one test covers success
    // under "auto" and failure under "silent".
    QFile::remove(rooted(QStringLiteral("/opt/orq/data/OnDemandHelp.txt")));
    // Being silent hides the message but not the outcome: the status is still 1.
    EXPECT_EQ(run({QStringLiteral("silent")}, &out), 1);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    // The first run succeeded, so this message can only come from the second one.
    EXPECT_TRUE(logText().contains(QString::fromUtf8(kFailure.trimmed())));
}

TEST_F(CHelpCommandExecutorTest, WorkingDirectoryDoesNotMatter) {
    // a help file where a path relative to the working directory would look
    writeFile(QStringLiteral("/home/data/OnDemandHelp.txt"), "wrong file\n");
    // With both files in place the output tells which was read: "wrong file" would mean that the
    // path was resolved from the working directory "/home/user".
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), kHelpText);
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, kBanner + kHelpText + '\n');
}

// The help text as shipped, printed whole: every word of it is held to what
// the commands do (the validators and executors), so a change to either
// shows here.
TEST_F(CHelpCommandExecutorTest, PrintsTheShippedHelpTextWhole) {
    // Opened without the Text flag, so the bytes go into the test root as they are and a changed
    // line end would show in the comparison.
    QFile shipped(orqSourceDir() + QStringLiteral("/data/OnDemandHelp.txt"));
    // Ends the test at once when the source tree has no such file; otherwise an empty text would
    // be compared.
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), shipped.readAll());
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    // The expected output is built like that of the short sample: banner, file content, one added
    // line end.
    EXPECT_EQ(QString::fromUtf8(out), QString::fromUtf8(kBanner + kShippedHelpText + '\n'));
}

// A plain TEST, because it only reads the file from the source tree and needs neither the test
// root nor the probe.
TEST(OnDemandHelpText, NamesEveryCommandAndSettableOption) {
    QFile file(orqSourceDir() + QStringLiteral("/data/OnDemandHelp.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    // Command words, setting keys and parameters in one list; a new command or key has to be added
    // here by hand to be checked. "options=" and "dir=" keep their equals sign because the bare
    // words are too common: "dir" alone would already be found in "directory".
    const QStringList words = {
        "-help",
        "-?",
        "-status",
        "-stage",
        "-deploy",
        "-deployreboot",
        "-set",
        "-importconfig",
        "-exportconfig",
        "-register",
        "-deregister",
        "-clearstaging",
        "-activate",
        "-stop",
        "-start",
        "-version",
        "-deployfinish",
        "-verify",
        "-isselfupdate",
        "-configure",
        "-importkeys",
        "-importconfigfrombpk",
        "-clearbmxcreds",
        "-addcertificate",
        "-clearcertificate",
        "appaccount create",
        "appaccount delete",
        "pollingintervalinminutes",
        "mode",
        "stagingdirectory",
        "force",
        "ignorewarnings",
        "optionalcomponents",
        "action",
        "rebootmessage",
        "rebootdelay",
        "baselineuri",
        "savelogs",
        "stageretrycount",
        "tpmbypassflag",
        "installstageoccurredmode",
        "rebootallowed",
        "enablebmxqueuedupdates",
        "bmxusername",
        "bmxpassword",
        "bmxcertificate",
        "serversettings",
        "simulate",
        "noautoverify",
        "offlinehighsecurity",
        "orqreturncode",
        "options=",
        "dir=",
    };
    for (const QString& word : words) {
        // The search is for a substring in any letter case, so "-deploy" is also found within
        // "-deployreboot". Each word is checked without stopping at the first failure, and the
        // word is printed so that one run names all those not found.
        EXPECT_TRUE(text.contains(word, Qt::CaseInsensitive)) << word.toStdString();
    }
}
