/*
 * Runs the stop command against a scripted service manager first and then against the Linux
 * manager with a fake esxcli, and checks four things after a run: the result code, the printed
 * text, the recorded service state and the time slept. Each test stores the agent's records,
 * builds an executor over a manager and runs it once. A stop passes through the deploy-state
 * rules, one look at the service, the request under the controller lock, a 20 s wait and then
 * polls every 10 s. Records, log and clock belong to the fixture and carry over between table
 * rows, so loops store records anew and compare counts before and after.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ProcessProbe.h"
#include "ServiceControlTest.h"
#include "executor/CKXToolsLinuxServiceManager.h"
#include "report/CStopCommandExecutor.h"

namespace {

// a controller that can be reached, and whose agent namespace can be read
// as the test says
class CStop : public CWithController<CStopCommandExecutor> {
public:
    using CWithController::CWithController;
    // Left true, the deploy-state rules apply as long as the controller is accessible too; a test
    // sets it to false to take away just this condition.
    bool namespaceReadable = true;

protected:
    bool hasToolsNamespace() override { return namespaceReadable; }
};

const QString kAccepted = "ORQ Service accepted the stop request successfully\n";
const QString kNotRunning = "ORQ is not running as a service\n";
const QString kStopping = "ORQ Service is running; stopping it\n";
const QString kStopped = "ORQ Service stopped successfully\n";
const QString kWaiting = "Waiting for ORQ Service to stop\n";
const QString kBusy =
    "ORQ Service is performing an operation, Check the service status after the operation is "
    "completed\n";
const QString kNotStopped = "ORQ Service could not be stopped\n";
const QString kOnDemand = "This operation is not allowed as the mode is onDemand\n";
const QString kPidFile = "/var/run/vmware/daemon-orq-orq.pid";

class StopTest : public ServiceControlTest {
protected:
    // Each call builds a fresh executor over the manager it is given, while the adapter and
    // metadata stay the fixture's own. With accessible false the command skips its deploy-state
    // rules and prints no acceptance text, which lets a test look at the service handling alone.
    std::unique_ptr<CStop> executor(QSharedPointer<CKXToolsServiceManager> manager,
                                    bool accessible = true) {
        auto stop =
            std::make_unique<CStop>(false, false, manager, m_adapter.get(), m_metadata.get());
        // Zero lets the controller count as accessible, and 1 makes the check fail. It has to be
        // set before the run, since the run consults it.
        stop->minimumVersionCheck = accessible ? 0 : 1;
        return stop;
    }
};

}  // namespace

TEST_F(StopTest, QueuedUpdateAndDeployStateRules) {
    const QString queuedRefusal =
        "Stop command is not allowed when BMX queued update is in progress\n";
    // An empty printedBefore is not a refusal: the command goes on to the service but prints no
    // acceptance line.
    struct Case {
        const char* status;
        int queuedUpdate;
        const char* requestor;
        bool selfUpdate;
        QString printedBefore;  // what the rules show; refused when it names no acceptance
    };
    const QString refusedStaging =
        "Current deploy status is Staging. stop command is not allowed\n";
    // The rows vary one input at a time. Staging with 85 is refused but passes with 86, 87 or 89,
    // and 88 does not help when the requestor is a different one. Installing with 85 is refused in
    // lower case too, and the text repeats the status as stored, yet a self-update lets it
    // through. Code 88 refuses a Staged deploy only for the OS Administrator, whose name is
    // matched without regard to case.
    const Case cases[] = {
        {"Staging", 85, "OS Administrator", false, refusedStaging},
        {"Staging", 84, "OS Administrator", false, refusedStaging},
        {"Staging", 1, "OS Administrator", false, refusedStaging},
        {"Staging", 86, "OS Administrator", false, kAccepted},
        {"Staging", 87, "OS Administrator", false, kAccepted},
        {"Staging", 89, "OS Administrator", false, kAccepted},
        {"Staging", 88, "KXHelmora", false, refusedStaging},
        {"installing", 85, "OS Administrator", false,
         "Current deploy status is installing. stop command is not allowed\n"},
        {"Installing", 85, "OS Administrator", true, kAccepted},
        {"Installing", 88, "OS Administrator", true, ""},
        {"Staged", 88, "os administrator", false, queuedRefusal},
        {"Staged", 88, "KXHelmora", false, kAccepted},
        {"Pending", 85, "OS Administrator", false, kAccepted},
        {"ACTIVATING", 85, "OS Administrator", false, kAccepted},
        {"InstalledPendingReboot", 85, "OS Administrator", false, kAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.queuedUpdate << " " << c.requestor
                                        << " self " << c.selfUpdate);
        store("autostage", c.status, c.selfUpdate, {{"OperationRequestor", c.requestor}});
        m_tqs->setQueuedUpdateStatus(c.queuedUpdate);
        auto manager =
            QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceNotRunning});
        const Run r = run(*executor(manager));
        // For the Staging row with 85 the text is neither empty nor the acceptance, so refused is
        // true and 15 is expected. For the self-update row with 88 the text is empty, so refused
        // is false and only the "not running" line is expected.
        const bool refused = !c.printedBefore.isEmpty() && c.printedBefore != kAccepted;
        EXPECT_EQ(r.result, refused ? 15 : 0);
        EXPECT_EQ(r.printed, refused ? c.printedBefore : c.printedBefore + kNotRunning);
        // A refusal has to come before the service is looked at, hence no query at all; a
        // permitted stop of a service that is down needs exactly one.
        EXPECT_EQ(manager->stateQueries, refused ? 0 : 1);
        EXPECT_EQ(serviceState(), refused ? "Unknown" : "Stopped");
    }
}

TEST_F(StopTest, ScheduledDeployIsNotProcessedWhileStopped) {
    // The time in the Schedule object is repeated unchanged in the printed warning. The warning
    // does not refuse the stop: the acceptance and the service's state follow it, in that order.
    store("autodeploy", "Scheduled", false, {},
          {{"Schedule", QJsonObject{{"DateTime", "2026-12-31T23:00:00Z"}}}});
    auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceNotRunning});
    const Run r = run(*executor(manager));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed,
              "A deploy request has been Scheduled at 2026-12-31T23:00:00Z. Scheduled deploy "
              "request will not be processed when the service is stopped.\n" +
                  kAccepted + kNotRunning);
}

TEST_F(StopTest, RulesNeedTheControllerAndTheNamespace) {
    // Each pass takes away one condition and keeps the other: first an inaccessible controller
    // with a readable namespace, then the reverse. Staging, which the rules can refuse, then goes
    // through with result 0 and without the acceptance line.
    for (const bool accessible : {false, true}) {
        SCOPED_TRACE(accessible);
        store("autostage", "Staging");
        auto manager =
            QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceNotRunning});
        auto stop = executor(manager, accessible);
        stop->namespaceReadable = !accessible;
        const Run r = run(*stop);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.printed, kNotRunning);
    }
}

TEST_F(StopTest, ServiceStatesAndTheWait) {
    const QString warning =
        "Failed to get details of ORQ Service; ORQ may not be registered as a service";
    struct Case {
        const char* mode;
        // The first entry answers the look before the request, and the last one goes on answering
        // once the list is used up, which is how two entries can describe a service that never
        // stops.
        QList<int> states;  // before the request, then each look after it
        int result;
        QString printed;
        const char* serviceState;  // afterwards
        // The first look after the request comes at 20 s and each later one 10 s after the last.
        // Two pending answers followed by a stopped one therefore give 20000 + 2 * 10000 = 40000.
        qint64 slept;
        bool warned;
    };
    const QList<int> neverStops = {ServiceRunning, ServiceStopPending};
    // Only a service found running gets a stop request. One already down is recorded at once, as
    // Disabled in on-demand mode and as Stopped otherwise. One that is not installed, starting or
    // already stopping gives result 1, with the on-demand text only in that mode. A service seen
    // running again after the request counts as a failed stop, while one still pending at the end
    // gives result 0 and the busy text.
    const Case cases[] = {
        {"autostage", {ServiceNotRunning}, 0, kNotRunning, "Stopped", 0, false},
        {"onDemand", {ServiceNotRunning}, 0, kNotRunning, "Disabled", 0, false},
        {"ondemand", {ServiceNotInstalled}, 1, kOnDemand, "Unknown", 0, true},
        {"autostage", {ServiceNotInstalled}, 1, "", "Unknown", 0, true},
        {"ondemand", {ServiceStartPending}, 1, kOnDemand, "Unknown", 0, false},
        {"autodeploy", {ServiceStopPending}, 1, "", "Unknown", 0, false},
        {"autostage",
         {ServiceRunning, ServiceNotRunning},
         0,
         kStopping + kStopped,
         "Stopped",
         20000,
         false},
        {"autostage",
         {ServiceRunning, ServiceStopPending, ServiceStopPending, ServiceNotRunning},
         0,
         kStopping + kWaiting + kStopped,
         "Stopped",
         40000,
         false},
        // still going after the poll: not stopped, nothing recorded as stopped
        {"autostage", neverStops, 0, kStopping + kWaiting + kBusy, "Unknown", 20000 + 30 * 10000,
         false},
        {"autostage",
         {ServiceRunning, ServiceRunning},
         1,
         kStopping + kNotStopped,
         "Unknown",
         20000,
         false},
        {"autostage",
         {ServiceRunning, ServiceStopPending, ServiceRunning},
         1,
         kStopping + kWaiting + kNotStopped,
         "Unknown",
         30000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.states.size() << " states ending "
                                        << c.states.last() << " result " << c.result);
        store(c.mode, "Staged");
        m_eventLog.offered.clear();
        // The log keeps the lines of earlier rows, so this row's share is the difference between
        // the counts before and after the run.
        const int warnings = m_log->count(warning);
        const int stoppedLines = m_log->count("ORQ Service stopped successfully");
        auto manager = QSharedPointer<CScriptedServiceManager>::create(c.states);
        const qint64 slept = clock().sleptMs();
        // the controller is not accessible: no rule, no acceptance text
        const Run r = run(*executor(manager, false));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, c.printed);
        EXPECT_EQ(serviceState(), c.serviceState);
        EXPECT_EQ(clock().sleptMs() - slept, c.slept);
        // A single request is expected even when the wait takes thirty polls: the command polls
        // the state and does not ask again.
        EXPECT_EQ(manager->stops, c.states.first() == ServiceRunning ? 1 : 0);
        EXPECT_EQ(m_log->count(warning) - warnings, c.warned ? 1 : 0);
        // Any recorded state other than Unknown means the stop was recorded, so the Disabled row
        // also expects an audit entry.
        const bool stopped = c.serviceState != QStringLiteral("Unknown");
        EXPECT_EQ(audited(),
                  stopped ? QStringList{"ORQ Service stopped successfully"} : QStringList());
        // the shown text when it was shown, and the record of the stop
        EXPECT_EQ(m_log->count("ORQ Service stopped successfully") - stoppedLines,
                  (stopped ? 1 : 0) + (c.printed.contains(kStopped) ? 1 : 0));
    }
    EXPECT_TRUE(m_log->text().contains("[WARN]"));
}

TEST_F(StopTest, PollEndsOnTheMonotonicClock) {
    store("autostage", "Staged");
    auto manager = QSharedPointer<CScriptedServiceManager>::create(
        QList<int>{ServiceRunning, ServiceStopPending});
    const Run r = run(*executor(manager, false));
    EXPECT_EQ(r.result, 0);
    // before the request, after the wait, then every 10 s until 300 s had passed
    EXPECT_EQ(manager->stateQueries, 2 + 30);
}

// The stop request waits while another process holds the controller lock.
TEST_F(StopTest, RequestWaitsForTheControllerLock) {
    store("autostage", "Staged");
    const QByteArray lockPath = QFile::encodeName(rooted("/opt/orq/tmp/bmxrest.lock"));
    // An flock belongs to the open file description, so this separate open conflicts with the
    // executor's own, just as another process would.
    const int other = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Raised before the unlock on purpose. In the other order the executor could take the lock
        // and send its request while the flag was still false, and the test would fail at random.
        released = true;
        ::flock(other, LOCK_UN);
    });
    auto manager = QSharedPointer<CScriptedServiceManager>::create(
        QList<int>{ServiceRunning, ServiceNotRunning});
    bool releasedAtRequest = false;
    bool heldAtRequest = false;
    // Runs in the middle of the stop request. It notes whether the other holder had let go, then
    // tries the lock through a fresh descriptor without blocking; a failed attempt means the lock
    // is held during the request.
    manager->onStop = [&] {
        releasedAtRequest = released;
        const int probe = ::open(lockPath.constData(), O_RDWR);
        heldAtRequest = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        ::close(probe);
    };
    const Run r = run(*executor(manager, false));
    // The thread uses locals of this test by reference and must be joined before they go out of
    // scope; destroying a joinable std::thread ends the program.
    holder.join();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(releasedAtRequest);
    EXPECT_TRUE(heldAtRequest);
    // and let go after the request
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST_F(StopTest, NoServiceManager) {
    try {
        // The empty braces give a null shared pointer, and the constructor itself has to throw,
        // before any run. The message names the pointer type, so renaming that type changes the
        // expected text.
        CStopCommandExecutor stop(false, false, {}, m_adapter.get(), m_metadata.get());
        FAIL() << "built without a service manager";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Uninitialized pointer of type CKXToolsServiceManagerSharedPtr");
    }
}

// The host's daemon control through the fake esxcli, with the stand-in
// service running.
class StopOnTheHostTest : public StopTest {
protected:
    // The service is started through a manager of its own and the test waits for the pid file.
    // Without that wait the stop could look before the service is up and report it as not running.
    void SetUp() override {
        StopTest::SetUp();
        rootNamespaceLoaded();
        writeFile("/opt/orq/bin/orqd.sh", "");
        store("autostage", "Staged");
        CKXToolsLinuxServiceManager starter(nullptr);
        ASSERT_EQ(starter.startService(), 0);
        ASSERT_TRUE(comesTrue([&] { return exists(kPidFile); }));
    }
    void TearDown() override {
        QFile::remove(rooted(kPidFile));
        EXPECT_TRUE(nothingLeftIn(root()));
        StopTest::TearDown();
    }
    // a pause of the stop's waits: the 20 s one and the 10 s polls
    Run stopWith(CServiceWaitClock& clock) {
        CClock::setInstance(&clock);
        auto manager = QSharedPointer<CKXToolsLinuxServiceManager>::create(m_tqs.get());
        const Run r = run(*executor(manager, false));
        // The caller's clock is a local of the test, so the fixture's clock is put back before the
        // global pointer could outlive it. The parameter hides the fixture's clock(), hence
        // this->.
        CClock::setInstance(&this->clock());
        return r;
    }
};

TEST_F(StopOnTheHostTest, StoppedAtOnce) {
    bool stopped = false;
    // The pauses take no 20 s of real time, so the callback waits during the first one until the
    // pid file is really gone. The next look then finds the service down and no poll is needed.
    CServiceWaitClock waits(CStopCommandExecutor::kStopPollMs, 1,
                            [&] { stopped = comesTrue([&] { return !exists(kPidFile); }); });
    const Run r = stopWith(waits);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, kStopping + kStopped);
    EXPECT_EQ(serviceState(), "Stopped");
    // The daemon has to be stopped by this exact argument list; another order or an extra argument
    // would not match.
    EXPECT_TRUE(
        fakeCalls("esxcli").contains(QStringList{"daemon", "control", "stop", "-s", "orq"}));
}

TEST_F(StopOnTheHostTest, StoppedAfterFortySeconds) {
    setEnv("FAKE_ESXCLI_DAEMON_STOP_AFTER", "never");
    // the service goes down during the third pause: 20 s, 10 s, 10 s
    CServiceWaitClock waits(CStopCommandExecutor::kStopPollMs, 3,
                            [&] { QFile::remove(rooted(kPidFile)); });
    const Run r = stopWith(waits);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, kStopping + kWaiting + kStopped);
    // The service goes down during the third pause, so the look at 40 s is the first to find it
    // stopped and no fourth pause follows.
    EXPECT_EQ(waits.longSleeps(), (QList<qint64>{20000, 10000, 10000}));
    EXPECT_EQ(serviceState(), "Stopped");
}

TEST_F(StopOnTheHostTest, NeverStops) {
    setEnv("FAKE_ESXCLI_DAEMON_STOP_AFTER", "never");
    // With a pause number of 0 and no callback, nothing brings the service down during the waits.
    CServiceWaitClock waits(CStopCommandExecutor::kStopPollMs, 0, nullptr);
    const Run r = stopWith(waits);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, kStopping + kWaiting + kBusy);
    // One 20 s wait and thirty polls of 10 s, which use up the 300 s limit; the result is still 0,
    // and no stop is recorded.
    EXPECT_EQ(waits.longSleeps().size(), 1 + 30);
    EXPECT_EQ(serviceState(), "Unknown");
    EXPECT_TRUE(exists(kPidFile));
}
