// The emulator answers as a Redfish service does: no session, no protected
// resource; an idle session expires on the controller's clock; a method a
// resource lacks, a property it does not have and a body that is not JSON
// are refused; and the fault rules change while it runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <tuple>

#include "RedfishModelFixture.h"

using bmxemu::RedfishAnswer;

namespace {

constexpr const char* kSystem = "/redfish/v1/Systems/1";
// a gzip stream cut short
const std::string kBrokenGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\x56", 12);

// Adds ways to read an answer and to speak for several users. The fixture's send goes out with the
// session it opened itself, so a test that needs another user's session passes that token through
// sendAs, and one that needs no session uses anonymous.
class RedfishStrictnessTest : public RedfishModelFixture {
protected:
    static std::string header(const RedfishAnswer& answer, const char* name) {
        return bmxemu::headerValue(answer.headers, name);
    }
    // A body that does not parse gives "", and so does a parsed object without an "error", since
    // jsoncpp yields null for each missing step and null reads as an empty string. A table row can
    // therefore expect "" for a plain 200 as well as for an empty 204.
    static std::string messageId(const RedfishAnswer& answer) {
        Json::Value body;
        return bmxemu::parseJson(answer.body, body)
                   ? body["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString()
                   : std::string();
    }
    // a session of a user of the scenario's; its token
    std::string logIn(const std::string& user, const std::string& password) {
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot
        // stand in a function that returns one. After a failed login the caller goes on with an
        // empty token.
        const std::string token = openSession(user, password);
        EXPECT_FALSE(token.empty()) << user;
        return token;
    }
    RedfishAnswer sendAs(const std::string& token, const std::string& method,
                         const std::string& target, const std::string& body = std::string()) {
        return send(method, target, body, {{"X-Auth-Token", token}});
    }
};

// One request and what must come back. Empty headers mean that the request goes out with the
// fixture's session as it is.
struct AnswerCase {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    bmxemu::HeaderList headers;  // X-Auth-Token "" sends none, "session" the fixture's
    int status;
    const char* messageId;  // of the error body ("" when none is expected)
    const char* allow;      // the Allow header ("" when none is expected)
};

TEST_F(RedfishStrictnessTest, AnswersAsARedfishServiceDoes) {
    // The href is the prefix under which the namespace-page rows write and delete their settings
    // page.
    startEmulator(R"({"redfish": {"resources": {"/redfish/v1/Providers/1":
        {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"}]}}}})");
    // The rows run in this order against one emulator and build on each other: the PUT of the
    // namespace page has to make it (201) before the DELETE row can remove it (204).
    const AnswerCase cases[] = {
        {"protected without a token",
         "GET",
         kSystem,
         "",
         {{"X-Auth-Token", ""}},
         401,
         "Base.1.8.NoValidSession",
         ""},
        {"protected with a bogus token",
         "GET",
         kSystem,
         "",
         {{"X-Auth-Token", "bogus"}},
         401,
         "Base.1.8.NoValidSession",
         ""},
        {"a write without a token changes nothing",
         "PATCH",
         kSystem,
         R"({"Name": "anyone"})",
         {{"X-Auth-Token", ""}},
         401,
         "Base.1.8.NoValidSession",
         ""},
        {"the sessions without a token",
         "GET",
         kSessions,
         "",
         {{"X-Auth-Token", ""}},
         401,
         "Base.1.8.NoValidSession",
         ""},
        {"the service root without a token",
         "GET",
         "/redfish/v1",
         "",
         {{"X-Auth-Token", ""}},
         200,
         "",
         ""},
        {"the service root with a bogus token",
         "GET",
         "/redfish/v1/",
         "",
         {{"X-Auth-Token", "bogus"}},
         200,
         "",
         ""},
        {"with the session", "GET", kSystem, "", {}, 200, "", ""},
        {"PUT of a standard resource",
         "PUT",
         kSystem,
         R"({"Name": "x"})",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, PATCH, HEAD"},
        {"DELETE of a standard resource",
         "DELETE",
         kSystem,
         "",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, PATCH, HEAD"},
        {"DELETE of the service root",
         "DELETE",
         "/redfish/v1",
         "",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, HEAD"},
        {"DELETE of a standard collection",
         "DELETE",
         "/redfish/v1/systems/",
         "",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, HEAD"},
        {"DELETE of the sessions",
         "DELETE",
         kSessions,
         "",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, POST, HEAD"},
        {"POST to a collection that takes none",
         "POST",
         "/redfish/v1/Managers",
         "{}",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, HEAD"},
        {"PUT of a virtual-media device",
         "PUT",
         "/redfish/v1/Managers/1/VirtualMedia/2",
         "{}",
         {},
         405,
         "Base.1.8.OperationNotAllowed",
         "GET, PATCH, HEAD"},
        {"OPTIONS of a standard resource", "OPTIONS", kSystem, "", {}, 204, "", "GET, PATCH, HEAD"},
        {"PATCH of an unknown property",
         "PATCH",
         kSystem,
         R"({"Bogus": 1})",
         {},
         400,
         "Base.1.8.PropertyUnknown",
         ""},
        {"PATCH of an unknown property below a known one",
         "PATCH",
         "/redfish/v1/SessionService",
         R"({"Sessions": {"Extra": 1}})",
         {},
         400,
         "Base.1.8.PropertyUnknown",
         ""},
        {"PATCH of a known property", "PATCH", kSystem, R"({"Name": "renamed"})", {}, 200, "", ""},
        {"a body that is not JSON by its type",
         "PATCH",
         kSystem,
         R"({"Name": "x"})",
         {{"Content-Type", "text/plain"}},
         415,
         "Base.1.8.UnsupportedMediaType",
         ""},
        {"JSON with a media-type parameter",
         "PATCH",
         kSystem,
         R"({"Name": "x"})",
         {{"Content-Type", "Application/JSON; charset=utf-8"}},
         200,
         "",
         ""},
        {"JSON that does not parse",
         "PATCH",
         kSystem,
         R"({"Name": )",
         {},
         400,
         "Base.1.8.MalformedJSON",
         ""},
        {"a gzip stream that does not un-gzip",
         "PATCH",
         kSystem,
         "",
         {{"Content-Encoding", "gzip"}},
         400,
         "Base.1.8.MalformedJSON",
         ""},
        // the agent's namespaces and the stores keep every method
        {"PUT of a namespace page",
         "PUT",
         "/redfish/v1/systems/1/kxorq/settings",
         R"({"Mode": "ondemand"})",
         {},
         201,
         "",
         ""},
        {"DELETE of a namespace page",
         "DELETE",
         "/redfish/v1/systems/1/kxorq/settings",
         "",
         {},
         204,
         "",
         ""},
        {"PUT to the schema store",
         "PUT",
         "/redfish/v1/schemastore/en/ORQ.json",
         R"({"x": 1})",
         {},
         201,
         "",
         ""},
    };
    // The accepted PATCH rows leave a trace for the check after the loop: Name becomes "renamed",
    // then "x" by the row with the media-type parameter. A new row that changes Name with success
    // has to keep "x" as the last value or change that check too.
    for (const AnswerCase& row : cases) {
        SCOPED_TRACE(row.name);
        bmxemu::HeaderList headers = row.headers;
        std::string body = row.body;
        // The bytes are put in here because a row's body is a const char*: the stream has a zero
        // as its fourth byte, so a std::string made from such a pointer would end after three
        // bytes. The constant carries its length of 12 for the same reason.
        if (bmxemu::headerValue(headers, "Content-Encoding") == "gzip") {
            body = kBrokenGzip;
        }
        // Looks at the first header only, so a row that wants no token has to list the empty
        // X-Auth-Token first.
        const bool noToken = !headers.empty() && headers.front().first == "X-Auth-Token" &&
                             headers.front().second.empty();
        if (noToken) {
            headers.erase(headers.begin());
            // The body still goes out labelled as JSON, so that the missing session is the one
            // thing wrong with the request and a 401 cannot be mixed up with a refused media type.
            if (!body.empty()) {
                headers.emplace_back("Content-Type", "application/json");
            }
        }
        const RedfishAnswer answer = noToken ? anonymous(row.method, row.target, body, headers)
                                             : send(row.method, row.target, body, headers);
        // These are EXPECTs, so a failing row does not keep the later ones from running; the trace
        // above names the row.
        EXPECT_EQ(answer.status, row.status) << answer.body;
        EXPECT_EQ(messageId(answer), row.messageId) << answer.body;
        EXPECT_EQ(header(answer, "Allow"), row.allow);
    }
    // nothing refused changed anything
    EXPECT_EQ(json(send("GET", kSystem))["Name"].asString(), "x");
    // The root outlived the DELETE that one of the rows sent to it.
    EXPECT_EQ(send("GET", "/redfish/v1").status, 200);
}

// In "Production" the host's own channel logs in with blank credentials;
// above it, and over the network, blank credentials are refused.
TEST_F(RedfishStrictnessTest, BlankCredentialsOpenASessionOnlyOverAProductionChannel) {
    const char* blank = R"({"UserName": "", "Password": ""})";
    // The same blank login in each row; only the state and the face differ. State 3 is the one
    // that lets it in, and just over the channel: the last row has state 3 too and still gets 401.
    const struct {
        int state;
        const char* face;
        int status;
    } rows[] = {{3, "channel", 201}, {4, "channel", 401}, {5, "channel", 401}, {3, "https", 401}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.face) + " " + std::to_string(row.state));
        startEmulator(R"({"controller": {"securityState": )" + std::to_string(row.state) + "}}");
        // The request is built by hand and given to the model directly, because the face is a
        // field of it. The "https" row can thus be tried although the scenario opens no such face.
        bmxemu::RedfishRequest request;
        request.face = row.face;
        request.method = "POST";
        request.target = kSessions;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = blank;
        EXPECT_EQ(emulator().model().redfishRequest(request).status, row.status);
    }
}

// Idle sessions expire after "SessionTimeout" on the controller's clock (a
// test's virtual one here); a use starts the idle time again; an expired
// session is gone from the collection and frees its place under the limit.
TEST_F(RedfishStrictnessTest, IdleSessionsExpireOnTheControllersClock) {
    // With a limit of 2 the fixture's own session takes one place and the login of "u" the other,
    // which is why the next login is answered with 503.
    startEmulator(R"({"sessions": {"limit": 2, "timeout": 60},
                      "accounts": [{"user": "u", "password": "p"}]})");
    std::atomic<int64_t> now{controllerNowMs()};
    // The model reads the time through this function, so adding to now moves the controller's time
    // at once, with no real waiting.
    emulator().model().setClock([&now] { return now.load(); });
    // This is also the last use of the fixture's session, so its idle time runs from here.
    EXPECT_EQ(json(send("GET", "/redfish/v1/SessionService"))["SessionTimeout"].asInt(), 60);
    const std::string token = logIn("u", "p");
    EXPECT_EQ(anonymous("POST", kSessions, R"({"UserName": "u", "Password": "p"})",
                        {{"Content-Type", "application/json"}})
                  .status,
              503);
    // 59 s is one short of the timeout. After the second step the session is 118 s old but only 59
    // s idle, and it still answers: its age does not count, only the time since its last use.
    now += 59000;
    EXPECT_EQ(sendAs(token, "GET", kSystem).status, 200);
    now += 59000;
    EXPECT_EQ(sendAs(token, "GET", kSystem).status, 200);
    // Exactly 60 s idle is already expired; the limit itself is not within the allowed time.
    now += 60000;
    const RedfishAnswer expired = sendAs(token, "GET", kSystem);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(messageId(expired), "Base.1.8.NoValidSession");
    // the fixture's session expired too: both places are free again
    const std::string again = logIn("u", "p");
    // The one member is the session just opened. Both older ones are gone, though nobody asked
    // with the fixture's token after it ran out.
    const Json::Value listed = json(sendAs(again, "GET", kSessions));
    EXPECT_EQ(listed["Members@odata.count"].asInt(), 1);
    // The second place is free as well, and the same user gets a session of its own with another
    // token. An empty token would differ too, but logIn reports that itself.
    EXPECT_NE(logIn("u", "p"), again);
    // a new timeout counts from each session's last use
    ASSERT_EQ(
        sendAs(again, "PATCH", "/redfish/v1/SessionService", R"({"SessionTimeout": 600})").status,
        200);
    // 300 s idle is far past the old 60 s and within the new 600 s, so the open session follows
    // the changed timeout.
    now += 300000;
    EXPECT_EQ(sendAs(again, "GET", kSystem).status, 200);
    // A timeout of 5 s is refused with 400.
    EXPECT_EQ(
        sendAs(again, "PATCH", "/redfish/v1/SessionService", R"({"SessionTimeout": 5})").status,
        400);
}

// A clock set while sessions are open (the fixture's, stamped on the host's
// clock) keeps each session's idle time, wherever the new clock starts.
TEST_F(RedfishStrictnessTest, AClockSetLaterKeepsTheIdleTimeOfOpenSessions) {
    // Both clocks must give the same result: 50 s idle is alive, 60 s is expired. The 50 s rows
    // leave 10 s of room for the host time that passes between the start and the change of clock.
    const struct {
        bool ahead;  // the new clock a day ahead of the host's, else at 0
        int64_t idleMs;
        int status;
    } rows[] = {{false, 50000, 200}, {false, 60000, 401}, {true, 50000, 200}, {true, 60000, 401}};
    for (const auto& row : rows) {
        startEmulator(R"({"sessions": {"timeout": 60}})");
        // Comparing the old stamp with the new reading would go wrong both ways: at 0 the session
        // would seem used far in the future and not expire, and a day ahead it would be expired at
        // once.
        std::atomic<int64_t> now{row.ahead ? controllerNowMs() + 86400000 : 0};
        emulator().model().setClock([&now] { return now.load(); });
        // The clock has to be set before it moves. The change carries over the idle time so far,
        // and only what is added afterwards counts on the new clock.
        now += row.idleMs;
        EXPECT_EQ(send("GET", kSystem).status, row.status) << row.ahead << " " << row.idleMs;
    }
}

// Rules added, replaced and removed while the emulator runs; the journal
// names the rule that answered each request; a rule of one client's leaves
// the others alone.
TEST_F(RedfishStrictnessTest, FaultRulesChangeWhileRunningAndMayBeOneClients) {
    startEmulator(R"({"accounts": [{"user": "agent", "password": "a"},
                                   {"user": "tester", "password": "t"}]})");
    // "times": 0 puts no limit on how often the rule answers, so it stays in force until it is
    // replaced or removed.
    const int64_t id = emulator().addFault(bmxemu::parseScenarioText(
        R"({"on": "request", "path": "/redfish/v1/Systems/*", "answer": "status", "status": 500,
            "times": 0})"));
    EXPECT_EQ(send("GET", kSystem).status, 500);
    EXPECT_EQ(journal("request").back()["rule"].asInt64(), id);
    // The replacement keeps the id, so the journal goes on naming the same rule although its
    // answer is now another.
    ASSERT_TRUE(emulator().model().replaceFault(
        id, bmxemu::parseScenarioText(
                R"({"on": "request", "path": "/redfish/v1/Systems/*", "answer": "status",
                    "status": 503, "times": 0})")));
    const RedfishAnswer busy = send("GET", kSystem);
    EXPECT_EQ(busy.status, 503);
    // The 503 of a rule carries the Retry-After header as well.
    EXPECT_EQ(header(busy, "Retry-After"), bmxemu::kRetryAfterSeconds);
    EXPECT_EQ(journal("request").back()["rule"].asInt64(), id);
    // The count starts again with the replacement: two requests met a rule of this id, but only
    // the second met this one.
    EXPECT_EQ(emulator().model().faultRules()[0]["seen"].asInt(), 1);
    ASSERT_TRUE(emulator().model().removeFault(id));
    // The second removal finds no such rule and says so with false.
    EXPECT_FALSE(emulator().model().removeFault(id));
    EXPECT_EQ(send("GET", kSystem).status, 200);
    // An answer that no rule gave has no "rule" member at all, so look with isMember and not for a
    // zero.
    EXPECT_FALSE(journal("request").back().isMember("rule"));

    // by user (its login included) and by session
    const std::string agent = logIn("agent", "a");
    const std::string tester = logIn("tester", "t");
    const int64_t byUser = emulator().addFault(bmxemu::parseScenarioText(
        R"({"on": "request", "user": "agent", "answer": "status", "status": 500, "times": 0})"));
    EXPECT_EQ(sendAs(agent, "GET", kSystem).status, 500);
    EXPECT_EQ(sendAs(tester, "GET", kSystem).status, 200);
    // There is no token here, so the rule can only tell the user by the UserName in the body.
    EXPECT_EQ(anonymous("POST", kSessions, R"({"UserName": "agent", "Password": "a"})",
                        {{"Content-Type", "application/json"}})
                  .status,
              500);
    emulator().model().clearFaults();
    EXPECT_EQ(sendAs(agent, "GET", kSystem).status, 200);
    // The sessions are listed in the order they were opened: the fixture's, the agent's, the
    // tester's, hence index 2. The login that got 500 above opened none, or the count would be
    // off.
    const std::string testerSession =
        json(sendAs(tester, "GET", kSessions))["Members"][2]["@odata.id"].asString();
    // The rule wants the bare id of the session, which is what follows the last slash of its
    // @odata.id.
    emulator().addFault(bmxemu::parseScenarioText(
        R"({"on": "request", "session": ")" + testerSession.substr(testerSession.rfind('/') + 1) +
        R"(", "answer": "drop", "times": 0})"));
    // A drop is a mark on the answer's delivery, so it can be checked here without a connection
    // that breaks off.
    EXPECT_TRUE(sendAs(tester, "GET", kSystem).delivery.drop);
    EXPECT_FALSE(sendAs(agent, "GET", kSystem).delivery.drop);
    EXPECT_FALSE(anonymous("GET", "/redfish/v1").delivery.drop);
    // The id of a removed rule is not given out again, so an id in the journal stays clear.
    EXPECT_NE(byUser, id);
}

// The control endpoint: plain HTTP on the loopback, the same rules.
TEST_F(RedfishStrictnessTest, TheControlEndpointAddsReplacesAndClearsRules) {
    // An empty object is enough to open the endpoint. Its port is asked for afterwards and would
    // be 0 if there were none.
    startEmulator(R"({"control": {}})");
    ASSERT_GT(emulator().controlPort(), 0);
    httplib::Client control("127.0.0.1", emulator().controlPort());
    const char* rule =
        R"({"on": "request", "method": "GET", "path": "/redfish/v1/Systems/1", "answer": "status",
            "status": 500, "times": 0})";
    const httplib::Result added = control.Post("/faults", rule, "application/json");
    // An httplib result is empty when no response came, and reading through it then is invalid, so
    // each one is asserted before its status is looked at.
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 201);
    Json::Value body;
    ASSERT_TRUE(bmxemu::parseJson(added->body, body));
    // The id is kept as text because it becomes part of the paths below; jsoncpp also gives the
    // journal's number as text for the comparison.
    const std::string id = std::to_string(body["id"].asInt64());
    EXPECT_EQ(send("GET", kSystem).status, 500);

    const httplib::Result listed = control.Get("/faults");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(bmxemu::parseJson(listed->body, body));
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0]["rule"]["status"].asInt(), 500);
    // The one GET since the rule was added has been counted.
    EXPECT_EQ(body[0]["seen"].asInt(), 1);

    const httplib::Result replaced = control.Put(
        ("/faults/" + id).c_str(),
        R"({"on": "request", "path": "/redfish/v1/Systems/1", "answer": "drop", "times": 0})",
        "application/json");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 200);
    EXPECT_TRUE(send("GET", kSystem).delivery.drop);
    EXPECT_EQ(journal("request").back()["rule"].asString(), id);

    // The path picks the verb: a POST to /faults with a rule that is not valid gives 400, and a
    // PUT of a valid rule to an id that does not exist gives 404.
    for (const auto& [path, text, status] :
         {std::tuple<std::string, std::string, int>{"/faults", R"({"on": "never"})", 400},
          {"/faults/999", rule, 404}}) {
        const httplib::Result refused = path == "/faults"
                                            ? control.Post(path.c_str(), text, "application/json")
                                            : control.Put(path.c_str(), text, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, status) << path;
    }
    // A PUT to the collection takes an array and sets it in place of the rules there, so the drop
    // rule is gone and the next request gets a 500.
    const httplib::Result all =
        control.Put("/faults", std::string("[") + rule + "]", "application/json");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 200);
    EXPECT_EQ(send("GET", kSystem).status, 500);
    ASSERT_TRUE(control.Delete("/faults"));
    EXPECT_EQ(send("GET", kSystem).status, 200);
    EXPECT_EQ(emulator().model().faultRules().size(), 0u);
    const httplib::Result gone = control.Delete(("/faults/" + id).c_str());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

// A delay waits on the controller's clock, as long as a test asks (past any
// client's read limit), and ends early when its rule goes.
TEST_F(RedfishStrictnessTest, ADelayWaitsOnTheControllersClockOrUntilItsRuleGoes) {
    // "plain" lets an ordinary HTTP client reach the Redfish face. The test needs a real
    // connection, since the request has to be held while the clock moves.
    startEmulator(R"({"https": {"plain": true}, "accounts": [{"user": "u", "password": "p"}]})");
    const int64_t start = controllerNowMs();
    std::atomic<int64_t> now{start};
    emulator().model().setClock([&now] { return now.load(); });
    httplib::Client http("127.0.0.1", emulator().httpsPort());
    http.set_default_headers({{"X-Auth-Token", m_token}});
    // The 200 s pass on the virtual clock alone; the fixed real waits of this test add up to 0.7
    // s.
    const int64_t id = emulator().addFault(bmxemu::parseScenarioText(
        R"({"on": "request", "path": "/redfish/v1/Systems/1", "answer": "delay", "ms": 200000,
            "times": 0})"));
    // launch::async starts the request on a thread of its own at once; a deferred one would not be
    // sent until get. A request that gets no response gives -1, which matches no expected status.
    const auto ask = [&http] {
        return std::async(std::launch::async, [&http] {
            const httplib::Result answer = http.Get(kSystem);
            return answer ? answer->status : -1;
        });
    };
    std::future<int> held = ask();
    // real time only to see that nothing came
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // One second short of the 200 s, so the answer is still held.
    now = start + 199000;
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    now = start + 200000;
    // After the delay comes the resource's ordinary answer.
    EXPECT_EQ(held.get(), 200);

    // a clock set during the wait (a day ahead) moves its end with it
    std::future<int> moved = ask();
    // This wait also gives the request time to arrive and be held before the clock changes;
    // otherwise its delay would simply begin on the new clock.
    EXPECT_EQ(moved.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    std::atomic<int64_t> later{now + 86400000};
    emulator().model().setClock([&later] { return later.load(); });
    // The new clock reads far past the old end, start + 400000, so a fixed end would let the
    // answer go now.
    EXPECT_EQ(moved.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // No time had passed on the old clock since this request began, so the full 200 s are still
    // due on the new one.
    later += 200000;
    EXPECT_EQ(moved.get(), 200);

    std::future<int> released = ask();
    EXPECT_EQ(released.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The clock stands still from here on, so only the removal can end this wait.
    ASSERT_TRUE(emulator().model().removeFault(id));
    EXPECT_EQ(released.get(), 200);
}

}  // namespace
