// "orq /svc" as the host's daemon control starts it: the pid file, the first
// cycle's host facts, and the orderly stop on SIGTERM, all in virtual time.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <functional>

#include "OrqProgramTest.h"

namespace {

const char* const kPidFile = "/var/run/vmware/daemon-orq-orq.pid";
// real time allowed for the service to get somewhere
constexpr int kRealWaitMs = 60000;

class ServiceProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        makeDir(QStringLiteral("/var/run/vmware"));
        // a day's interval keeps the cycles few while the loop spins in
        // virtual time
        const QJsonObject tools{{"Mode", "autostage"},
                                {"PollingIntervalInMinutes", 1440},
                                {"StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging"))},
                                {"OperationRequestor", "KXHelmora"},
                                {"SelfUpdateStatus", "None"},
                                {"IsSelfUpdate", false},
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
        OrqProgramTest::TearDown();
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

    QProcess m_service;
};

TEST_F(ServiceProgramTest, TheServicePublishesTheHostFactsAndStopsInOrderOnSigterm) {
    m_service.setProcessChannelMode(QProcess::SeparateChannels);
    m_service.start(QStringLiteral(ORQ_PROGRAM), {"/svc"});
    ASSERT_TRUE(m_service.waitForStarted());

    ASSERT_TRUE(waitFor([this]() {
        return readFile(QString::fromLatin1(kPidFile)).trimmed().toLongLong() ==
               m_service.processId();
    })) << logText().toStdString();
    ASSERT_TRUE(waitFor([this]() {
        return logText().contains(QStringLiteral("Setting IsFirewallEnabled flag to false"));
    })) << logText().toStdString();
    const QJsonObject published = tools();
    EXPECT_TRUE(published.value("IsMaintenanceModeSet").toBool());
    EXPECT_TRUE(published.value("IsFirewallLoaded").toBool());
    EXPECT_FALSE(published.value("IsFirewallEnabled").toBool());
    EXPECT_EQ(published.value("ServiceState").toString(), QStringLiteral("Running"));

    m_service.terminate();
    ASSERT_TRUE(m_service.waitForFinished(kRealWaitMs));
    EXPECT_EQ(m_service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_service.exitCode(), 0);
    EXPECT_FALSE(exists(QString::fromLatin1(kPidFile)));
    EXPECT_EQ(tools().value("ServiceState").toString(), QStringLiteral("Stopped"));
    EXPECT_TRUE(logText().contains(QStringLiteral("Running automode on service start\n")));
    EXPECT_TRUE(logText().contains(QStringLiteral("Service stopped\n")));
}

TEST_F(ServiceProgramTest, AServiceThatCannotWriteItsPidFileEndsWithStatusOne) {
    QDir(rooted(QStringLiteral("/var/run/vmware"))).removeRecursively();
    const Run service = run({"/svc"});
    EXPECT_EQ(service.status, 1);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file")));
    EXPECT_EQ(tools().value("ServiceState").toString(), QStringLiteral("Disabled"));
}

}  // namespace
