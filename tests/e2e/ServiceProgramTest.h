#ifndef ORQ_TESTS_E2E_SERVICEPROGRAMTEST_H
#define ORQ_TESTS_E2E_SERVICEPROGRAMTEST_H

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <functional>

#include "AdoptedStaging.h"
#include "ControllerProgramTest.h"
#include "HostCommand.h"

inline const char* const kPidFile = "/var/run/vmware/daemon-orq-orq.pid";
// real time allowed for the service to get somewhere
constexpr int kRealWaitMs = 60000;

// The service in a root set up as the host's daemon control leaves it, a
// controller only for the tests that start one.
class ServiceProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        makeDir(QStringLiteral("/var/run/vmware"));
        // a day's interval keeps the cycles few while the loop spins in
        // virtual time
        // the agent's own, as a first run leaves it
        const QString staging = adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
        const QJsonObject tools{{"Mode", "autostage"},         {"PollingIntervalInMinutes", 1440},
                                {"StagingDirectory", staging}, {"OperationRequestor", "KXHelmora"},
                                {"SelfUpdateStatus", "None"},  {"IsSelfUpdate", false},
                                {"ServiceState", "Disabled"}};
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_MAINTENANCEMODE_GET_STDOUT"),
                      "Enabled\n");
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("NETWORK_FIREWALL_GET_STDOUT"),
                      "   Enabled: false\n   Loaded: true\n");
    }
    void TearDown() override {
        if (m_service.state() != QProcess::NotRunning) {
            m_service.kill();
            m_service.waitForFinished();
        }
        ControllerProgramTest::TearDown();
    }

    QJsonObject tools() const {
        return QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/CORQData.json")))
            .object();
    }
    bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > kRealWaitMs || m_service.state() == QProcess::NotRunning) {
                return done();
            }
            QThread::msleep(20);
        }
        return true;
    }

    void startService() {
        m_service.setProcessChannelMode(QProcess::SeparateChannels);
        m_service.start(QStringLiteral(ORQ_PROGRAM), {"/svc"});
        ASSERT_TRUE(commandStarted(m_service, 30000));
    }
    // the first cycle read the host's facts
    bool waitForFirstCycle() {
        return waitFor([this]() {
            return logText().contains(QStringLiteral("Setting IsFirewallEnabled flag to false"));
        });
    }
    // the cycles that ended: each logs that nothing was asked of it
    int cyclesEnded() const {
        return logText().count(QStringLiteral("No action needed, firmware deployment request"));
    }
    // the service past its cycle number `cycle`, polling idle: the shared
    // clock moved on by more than any cycle with nothing to do spends
    bool waitForIdleAfterCycle(int cycle) {
        if (!waitFor([&] { return cyclesEnded() >= cycle; })) {
            return false;
        }
        const qint64 ended = sharedClockMs();
        return waitFor([&] { return sharedClockMs() > ended + kIdleVirtualMs; });
    }
    static constexpr qint64 kIdleVirtualMs = 10 * 60 * 1000;

    void stopService() {
        m_service.terminate();
        ASSERT_TRUE(commandEnded(m_service, kRealWaitMs));
        EXPECT_EQ(m_service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_service.exitCode(), 0);
    }

    QProcess m_service;
};

#endif  // ORQ_TESTS_E2E_SERVICEPROGRAMTEST_H
