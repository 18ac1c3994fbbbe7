// "orq -set key=value ..." through the real program in the offline (TALVAR)
// mode, without a controller.
#include <QJsonDocument>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "HostCommand.h"
#include "ProcessProbe.h"
#include "SettingsProgramTest.h"
#include "global/PrintableText.h"

namespace {

class SetProgramTest : public SettingsProgramTest {};

// no controller answers: the settings are kept locally for the next
// synchronisation to send, and the failure is the result
TEST_F(SetProgramTest, WithoutTheControllerTheSetFailsAndWritesNoBackup) {
    const Run set = run({"-set", "pollingintervalinminutes=30", "stageretrycount=3"});
    EXPECT_EQ(set.status, 1) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("Communication to BMX failed")))
        << set.output.toStdString();
    EXPECT_TRUE(backup().isEmpty()) << backup().toStdString();
    const QJsonObject settings = record(QStringLiteral("CORQSettingsData"));
    // Whether the new value was kept locally is left open, but a kept value must be marked as not
    // yet sent. The default of true makes a missing isWriteSynced fail here just like a wrong one.
    if (settings.value("StageRetryCount").toInt() == 3) {
        EXPECT_FALSE(settings.value("isWriteSynced").toBool(true));
    }
}

using SetControllerProgramTest = SettingsControllerProgramTest;

// The same key given twice is no error: both assignments are carried out in order and each prints
// its own line, hence the count of 2, while the record, the controller and the backup end with 300
// and not 120.
TEST_F(SetControllerProgramTest, TheLaterOfTwoRebootDelaysWins) {
    const Run set = run({"-set", "rebootdelay=120", "rebootdelay=300"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_EQ(set.output.count(QStringLiteral("Set RebootDelay: ")), 2);
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData"))
                  .value("RebootOptions")
                  .toObject()
                  .value("DelaySeconds")
                  .toInt(),
              300);
    EXPECT_EQ(resource(kSettingsPath)["RebootOptions"]["DelaySeconds"].asInt(), 300);
    // The backup holds an option as a header line with its name in capitals, followed by a line
    // with the bare value.
    EXPECT_TRUE(backup().contains(QStringLiteral("[<REBOOTDELAY>]\n300\n")));
}

// A reboot message reaches the console, the log and the host's shutdown
// command: one with a control character is refused, and nothing of it is
// shown raw or stored.
TEST_F(SetControllerProgramTest, ARebootMessageWithAControlCharacterIsRefused) {
    // The values from before the loop are the yardstick, so the test does not depend on which
    // message or backup the fixture starts with.
    const std::string before = resource(kSettingsPath)["RebootOptions"]["RebootMessage"].asString();
    const QString backupBefore = backup();
    for (const QString& message :
         {QStringLiteral("a\x1b[2Jb"), QStringLiteral("a\nb"), QStringLiteral("a\u009b2Jb")}) {
        // The trace gets the message through PrintableText, not raw, since it is shown on the
        // test's own console when a check fails.
        SCOPED_TRACE(PrintableText::of(message).toStdString());
        const Run set = run({"-set", "rebootmessage=" + message});
        EXPECT_EQ(set.status, 1) << set.output.toStdString();
        EXPECT_TRUE(set.output.contains(
            QStringLiteral("Invalid options: rebootmessage cannot hold control characters\n")))
            << set.output.toStdString();
        EXPECT_FALSE(set.output.contains(message)) << set.output.toStdString();
        EXPECT_FALSE(logText().contains(message));
        // Compared inside the loop, so a message that was stored is reported with the row that
        // caused it.
        EXPECT_EQ(resource(kSettingsPath)["RebootOptions"]["RebootMessage"].asString(), before);
        EXPECT_EQ(backup(), backupBefore);
    }
    // a blank is no control character
    const Run set = run({"-set", "rebootmessage=Back\u00a0soon"});
    // U+00A0 comes directly after the C1 range, which ends at U+009F, so this pins the upper edge
    // of the refusal: one code lower would be a control character.
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_EQ(resource(kSettingsPath)["RebootOptions"]["RebootMessage"].asString(),
              "Back\u00a0soon");
}

// The option is accepted in the Staged state, with status 0, but the output has to tell the user
// that the existing stage was made without it and that only a new stage command applies it.
TEST_F(SetControllerProgramTest, ForceNoneWhileStagedAsksForANewStage) {
    Json::Value staged(Json::objectValue);
    staged["RequestStatus"] = "Staged";
    settingsOnController(staged);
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
    // The state is what refuses the option. As it is the only one in the command, nothing gets
    // set, so the run ends with 1 and there is nothing to back up.
    writeState(QStringLiteral("Staging"));
    const Run set = run({"-set", "force=ALL"});
    EXPECT_TRUE(set.output.contains(QStringLiteral(
        "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n")))
        << set.output.toStdString();
    EXPECT_EQ(set.status, 1);
    EXPECT_TRUE(backup().isEmpty());
}

// The mode change through the host's daemon control (the fake esxcli and
// its stand-in service); the start script is installed. Offline, or with
// the controller behind the program.
template <class Base>
class ModeFixture : public Base {
protected:
    // The base is an unknown type until the template is instantiated, so its inherited helpers
    // need "this->"; without it the compiler would not look for them in the base.
    void SetUp() override {
        Base::SetUp();
        this->writeFile(QStringLiteral("/opt/orq/bin/orqd.sh"), "");
    }
    void TearDown() override {
        // the stand-in service ends when its pid file goes
        QFile::remove(this->rooted(kPidFile));
        EXPECT_TRUE(nothingLeftIn(this->root()));
        Base::TearDown();
    }
    // the service runs, started as the host would
    void startService() {
        // This calls the fake esxcli directly and not through the program, but the call is
        // recorded all the same. A test that uses it therefore finds kStart as the first entry of
        // daemonCalls().
        QProcess esxcli;
        esxcli.setWorkingDirectory(this->root());
        esxcli.start(orqFakesDir() + QStringLiteral("/esxcli"),
                     {"daemon", "control", "start", "-s", "orq"});
        ASSERT_TRUE(commandEnded(esxcli, 30000));
        // The start command has returned by now, so the pid file must already be there; the tests
        // take its presence as the sign of a running service.
        ASSERT_TRUE(this->exists(kPidFile));
    }
    // Keeps the daemon calls in their recorded order and drops other uses of esxcli, so that a
    // test can compare the whole list. value(0) gives an empty string for a call without
    // arguments, which is then skipped, where an index would be out of range.
    QList<QStringList> daemonCalls() const {
        QList<QStringList> calls;
        for (const QStringList& call : this->fakeCalls(QStringLiteral("esxcli"))) {
            if (call.value(0) == QStringLiteral("daemon")) {
                calls << call;
            }
        }
        return calls;
    }
    QString tools(const char* member) const {
        return this->record(QStringLiteral("CORQData")).value(member).toString();
    }

    // A path as the host sees it; exists() and rooted() place it under the test's root.
    static constexpr const char* kPidFile = "/var/run/vmware/daemon-orq-orq.pid";
    // Only the arguments, without the program's name, which is the form the recorded calls have.
    // startService() passes the same words, so its call compares equal to kStart.
    const QStringList kStart{"daemon", "control", "start", "-s", "orq"};
    const QStringList kStop{"daemon", "control", "stop", "-s", "orq"};
};
using SetModeProgramTest = ModeFixture<SetProgramTest>;
class SetModeControllerProgramTest : public ModeFixture<SetControllerProgramTest> {
protected:
    // the request state and the mode as the controller holds them
    void stateOnController(const char* requestStatus, const char* mode) {
        // The request status and the mode live in two different resources on the controller, the
        // settings and the tools, so both have to be amended to give one consistent starting
        // state.
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = requestStatus;
        settingsOnController(settings);
        Json::Value tools(Json::objectValue);
        tools["Mode"] = mode;
        amendResource(kToolsPath, tools);
    }
};

// The refusal has to come before any side effect: the mode stays, the daemon control is not called
// and no backup is written. It depends on the old mode as well as on the state, since the next
// test leaves autodeploy in the same InstalledPendingReboot state and succeeds.
TEST_F(SetModeProgramTest, AutoDeployRebootKeepsItsModeWhileARebootIsPending) {
    writeState(QStringLiteral("InstalledPendingReboot"), {{"Mode", "autodeployreboot"}});
    const Run set = run({"-set", "mode=ondemand"});
    EXPECT_EQ(set.status, 1);
    EXPECT_TRUE(set.output.contains(QStringLiteral(
        "Mode cannot be set from autodeployreboot to ondemand in the InstalledPendingReboot "
        "state\n")))
        << set.output.toStdString();
    EXPECT_EQ(tools("Mode"), QStringLiteral("autodeployreboot"));
    EXPECT_TRUE(daemonCalls().isEmpty());
    EXPECT_TRUE(backup().isEmpty());
}

TEST_F(SetModeControllerProgramTest, BackToOnDemandStopsAndUnregistersTheService) {
    stateOnController("InstalledPendingReboot", "autodeploy");
    startService();
    const Run set = run({"-set", "mode=ondemand"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Set Mode: ondemand\nService will be stopped and unregistered\n")))
        << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("Service deregistration successful\n")));
    // The start is the fixture's own call from startService(); the stop is the only daemon call
    // the program may add.
    EXPECT_EQ(daemonCalls(), (QList<QStringList>{kStart, kStop}));
    EXPECT_FALSE(exists(kPidFile));
    EXPECT_EQ(tools("Mode"), QStringLiteral("ondemand"));
    // the stopped service is published
    EXPECT_EQ(tools("ServiceState"), QStringLiteral("Stopped"));
    EXPECT_EQ(resource(kToolsPath)["ServiceState"].asString(), "Stopped");
    EXPECT_EQ(resource(kToolsPath)["Mode"].asString(), "ondemand");
    EXPECT_TRUE(backup().contains(QStringLiteral("[<MODE>]\nondemand\n")));
}

// the service the mode started and the mode stopped again: its state follows
// on the controller and in the record, and the next command keeps it
TEST_F(SetModeControllerProgramTest, TheServiceStateFollowsTheModeThereAndBack) {
    // Here the program starts the service itself, unlike in the test before, so Running must have
    // been published in both places before the way back is tested. Otherwise a later Stopped would
    // not prove that the state changed.
    ASSERT_EQ(run({"-set", "mode=autostage"}).status, 0);
    ASSERT_EQ(tools("ServiceState"), QStringLiteral("Running"));
    ASSERT_EQ(resource(kToolsPath)["ServiceState"].asString(), "Running");

    const Run set = run({"-set", "mode=ondemand"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("Service deregistration successful\n")))
        << set.output.toStdString();
    EXPECT_FALSE(exists(kPidFile));
    EXPECT_EQ(tools("ServiceState"), QStringLiteral("Stopped"));
    EXPECT_EQ(resource(kToolsPath)["ServiceState"].asString(), "Stopped");

    // A command that does not touch the mode must neither restore Running nor fall back to another
    // state, in the record or on the controller.
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(tools("ServiceState"), QStringLiteral("Stopped"));
    EXPECT_EQ(resource(kToolsPath)["ServiceState"].asString(), "Stopped");
}

TEST_F(SetModeControllerProgramTest, LeavingOnDemandRegistersAndStartsTheService) {
    const Run set = run({"-set", "mode=autostage"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Set Mode: autostage\nService will be registered and started\n")))
        << set.output.toStdString();
    // Exactly one call: the service is started once, with no stop before it.
    EXPECT_EQ(daemonCalls(), QList<QStringList>{kStart});
    EXPECT_TRUE(exists(kPidFile));
    EXPECT_EQ(tools("Mode"), QStringLiteral("autostage"));
    EXPECT_EQ(tools("ServiceState"), QStringLiteral("Running"));
}

// of two modes in one command the later wins, and its service action is the one taken
TEST_F(SetModeControllerProgramTest, OfTwoModesTheLaterWins) {
    const Run set = run({"-set", "mode=autostage", "mode=ondemand"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    // The second mode is judged against the autostage accepted just before it and not against the
    // mode the command began with, so it counts as a change and is printed as set.
    EXPECT_FALSE(set.output.contains(QStringLiteral("Mode already set")))
        << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(
        QStringLiteral("Set Mode: ondemand\nService will be stopped and unregistered\n")))
        << set.output.toStdString();
    EXPECT_EQ(tools("Mode"), QStringLiteral("ondemand"));
    EXPECT_EQ(resource(kToolsPath)["Mode"].asString(), "ondemand");
    // Only a start is ruled out. The service action is taken once the whole command line is read,
    // so the autostage that was overridden must not start anything, not even briefly.
    EXPECT_FALSE(daemonCalls().contains(kStart));
    EXPECT_FALSE(exists(kPidFile));
    EXPECT_TRUE(backup().contains(QStringLiteral("[<MODE>]\nondemand\n")));
}

// the mode's write replaces the controller's tools namespace: its provider
// type stays, so the next command still reaches the namespaces
TEST_F(SetModeControllerProgramTest, AfterAModeIsSetTheNextCommandStillReachesTheController) {
    const Run set = run({"-set", "mode=autostage"});
    ASSERT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_EQ(resource(kToolsPath)["Mode"].asString(), "autostage");
    EXPECT_EQ(resource(kToolsPath)["@odata.type"].asString(), kProviderType);
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(QStringLiteral("Staging Directory")))
        << status.output.toStdString();
    // A status of 0 alone would not show that the namespaces were reached, so the log is searched
    // for the message about an inaccessible one as well.
    EXPECT_FALSE(logText().contains(QStringLiteral("as TQS is not accessible")));
}

// The version line from the fake vmware command selects this path: the mode is stored as usual,
// but no service message is printed and the daemon control is left alone, so the state in the
// record is the only trace of the service.
TEST_F(SetModeControllerProgramTest, OnEsxi700OnlyTheServiceStateIsRecorded) {
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.0 build-15843807\n");
    Run set = run({"-set", "mode=autostage"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("Set Mode: autostage\n")));
    EXPECT_FALSE(set.output.contains(QStringLiteral("Service will")));
    EXPECT_EQ(tools("ServiceState"), QStringLiteral("Running"));
    EXPECT_TRUE(daemonCalls().isEmpty());

    set = run({"-set", "mode=ondemand"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    // The way back records Disabled here, where the path through the daemon control ends with
    // Stopped.
    EXPECT_EQ(tools("ServiceState"), QStringLiteral("Disabled"));
    EXPECT_TRUE(daemonCalls().isEmpty());
}

// OperationRequestor in the local record is what marks the server as managed. The refusal holds
// even in the Idle state, and the stored baseline keeps its value.
TEST_F(SetProgramTest, AManagedServerKeepsItsBaseline) {
    writeState(QStringLiteral("Idle"), {{"OperationRequestor", "KXHelmora"}});
    const Run set = run({"-set", "baselineuri=https://h/b.iso"});
    EXPECT_EQ(set.status, 1);
    EXPECT_TRUE(set.output.contains(QStringLiteral(
        "Failed to set Baseline URI: Server is under Helmora control, Baseline URI cannot be "
        "changed. Contact your Helmora administrator to change baseline\n")))
        << set.output.toStdString();
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("UriBaseline").toString(), "None");
}

// The starting values are chosen so that each one has to change: a new baseline makes the staged
// state, the old version and the direct deploy out of date, so Staged becomes Pending and the
// other two are cleared.
TEST_F(SetControllerProgramTest, ANewBaselineIsPendingAndItsPasswordNeverShown) {
    Json::Value settings(Json::objectValue);
    settings["RequestStatus"] = "Staged";
    settings["UriBaselineVersion"] = "2026.03";
    settings["DirectDeploy"] = true;
    settingsOnController(settings);
    const Run set = run({"-set", "baselineuri=https://u:pw@h/b.iso"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(
        set.output.contains(QStringLiteral("Set Baseline URI: https://<********>h/b.iso\n")))
        << set.output.toStdString();
    EXPECT_FALSE(set.output.contains(QStringLiteral("pw")));
    EXPECT_FALSE(logText().contains(QStringLiteral("u:pw@")));
    const QJsonObject local = record(QStringLiteral("CORQSettingsData"));
    // The mask applies to what is shown; the record keeps the URI complete.
    EXPECT_EQ(local.value("UriBaseline").toString(), "https://u:pw@h/b.iso");
    EXPECT_EQ(local.value("RequestStatus").toString(), "Pending");
    EXPECT_EQ(local.value("UriBaselineVersion").toString(), "");
    // The default of true makes a missing member fail, so DirectDeploy has to be written as false.
    EXPECT_FALSE(local.value("DirectDeploy").toBool(true));
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending");
}

// The staging directory moves with its staged content; a refused target
// leaves both directories as they were.
class SetStagingProgramTest : public SetProgramTest {
protected:
    // The directory is adopted as the agent's own before content goes into it, and the Staged
    // state matches that content, so the refusals come from the target and not from the starting
    // point.
    void SetUp() override {
        SetProgramTest::SetUp();
        adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
        writeFile(QStringLiteral("/opt/orq/staging/bundle/component.zip"), "zip");
        writeState(QStringLiteral("Staged"));
    }
    bool stagedIntact() const {
        return exists(QStringLiteral("/opt/orq/staging/bundle/component.zip"));
    }
};

// Built on the controller fixture, so it lays out the staging directory itself and sets the Staged
// state on the controller. The new directory exists and is empty, which is what the move accepts.
TEST_F(SetControllerProgramTest, StagedFilesMoveAndTheOldDirectoryGoes) {
    adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
    writeFile(QStringLiteral("/opt/orq/staging/bundle/component.zip"), "zip");
    Json::Value staged(Json::objectValue);
    staged["RequestStatus"] = "Staged";
    settingsOnController(staged);
    const QString next = makeDir(QStringLiteral("/data/staging"));
    const Run set = run({"-set", "stagingdirectory=" + next});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("Staged components moved to %1\n").arg(next)));
    // exists() takes the path inside the test's root, while next is the full path the program was
    // given and has to store unchanged.
    EXPECT_TRUE(exists(QStringLiteral("/data/staging/bundle/component.zip")));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/staging")));
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("StagingDirectory").toString(), next);
    EXPECT_EQ(resource(kToolsPath)["StagingDirectory"].asString(), next.toStdString());
}

TEST_F(SetStagingProgramTest, RefusedTargetsDeleteNothing) {
    makeDir(QStringLiteral("/data/full"));
    writeFile(QStringLiteral("/data/full/keep"), "x");
    // Three reasons to refuse: a target with a file in it, a target inside the current staging
    // directory, which would be moved into itself, and the root directory.
    const struct {
        QString next;
        QString line;
    } rows[] = {
        {rooted("/data/full"), "Failed to set StagingDirectory: Target directory is not empty\n"},
        {rooted("/opt/orq/staging/inner"),
         "Failed to set StagingDirectory: Target directory is not valid\n"},
        {"/", "Failed to set StagingDirectory: Target directory is not valid\n"},
    };
    const QString stored = record(QStringLiteral("CORQData")).value("StagingDirectory").toString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.next.toStdString());
        const Run set = run({"-set", "stagingdirectory=" + row.next});
        EXPECT_EQ(set.status, 1);
        EXPECT_TRUE(set.output.contains(row.line)) << set.output.toStdString();
        // Checked after every row, because a later row would otherwise hide which target did the
        // damage. The inner directory must not appear either: a refused target is not created on
        // the way.
        EXPECT_TRUE(stagedIntact());
        EXPECT_TRUE(exists(QStringLiteral("/data/full/keep")));
        EXPECT_FALSE(exists(QStringLiteral("/opt/orq/staging/inner")));
        EXPECT_EQ(record(QStringLiteral("CORQData")).value("StagingDirectory").toString(), stored);
    }
}

}  // namespace
