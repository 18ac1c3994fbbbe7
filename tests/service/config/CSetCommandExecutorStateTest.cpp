// SET's state rules, the mode change with its service action, the baseline
// and queued-updates flag, and the move of the staging directory.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "AdoptedStaging.h"
#include "SetCommandTest.h"
#include "adapter/CTQSAdapter.h"
#include "global/CGlobal.h"

namespace {

using namespace OptionId;

// Tests set the stored state in the maps m_tools and m_settings, then either ask one rule through
// rulesOnly() or send a whole command through run(). The first way shows what a rule answers and
// prints, the second also what is written, which service action runs and what the command returns.
class SetStateTest : public SetCommandTest {
protected:
    void SetUp() override {
        SetCommandTest::SetUp();
        resetValidState();
    }
    // Both flags are static, so they outlive the fixture object. Without the reset, a test that
    // leaves service mode or ESXi 7.0.0 switched on would change the outcome of the tests after
    // it.
    void TearDown() override {
        CGlobal::s_isESXi700 = false;
        CGlobal::s_isServiceMode = false;
        SetCommandTest::TearDown();
    }

    // Only the two maps change here, so this has to come before rulesOnly(), which stores them and
    // then builds the executor.
    void state(const char* mode, const char* requestStatus) {
        m_tools.insert("Mode", mode);
        m_settings.insert("RequestStatus", requestStatus);
    }
    // a SET executor over the stored state, for the rules alone
    CSetCommandExecutor& rulesOnly(bool importFlag = false) {
        // The state is stored before the executor is built, and the intent list is empty, so no
        // option of a command plays a part in the answer. Each call replaces m_executor and
        // destroys the one before it: a reference from an earlier call must not be used after the
        // next.
        store();
        m_executor = std::make_unique<CSetCommandExecutor>(
            false, false, m_recording.get(), KIntentList(), m_register, m_deregister,
            CCommandExecutorSharedPtr(), QString(), importFlag, false);
        return *m_executor;
    }
    // the controller's task queue as last read
    // the entries the last read of the controller's task queue found
    void taskQueue(int tasks) { m_view->setTaskQueueCount(tasks); }
    // the controller of the legacy resource set
    void legacyController() {
        // The adapter comes first because the view built below takes a raw pointer to it.
        m_legacyAdapter =
            std::make_unique<CTQSAdapter>(QStringLiteral("/opt/orq/bin"), false, false);
        // The executor points at the recording and the recording at the view, so they are released
        // in that order before the view is replaced. No executor is built here, and a task count
        // set on the old view is gone with it.
        m_executor.reset();
        m_recording.reset();
        m_view = std::make_unique<CTQSInterface>(m_legacyAdapter.get(), 0, false);
        m_recording = std::make_unique<CRecordingMetadata>(m_view.get(), m_store.get());
    }
    // The object last sent for the class wins; the stored record is the fallback when nothing was
    // sent. A test can so check what the command tried to write as well as what was there before.
    QJsonObject tools() const {
        return m_recording->sent.value(TOOLS_DATA_CLASS, record(TOOLS_DATA_CLASS));
    }
    QJsonObject settings() const {
        return m_recording->sent.value(TOOLS_SETTINGS_CLASS, record(TOOLS_SETTINGS_CLASS));
    }

    std::unique_ptr<CTQSAdapter> m_legacyAdapter;
};

// (current mode, requested, state, IsSelfUpdate) -> allowed, with the
// warning of a refusal
TEST_F(SetStateTest, ModeRule) {
    // The same request can differ by current mode: awaiting a reboot, autodeploy may go to
    // ondemand but autodeployreboot may not. A self-update opens Installing for autodeployreboot
    // to ondemand, but not Staging. Case does not count, in modes (AUTODEPLOY for autodeploy is no
    // change, so Staging allows it) or in states (idle). A current mode outside the known ones,
    // manual, is refused in Staged and allowed in idle.
    const struct {
        const char* current;
        const char* requested;
        const char* state;
        bool selfUpdate;
        bool allowed;
    } rows[] = {
        {"autodeploy", "ondemand", "InstalledPendingReboot", false, true},
        {"autodeployreboot", "ondemand", "InstalledPendingReboot", false, false},
        {"ondemand", "autostage", "Pending", false, true},
        {"ondemand", "autostage", "Activating", false, false},
        {"ondemand", "autostage", "Installing", false, false},
        {"ondemand", "autodeploy", "Staged", false, true},
        {"autostage", "ondemand", "Staging", false, false},
        {"autostage", "ondemand", "Installing", false, true},
        {"autostage", "autodeployreboot", "Staging", false, true},
        {"autodeploy", "autostage", "Staged", false, false},
        {"autodeploy", "autodeployreboot", "Scheduled", false, true},
        {"autodeploy", "ondemand", "Rebooting", false, false},
        {"autodeployreboot", "autodeploy", "Activated", false, true},
        {"autodeployreboot", "autostage", "Staged", false, false},
        {"autodeployreboot", "ondemand", "ScheduleFailed", false, true},
        {"autodeployreboot", "ondemand", "Idle", false, true},
        {"autodeploy", "AUTODEPLOY", "Staging", false, true},
        {"autodeployreboot", "ondemand", "Installing", true, true},
        {"autodeployreboot", "ondemand", "Staging", true, false},
        {"manual", "autostage", "Staged", false, false},
        {"manual", "autostage", "idle", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.current << " -> " << row.requested << " in "
                                        << row.state << " self " << row.selfUpdate);
        state(row.current, row.state);
        // Written in every row, false included, so that the true of the self-update rows does not
        // carry over into the rows after them.
        m_tools.insert("IsSelfUpdate", row.selfUpdate);
        CSetCommandExecutor& set = rulesOnly();
        // The capture starts after rulesOnly(), so that only what the rule itself prints is
        // compared.
        testing::internal::CaptureStdout();
        EXPECT_EQ(set.isModeChangeAllowed(row.requested), row.allowed);
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        // An allowed change must print nothing. A refusal names the modes and the state as they
        // were given, without changing their case.
        EXPECT_EQ(printed, row.allowed ? QString()
                                       : QStringLiteral("Mode cannot be set from %1 to %2 in the "
                                                        "%3 state\n")
                                             .arg(row.current, row.requested, row.state));
    }
}

// (option, value, state, requestor, tasks queued) -> allowed, message
TEST_F(SetStateTest, OptionRules) {
    // A refusal can be silent: the rows with allowed false and an empty message, such as
    // STAGERETRYCOUNT in Staging or the ids 0 and 30, print nothing. For BASELINEURI the value
    // counts too: with two tasks queued a real URI is refused, while None passes the same queue.
    // The requestor is compared without regard to case, as the row with "os administrator" shows.
    const struct {
        int id;
        const char* value;
        const char* state;
        const char* requestor;
        int tasks;
        bool allowed;
        const char* message;
    } rows[] = {
        {STAGINGDIRECTORY, "/s", "Staging", "OS Administrator", 0, false,
         "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory "
         "cannot be changed in this state."},
        {STAGINGDIRECTORY, "/s", "Activating", "OS Administrator", 0, false,
         "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory "
         "cannot be changed in this state."},
        {STAGINGDIRECTORY, "/s", "Pending", "OS Administrator", 0, true, ""},
        {FORCE, "ALL", "Staging", "OS Administrator", 0, false,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"},
        {FORCE, "ALL", "Installing", "OS Administrator", 0, true, ""},
        {OPTIONALCOMPONENTS, "VBX", "Staging", "OS Administrator", 0, false,
         "Failed to set OptionalComponents: OptionalComponents cannot be set in the Staging "
         "state"},
        {BASELINEURI, "https://h/b.iso", "Staged", "OS Administrator", 2, false,
         "Set baselineuri can be set only when BMX task queue is empty"},
        {BASELINEURI, "None", "Staged", "OS Administrator", 2, true, ""},
        {BASELINEURI, "None", "Staging", "OS Administrator", 0, false,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state"},
        {BASELINEURI, "None", "Idle", "KXHelmora", 0, false,
         "Failed to set Baseline URI: Server is under Helmora control, Baseline URI cannot be "
         "changed. Contact your Helmora administrator to change baseline"},
        {BASELINEURI, "None", "Idle", "BMX Lumen Pack", 0, true, ""},
        {STAGERETRYCOUNT, "3", "Staging", "OS Administrator", 0, false, ""},
        {INSTALLSTAGEOCCURREDMODE, "DeployedInOnDemandMode", "Installing", "OS Administrator", 0,
         false, ""},
        {INSTALLSTAGEOCCURREDMODE, "DeployedInOnDemandMode", "Staged", "OS Administrator", 0, true,
         ""},
        {ENABLEBMXQUEUEDUPDATES, "true", "Staged", "os administrator", 0, true, ""},
        {ENABLEBMXQUEUEDUPDATES, "true", "Pending", "OS Administrator", 0, false,
         "Setting enable BMX queued update flag is not allowed in state Pending"},
        {ENABLEBMXQUEUEDUPDATES, "true", "Idle", "KDX Helmora", 0, false,
         "Setting enable BMX queued update flag is not allowed when system is under KDX Helmora "
         "control. Contact your Helmora administrator to change the flag"},
        {ENABLEBMXQUEUEDUPDATES, "true", "Idle", "BMX Lumen Pack", 0, false,
         "Setting enable BMX queued update flag is not allowed in state Idle"},
        {VERIFY, "noVerify", "Idle", "OS Administrator", 0, false, ""},
        {DIRECTDEPLOY, "true", "Staging", "OS Administrator", 0, true, ""},
        {BMXCERTIFICATE, "/c.pem", "Idle", "OS Administrator", 0, false, ""},
        {0, "x", "Idle", "OS Administrator", 0, false, ""},
        {30, "x", "Idle", "OS Administrator", 0, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << "=" << row.value << " in " << row.state
                                        << " by " << row.requestor);
        m_settings.insert("RequestStatus", row.state);
        m_tools.insert("OperationRequestor", row.requestor);
        // The count goes to the view before rulesOnly() builds the executor, and is set in every
        // row, so the two tasks of the baseline rows do not reach the later ones.
        taskQueue(row.tasks);
        CSetCommandExecutor& set = rulesOnly();
        testing::internal::CaptureStdout();
        EXPECT_EQ(set.isOptionAllowed(row.id, row.value), row.allowed);
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        // The first character of the message decides: an empty message expects no output at all,
        // not even a newline, and any other expects the text with one newline.
        EXPECT_EQ(printed, *row.message ? QString::fromUtf8(row.message) + "\n" : QString());
    }
}

// (stored mode and service state, host, requested) -> console, service
// action, records
TEST_F(SetStateTest, AModeChangeRegistersOrDeregistersTheService) {
    // Away from ESXi 7.0.0 a mode change runs a service action: leaving ondemand registers, going
    // back deregisters and stores Stopped. On ESXi 7.0.0 it runs neither and stores Running or
    // Disabled instead. The service state counts as well: from autostage to autodeploy a Disabled
    // service is registered, a Running one is left alone. A Disabled service is registered even
    // when the mode stays the same, on both kinds of host, and then nothing is printed.
    const struct {
        const char* name;
        const char* current;
        const char* serviceState;
        bool esxi700;
        const char* requested;
        QString printed;
        int registers;
        int deregisters;
        const char* storedServiceState;
        bool serviceMode;
    } rows[] = {
        {"leaving ondemand", "ondemand", "Disabled", false, "autostage",
         "Set Mode: autostage\nService will be registered and started\n", 1, 0, "Disabled", true},
        // the stopped service is published
        {"back to ondemand", "autodeploy", "Running", false, "ondemand",
         "Set Mode: ondemand\nService will be stopped and unregistered\n", 0, 1, "Stopped", false},
        {"the same mode", "ondemand", "Disabled", false, "ONDEMAND",
         "Mode already set to ONDEMAND\n", 0, 0, "Disabled", false},
        {"a disabled service in the same mode", "autostage", "Disabled", false, "autostage", "", 1,
         0, "Disabled", true},
        {"a disabled service in another auto mode", "autostage", "Disabled", false, "autodeploy",
         "Set Mode: autodeploy\nService will be registered and started\n", 1, 0, "Disabled", true},
        {"a running service in another auto mode", "autostage", "Running", false, "autodeploy",
         "Set Mode: autodeploy\n\n", 0, 0, "Running", false},
        {"ESXi 7.0.0 leaving ondemand", "ondemand", "Disabled", true, "autostage",
         "Set Mode: autostage\n\n", 0, 0, "Running", true},
        {"ESXi 7.0.0 back to ondemand", "autodeploy", "Running", true, "ondemand",
         "Set Mode: ondemand\n\n", 0, 0, "Disabled", false},
        {"ESXi 7.0.0, a disabled service in the same mode", "autostage", "Disabled", true,
         "autostage", "", 1, 0, "Running", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected counts are for one run and not running totals: the second row expects no
        // registration although the first had one.
        resetValidState();
        state(row.current, "Idle");
        m_tools.insert("ServiceState", row.serviceState);
        CGlobal::s_isESXi700 = row.esxi700;
        // Cleared for each row, because a row that expects false follows one that sets it to true;
        // the flag left over would fail "a running service in another auto mode".
        CGlobal::s_isServiceMode = false;
        const Outcome outcome = run({{MODE, row.requested}});
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, row.printed);
        EXPECT_EQ(m_register->runs, row.registers);
        EXPECT_EQ(m_deregister->runs, row.deregisters);
        EXPECT_EQ(record(TOOLS_DATA_CLASS).value("ServiceState").toString(),
                  row.storedServiceState);
        EXPECT_EQ(CGlobal::s_isServiceMode, row.serviceMode);
        // A backup is expected in every row, also in those where the mode was already the one
        // asked for. It goes with a result of 0; a failed service action makes none.
        EXPECT_TRUE(backupMade());
    }
    // Checked once after the loop. Two rows go from autodeploy to ondemand, and the last row,
    // which changes no mode, must not have displaced the log line.
    EXPECT_TRUE(
        m_log->text().contains("ORQ's mode of operation is changing from autodeploy to "
                               "ondemand"));
}

// Two modes in one command: each is weighed against the mode the command
// has reached, so the later wins, and the later decides the service action.
TEST_F(SetStateTest, OfTwoModesInOneCommandTheLaterWins) {
    // In "there and back" both changes are announced, but just the service action of the last one
    // runs: no registration and one deregistration, although the stored mode was ondemand from the
    // start. In "the same mode twice" the second request adds neither a line nor a second
    // registration.
    const struct {
        const char* name;
        const char* current;
        const char* serviceState;
        const char* state;
        const char* first;
        const char* second;
        const char* stored;
        int result;
        QString printed;
        int registers;
        int deregisters;
        bool serviceMode;
    } rows[] = {
        {"there and back", "ondemand", "Disabled", "Idle", "autostage", "ondemand", "ondemand", 0,
         "Set Mode: autostage\nService will be registered and startedSet Mode: ondemand\nService "
         "will be stopped and unregistered\n",
         0, 1, false},
        {"the stored mode first", "ondemand", "Disabled", "Idle", "ondemand", "autostage",
         "autostage", 0,
         "Mode already set to ondemand\nSet Mode: autostage\nService will be registered and "
         "started\n",
         1, 0, true},
        {"the same mode twice", "ondemand", "Disabled", "Idle", "autodeploy", "autodeploy",
         "autodeploy", 0, "Set Mode: autodeploy\nService will be registered and started\n", 1, 0,
         true},
        // the stored autodeploy may go back to ondemand awaiting its reboot;
        // the autodeployreboot this command set may not
        {"the rule of the mode reached", "autodeploy", "Running", "InstalledPendingReboot",
         "autodeployreboot", "ondemand", "autodeployreboot", 0,
         "Mode cannot be set from autodeployreboot to ondemand in the InstalledPendingReboot "
         "state\nSet Mode: autodeployreboot\n\n",
         0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before has stored its own mode and service state, so each row starts again from
        // the valid state before its values are put in.
        resetValidState();
        state(row.current, row.state);
        m_tools.insert("ServiceState", row.serviceState);
        CGlobal::s_isServiceMode = false;
        // The order of the list is the order of the command. In the last row the refused second
        // mode leaves the first in force and the result at 0, where a command with a refused mode
        // alone returns 15. Its refusal is printed ahead of the line of the mode that was set.
        const Outcome outcome = run({{MODE, row.first}, {MODE, row.second}});
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.printed, row.printed);
        EXPECT_EQ(record(TOOLS_DATA_CLASS).value("Mode").toString(), row.stored);
        EXPECT_EQ(m_register->runs, row.registers);
        EXPECT_EQ(m_deregister->runs, row.deregisters);
        EXPECT_EQ(CGlobal::s_isServiceMode, row.serviceMode);
    }
}

// The result of the register or deregister step becomes the result of the command: 5 here, 6
// below. The failure does not take back the mode, which stays stored as autodeployreboot, but no
// backup is made.
TEST_F(SetStateTest, AFailedServiceActionIsTheResult) {
    state("ondemand", "Idle");
    m_register->result = 5;
    const Outcome outcome = run({{MODE, "autodeployreboot"}});
    EXPECT_EQ(outcome.result, 5);
    EXPECT_EQ(record(TOOLS_DATA_CLASS).value("Mode").toString(), "autodeployreboot");
    EXPECT_FALSE(backupMade());

    // a service that was not stopped is not published as stopped
    resetValidState();
    // The counterpart of "back to ondemand" in the table above. There a deregistration that
    // succeeds turns the stored Running into Stopped; here it runs once, returns 6 and Running has
    // to stay.
    state("autodeploy", "Idle");
    m_tools.insert("ServiceState", "Running");
    m_deregister->result = 6;
    EXPECT_EQ(run({{MODE, "ondemand"}}).result, 6);
    EXPECT_EQ(m_deregister->runs, 1);
    EXPECT_EQ(record(TOOLS_DATA_CLASS).value("ServiceState").toString(), "Running");
}

// A rule's refusal returns 15 and stops the command before the first write and before the service
// action. The requested ondemand would otherwise have led to a deregistration, so its count of 0
// shows that the mode change went no further than the rule.
TEST_F(SetStateTest, ARefusedModeChangeWritesNothing) {
    state("autodeployreboot", "InstalledPendingReboot");
    const Outcome outcome = run({{MODE, "ondemand"}});
    EXPECT_EQ(outcome.result, 15);
    EXPECT_EQ(outcome.printed,
              "Mode cannot be set from autodeployreboot to ondemand in the "
              "InstalledPendingReboot state\n");
    EXPECT_TRUE(m_recording->writes.isEmpty());
    EXPECT_EQ(m_deregister->runs, 0);
}

// A backup taken after an on-demand deploy during a self-update brings the
// service back in automatic staging.
TEST_F(SetStateTest, AnImportedOnDemandAfterAnOnDemandDeployBecomesAutoStage) {
    // Both deployed on-demand values turn an imported ondemand into autostage, and the second row
    // shows that case does not count. A stage in automatic mode leaves ondemand as it is, and so
    // does a command that is not an import, even with a deployed value.
    const struct {
        const char* occurred;
        bool importFlag;
        bool selfUpdate;
        const char* stored;
    } rows[] = {
        {"DeployedInOnDemandBmxQueuedMode", true, true, "autostage"},
        {"deployedinondemandmode", true, true, "autostage"},
        {"StagedInAutoBmxQueuedMode", true, true, "ondemand"},
        {"DeployedInOnDemandMode", false, true, "ondemand"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.occurred);
        resetValidState();
        state("autodeploy", "Idle");
        m_tools.insert("ServiceState", "Running");
        QList<Option> options;
        if (row.selfUpdate) {
            options << Option{ISSELFUPDATE, "true"};
        }
        // The occurred mode and the self-update flag travel in the same command as the mode and
        // stand ahead of it. They are not put into the stored state beforehand.
        options << Option{INSTALLSTAGEOCCURREDMODE, row.occurred} << Option{MODE, "ondemand"};
        run(options, row.importFlag);
        EXPECT_EQ(tools().value("Mode").toString(), row.stored);
    }
}

TEST_F(SetStateTest, ANewBaselineTakesEffectWithMaskedCredentials) {
    state("autostage", "Staged");
    const Outcome outcome = run({{BASELINEURI, "https://u:pw@h/b.iso"}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed,
              "Set Baseline URI: https://<********>h/b.iso\nThe Mode is already set to Auto. "
              "Service will pick up the new baseline setting automatically\n\n");
    EXPECT_FALSE(m_log->text().contains("pw@"));
    // The whole list is compared, so an extra write or another order fails. The settings object
    // with the new URI goes first, and the single properties of the pending step follow it.
    EXPECT_EQ(m_recording->writes, (QStringList{"Settings", "Settings.RequestStatus=Pending",
                                                "KXORQ.OperationRequestor=OS Administrator",
                                                "Settings.DirectDeploy=false"}));
    const QJsonObject stored = record(TOOLS_SETTINGS_CLASS);
    EXPECT_EQ(stored.value("UriBaseline").toString(), "https://u:pw@h/b.iso");
    // The version stored until now belonged to the previous baseline, so the pending step blanks
    // it. A real baseline also switches the queued updates off, which is the other side of the
    // rule that switching them on drops the baseline.
    EXPECT_EQ(stored.value("UriBaselineVersion").toString(), "");
    EXPECT_EQ(stored.value("RequestStatus").toString(), "Pending");
    EXPECT_FALSE(stored.value("EnableBMXQueuedUpdates").toBool());
    EXPECT_FALSE(stored.value("DirectDeploy").toBool());
    EXPECT_EQ(stored.value("UpdateSubOperationAllowed").toString(), "Ignore");
}

// (mode, state, import, value) -> the console and whether the pending step ran
TEST_F(SetStateTest, TheBaselinePendingStep) {
    // Two effects are told apart. The pending step blanks the version and runs in the first row
    // alone: not when the state is already pending, whatever its case, and not in an import. The
    // queued-updates flag follows the value instead: a real URI clears it even in an import, None
    // leaves it true.
    const struct {
        const char* name;
        const char* mode;
        const char* state;
        bool importFlag;
        const char* uri;
        QString printed;
        bool pending;
        bool queuedUpdates;
    } rows[] = {
        {"on demand", "ondemand", "Idle", false, "http://h/b.iso",
         "Set Baseline URI: http://h/b.iso\nIssue stage/deploy/deployreboot command for the new "
         "baseline setting to take effect\n\n",
         true, false},
        {"already pending", "autostage", "pending", false, "None", "Set Baseline URI: None\n\n",
         false, true},
        {"in an import", "autostage", "Staged", true, "http://h/b.iso",
         "Set Baseline URI: http://h/b.iso\n\n", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetValidState();
        state(row.mode, row.state);
        const Outcome outcome = run({{BASELINEURI, row.uri}}, row.importFlag);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, row.printed);
        EXPECT_EQ(m_recording->writes.contains("Settings.RequestStatus=Pending"), row.pending);
        // 2026.03 is the version in the valid state, so finding it again proves that the command
        // left the version alone.
        EXPECT_EQ(record(TOOLS_SETTINGS_CLASS).value("UriBaselineVersion").toString(),
                  row.pending ? "" : "2026.03");
        EXPECT_EQ(record(TOOLS_SETTINGS_CLASS).value("EnableBMXQueuedUpdates").toBool(),
                  row.queuedUpdates);
    }
}

// Three runs over one state: a plain SET is refused by the rule with 15, an import that carries
// the self-update flag passes, and a wrong value is refused with 16.
TEST_F(SetStateTest, AManagedServerTakesABaselineOnlyInASelfUpdate) {
    m_tools.insert("OperationRequestor", "KXHelmora");
    Outcome outcome = run({{BASELINEURI, "https://h/b.iso"}});
    EXPECT_EQ(outcome.result, 15);
    EXPECT_TRUE(
        outcome.printed.startsWith("Failed to set Baseline URI: Server is under Helmora "
                                   "control"));
    EXPECT_TRUE(m_recording->writes.isEmpty());

    // The requestor is still KXHelmora here. What lifts the refusal is the self-update flag sent
    // ahead of the baseline in this import.
    outcome = run({{ISSELFUPDATE, "true"}, {BASELINEURI, "https://h/b.iso"}}, true);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(record(TOOLS_SETTINGS_CLASS).value("UriBaseline").toString(), "https://h/b.iso");

    // With the administrator as requestor the Helmora rule no longer applies, so the refusal that
    // follows can come only from the value: its ftp scheme.
    m_tools.insert("OperationRequestor", "OS Administrator");
    outcome = run({{BASELINEURI, "ftp://h/b.iso"}});
    EXPECT_EQ(outcome.result, 16);
    EXPECT_EQ(outcome.printed, "Argument value provided is invalid 10\n");
}

TEST_F(SetStateTest, SwitchingTheQueuedUpdatesOnDropsTheBaseline) {
    // The valid state has the flag on, so it is turned off first; otherwise the command would not
    // switch anything.
    m_settings.insert("EnableBMXQueuedUpdates", false);
    Outcome outcome = run({{ENABLEBMXQUEUEDUPDATES, "TRUE"}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed,
              "Successfully set Enable BMX queued update to : true\nSet Baseline URI: None\n\n");
    EXPECT_EQ(settings().value("UriBaseline").toString(), "None");
    EXPECT_TRUE(settings().value("EnableBMXQueuedUpdates").toBool());
    EXPECT_EQ(settings().value("UpdateSubOperationAllowed").toString(), "Ignore");
    // Dropping the baseline this way stores None but does not start the pending step, unlike
    // setting a new URI.
    EXPECT_FALSE(m_recording->writes.contains("Settings.RequestStatus=Pending"));

    // Switching the flag off is not the reverse of switching it on: the baseline of the valid
    // state stays as it is.
    resetValidState();
    outcome = run({{ENABLEBMXQUEUEDUPDATES, "false"}});
    EXPECT_EQ(outcome.printed, "Successfully set Enable BMX queued update to : false\n");
    EXPECT_EQ(settings().value("UriBaseline").toString(), "https://repo.example/bl/baseline.iso");
    EXPECT_FALSE(settings().value("EnableBMXQueuedUpdates").toBool());

    resetValidState();
    // This has to come before run(), since it replaces the view and the recording the command
    // works through. The refusal for such a controller returns 1 and not the 15 of the state
    // rules, and nothing is written.
    legacyController();
    outcome = run({{ENABLEBMXQUEUEDUPDATES, "true"}});
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed,
              "Set enable BMX queued flag is valid only on systems Wex10 and above\n");
    EXPECT_TRUE(m_recording->writes.isEmpty());
}

// The staging directory moves: P the previous one (the agent's, with what
// a stage left), N the new one, both under the test's root.
class StagingMoveTest : public SetStateTest {
protected:
    // The previous directory is adopted before the file goes in, so it counts as the agent's own
    // and may be copied from and removed. A directory with files that was never adopted is left
    // alone, as a later test shows. The path reaches the command through m_tools.
    void SetUp() override {
        SetStateTest::SetUp();
        m_previous = adoptStagingDirectory(makeDir("/data/old"));
        writeFile("/data/old/bundle/component.zip", "zip");
        m_tools.insert("StagingDirectory", m_previous);
    }
    // The one file stands for all staged content: while it is there, the previous directory was
    // neither removed nor emptied.
    bool previousIntact() const { return exists("/data/old/bundle/component.zip"); }

    QString m_previous;
};

// In Staged the content has to follow the setting, since a deploy still needs it. The move is
// reported before the new directory is set, and the removal of the old one comes last. The old
// directory goes as a whole, not just its content.
TEST_F(StagingMoveTest, StagedContentMovesAndThePreviousDirectoryGoes) {
    m_settings.insert("RequestStatus", "Staged");
    const QString next = makeDir("/data/new");
    const Outcome outcome = run({{STAGINGDIRECTORY, next}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, QString("Staged components moved to %1\nSet StagingDirectory: "
                                       "%1\n\nPrevious staging directory %2 deleted\n")
                                   .arg(next, m_previous));
    EXPECT_TRUE(exists("/data/new/bundle/component.zip"));
    EXPECT_FALSE(exists("/data/old"));
    EXPECT_EQ(record(TOOLS_DATA_CLASS).value("StagingDirectory").toString(), next);
}

TEST_F(StagingMoveTest, InIdleNothingIsCopiedAndAMissingDirectoryIsMade) {
    m_settings.insert("RequestStatus", "Idle");
    // rooted() gives only the path, where makeDir() would make the directory, so the command has
    // to create it. Its parent /data is there already; a target whose parent is missing is refused
    // in RefusedTargets.
    const QString next = rooted("/data/new");
    const Outcome outcome = run({{STAGINGDIRECTORY, next}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed,
              QString("Set StagingDirectory: %1\n\nPrevious staging directory %2 deleted\n")
                  .arg(next, m_previous));
    // isEmpty() does not look at hidden entries by default, so a marker such as .orq-staging does
    // not count. What is ruled out is a copied bundle directory.
    EXPECT_TRUE(QDir(next).isEmpty());
    EXPECT_FALSE(exists("/data/old"));
}

// The upper-cased path would name another directory on a file system that tells case apart, yet it
// is taken as the stored one. So nothing is moved or deleted, which would here mean deleting the
// directory in use, and the one write is the KXORQ object with the value as typed.
TEST_F(StagingMoveTest, TheSameDirectoryChangesNothing) {
    const Outcome outcome = run({{STAGINGDIRECTORY, m_previous.toUpper()}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, QString("Set StagingDirectory: %1\n").arg(m_previous.toUpper()));
    EXPECT_TRUE(previousIntact());
    EXPECT_EQ(m_recording->writes, QStringList{"KXORQ"});
}

// (new directory, import) -> the refusal; nothing is made, moved or removed
TEST_F(StagingMoveTest, RefusedTargets) {
    makeDir("/data/full");
    writeFile("/data/full/other", "x");
    // The link gives the current staging directory a second name, so that a target can lead into
    // it without its path showing this.
    ASSERT_EQ(::symlink(QFile::encodeName(m_previous).constData(),
                        QFile::encodeName(rooted("/data/link")).constData()),
              0);
    const QString notValid = "Failed to set StagingDirectory: Target directory is not valid\n";
    const QString foreign = makeDir("/data/foreign");
    // A target owned by another user. Changing the owner needs root rights, so without them the
    // assertion ends the test here instead of letting the row check an ordinary directory.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString open = makeDir("/data/open");
    // chmod() is called because the mode given when a directory is made is cut by the umask. With
    // 0777 others may write to it, which also rules out a new directory inside it, as the row with
    // inner shows.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    // The import flag does not make a target acceptable: the full directory without a marker is
    // refused either way, just with another message. The previous directory with a slash at the
    // end is refused as not valid and not taken for the same directory. Refused as well are
    // targets inside the previous directory, directly or through the link, the root and a relative
    // path.
    const struct {
        QString next;
        bool importFlag;
        QString line;
    } rows[] = {
        {rooted("/data/full"), false,
         "Failed to set StagingDirectory: Target directory is not empty\n"},
        // someone's files: not moved into, not even by an import
        {rooted("/data/full"), true, notValid},
        {rooted("/data/old/inner"), true, notValid},
        {rooted("/data/old/"), true, notValid},
        {rooted("/data/link"), true, notValid},
        {rooted("/data/link/inner"), true, notValid},
        {foreign, false, notValid},
        {open, false, notValid},
        {rooted("/data/open/inner"), false, notValid},
        {rooted("/opt"), true, notValid},
        {"/", true, notValid},
        {"relative/dir", true, notValid},
        {rooted("/data/missing/new"), false,
         "Failed to set StagingDirectory: Target directory could not be created\n"},
        {"\\\\server\\share", false,
         "Failed to set StagingDirectory: Target directory cannot be a UNC path\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.next.toStdString());
        // In Staged an accepted target would receive the content, so a refusal that came too late
        // would show as copied files.
        m_settings.insert("RequestStatus", "Staged");
        const Outcome outcome = run({{STAGINGDIRECTORY, row.next}}, row.importFlag);
        EXPECT_EQ(outcome.result, 1);
        // The expected line already ends with a newline; the second one is printed at the end of
        // the failed command.
        EXPECT_EQ(outcome.printed, row.line + "\n");
        EXPECT_TRUE(m_recording->writes.isEmpty());
        EXPECT_TRUE(previousIntact());
        EXPECT_FALSE(exists("/data/old/inner"));
        EXPECT_FALSE(exists("/data/open/inner"));
        // count() includes the entries . and .., so 3 means that "other" is alone in the
        // directory. A copied bundle directory would make it 4.
        EXPECT_EQ(QDir(rooted("/data/full")).count(), 3u);
        // Hidden entries are asked for here, so a marker left behind by a refused adoption would
        // be found too.
        EXPECT_TRUE(QDir(foreign).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        EXPECT_TRUE(QDir(open).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

// a directory the agent adopted earlier, with files in it
TEST_F(StagingMoveTest, AnImportMayMoveIntoAFullDirectory) {
    m_settings.insert("RequestStatus", "Scheduled");
    // Adopted while still empty, and filled afterwards. The marker is what sets it apart from the
    // full directory in RefusedTargets, which an import may not use. The content moves in beside
    // the file that was there, which stays.
    const QString next = adoptStagingDirectory(makeDir("/data/full"));
    writeFile("/data/full/other", "x");
    const Outcome outcome = run({{STAGINGDIRECTORY, next}}, true);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(exists("/data/full/other"));
    EXPECT_TRUE(exists("/data/full/bundle/component.zip"));
    EXPECT_FALSE(exists("/data/old"));
}

// This pins the order: copy, then write the setting, then remove the old directory. With the write
// failing with 17 the content is in both places, and the directory still named in the record keeps
// its files. Removing before the write would leave the setting pointing at nothing.
TEST_F(StagingMoveTest, AFailedWriteKeepsThePreviousDirectory) {
    m_settings.insert("RequestStatus", "InstalledPendingReboot");
    m_recording->failures.insert("KXORQ", 17);
    const QString next = makeDir("/data/new");
    const Outcome outcome = run({{STAGINGDIRECTORY, next}});
    EXPECT_EQ(outcome.result, 17);
    EXPECT_TRUE(previousIntact());
    EXPECT_TRUE(exists("/data/new/bundle/component.zip"));
}

// A previous directory the agent found (empty) rather than made: emptied
// through what the policy judged, unmarked, its mode back, and left there;
// one whose mode is unknown (the empty marker of an earlier version) stays
// 0700.
TEST_F(StagingMoveTest, AFoundPreviousDirectoryIsEmptiedAndLeftAsFound) {
    // The marker holds what the agent has to restore: "found 0755" gives the directory its mode
    // 0755 back. An empty marker names no mode, so the directory is left at 0700, closed to
    // others, and not opened on a guess.
    const struct {
        QByteArray marker;
        mode_t mode;
    } rows[] = {
        {"found 0755", 0755},
        {"", 0700},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.marker.toStdString());
        // The run of the row before has emptied the directory and taken its marker away, so both
        // the content and the marker are written again. The new directory is removed below for the
        // same reason.
        writeFile("/data/old/bundle/component.zip", "zip");
        writeFile("/data/old/" + STAGING_DIRECTORY_MARKER, row.marker);
        m_tools.insert("StagingDirectory", m_previous);
        m_settings.insert("RequestStatus", "Idle");
        const QString next = rooted("/data/new");
        QDir(next).removeRecursively();
        const Outcome outcome = run({{STAGINGDIRECTORY, next}});
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, QString("Set StagingDirectory: %1\n\nPrevious staging directory "
                                           "%2 emptied and left as found\n")
                                       .arg(next, m_previous));
        ASSERT_TRUE(QFileInfo(m_previous).isDir());
        // Hidden entries are included because the marker's name begins with a dot: it has to be
        // gone too, or the directory would still count as the agent's.
        EXPECT_TRUE(
            QDir(m_previous)
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(m_previous).constData(), &info), 0);
        // The mask drops the file type from st_mode and keeps the permission bits, with
        // set-user-ID, set-group-ID and sticky.
        EXPECT_EQ(info.st_mode & 07777, row.mode);
    }
}

// An empty directory the agent did not make becomes the staging directory
// only when the administrator names it: by SET, or by an import of their
// file; a backup's import leaves it as it was found.
TEST_F(StagingMoveTest, AnEmptyDirectoryIsAdoptedOnlyWhenTheAdministratorNamesIt) {
    // The import flag alone does not decide: two rows are imports, and the one that reads the
    // administrator's own file adopts while the one that reads a backup does not.
    const struct {
        const char* what;
        bool importFlag;
        bool administratorFile;
        bool adopted;
    } rows[] = {
        {"set", false, false, true},
        {"an import of the administrator's file", true, true, true},
        {"an import of a backup", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        m_tools.insert("StagingDirectory", m_previous);
        m_settings.insert("RequestStatus", "Idle");
        // A move that succeeds does away with the previous directory, so it is adopted anew for
        // each row.
        adoptStagingDirectory(m_previous);
        const QString found = rooted("/srv/www");
        // An earlier row may have left its marker and mode 0700 here. Removed and made again, the
        // directory is empty and unmarked in each row.
        QDir(found).removeRecursively();
        makeDir("/srv/www");
        const Outcome outcome =
            run({{STAGINGDIRECTORY, found}}, row.importFlag, false, row.administratorFile);
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(found).constData(), &info), 0);
        if (row.adopted) {
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(record(TOOLS_DATA_CLASS).value("StagingDirectory").toString(), found);
            // The mode found is noted in the marker before the directory is closed to 0700. A
            // later move away reads it there to give the directory its 0755 back.
            EXPECT_EQ(readFile("/srv/www/" + STAGING_DIRECTORY_MARKER), "found 0755");
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.printed,
                      "Failed to set StagingDirectory: Target directory is not valid\n\n");
            EXPECT_TRUE(m_recording->writes.isEmpty());
            // Refusing is not enough: no marker may have been written, and the mode is still 0755,
            // so the directory's owner finds it unchanged.
            EXPECT_TRUE(QDir(found).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot));
            EXPECT_EQ(info.st_mode & 07777, 0755u);
        }
    }
}

// Naming the stored directory again is how the administrator has one the
// agent refuses as not its own adopted; one that holds someone's files is
// still refused, and a backup's import of the same value adopts nothing.
TEST_F(StagingMoveTest, NamingTheStoredDirectoryAgainAdoptsIt) {
    const QString found = makeDir("/srv/www");
    m_tools.insert("StagingDirectory", found);
    // This run comes first, while there is no marker yet. The value equals the stored one, so the
    // import succeeds with 0 though it adopts nothing.
    Outcome outcome = run({{STAGINGDIRECTORY, found}}, true, false, false);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(exists("/srv/www/" + STAGING_DIRECTORY_MARKER));

    // The same value by a plain SET. No move is reported and nothing is deleted, since the
    // directory stays the same, but now the marker is written with the mode found.
    outcome = run({{STAGINGDIRECTORY, found}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, QString("Set StagingDirectory: %1\n").arg(found));
    EXPECT_EQ(readFile("/srv/www/" + STAGING_DIRECTORY_MARKER), "found 0755");

    // Being the stored directory already does not help one that holds files without a marker. It
    // is refused with 1 like a new target, and the listing, hidden entries included, shows that no
    // marker was added to index.html.
    const QString theirs = makeDir("/srv/theirs");
    writeFile("/srv/theirs/index.html", "page");
    m_tools.insert("StagingDirectory", theirs);
    outcome = run({{STAGINGDIRECTORY, theirs}});
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed, "Failed to set StagingDirectory: Target directory is not empty\n\n");
    EXPECT_EQ(QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"index.html"});
}

// A previous directory the agent never adopted (someone's files, no
// marker): nothing is taken from it and it stays.
TEST_F(StagingMoveTest, APreviousDirectoryNeverAdoptedIsNeitherCopiedNorRemoved) {
    // Made but not adopted, so it holds files and no marker. The state is Staged, in which an
    // adopted directory would have had its bundle copied and would then have been deleted.
    const QString previous = makeDir("/data/theirs");
    writeFile("/data/theirs/bundle/component.zip", "zip");
    m_tools.insert("StagingDirectory", previous);
    m_settings.insert("RequestStatus", "Staged");
    const QString next = makeDir("/data/new");
    const Outcome outcome = run({{STAGINGDIRECTORY, next}});
    // The refusal concerns only the old directory: the new one is set and the command returns 0,
    // with the failed removal as a line on the console.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, QString("Set StagingDirectory: %1\n\nFailed to remove previous "
                                       "staging directory %2\n")
                                   .arg(next, previous));
    EXPECT_TRUE(exists("/data/theirs/bundle/component.zip"));
    EXPECT_FALSE(exists("/data/new/bundle"));
    // Both the copy and the removal are skipped, yet the reason is to be logged once and not once
    // for each step.
    EXPECT_EQ(
        m_log->mentionCount(QStringLiteral("Staging directory %1 is refused: it holds files and no "
                                           "marker .orq-staging of the agent")
                                .arg(previous)),
        1);
}

// A previous directory that no staging directory may be (an old import
// stored "/") is neither copied nor removed; the move away from it stands.
TEST_F(StagingMoveTest, AnUnsafePreviousDirectoryIsNeverTouched) {
    // This is the real root of the machine and not a path under the test's root, so the refusal
    // must come before anything is copied or removed.
    m_tools.insert("StagingDirectory", "/");
    m_settings.insert("RequestStatus", "Staged");
    const QString next = makeDir("/data/new");
    const Outcome outcome = run({{STAGINGDIRECTORY, next}});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, QString("Set StagingDirectory: %1\n\nFailed to remove previous "
                                       "staging directory /\n")
                                   .arg(next));
    // Had "/" been taken as a source, its directories would be in the new one. That /bin is still
    // there shows the removal did not start either.
    EXPECT_TRUE(QDir(next).isEmpty());
    EXPECT_TRUE(QFileInfo::exists("/bin"));
}

}  // namespace
