// The real orq against the newest controller with the administrator's pair
// stored, when the controller cannot be used: the line the user gets names
// the cause (the pair refused, no free session, an answer late, cut short or
// damaged, a value of the agent's root namespace it refuses), and the SET of
// that member still runs and mends it.
#include "ControllerProgramTest.h"

namespace {

const char* const kRefusedText =
    "BMX refused the BMX username and password. Use orq -set bmxusername=<username> "
    "bmxpassword=<password> to set credentials that BMX accepts";
const char* const kNoFreeSessionText =
    "BMX has no free session: as many sessions as it allows are open. Retry the command once "
    "other sessions have ended or timed out";
const char* const kUnansweredText =
    "BMX did not answer in time, or its answer was damaged. Retry the command later";
const char* const kInvalidText =
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.";

class FailureCauseProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        startController();
        ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    }
    // a fault rule for every GET of the agent's root namespace
    static std::string rootRule(const std::string& answer) {
        return R"({"on": "request", "method": "GET", "path": "/redfish/v1/systems/1/kxorq",
                   "times": 0, "answer": )" +
               answer + "}";
    }
    // the root namespace with one member laid over it (null takes it out)
    void layOverRoot(const char* member, const Json::Value& value) {
        bmxemu::CRedfishStore& store = emulator().model().redfish();
        Json::Value body = store.find(kToolsPath)->body;
        if (value.isNull()) {
            body.removeMember(member);
        } else {
            body[member] = value;
        }
        store.put(kToolsPath, body);
    }
};

TEST_F(FailureCauseProgramTest, EachFailureIsToldByItsCause) {
    const std::string accounts = R"({"accounts": [{"user": ")" + std::string(kUser) +
                                 R"(", "password": ")" + kPassword + R"("}]})";
    const struct {
        const char* name;
        QStringList arguments;
        std::string scenario;  // applied before the run, and taken back after it
        std::string rule;
        const char* text;
    } rows[] = {
        {"a pair on the command line it refuses",
         {"-status", "BMXUSERNAME=admin", "BMXPASSWORD=wrong"},
         "{}",
         "",
         kRefusedText},
        {"a stored pair it no longer takes",
         {"-status"},
         R"({"accounts": [{"user": "admin", "password": "pw-changed"}]})",
         "",
         kRefusedText},
        {"no free session", {"-status"}, R"({"sessions": {"limit": 0}})", "", kNoFreeSessionText},
        {"no free session for a set",
         {"-set", "pollingintervalinminutes=30"},
         R"({"sessions": {"limit": 0}})",
         "",
         kNoFreeSessionText},
        {"an answer held past the read limit",
         {"-status"},
         "{}",
         rootRule(R"("delay", "ms": 600000)"),
         kUnansweredText},
        {"an answer cut short",
         {"-status"},
         "{}",
         rootRule(R"("short", "bytes": 10)"),
         kUnansweredText},
        {"a damaged answer", {"-status"}, "{}", rootRule(R"("corrupt")"), kUnansweredText},
        {"an answer that is no JSON",
         {"-status"},
         "{}",
         rootRule(R"("status", "status": 200, "body": "<html>")"),
         kUnansweredText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json::Value tools = resource(kToolsPath);
        emulator().apply(bmxemu::parseScenarioText(row.scenario));
        const int64_t rule = row.rule.empty() ? 0 : addFault(row.rule);
        const Run failed = run(row.arguments);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.output.trimmed(), QString::fromLatin1(row.text))
            << failed.output.toStdString();
        EXPECT_EQ(resource(kToolsPath), tools);
        if (rule != 0) {
            emulator().model().removeFault(rule);
        }
        emulator().apply(bmxemu::parseScenarioText(R"({"sessions": {}})"));
        emulator().apply(bmxemu::parseScenarioText(accounts));
        // nothing of it stays behind
        const Run status = run({"-status"});
        EXPECT_EQ(status.status, 0) << status.output.toStdString() << logText().toStdString();
    }
}

// A value of the root namespace that the agent refuses stops every command
// with a line naming the member, the value and the SET that mends it; that
// SET runs, also with the value the agent's own record held before.
TEST_F(FailureCauseProgramTest, ARefusedValueStopsAllButTheSetThatMendsIt) {
    const struct {
        const char* name;
        const char* member;
        Json::Value value;
        const char* text;
        QString otherSet;  // a SET of another member, refused alike
        QString mend;
        Json::Value mended;
    } rows[] = {
        {"a missing polling interval", "PollingIntervalInMinutes", Json::Value(),
         "The kxorq namespace on BMX holds no PollingIntervalInMinutes. Use orq -set "
         "pollingintervalinminutes=<2-1440> to correct it",
         "mode=autostage", "pollingintervalinminutes=45", 45},
        {"a polling interval out of range, mended with the one held before",
         "PollingIntervalInMinutes", 5000,
         "The kxorq namespace on BMX holds the invalid PollingIntervalInMinutes value \"5000\". "
         "Use orq -set pollingintervalinminutes=<2-1440> to correct it",
         "mode=autostage", "pollingintervalinminutes=45", 45},
        {"a mode of no name", "Mode", "sometimes",
         "The kxorq namespace on BMX holds the invalid Mode value \"sometimes\". Use orq -set "
         "mode=<ondemand|autostage|autodeploy|autodeployreboot> to correct it",
         "pollingintervalinminutes=30", "mode=ondemand", "ondemand"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(run({"-status"}).status, 0);
        layOverRoot(row.member, row.value);
        const Json::Value refused = resource(kToolsPath);
        for (const QStringList& command :
             {QStringList{"-status"}, QStringList{"-set", row.otherSet}, QStringList{"-stage"}}) {
            SCOPED_TRACE(command.join(' ').toStdString());
            const Run stopped = run(command);
            EXPECT_EQ(stopped.status, 1);
            // the mode's own check has its line first
            EXPECT_EQ(stopped.output.trimmed().split('\n').last(), QString::fromLatin1(row.text))
                << stopped.output.toStdString();
            EXPECT_EQ(resource(kToolsPath), refused);
        }
        const Run mended = run({"-set", row.mend});
        EXPECT_EQ(mended.status, 0) << mended.output.toStdString() << logText().toStdString();
        EXPECT_EQ(resource(kToolsPath)[row.member], row.mended);
        const Run status = run({"-status"});
        EXPECT_EQ(status.status, 0) << status.output.toStdString();
    }
}

// A bare orq in on-demand mode asks the controller with the stored pair, so
// no hint about missing credentials comes before the runner's own line.
TEST_F(FailureCauseProgramTest, ABareRunUsesTheStoredCredentials) {
    ASSERT_EQ(run({"-status"}).status, 0);
    ASSERT_EQ(record(QStringLiteral("CORQData")).value("Mode").toString(),
              QStringLiteral("ondemand"));
    const size_t from = journal("request").size();
    const Run bare = run({});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.output.trimmed(), QString::fromLatin1(kInvalidText));
    const std::vector<Json::Value> all = journal("request");
    for (size_t i = from; i < all.size(); ++i) {
        EXPECT_NE(all[i]["status"].asInt(), 401) << all[i];
    }
}

}  // namespace
