// The controller requests of "orq -status" and of one idle service cycle,
// method and path each, from the emulator's journal: a request sent twice
// where once answers shows here.
#include <map>
#include <string>

#include "ServiceProgramTest.h"

namespace {

using RequestCounts = std::map<std::string, int>;
const std::string kSessions = "/redfish/v1/SessionService/Sessions/";

// "METHOD path" of each request journalled from entry `from` on, and the
// requests in their order for a failure's message
template <typename Fixture>
RequestCounts countsFrom(const Fixture& test, size_t from, std::string& order) {
    RequestCounts counts;
    const std::vector<Json::Value> all = test.journalRequests();
    for (size_t i = from; i < all.size(); ++i) {
        std::string path = all[i]["path"].asString();
        // a session's number is the emulator's count of logins
        if (path.rfind(kSessions, 0) == 0 && path.size() > kSessions.size()) {
            path = kSessions + "{id}";
        }
        const std::string request = all[i]["method"].asString() + " " + path + " " +
                                    std::to_string(all[i]["status"].asInt());
        ++counts[request];
        order += request + " " + all[i]["body"].asString() + "\n";
    }
    return counts;
}

// The agent's time stamps ("LastOperationTime", "LastUpdatedBMXTimeStamp")
// are whole seconds of the host's real clock: a run within the second of
// the write before sends none. Each write is read back for its ETag; the
// writes and their read-backs are taken out of the counts, and must come
// both or neither.
const std::string kToolsWrite = "PATCH /redfish/v1/systems/1/kxorq/ 200";
const std::string kToolsRead = "GET /redfish/v1/systems/1/kxorq/ 200";
constexpr int kTimeStampWrites = 2;
void takeOutTimeStampWrites(RequestCounts& counts) {
    const auto found = counts.find(kToolsWrite);
    if (found == counts.end()) {
        return;
    }
    EXPECT_EQ(found->second, kTimeStampWrites);
    counts[kToolsRead] -= found->second;
    counts.erase(found);
}

class StatusRequestCountProgramTest : public ControllerProgramTest {
public:
    std::vector<Json::Value> journalRequests() const { return journal("request"); }
};

class RequestCountProgramTest : public ServiceProgramTest {
public:
    std::vector<Json::Value> journalRequests() const { return journal("request"); }
};

TEST_F(StatusRequestCountProgramTest, StatusSendsEachRequestOnce) {
    startController();
    ASSERT_EQ(setCredentials().status, 0);
    // the first command after the credentials publishes the agent's state
    ASSERT_EQ(run({"-status"}).status, 0);
    const size_t mark = journalRequests().size();
    const Run status = run({"-status"});
    ASSERT_EQ(status.status, 0) << status.output.toStdString();
    std::string order;
    RequestCounts counts = countsFrom(*this, mark, order);
    takeOutTimeStampWrites(counts);
    // the start-up's forced loads of the agent's namespaces, the service
    // root and the baseline, then the report: the namespaces again, the
    // inventory, the task queue (read every time) and the security state
    const RequestCounts expected = {
        {"POST /redfish/v1/SessionService/Sessions/ 201", 1},
        {"GET /redfish/v1/ 200", 1},
        {kToolsRead, 2},
        {"GET /redfish/v1/systems/1/kxorq/settings/ 200", 2},
        {"GET /redfish/v1/systems/1/kxorq/systeminventory/ 200", 1},
        {"GET /redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings/ 204", 1},
        {"GET /redfish/v1/updateService/updatetaskqueue/ 200", 2},
        {"GET /redfish/v1/Managers/1/DateTime/ 200", 1},
        {"GET /redfish/v1/Managers/1/SecurityService/ 200", 1},
        {"GET /redfish/v1/Managers/1/SecurityService/CertificateAuthentication/ 200", 1},
        {"DELETE /redfish/v1/SessionService/Sessions/{id} 200", 1},
    };
    EXPECT_EQ(counts, expected) << order;
}

TEST_F(RequestCountProgramTest, AnIdleCycleSendsEachRequestOnce) {
    startController();
    ASSERT_EQ(setCredentials().status, 0);
    startService();
    // the start-up cycle, then the first interval cycle publishes what the
    // start-up left; the second finds nothing changed
    ASSERT_TRUE(waitForIdleAfterCycle(2)) << logText().toStdString();
    const size_t mark = journalRequests().size();
    ASSERT_TRUE(waitForIdleAfterCycle(3)) << logText().toStdString();
    EXPECT_EQ(cyclesEnded(), 3);
    std::string order;
    RequestCounts counts = countsFrom(*this, mark, order);
    takeOutTimeStampWrites(counts);
    stopService();
    // the session expired in the day between the cycles: the queue's first
    // read is refused and sent again after the login; the controller's time,
    // the cycle's forced loads, and the queue once more before the wait
    const RequestCounts expected = {
        {"GET /redfish/v1/updateService/updatetaskqueue/ 401", 1},
        {"POST /redfish/v1/SessionService/Sessions/ 201", 1},
        {"GET /redfish/v1/updateService/updatetaskqueue/ 200", 2},
        {"GET /redfish/v1/Managers/1/DateTime/ 200", 1},
        {kToolsRead, 1},
        {"GET /redfish/v1/systems/1/kxorq/settings/ 200", 1},
        {"GET /redfish/v1/ 200", 1},
        {"GET /redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings/ 204", 1},
        {"GET /redfish/v1/systems/1/kxorq/systeminventory/ 200", 1},
    };
    EXPECT_EQ(counts, expected) << order;
}

}  // namespace
