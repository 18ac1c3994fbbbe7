// The emulator's update service: the task queue and the component
// repository a scenario gives, their planned changes and the controller clock.
#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <stdexcept>
#include <string>

#include "HostCommand.h"
#include "RedfishModelFixture.h"

namespace {

constexpr const char* kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";
constexpr const char* kRepository = "/redfish/v1/UpdateService/ComponentRepository";

class TaskQueueModelTest : public RedfishModelFixture {
protected:
    // The request counts as a read of the item, so a call can bring on a change planned with
    // "afterReads".
    std::string state(const std::string& id) {
        return json(send("GET", std::string(kQueue) + "/" + id))["State"].asString();
    }
};

}  // namespace

TEST_F(TaskQueueModelTest, ItemsAndEntriesCarryEveryMember) {
    // Task 1 gives two members and the component three, so the other members checked below are
    // filled in by the emulator.
    startEmulator(R"({"updateService": {
        "tasks": [{"Id": "1", "Component": "/redfish/v1/UpdateService/ComponentRepository/fw"},
                  {"Id": "2", "ResultLog": null}],
        "components": [{"Id": "fw", "Filename": "fw.zip", "content": "package"}]}})");
    const Json::Value list = json(send("GET", std::string(kQueue) + "?$expand=."));
    EXPECT_EQ(list["Members@odata.count"].asInt(), 2);
    ASSERT_EQ(list["Members"].size(), 2u);
    const Json::Value& task = list["Members"][0];
    for (const char* member : {"@odata.id", "Name", "Filename", "ExecutionTimeoutMinutes", "State",
                               "UpdatableBy", "Command", "Created", "Modified", "StartAfter",
                               "Expire", "ResultLog", "Result", "CurrentTime", "Component"}) {
        EXPECT_TRUE(task.isMember(member)) << member;
    }
    // A null in the scenario takes a member out that would otherwise be filled in.
    EXPECT_FALSE(list["Members"][1].isMember("ResultLog"));
    const Json::Value entry = json(send("GET", std::string(kRepository) + "/fw"));
    for (const char* member :
         {"Name", "Filename", "Version", "Locked", "ComponentType", "ComponentUri", "Activates",
          "UpdatableBy", "Criticality", "SizeBytes", "DeviceClass", "Targets",
          "ExecutionParameters", "Configuration"}) {
        EXPECT_TRUE(entry.isMember(member)) << member;
    }
    // The size follows from the content: "package" has 7 bytes. The URI is /fwrepo/ and the
    // Filename.
    EXPECT_EQ(entry["SizeBytes"].asInt(), 7);
    EXPECT_EQ(entry["ComponentUri"].asString(), "/fwrepo/fw.zip");
    EXPECT_EQ(json(send("GET", std::string(kRepository) + "?$expand=."))["Members"][0]["Id"], "fw");
    // the package is the repository's file
    EXPECT_EQ(emulator().model().repository().files.at("fw.zip"), "package");
}

TEST_F(TaskQueueModelTest, PlannedChangesByReadsAndByTime) {
    startEmulator();
    std::atomic<int64_t> now{controllerNowMs()};
    // Taken before the clock moves, as a fixed point 4 s ahead.
    const int64_t at = now + 4000;
    emulator().model().setClock([&now] { return now.load(); });
    // The emulator is already running on the virtual clock when the queue is applied, so the
    // planned time and the clock that reaches it are the same.
    Json::Value scenario = bmxemu::parseScenarioText(R"({"updateService": {
        "tasks": [{"Id": "1"}, {"Id": "2"}, {"Id": "3"}],
        "changes": [{"task": "1", "afterReads": 2, "set": {"State": "Complete"}},
                    {"task": "2", "set": {"State": "InProgress"}},
                    {"task": "3", "afterReads": 1, "delete": true}]}})");
    // The time is known only at run time, so it is put into the parsed scenario. Index 1 is the
    // change of task 2; keep the two together when the list is reordered.
    scenario["updateService"]["changes"][1]["atMs"] = Json::Int64(at);
    emulator().apply(scenario);
    // "afterReads": 2 lets two reads see the old state, and the third sees the new one. The number
    // of these calls therefore matters, and another read of task 1 would shift the result.
    EXPECT_EQ(state("1"), "Pending");
    EXPECT_EQ(state("1"), "Pending");
    EXPECT_EQ(state("1"), "Complete");
    EXPECT_EQ(state("2"), "Pending");
    // The change is due when the clock reaches its time exactly, not only once it has passed.
    now = at;
    EXPECT_EQ(state("2"), "InProgress");
    // A planned delete counts the same way: one read still finds the item, the next gets 404, and
    // the collection counts two of its three items.
    EXPECT_EQ(send("GET", std::string(kQueue) + "/3").status, 200);
    EXPECT_EQ(send("GET", std::string(kQueue) + "/3").status, 404);
    EXPECT_EQ(json(send("GET", kQueue))["Members@odata.count"].asInt(), 2);
}

TEST_F(TaskQueueModelTest, TheSharedClockFileIsTheTime) {
    // The file holds the controller's time in milliseconds as text. The variable that names it is
    // set before the emulator starts.
    const QString file = writeFile(QStringLiteral("/clock"), "1000000");
    setEnv(QStringLiteral("ORQ_SHARED_CLOCK"), file.toLocal8Bit());
    startEmulator(R"({"updateService": {"tasks": [{"Id": "1"}],
        "changes": [{"task": "1", "atMs": 1060000, "set": {"State": "Expired"}}]}})");
    EXPECT_EQ(state("1"), "Pending");
    // Rewriting the file moves the time by 60 s to the planned 1060000. The running emulator picks
    // that up with the next read, without setClock.
    writeFile(QStringLiteral("/clock"), "1060000");
    EXPECT_EQ(state("1"), "Expired");
}

TEST_F(TaskQueueModelTest, PatchMergesIntoTheItem) {
    startEmulator(R"({"updateService": {"tasks": [{"Id": "1", "Filename": "a.zip"}]}})");
    const Json::Value before = json(send("GET", std::string(kQueue) + "/1"));
    EXPECT_EQ(send("PATCH", std::string(kQueue) + "/1", R"({"State": "Complete"})").status, 200);
    Json::Value after = json(send("GET", std::string(kQueue) + "/1"));
    EXPECT_EQ(after["State"], "Complete");
    // With State put back, the comparison covers the whole item, so a PATCH that touched some
    // other member, even Modified, would fail here.
    after["State"] = before["State"];
    EXPECT_EQ(after, before);
    const std::vector<Json::Value> requests = journal("request");
    // The GET, the PATCH and the GET, in that order; the assertion also guards the index below.
    // The body is kept as the text that was sent.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["method"], "PATCH");
    EXPECT_EQ(requests[1]["body"], R"({"State": "Complete"})");
}

TEST_F(TaskQueueModelTest, ClockDateTimeMovesWithTheClock) {
    startEmulator(R"({"clock": {"dateTime": "2026-06-01T12:00:00Z"}})");
    std::atomic<int64_t> now{controllerNowMs()};
    emulator().model().setClock([&now] { return now.load(); });
    // Applied again now that the virtual clock is in place, so that the date-time counts from this
    // reading and the result is exact to the second: 61 s later it is 12:01:01.
    emulator().apply(
        bmxemu::parseScenarioText(R"({"clock": {"dateTime": "2026-06-01T12:00:00Z"}})"));
    now += 61000;
    EXPECT_EQ(json(send("GET", "/redfish/v1/Managers/1/DateTime"))["DateTime"],
              "2026-06-01T12:01:01Z");
}

// a clock set later (behind the host's or a day ahead) takes the date-time
// on from where it was, not from the new clock's reading
TEST_F(TaskQueueModelTest, ClockDateTimeGoesOnAcrossAClockSet) {
    for (const bool ahead : {false, true}) {
        startEmulator(R"({"clock": {"dateTime": "2026-06-01T12:00:00Z"}})");
        const int64_t start = ahead ? controllerNowMs() + 86400000 : 0;
        // This clock stands still, so the date-time can only show what was carried over when it
        // was set.
        emulator().model().setClock([start] { return start; });
        const std::string dateTime =
            json(send("GET", "/redfish/v1/Managers/1/DateTime"))["DateTime"].asString();
        // give or take the seconds the host's clock ran before the set
        EXPECT_EQ(dateTime.substr(0, 18), "2026-06-01T12:00:0") << ahead << " " << dateTime;
    }
}

TEST_F(TaskQueueModelTest, BadScenariosAreRefused) {
    startEmulator();
    // In turn: an unknown member, an Id with a slash, a change without a moment, a change that
    // does nothing, an empty Filename and a date-time that is no date. All must end in the same
    // exception type, as a caller relies on it to tell a bad scenario.
    for (const char* scenario :
         {R"({"updateService": {"task": []}})", R"({"updateService": {"tasks": [{"Id": "a/b"}]}})",
          R"({"updateService": {"changes": [{"task": "1", "set": {"State": "x"}}]}})",
          R"({"updateService": {"changes": [{"task": "1", "atMs": 1}]}})",
          R"({"updateService": {"components": [{"Filename": "", "content": "x"}]}})",
          R"({"clock": {"dateTime": "soon"}})"}) {
        EXPECT_THROW(emulator().apply(bmxemu::parseScenarioText(scenario)), std::invalid_argument)
            << scenario;
    }
}

TEST_F(TaskQueueModelTest, HelpSaysHow) {
    QProcess program;
    program.start(QStringLiteral(BMX_EMULATOR_PROGRAM), {QStringLiteral("--help")});
    // The exit code and the output mean something only once the program has ended, so the test
    // stops here if it has not done so within 30 s.
    ASSERT_TRUE(commandEnded(program, 30000));
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray text = program.readAllStandardOutput();
    for (const char* phrase : {"--scenario", "updateService", "afterReads", "atMs",
                               "Members@odata.count", "/fwrepo/<Filename>"}) {
        EXPECT_TRUE(text.contains(phrase)) << phrase;
    }
}
