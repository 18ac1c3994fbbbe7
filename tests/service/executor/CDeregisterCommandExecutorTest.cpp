// The deregister executor's service steps, as the chains of other commands
// run it: stop the service when it runs, wait, uninstall.
#include "executor/CDeregisterCommandExecutor.h"
#include "report/ServiceControlTest.h"

namespace {

// Runs the executor against a scripted service manager, so a test chooses the service state and
// can count the stop requests.
class DeregisterTest : public ServiceControlTest {
protected:
    // The executor lives only for this call, while the manager stays with the test, which reads
    // its counters afterwards.
    Run deregister(const QSharedPointer<CScriptedServiceManager>& manager,
                   bool removeProvider = false) {
        CDeregisterCommandExecutor executor(false, false, manager, CCommandExecutorSharedPtr(),
                                            m_adapter.get(), m_metadata.get(), removeProvider,
                                            false);
        return run(executor);
    }
};

TEST_F(DeregisterTest, ARunningServiceIsStoppedThenUninstalled) {
    auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
    // Taken before the run, so that the elapsed time covers the whole wait after the stop.
    const qint64 before = CClock::nowMs();
    const Run r = deregister(manager);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, "Service deregistration successful\n");
    EXPECT_EQ(manager->stops, 1);
    EXPECT_GE(CClock::elapsedSince(before), CDeregisterCommandExecutor::kStopWaitMs);
}

TEST_F(DeregisterTest, AServiceThatIsNotRunningIsOnlyUninstalled) {
    // A pending stop is handled like a stopped or absent service: no second stop is requested, and
    // the uninstall still succeeds.
    for (const int state : {ServiceNotRunning, ServiceStopPending, ServiceNotInstalled}) {
        SCOPED_TRACE(state);
        auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{state});
        const Run r = deregister(manager);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.printed,
                  "ORQ is not running as a service\nService deregistration successful\n");
        EXPECT_EQ(manager->stops, 0);
    }
}

TEST_F(DeregisterTest, AStopThatCannotBeLaunchedFails) {
    auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
    // A nonzero result stands for a stop that could not be launched.
    manager->stopResult = 1;
    const qint64 before = CClock::nowMs();
    const Run r = deregister(manager);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.printed, "Failed to stop service. Service deregistration failed\n");
    // The failure returns before the wait has passed, and the output holds no success line.
    EXPECT_LT(CClock::elapsedSince(before), CDeregisterCommandExecutor::kStopWaitMs);
}

}  // namespace
