#include <stdexcept>

#include "ProcessProbe.h"
#include "ServiceControlTest.h"
#include "executor/CKXToolsLinuxServiceManager.h"
#include "report/CStartCommandExecutor.h"

namespace {

using CStart = CWithController<CStartCommandExecutor>;

const QString kAccepted =
    "ORQ Service accepted the start request successfully\nCheck the service status after some "
    "time\n";

class StartTest : public ServiceControlTest {
protected:
    std::unique_ptr<CStart> executor(QSharedPointer<CKXToolsServiceManager> manager,
                                     bool accessible = true, bool ignoreDeployState = false) {
        auto start = std::make_unique<CStart>(false, false, manager, m_metadata.get(),
                                              m_adapter.get(), ignoreDeployState);
        start->minimumVersionCheck = accessible ? 0 : 1;
        return start;
    }
};

}  // namespace

TEST_F(StartTest, DeployStateRule) {
    struct Case {
        const char* status;
        bool selfUpdate;
        bool ignoreDeployState;
        bool allowed;
    };
    const Case cases[] = {
        {"Pending", false, false, true},
        {"pending", false, false, true},
        {"Activating", false, false, true},
        {"InstalledPendingReboot", false, false, true},
        {"Staged", false, false, true},
        {"", false, false, true},
        {"Staging", false, false, false},
        {"Staging", true, false, false},
        {"Installing", false, false, false},
        {"installing", true, false, true},
        {"Staging", false, true, true},
        {"Installing", false, true, true},
        // any other word in "ing" is refused alike
        {"Rebooting", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.status << " self " << c.selfUpdate << " ignore " << c.ignoreDeployState);
        store("autostage", c.status, c.selfUpdate);
        auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
        auto start = executor(manager, true, c.ignoreDeployState);
        const Run r = run(*start);
        EXPECT_EQ(start->checks, 1);
        if (c.allowed) {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.printed, "ORQ Service is already running\n");
        } else {
            EXPECT_EQ(r.result, 1);
            EXPECT_EQ(r.printed, QString("Current deploy status is %1. start command is not "
                                         "allowed\n")
                                     .arg(c.status));
            EXPECT_EQ(manager->stateQueries, 0);
        }
    }
}

TEST_F(StartTest, ModeNeedsTheControllerToBeRead) {
    struct Case {
        const char* mode;
        const char* status;
        bool accessible;
        int result;
        const char* printed;
    };
    const Case cases[] = {
        {"ondemand", "Staged", true, 1, "This operation is not allowed as the mode is onDemand\n"},
        {"AutoDeployReboot", "Staged", true, 0, "ORQ Service started successfully\n"},
        {"autodeploy", "Staged", true, 0, "ORQ Service started successfully\n"},
        // without the controller neither the mode nor the deploy state is looked at
        {"ondemand", "Staging", false, 0, "ORQ Service started successfully\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.status << " " << c.accessible);
        store(c.mode, c.status);
        auto manager = QSharedPointer<CScriptedServiceManager>::create(
            QList<int>{ServiceNotRunning, ServiceRunning});
        auto start = executor(manager, c.accessible);
        const Run r = run(*start);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, c.printed);
        EXPECT_EQ(manager->starts, c.result == 0 ? 1 : 0);
        EXPECT_EQ(manager->stateQueries, c.result == 0 ? 2 : 0);
    }
}

TEST_F(StartTest, ServiceStatesBeforeAndAfterTheRequest) {
    const QString failed = "Failed to start ORQ Service\n";
    struct Case {
        QList<int> states;  // before the request, after the wait
        int startResult;
        int result;
        QString printed;
        const char* serviceState;  // afterwards
        const char* audit;         // empty: none
        int starts;
    };
    const Case cases[] = {
        {{ServiceRunning}, 0, 0, "ORQ Service is already running\n", "Unknown", "", 0},
        {{ServiceNotInstalled},
         0,
         1,
         "Failed to get details of ORQ Service; ORQ may not be registered as a service\n",
         "Unknown",
         "",
         0},
        {{ServiceStartPending}, 0, 1, "", "Unknown", "", 0},
        {{ServiceStopPending}, 0, 1, "", "Unknown", "", 0},
        {{ServiceNotRunning, ServiceRunning},
         0,
         0,
         "ORQ Service started successfully\n",
         "Running",
         "ORQ Service started successfully",
         1},
        {{ServiceNotRunning, ServiceStartPending},
         0,
         0,
         kAccepted,
         "Unknown",
         "ORQ Service accepted the start request successfully\nCheck the service status after "
         "some time",
         1},
        {{ServiceNotRunning, ServiceNotRunning},
         0,
         1,
         failed,
         "Unknown",
         "ORQ failed to start its service",
         1},
        {{ServiceNotRunning, ServiceNotInstalled},
         0,
         1,
         failed,
         "Unknown",
         "ORQ failed to start its service",
         1},
        // the host refused the request: no wait
        {{ServiceNotRunning}, 1, 1, failed, "Unknown", "ORQ failed to start its service", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.states.first() << " then " << c.states.last()
                                        << " start " << c.startResult);
        store("autostage", "Staged");
        m_eventLog.offered.clear();
        auto manager = QSharedPointer<CScriptedServiceManager>::create(c.states);
        manager->startResult = c.startResult;
        auto start = executor(manager);
        const qint64 slept = clock().sleptMs();
        const Run r = run(*start);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, c.printed);
        EXPECT_EQ(manager->starts, c.starts);
        EXPECT_EQ(clock().sleptMs() - slept,
                  c.starts == 1 && c.startResult == 0 ? CStartCommandExecutor::kStartWaitMs : 0);
        EXPECT_EQ(serviceState(), c.serviceState);
        EXPECT_EQ(audited(), *c.audit ? QStringList{c.audit} : QStringList());
    }
    EXPECT_TRUE(m_log->text().contains("[ERROR]"));
}

TEST_F(StartTest, RunningStateIsWrittenOnlyWhenItDiffers) {
    store("autostage", "Staged", false, {{"ServiceState", "running"}});
    const QByteArray before = readFile(recordPath("CORQData"));
    auto manager = QSharedPointer<CScriptedServiceManager>::create(
        QList<int>{ServiceNotRunning, ServiceRunning});
    EXPECT_EQ(run(*executor(manager)).result, 0);
    EXPECT_EQ(readFile(recordPath("CORQData")), before);
}

TEST_F(StartTest, NoServiceManager) {
    try {
        CStartCommandExecutor start(false, false, {}, m_metadata.get(), m_adapter.get(), false);
        FAIL() << "built without a service manager";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Uninitialized pointer of type CKXToolsServiceManagerSharedPtr");
    }
}

// No controller answers the adapter's firmware check: not accessible, so
// no rule stands in the way.
TEST_F(StartTest, NoControllerSkipsTheRules) {
    store("ondemand", "Staging");
    auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
    CStartCommandExecutor start(false, false, manager, m_metadata.get(), m_adapter.get(), false);
    EXPECT_EQ(run(start).result, 0);
    EXPECT_TRUE(start.isCommandAllowed());
}

// The host's daemon control through the fake esxcli: a service that writes
// its pid file at once, and one that never does.
class StartOnTheHostTest : public StartTest {
protected:
    void SetUp() override {
        StartTest::SetUp();
        rootNamespaceLoaded();
        writeFile("/opt/orq/bin/orqd.sh", "");
        store("autostage", "Staged");
    }
    void TearDown() override {
        // the stand-in service ends when its pid file goes
        QFile::remove(rooted("/var/run/vmware/daemon-orq-orq.pid"));
        EXPECT_TRUE(nothingLeftIn(root()));
        StartTest::TearDown();
    }
};

TEST_F(StartOnTheHostTest, StartedAtOnce) {
    // the 20 s wait passes once the service has written its pid file
    bool started = false;
    CServiceWaitClock waits(CStartCommandExecutor::kStartWaitMs, 1, [&] {
        started = comesTrue([&] { return exists("/var/run/vmware/daemon-orq-orq.pid"); });
    });
    CClock::setInstance(&waits);
    auto manager = QSharedPointer<CKXToolsLinuxServiceManager>::create(m_tqs.get());
    const Run r = run(*executor(manager));
    CClock::setInstance(&clock());
    ASSERT_TRUE(started);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, "ORQ Service started successfully\n");
    EXPECT_EQ(serviceState(), "Running");
    EXPECT_EQ(waits.longSleeps(), QList<qint64>{CStartCommandExecutor::kStartWaitMs});
    EXPECT_EQ(fakeCalls("esxcli"),
              (QList<QStringList>{{"daemon", "control", "start", "-s", "orq"}}));
}

TEST_F(StartOnTheHostTest, SlowStartIsAccepted) {
    setEnv("FAKE_ESXCLI_DAEMON_START_AFTER", "never");
    auto manager = QSharedPointer<CKXToolsLinuxServiceManager>::create(m_tqs.get());
    const Run r = run(*executor(manager));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, kAccepted);
    EXPECT_EQ(serviceState(), "Unknown");
    EXPECT_TRUE(comesTrue([&] { return fakeCalls("esxcli").size() == 1; }));
}
