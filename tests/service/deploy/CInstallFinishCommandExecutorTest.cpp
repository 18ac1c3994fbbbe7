// The deploy finish and the self-update query over the local records (the
// metadata interface's least form), with the application's operations as
// recording stand-ins, the fake update manager as the process the finish
// waits for, and stand-ins for the executors of the chain.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QProcess>

#include "CActionClock.h"
#include "CommandTestSupport.h"
#include "FakeManagerBundle.h"
#include "HostCommand.h"
#include "LocalOnlyMetadata.h"
#include "StandInExecutor.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "deploy/CIsSelfUpdateCommandExecutor.h"
#include "records/CSystemInventory.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"

namespace {

const QString kTools = QStringLiteral("CORQData");
const QString kSettings = QStringLiteral("CORQSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kStaging = QStringLiteral("/staging");
// Stands both as ORQCompName in the tools record and as ComponentFileName in the inventory. The
// two must stay equal, since the completion tests expect that inventory entry to be the one
// updated.
const QString kOwnPackage = QStringLiteral("orq-7.0.0.x86_64.rpm");
const QString kBackupFile = QStringLiteral("/usr/local/orq/orq_cfg_bkp.dat");
const QString kUserFile = QStringLiteral("/usr/local/orq/orq_cfg.dat");
const QString kMarker = QStringLiteral("/usr/local/orq/orq_recovery.dat");
const QString kOldStaging = QStringLiteral("/opt/kx/kxorq/stagingdirectory");

// what the application's operations were asked, and what they answer
struct Calls {
    // Bare file names without directories, so the expected lists do not depend on the temporary
    // root of the test.
    QStringList imports;  // file names, in order
    // Answers used up from the front, one per import. Once the list is empty an import answers 0,
    // which the tests treat as success, so a test needs to list results just as far as its last
    // failure.
    QList<int> importResults;
    QStringList modeChanges;  // "queued=<flag>"
    QStringList queuedRuns;   // "<queued flag>/<return code>"
    int queuedResult = 42;
};
Calls s_calls;

// Records the file and hands out the next prepared result. The expectation inside applies to each
// import made through it: the finish must ask for a partial import, never for everything.
int importStandIn(bool, CORQMetadataInterface*, CTQSAdapter*, CTQSInterface*, bool,
                  const QString& file, bool importEverything) {
    EXPECT_FALSE(importEverything);
    s_calls.imports << QFileInfo(file).fileName();
    return s_calls.importResults.isEmpty() ? 0 : s_calls.importResults.takeFirst();
}
void modeStandIn(CORQMetadataInterface*, CTQSAdapter*, CTQSInterface*, bool, bool queued) {
    s_calls.modeChanges << QStringLiteral("queued=%1").arg(queued);
}
// Keeps the return code exactly as passed, blanks included: a queued call with " 7" is recorded as
// "1/ 7".
int queuedStandIn(bool queued, CORQMetadataInterface*, CTQSAdapter*, CTQSInterface*, bool,
                  const QString& returnCode) {
    s_calls.queuedRuns << QStringLiteral("%1/%2").arg(queued).arg(returnCode);
    return s_calls.queuedResult;
}

// the local records with a chosen queued-update state
class QueuedStateMetadata : public CLocalOnlyMetadata {
public:
    using CLocalOnlyMetadata::CLocalOnlyMetadata;
    int refreshQueuedUpdateState() override { return m_state; }
    int m_state = 85;
};

class InstallFinishTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        makeDir(QStringLiteral("/opt/orq/tmp/logs"));
        adoptStagingDirectory(makeDir(kStaging));
        makeDir(QStringLiteral("/usr/local/orq"));
        // Built before the metadata, which receives its raw pointer. TearDown releases the two in
        // the opposite order, and before the base class takes down the adapter and store they were
        // built with.
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<QueuedStateMetadata>(m_tqs.get(), m_store.get());
        s_calls = Calls();
        CInstallFinishCommandExecutor::setApplicationOperations(
            {&importStandIn, &modeStandIn, &queuedStandIn, nullptr});
        CInstallCommandExecutor::setInstallingBackupImport(nullptr);
        setFakeAnswer("esxcli-system-stats-uptime-get", "STDOUT", "3600000000");
        // These three calls leave a self-update in progress with RequestStatus "Installing" and
        // pid 0. A test that runs execute() without storing a pid therefore ends in the
        // invalid-pid branch.
        storeTools(QJsonObject());
        storeSettings(QJsonObject());
        storeInventory("7.0.0");
    }
    void TearDown() override {
        CInstallFinishCommandExecutor::setApplicationOperations({});
        // A test that stops at a failed assertion can leave the manager running, so it is killed
        // and waited for here, before the base class tears down its directory.
        if (m_manager != nullptr) {
            m_manager->kill();
            m_manager->waitForFinished(10000);
            m_manager.reset();
        }
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // the root record: a self-update of an on-demand agent, changed by the test
    void storeTools(const QJsonObject& changes) {
        // The record is built anew from these defaults on each call and not merged with what is
        // stored. storeTools({KXZAMPID: 5}) therefore also puts IsSelfUpdate back to true and
        // SelfUpdateStatus back to "InProgress", which the tests with several rows need after a
        // finish has cleared them.
        QJsonObject tools{{"Mode", "ondemand"},
                          {"ServiceState", "Enabled"},
                          {"StagingDirectory", rooted(kStaging)},
                          {"IsSelfUpdate", true},
                          {"KXZAMPID", 0},
                          {"SelfUpdateStatus", "InProgress"},
                          {"ORQCompName", kOwnPackage},
                          {"OperationRequestor", "Administrator"},
                          {"LastBootUptime", "None"}};
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
        writeRecord(kTools, QJsonDocument(tools).toJson());
    }
    void storeSettings(const QJsonObject& changes) {
        // "untouched" is a marker value: a MessageID that differs from it was written by the code
        // under test. As with the tools record, each call starts again from these defaults.
        QJsonObject settings{{"RequestStatus", "Installing"},
                             {"MessageID", "untouched"},
                             {"SaveLogs", false},
                             {"InstallOrStageOccurredViaMode", ""},
                             {"UpdateSubOperationAllowed", "Ignore"}};
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        writeRecord(kSettings, QJsonDocument(settings).toJson());
    }
    // the inventory a stage left: another component and the agent's own
    void storeInventory(const QString& installedOwnVersion) const {
        KSharedPtr inventory(new CSystemInventory);
        KIntentList components;
        for (const QString& file : {QStringLiteral("a.zip"), kOwnPackage}) {
            KSharedPtr component(new CKIntent);
            component->setString(QStringLiteral("ComponentFileName"), file);
            component->setString(QStringLiteral("InstalledVersion"),
                                 file == kOwnPackage ? installedOwnVersion : QStringLiteral("1"));
            component->setString(QStringLiteral("VersionInBaseline"), file == kOwnPackage
                                                                          ? QStringLiteral("7.1.0")
                                                                          : QStringLiteral("2"));
            component->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Pending"));
            components.append(component);
        }
        inventory->removeAttribute(QStringLiteral("ComponentInventory"));
        inventory->setIntentList(QStringLiteral("ComponentInventory"), components, true);
        inventory->setString(QStringLiteral("DeployStartTime"), QStringLiteral("20260101000000"));
        bool ok = false;
        CKIntent::saveToJsonFile(inventory, kInventory, &ok);
        // ASSERT_TRUE needs a function returning void and leaves just this helper. A failed save
        // marks the test as failed, but the calling test still runs on.
        ASSERT_TRUE(ok);
    }
    // the inventory entry of one file, as stored
    QJsonObject entry(const QString& file) const {
        for (const QJsonValue& value : record(kInventory).value("ComponentInventory").toArray()) {
            if (value.toObject().value("ComponentFileName").toString() == file) {
                return value.toObject();
            }
        }
        // An unknown file gives an empty object, whose values read as "". A check that expects an
        // empty string would pass on a missing entry too, so it needs a second check with a
        // non-empty value beside it.
        return QJsonObject();
    }

    QSharedPointer<CInstallFinishCommandExecutor> make(const QString& returnCode = "1",
                                                       bool postInstallInit = false,
                                                       bool offline = false, bool quiet = false) {
        const auto standIn = [&](const char* name, int result) {
            return CCommandExecutorSharedPtr(
                new StandIn(m_metadata.get(), QLatin1String(name), result, &m_ran));
        };
        return QSharedPointer<CInstallFinishCommandExecutor>::create(
            quiet, false, m_metadata.get(), m_adapter.get(), m_tqs.get(), standIn("reboot", 0),
            standIn("register", 0), standIn("verify", 34), standIn("registerProvider", 0),
            standIn("deploy", 0), returnCode, postInstallInit, false, offline);
    }

    // The fake update manager as a deploy run the old agent started: its
    // input file written as the agent writes it, the wrapped key on its
    // standard input. Its pid, once started.
    qint64 startManager(const QJsonObject& scenario) {
        writeFile("/scenario.json", QJsonDocument(scenario).toJson());
        // Has to be set before the process starts, because a child takes its environment at
        // launch.
        setEnv("FAKE_ZAM_SCENARIO", rooted("/scenario.json").toUtf8());
        const QString program = makeDir("/manager/x64") + "/zam_bin_x64";
        // QFile::copy does not overwrite an existing file, so a second call under the same root
        // would fail here.
        EXPECT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), program));
        m_manager = std::make_unique<QProcess>();
        startFakeManagerRun(*m_manager, program, rooted("/manager/in.txt"), "OPERATION=DEPLOY\n");
        // QProcess gives 0 when no process is running, so a caller can check for a pid above 0
        // before storing it.
        return m_manager->processId();
    }

    // Matches a whole message: the " :: " before it and the line end after it keep a short text
    // such as "no" from being found inside a longer one. Passing an earlier log length as the
    // start limits the count to lines written since, which lets each row of a table check its own
    // output in one growing log.
    int count(const QString& message, int from = 0) const {
        return m_log->text().mid(from).count(" :: " + message + "\n");
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<QueuedStateMetadata> m_metadata;
    std::unique_ptr<QProcess> m_manager;
    QStringList m_ran;
};

}  // namespace

// ---- post-install initialisation ------------------------------------------------

TEST_F(InstallFinishTest, PostInstallOutcomes) {
    struct Row {
        const char* name;
        bool backup, user, marker;
        QList<int> results;  // of the imports, in order
        QStringList imports;
        QStringList left;  // of backup, user, marker
        bool result;
    };
    const QString b = kBackupFile, u = kUserFile, m = kMarker;
    const QList<Row> rows = {
        {"both imported", true, true, true, {0, 0}, {"orq_cfg_bkp.dat", "orq_cfg.dat"}, {}, true},
        {"nothing to import", false, false, true, {}, {}, {}, true},
        {"user file alone", false, true, true, {0}, {"orq_cfg.dat"}, {}, true},
        {"no marker", true, true, false, {0, 0}, {"orq_cfg_bkp.dat", "orq_cfg.dat"}, {}, false},
        {"backup fails",
         true,
         true,
         true,
         {5, 0},
         {"orq_cfg_bkp.dat", "orq_cfg.dat"},
         {b, u, m},
         false},
        // both stay: a retry imports the backup, then the user settings over it
        {"user fails",
         true,
         true,
         true,
         {0, 5},
         {"orq_cfg_bkp.dat", "orq_cfg.dat"},
         {b, u, m},
         false},
        {"backup alone fails", true, false, true, {1}, {"orq_cfg_bkp.dat"}, {b, m}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows with a failure leave their files behind, so each row starts by removing all three.
        for (const QString& path : {b, u, m}) {
            QFile::remove(rooted(path));
        }
        if (row.backup)
            writeFile(b, "backup");
        if (row.user)
            writeFile(u, "user");
        if (row.marker)
            writeFile(m, "");
        s_calls = Calls();
        s_calls.importResults = row.results;
        m_ran.clear();
        const int from = m_log->text().size();
        const bool done = make("1", true)->performPostInstallInitialisation();
        EXPECT_EQ(done, row.result);
        EXPECT_EQ(s_calls.imports, row.imports);
        EXPECT_EQ(existing({b, u, m}), row.left);
        // The provider registration runs in each row, whether the imports succeed, fail or have
        // nothing to do.
        EXPECT_EQ(m_ran, QStringList{"registerProvider"});
        EXPECT_EQ(count("Recovery file successfully deleted after initialisation", from),
                  row.result ? 1 : 0);
    }
}

// Both runs return 1, so the result cannot tell a stop from a full pass. The update mode line
// does: it is missing after the failed import and appears once after the second run, for which the
// answer list is empty and the import gives 0.
TEST_F(InstallFinishTest, AFailedPostInstallStepEndsTheCommand) {
    writeFile(kBackupFile, "backup");
    writeFile(kMarker, "");
    s_calls.importResults = {3};
    const int from = m_log->text().size();
    EXPECT_EQ(make("1", true)->execute(), 1);
    EXPECT_EQ(count("update mode is detected as : 85", from), 0);
    EXPECT_TRUE(exists(kMarker));
    // the next run repeats the import and goes on
    EXPECT_EQ(make("1", true)->execute(), 1);
    EXPECT_EQ(s_calls.imports, (QStringList{"orq_cfg_bkp.dat", "orq_cfg_bkp.dat"}));
    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(count("update mode is detected as : 85", from), 1);
}

// The mode is set again when four conditions meet: autostage, a disabled service, an adapter with
// the third argument true, and not offline. The first row also shows that mode and service state
// are compared without regard to case. Rows two and three fail on the service state or the mode
// and log nothing; the last two log the reason.
TEST_F(InstallFinishTest, AutoStageIsSetAgainWhileTheServiceIsDisabled) {
    struct Row {
        const char* mode;
        const char* serviceState;
        bool redfish, offline;
        QStringList changes;
    };
    writeFile(kMarker, "");
    for (const Row& row : QList<Row>{{"AutoStage", "disabled", true, false, {"queued=1"}},
                                     {"autostage", "Enabled", true, false, {}},
                                     {"ondemand", "Disabled", true, false, {}},
                                     {"autostage", "Disabled", true, true, {}},
                                     {"autostage", "Disabled", false, false, {}}}) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.serviceState);
        storeTools(QJsonObject{{"Mode", row.mode}, {"ServiceState", row.serviceState}});
        // The flag is a constructor argument, so each row needs its own adapter in place of the
        // fixture's.
        CTQSAdapter adapter(QStringLiteral("/opt/orq/bin"), false, row.redfish);
        s_calls = Calls();
        const int from = m_log->text().size();
        // Empty pointers stand for the five chained commands, so this call has to get by without a
        // provider registration.
        CInstallFinishCommandExecutor executor(false, false, m_metadata.get(), &adapter,
                                               m_tqs.get(), {}, {}, {}, {}, {}, "1", true, false,
                                               row.offline);
        // The result is not checked: the marker was written once before the loop, so later rows
        // may run without it, and that alone makes the step return false.
        executor.performPostInstallInitialisation();
        EXPECT_EQ(s_calls.modeChanges, row.changes);
        EXPECT_EQ(m_log->text().mid(from).count("Mode is offline or system is not Wex10 or above"),
                  row.offline || !row.redfish ? 1 : 0);
    }
}

// ---- the wait for the update manager ---------------------------------------------

TEST_F(InstallFinishTest, AFinishedManagerCompletesTheDeploy) {
    writeFile(kStaging + "/zam800_b12.txt", "build");
    const qint64 pid = startManager(QJsonObject{
        {"runMs", 200},
        {"installDetails", QJsonObject{{"components", QJsonArray{QJsonObject{
                                                          {"ComponentName", "a.zip"},
                                                          {"IsComponentSuccess", true},
                                                          {"ComponentReturnCode", "Success"}}}}}}});
    ASSERT_GT(pid, 0);
    storeTools(QJsonObject{{"KXZAMPID", int(pid)}});
    // the first tick lasts until the manager has left its report and ended
    CActionClock clock(1, [this] { EXPECT_TRUE(commandEnded(*m_manager, 20000)); });
    CClock::setInstance(&clock);
    testing::internal::CaptureStdout();
    const int result = make()->execute();
    const std::string output = testing::internal::GetCapturedStdout();
    // The local clock must be replaced before it goes out of scope. The call needs "this->"
    // because the local variable hides the fixture's function of the same name.
    CClock::setInstance(&this->clock());

    EXPECT_EQ(result, 34);
    EXPECT_EQ(m_ran, QStringList{"verify"});
    EXPECT_EQ(record(kSettings).value("RequestStatus").toString(), "Activated");
    EXPECT_EQ(entry("a.zip").value("DeploymentResult").toString(), "Success");
    EXPECT_EQ(m_log->count("Waiting for ZAM to exit"), 1);
    // one dot a tick, on the line of the progress text
    EXPECT_NE(output.find("Deployment in progress....Deployment successful\n"), std::string::npos)
        << output;
    EXPECT_TRUE(m_log->logged(QStringLiteral("Check for ZAM PID %1").arg(pid)));
    EXPECT_TRUE(m_log->logged("ZAM process finished"));
    EXPECT_TRUE(m_log->logged("Old staging directory is not present"));
    EXPECT_FALSE(record(kTools).value("IsSelfUpdate").toBool());
    EXPECT_EQ(record(kTools).value("KXZAMPID").toInt(), 0);

    // the query after such a run
    testing::internal::CaptureStdout();
    // The query's return value is 1 here although the answer is "no"; the printed text carries the
    // answer.
    EXPECT_EQ(CIsSelfUpdateCommandExecutor(false, false, m_metadata.get()).execute(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no\n");
}

TEST_F(InstallFinishTest, AManagerAlreadyGoneIsNotWaitedFor) {
    QProcess gone;
    gone.start("true", QStringList());
    ASSERT_TRUE(commandEnded(gone, 10000));
    // A finished QProcess reports pid 0, and storing that would lead to the invalid-pid branch
    // instead. The fallback 999999 keeps the test on the branch that looks for a process and finds
    // none.
    storeTools(QJsonObject{{"KXZAMPID", int(gone.processId() > 0 ? gone.processId() : 999999)}});
    const int from = m_log->text().size();
    make()->execute();
    const QString tail = m_log->text().mid(from);
    EXPECT_EQ(count("Waiting for ZAM to exit", from), 0);
    EXPECT_FALSE(tail.contains("Deployment in progress..."));
    // The pattern allows blank lines and nothing else between the two messages, so no waiting line
    // can stand between the check and the finish.
    EXPECT_TRUE(
        tail.contains(QRegularExpression(" :: Check for ZAM PID \\d+\n+[^\n]* :: ZAM "
                                         "process finished\n")))
        << tail.toStdString();
    EXPECT_EQ(record(kTools).value("KXZAMPID").toInt(), 0);
}

// The limit is counted in ticks of at least ten seconds: 2160 ticks make 21600 seconds, or six
// hours, and the offline row's 360 make one hour. The result is 103 when zam800_b12.txt lies in
// the staging directory and 48 when it does not.
TEST_F(InstallFinishTest, AManagerOutlivingTheLimitTimesOut) {
    struct Row {
        bool newNames, offline;
        int result, ticks;
    };
    for (const Row& row :
         QList<Row>{{true, false, 103, 2160}, {false, false, 48, 2160}, {true, true, 103, 360}}) {
        SCOPED_TRACE(testing::Message() << row.newNames << row.offline);
        QFile::remove(rooted(kStaging + "/zam800_b12.txt"));
        if (row.newNames) {
            writeFile(kStaging + "/zam800_b12.txt", "build");
        }
        QProcess sleeper;
        // Real time hardly passes, since the waiting runs on the test clock. The 300 seconds just
        // have to outlast the test run, not the six hours it simulates.
        sleeper.start("sleep", {"300"});
        ASSERT_TRUE(commandStarted(sleeper, 10000));
        storeTools(QJsonObject{{"KXZAMPID", int(sleeper.processId())}});
        storeSettings(QJsonObject());
        m_ran.clear();
        const int from = m_log->text().size();
        const qint64 start = CClock::nowMs();
        const int result = make("1", false, row.offline)->execute();
        // Measured on the same clock the wait uses, so it shows the simulated time and must be
        // read before anything else moves that clock.
        const qint64 waited = CClock::elapsedSince(start);
        sleeper.kill();
        sleeper.waitForFinished(10000);

        EXPECT_EQ(result, row.result);
        EXPECT_EQ(count("Waiting for ZAM to exit", from), row.ticks);
        EXPECT_GE(waited, qint64(row.ticks) * 10000);
        EXPECT_EQ(count("ZAM process is still running after 6 hour; timeout happened", from), 1);
        EXPECT_EQ(record(kSettings).value("RequestStatus").toString(), "InstallFailed");
        // The result and the stored message belong together: the key is derived from the returned
        // code and replaces "untouched".
        EXPECT_EQ(record(kSettings).value("MessageID").toString(), getMessageIdKey(row.result));
        EXPECT_TRUE(m_ran.isEmpty());
        EXPECT_FALSE(record(kTools).value("IsSelfUpdate").toBool());
        EXPECT_EQ(record(kTools).value("KXZAMPID").toInt(), 0);
    }
}

// Zero and a negative pid end the command with 1 and no wait. Unlike a timeout, this leaves
// RequestStatus at "Installing"; like a timeout, it clears IsSelfUpdate and runs nothing of the
// chain.
TEST_F(InstallFinishTest, AnInvalidPidEndsWithoutTheDeploysEnd) {
    for (int pid : {0, -4}) {
        storeTools(QJsonObject{{"KXZAMPID", pid}});
        const int from = m_log->text().size();
        EXPECT_EQ(make()->execute(), 1);
        EXPECT_EQ(count("Invalid ZAM pid found", from), 1);
        EXPECT_EQ(record(kSettings).value("RequestStatus").toString(), "Installing");
        EXPECT_FALSE(record(kTools).value("IsSelfUpdate").toBool());
    }
    EXPECT_TRUE(m_ran.isEmpty());
}

TEST_F(InstallFinishTest, TheOldStagingLockIsClearedFromAnArgumentVector) {
    makeDir(kOldStaging);
    // The script writes each argument on its own line, which shows where one ends and the next
    // begins: a path joined to an option, or split at a blank, would give different lines. Its
    // exit status comes from CHATTR_EXIT, so one script serves both outcomes.
    writeFakeScript("chattr",
                    "printf '%s\\n' \"$@\" > \"$ORQ_ROOT/chattr.args\"\nexit "
                    "\"${CHATTR_EXIT:-0}\"\n");
    for (int status : {0, 1}) {
        setEnv("CHATTR_EXIT", QByteArray::number(status));
        const int from = m_log->text().size();
        make()->removeOldStagingDirectoryLock();
        EXPECT_EQ(readFile("/chattr.args"), "-R\n-i\n" + rooted(kOldStaging).toUtf8() + "\n");
        EXPECT_EQ(count(status == 0 ? "kxorq staging directory lock successfully removed"
                                    : "Could not remove kxorq staging directory lock",
                        from),
                  1);
    }
}

// ---- the self-update completion --------------------------------------------------

TEST_F(InstallFinishTest, TheReturnCodeDecidesTheAgentsOwnEntry) {
    struct Row {
        QString returnCode;
        QString installed;  // before
        bool success;
        QString previous;  // after a success
    };
    for (const Row& row : QList<Row>{{"1", "7.0.0", true, "7.0.0"},
                                     {"1", "", true, "NotInstalled"},
                                     {"0", "7.0.0", false, ""},
                                     {"2", "7.0.0", false, ""},
                                     {"", "7.0.0", false, ""},
                                     {"yes", "7.0.0", false, ""}}) {
        SCOPED_TRACE(row.returnCode.toStdString());
        storeTools(QJsonObject());
        storeSettings(QJsonObject{{"RequestStatus", "Staged"}});
        storeInventory(row.installed);
        // Written for each row, because the finish deletes the package after a failed update as
        // well as after a good one.
        writeFile(kStaging + "/" + kOwnPackage, "rpm");
        m_ran.clear();
        // The answer is 1 for good and bad return codes alike, so the outcome has to be read from
        // the inventory entry.
        EXPECT_EQ(make(row.returnCode)->execute(), 1);
        const QJsonObject own = entry(kOwnPackage);
        EXPECT_EQ(own.value("DeploymentResult").toString(), row.success ? "Success" : "Failed");
        EXPECT_EQ(own.value("InstalledVersion").toString(), row.success ? "7.1.0" : "");
        if (row.success) {
            EXPECT_EQ(own.value("PreviousInstalledVersion").toString(), row.previous);
        }
        // The other component still waits for its deploy, so completing the agent's own entry must
        // not touch it.
        EXPECT_EQ(entry("a.zip").value("DeploymentResult").toString(), "Pending");
        EXPECT_EQ(record(kTools).value("SelfUpdateStatus").toString(), "Completed");
        EXPECT_FALSE(record(kTools).value("IsSelfUpdate").toBool());
        EXPECT_FALSE(exists(kStaging + "/" + kOwnPackage));
        EXPECT_EQ(m_ran, QStringList{"deploy"});
    }
}

// nothing is deleted in a staging directory the policy refuses
TEST_F(InstallFinishTest, TheOwnPackageStaysInARefusedStagingDirectory) {
    const QString staging = rooted(kStaging);
    // Giving a directory to another user needs root rights, so the test stops here without them.
    // The package is written afterwards, into the directory that already has its new owner.
    ASSERT_EQ(::chown(QFile::encodeName(staging).constData(), 65534, 65534), 0);
    storeTools(QJsonObject());
    storeSettings(QJsonObject{{"RequestStatus", "Staged"}});
    storeInventory("7.0.0");
    writeFile(kStaging + "/" + kOwnPackage, "rpm");
    EXPECT_EQ(make("1")->execute(), 1);
    EXPECT_TRUE(exists(kStaging + "/" + kOwnPackage));
    EXPECT_TRUE(m_log->mentions(
        QStringLiteral("Staging directory %1 is refused: it belongs to another user")
            .arg(staging)));
}

// The deploy follows if the mode is ondemand or if the run was started in one of the two on-demand
// ways, even when the mode is now autodeploy. "Scheduled" and "Staged" both lead here, and
// "staged" shows that case does not matter. The last row has neither and stops with a log line,
// still returning 1.
TEST_F(InstallFinishTest, TheDeployGoesOnOnDemandOnly) {
    struct Row {
        const char* mode;
        const char* startedVia;
        QString status;
        bool deploys;
    };
    for (const Row& row :
         QList<Row>{{"ondemand", "", "Scheduled", true},
                    {"autodeploy", "DeployedInOnDemandMode", "staged", true},
                    {"autodeploy", "DeployedInOnDemandBmxQueuedMode", "Staged", true},
                    {"autodeploy", "", "Staged", false}}) {
        SCOPED_TRACE(row.mode);
        storeTools(QJsonObject{{"Mode", row.mode}});
        storeSettings(QJsonObject{{"RequestStatus", row.status},
                                  {"InstallOrStageOccurredViaMode", row.startedVia}});
        m_ran.clear();
        const int from = m_log->text().size();
        EXPECT_EQ(make()->execute(), 1);
        EXPECT_EQ(m_ran, row.deploys ? QStringList{"deploy"} : QStringList());
        EXPECT_EQ(count("Mode is not ondemand; so exiting", from), row.deploys ? 0 : 1);
    }
}

TEST_F(InstallFinishTest, StatesWithoutAFinishToDo) {
    // a stage without a self-update: nothing written, 1
    storeSettings(QJsonObject{{"RequestStatus", "Staged"}});
    storeTools(QJsonObject{{"SelfUpdateStatus", "None"}});
    // Compared as raw bytes, so even rewriting the record with the same values in another layout
    // would be noticed.
    const QByteArray tools = readFile(recordPath(kTools));
    EXPECT_EQ(make()->execute(), 1);
    EXPECT_EQ(readFile(recordPath(kTools)), tools);
    // an unrelated state: 0
    storeSettings(QJsonObject{{"RequestStatus", "Activated"}});
    EXPECT_EQ(make()->execute(), 0);
    EXPECT_TRUE(m_ran.isEmpty());
}

// Nothing to finish outside a self-update, whatever the return code, and
// the one line says so; the agent's own recovery logs it alone.
TEST_F(InstallFinishTest, OutsideASelfUpdateTheFinishSaysWhy) {
    const std::string reason = CInstallFinishCommandExecutor::kNoSelfUpdateText.toStdString();
    const struct {
        const char* name;
        bool marker;
        const char* requestStatus;
        bool postInstallInit;
        bool quiet;
        int result;
        std::string printed;
    } rows[] = {
        {"no recovery marker", false, "Installing", true, false, 1, reason + "\n"},
        {"a stage without the agent's own installation", true, "Staged", false, false, 1,
         reason + "\n"},
        {"the agent's own recovery", false, "Installing", true, true, 1, ""},
        {"an unrelated state", true, "Activated", true, false, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(rooted(kMarker));
        if (row.marker) {
            writeFile(kMarker, "");
        }
        storeSettings(QJsonObject{{"RequestStatus", row.requestStatus}});
        storeTools(QJsonObject{{"SelfUpdateStatus", "None"}, {"IsSelfUpdate", false}});
        const int from = m_log->text().size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(make(QStringLiteral("abc"), row.postInstallInit, false, row.quiet)->execute(),
                  row.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
        EXPECT_EQ(count(CInstallFinishCommandExecutor::kNoSelfUpdateText, from),
                  row.result == 1 ? 1 : 0);
    }
}

TEST_F(InstallFinishTest, AQueuedUpdateRunsTheQueueAlone) {
    m_metadata->m_state = 88;
    writeFile(kMarker, "");
    const QByteArray tools = readFile(recordPath(kTools));
    const QByteArray inventory = readFile(recordPath(kInventory));
    // The provider registration of the post-install step still runs first, then the queued
    // operation, whose 42 becomes the result. The return code reaches it with its leading blank,
    // and neither record is written.
    EXPECT_EQ(make(" 7", true)->execute(), 42);
    EXPECT_EQ(s_calls.queuedRuns, QStringList{"1/ 7"});
    EXPECT_EQ(m_ran, QStringList{"registerProvider"});
    EXPECT_EQ(readFile(recordPath(kTools)), tools);
    EXPECT_EQ(readFile(recordPath(kInventory)), inventory);

    // the self-update completion under a queued update keeps the inventory
    m_metadata->m_state = 85;
    storeSettings(QJsonObject{{"RequestStatus", "Staged"}});
    CInstallFinishCommandExecutor::setApplicationOperations({});
    auto finish = make();
    // The state changes after the executor was built, so the completion has to go by the state at
    // the time it runs and not by the one at construction. It then marks the self-update
    // "Completed" but leaves the inventory and the flag alone.
    m_metadata->m_state = 88;
    finish->completeSelfUpdate();
    EXPECT_EQ(readFile(recordPath(kInventory)), inventory);
    EXPECT_TRUE(m_log->logged("ORQ is in ferrow mode, not setting self-update flag to false"));
    EXPECT_EQ(record(kTools).value("SelfUpdateStatus").toString(), "Completed");
}

// ---- the self-update query -------------------------------------------------------

TEST_F(InstallFinishTest, TheQueryPrintsTheFlag) {
    struct Row {
        QJsonValue flag;
        bool quiet;
        const char* printed;
        const char* logged;
    };
    for (const Row& row : QList<Row>{{true, false, "yes\n", "yes"},
                                     {false, false, "no\n", "no"},
                                     {QJsonValue(), false, "no\n", "no"},
                                     {true, true, "", "yes"}}) {
        SCOPED_TRACE(row.logged);
        // Starts from the stored record, so the flag is the one value that differs between rows.
        QJsonObject tools = record(kTools);
        // A null flag in the table means that the key is absent from the record, which the query
        // must answer with "no".
        if (row.flag.isUndefined() || row.flag.isNull()) {
            tools.remove("IsSelfUpdate");
        } else {
            tools.insert("IsSelfUpdate", row.flag);
        }
        writeRecord(kTools, QJsonDocument(tools).toJson());
        const int from = m_log->text().size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(CIsSelfUpdateCommandExecutor(row.quiet, false, m_metadata.get()).execute(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
        EXPECT_EQ(count(row.logged, from), 1);
    }
}
