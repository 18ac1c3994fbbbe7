// Sessions the controller ends by itself: one that expired between two
// cycles of a running service is opened again and the cycle completes; the
// sessions of killed runs hold the controller's places until they expire,
// and then the program starts as it should.
#include <signal.h>

#include <map>
#include <set>

#include "HostCommand.h"
#include "ServiceProgramTest.h"

namespace {

class SessionExpiryProgramTest : public ServiceProgramTest {
protected:
    // real time until a request the rule holds arrived from the running program
    bool heldBy(int64_t rule, const QProcess& program) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kRealWaitMs && program.state() != QProcess::NotRunning) {
            for (const Json::Value& request : requests("GET", kToolsPath)) {
                if (request["rule"].asInt64() == rule) {
                    return true;
                }
            }
            QThread::msleep(10);
        }
        return false;
    }
    int cycles() const { return logText().count(QStringLiteral("Setting IsFirewallEnabled flag")); }

    // Every request refused for a dead session is sent again under a new
    // one and taken; a token once refused is never sent again (but by the
    // logout of its own session). Returns how many were refused.
    int expectEveryExpiryRecovered() const {
        const std::vector<Json::Value> all = journal("request");
        std::set<std::string> dead;
        int refused = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string token = all[i]["headers"]["X-Auth-Token"].asString();
            const bool logout = all[i]["method"].asString() == "DELETE" &&
                                all[i]["path"].asString().find("/Sessions/") != std::string::npos;
            if (!logout) {
                EXPECT_EQ(dead.count(token), 0u) << all[i];
            }
            if (all[i]["status"].asInt() != 401 || logout) {
                continue;
            }
            ++refused;
            dead.insert(token);
            bool repeated = false;
            for (size_t k = i + 1; k < all.size() && !repeated; ++k) {
                repeated = all[k]["method"] == all[i]["method"] &&
                           all[k]["path"] == all[i]["path"] &&
                           all[k]["headers"]["X-Auth-Token"].asString() != token &&
                           all[k]["status"].asInt() / 100 == 2;
            }
            EXPECT_TRUE(repeated) << all[i];
        }
        return refused;
    }
};

// The idle time between two cycles (an hour) is longer than the session
// timeout (half an hour), on the shared virtual clock.
TEST_F(SessionExpiryProgramTest, ASessionThatExpiredBetweenCyclesIsOpenedAgain) {
    const struct {
        const char* controller;
        int securityState;  // 0: the newest, over its virtual NIC
    } rows[] = {            // first, while no credentials are stored
                {"production channel, blank credentials", 3},
                {"type 7 with the administrator's credentials", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.controller);
        if (row.securityState == 0) {
            startController();
            ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
        } else {
            startChannelController(row.securityState);
        }
        const int before = cycles();
        startService();
        ASSERT_TRUE(waitFor([&]() { return cycles() >= before + 3; })) << logText().toStdString();
        stopService();
        EXPECT_GE(expectEveryExpiryRecovered(), 2);
        // the last cycle's writes were taken
        const std::vector<Json::Value> writes = requests("PATCH", kToolsPath);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back()["status"].asInt(), 200);
        QFile::remove(rooted(kPidFile));
    }
}

// Eight runs killed after their login leave eight sessions, the most the
// controller keeps: the next run is refused its login (503) until they
// expired, and then it runs.
TEST_F(SessionExpiryProgramTest, KilledRunsHoldTheSessionsUntilTheyExpire) {
    startController(R"("sessions": {"limit": 8, "timeout": 1800})");
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    for (int killed = 1; killed <= 8; ++killed) {
        SCOPED_TRACE(killed);
        // the run's first read after its login waits until the rule goes
        const int64_t hold = emulator().addFault(bmxemu::parseScenarioText(
            std::string(R"({"on": "request", "method": "GET", "path": ")") + kToolsPath +
            R"(", "user": ")" + kUser + R"(", "answer": "delay", "ms": 86400000, "times": 0})"));
        QProcess orq;
        orq.start(QStringLiteral(ORQ_PROGRAM), {"-status"});
        ASSERT_TRUE(commandStarted(orq, 30000));
        ASSERT_TRUE(heldBy(hold, orq));
        ::kill(pid_t(orq.processId()), SIGKILL);
        ASSERT_TRUE(commandEnded(orq, kRealWaitMs));
        ASSERT_TRUE(emulator().model().removeFault(hold));
        EXPECT_EQ(emulator().model().sessions().openCount(), size_t(killed));
    }
    const size_t mark = journal("request").size();
    const Run locked = run({"-status"});
    EXPECT_EQ(locked.status, 1) << locked.output.toStdString();
    bool full = false;
    for (const Json::Value& login : requests("POST", "/redfish/v1/SessionService/Sessions")) {
        full = full || (login["n"].asUInt64() > mark && login["status"].asInt() == 503);
    }
    EXPECT_TRUE(full);
    // half an hour later the killed runs' sessions are gone
    CSharedVirtualClock(rooted(QStringLiteral("/clock"))).sleepMs(1800 * 1000);
    const Run started = run({"-status"});
    EXPECT_EQ(started.status, 0) << started.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(started.output.contains(QStringLiteral("Staging Directory")));
    EXPECT_TRUE(emulator().model().sessions().all().empty());
}

}  // namespace
