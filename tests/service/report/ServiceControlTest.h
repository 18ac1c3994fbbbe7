#ifndef ORQ_TESTS_SERVICE_REPORT_SERVICECONTROLTEST_H
#define ORQ_TESTS_SERVICE_REPORT_SERVICECONTROLTEST_H

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "CLogCapture.h"
#include "CommandTestSupport.h"
#include "LocalOnlyMetadata.h"
#include "constants/Constants.h"
#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"
#include "platform/CClock.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"

// A service manager that answers from a script: the states getServiceState
// reports, one per call (the last one repeats), and the results of the
// start and stop requests; it counts what was asked of it.
class CScriptedServiceManager : public CKXToolsServiceManager {
public:
    explicit CScriptedServiceManager(QList<int> states) : m_states(std::move(states)) {}
    int getServiceState() override {
        ++stateQueries;
        return m_states.size() > 1 ? m_states.takeFirst() : m_states.value(0, ServiceNotRunning);
    }
    int startService() override {
        ++starts;
        return startResult;
    }
    int stopService() override {
        ++stops;
        if (onStop) {
            onStop();
        }
        return stopResult;
    }
    int installService(const QString& programPath) override {
        installedPaths << programPath;
        return installResult;
    }
    int uninstallService() override { return 0; }
    bool isSystemdDistribution() override { return false; }

    int startResult = 0;
    int stopResult = 0;
    int installResult = 0;
    std::function<void()> onStop;
    int stateQueries = 0;
    int starts = 0;
    int stops = 0;
    QStringList installedPaths;

private:
    QList<int> m_states;
};

// An executor whose controller is as accessible as the test says; the
// least adapter itself never is.
template <class Executor>
class CWithController : public Executor {
public:
    using Executor::Executor;
    int minimumVersionCheck = 0;
    int checks = 0;

protected:
    int checkMinimumBMXVersion() override {
        ++checks;
        return minimumVersionCheck;
    }
};

// A virtual clock that runs an action at the n-th sleep of at least a given
// length: the way a test lets the host's service come up or go down while
// the executor waits, whatever short pauses the process helpers take.
class CServiceWaitClock : public CVirtualClock {
public:
    CServiceWaitClock(qint64 minimumMs, int actAt, std::function<void()> action)
        : m_minimumMs(minimumMs), m_actAt(actAt), m_action(std::move(action)) {}
    int sleepMs(qint64 ms) override {
        if (ms >= m_minimumMs) {
            m_longSleeps << ms;
            if (m_longSleeps.size() == m_actAt && m_action) {
                m_action();
            }
        }
        return CVirtualClock::sleepMs(ms);
    }
    // the sleeps of at least the given length, in order
    QList<qint64> longSleeps() const { return m_longSleeps; }

private:
    qint64 m_minimumMs;
    int m_actAt;
    std::function<void()> m_action;
    QList<qint64> m_longSleeps;
};

// waits in real time (up to 30 s, for a loaded machine) until a detached
// process has done what the test needs
inline bool comesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The service-control executors over local records in the test's root,
// with the controller's event log faked.
class ServiceControlTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        makeDir(QStringLiteral("/opt/orq/bin"));
    }
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // the controller view has read the agent's root namespace in this
    // process already, as the command runner's check does before a command
    void rootNamespaceLoaded() {
        const KSharedPtr root = KSharedPtr::create();
        root->setString(QStringLiteral("ServiceState"), QStringLiteral("Running"));
        m_tqs->setLoadedDocument(TOOL_NAMESPACE, root);
    }

    // the agent's own records: the members the executors read
    void store(const QString& mode, const QString& requestStatus, bool selfUpdate = false,
               const QJsonObject& moreData = {}, const QJsonObject& moreSettings = {}) const {
        QJsonObject data{{"Mode", mode}, {"IsSelfUpdate", selfUpdate}, {"ServiceState", "Unknown"}};
        for (auto it = moreData.begin(); it != moreData.end(); ++it) {
            data.insert(it.key(), it.value());
        }
        QJsonObject settings{{"RequestStatus", requestStatus}};
        for (auto it = moreSettings.begin(); it != moreSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        writeRecord("CORQData", QJsonDocument(data).toJson());
        writeRecord("CORQSettingsData", QJsonDocument(settings).toJson());
    }
    QString serviceState() const { return record("CORQData").value("ServiceState").toString(); }

    // runs the executor, what it printed beside its result
    struct Run {
        int result;
        QString printed;
    };
    static Run run(CCommandExecutor& executor) {
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    // the events the audit log offered the controller's event log (its own
    // banner records aside)
    QStringList audited() const { return m_eventLog.offeredEvents(); }

    CFakeEventLog m_eventLog;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

#endif  // ORQ_TESTS_SERVICE_REPORT_SERVICECONTROLTEST_H
