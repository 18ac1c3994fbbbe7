// "orq /svc" as the host's daemon control starts it: the pid file, the first
// cycle's host facts, and the orderly stop on SIGTERM, all in virtual time.
#include "ServiceProgramTest.h"

namespace {

// cycles of a 2-minute interval in half an hour of the shared clock, with
// room for the cycles' own time
constexpr int kShortCyclesInWindow = 5;

TEST_F(ServiceProgramTest, TheServicePublishesTheHostFactsAndStopsInOrderOnSigterm) {
    startService();
    ASSERT_TRUE(waitFor([this]() {
        return readFile(QString::fromLatin1(kPidFile)).trimmed().toLongLong() ==
               m_service.processId();
    })) << logText().toStdString();
    ASSERT_TRUE(waitForFirstCycle()) << logText().toStdString();
    const QJsonObject published = tools();
    EXPECT_TRUE(published.value("IsMaintenanceModeSet").toBool());
    EXPECT_TRUE(published.value("IsFirewallLoaded").toBool());
    EXPECT_FALSE(published.value("IsFirewallEnabled").toBool());
    EXPECT_EQ(published.value("ServiceState").toString(), QStringLiteral("Running"));

    stopService();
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

// The service against the controller: it reads the agent's namespaces over
// HTTPS once credentials set from the command line while it runs reach it.
// (What it publishes lands in the local records; the controller's copy of the
// tools' members is the scenario's until the metadata writes reach it.)
TEST_F(ServiceProgramTest, CredentialsSetWhileTheServiceRunsReachItsNextCycle) {
    startController();
    startService();
    ASSERT_TRUE(waitForFirstCycle()) << logText().toStdString();
    EXPECT_EQ(tools().value("ServiceState").toString(), QStringLiteral("Running"));

    const QString loggedIn = QStringLiteral("Login with credentials successful.");
    // without credentials the service's login is not even tried
    EXPECT_TRUE(logText().contains(QStringLiteral("Invalid credentials. Login not performed.")));
    EXPECT_FALSE(logText().contains(loggedIn));

    const Run set = setCredentials();
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    // the command's own login, then the service's with what the command stored
    EXPECT_TRUE(waitFor([&]() { return logText().count(loggedIn) >= 2; }))
        << logText().toStdString();
    EXPECT_TRUE(waitFor([&]() { return !requests("GET", "/redfish/v1/systems/1/kxorq").empty(); }));

    stopService();
    EXPECT_EQ(tools().value("ServiceState").toString(), QStringLiteral("Stopped"));
}

// A change saved by "orq -set" in another process reaches the running
// service at its next poll, not at its next cycle: the interval shortened
// from a day to 2 minutes runs a cycle every 2 minutes of the shared clock at
// once, where the day's interval would allow one at most.
TEST_F(ServiceProgramTest, AnIntervalSetFromTheCommandLineReachesTheServicesNextPoll) {
    startController();
    ASSERT_EQ(setCredentials().status, 0);
    startService();
    ASSERT_TRUE(waitForIdleAfterCycle(1)) << logText().toStdString();
    const Run set = run({"-set", "pollingintervalinminutes=2"});
    ASSERT_EQ(set.status, 0) << set.output.toStdString();
    const int before = cyclesEnded();
    const qint64 setAt = sharedClockMs();
    constexpr qint64 kWindowMs = 30 * 60 * 1000;
    ASSERT_TRUE(waitFor([&] { return sharedClockMs() > setAt + kWindowMs; }))
        << logText().toStdString();
    EXPECT_GE(cyclesEnded() - before, kShortCyclesInWindow) << logText().toStdString();
    stopService();
}

}  // namespace
