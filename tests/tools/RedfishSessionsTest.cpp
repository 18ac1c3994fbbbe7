/*
 * Sends Redfish requests straight to the emulator's model and checks how sessions and application
 * accounts are opened, used, limited and removed. Before each test the fixture starts an emulator
 * with one account and room for two sessions. Requests go out through one helper, and others pick
 * headers or JSON out of the answer. The token from a login is what later requests carry, so the
 * order of logins and deletes inside a test matters, as does the number of sessions still open.
 */
#include <gtest/gtest.h>

#include <string>

#include "CEmulatorTest.h"
#include "model/RedfishExchange.h"

using bmxemu::RedfishAnswer;
using bmxemu::RedfishRequest;

// The session service and the application accounts of the Redfish model.
class RedfishSessionsTest : public CEmulatorTest {
protected:
    static constexpr const char* kSessions = "/redfish/v1/SessionService/Sessions";
    static constexpr const char* kAppAccounts = "/redfish/v1/AccountService/Oem/Kdx/AppAccounts";

    void SetUp() override {
        CEmulatorTest::SetUp();
        // The JSON escape makes the password pw"1, so a quote has to survive parsing both here and
        // in the login body. The limit of 2 is what the tests below count their logins against.
        startEmulator(R"({"accounts": [{"user": "admin", "password": "pw\"1"}],
                          "sessions": {"limit": 2}})");
    }

    // An empty token adds no X-Auth-Token header, which is how the tests send a request without a
    // session. The extra headers go in first, so a Content-Type given there is kept and the JSON
    // default is skipped.
    RedfishAnswer send(const std::string& method, const std::string& target,
                       const std::string& body = std::string(), const std::string& token = "",
                       const bmxemu::HeaderList& extra = {}) {
        RedfishRequest request;
        request.face = "test";
        request.method = method;
        request.target = target;
        request.headers = extra;
        if (!token.empty()) {
            request.headers.emplace_back("X-Auth-Token", token);
        }
        // a body goes as JSON, as a client sends it
        if (!body.empty() && bmxemu::headerValue(request.headers, "Content-Type").empty()) {
            request.headers.emplace_back("Content-Type", "application/json");
        }
        request.body = body;
        return emulator().model().redfishRequest(request);
    }
    static std::string header(const RedfishAnswer& answer, const char* name) {
        return bmxemu::headerValue(answer.headers, name);
    }
    // A body that does not parse fails the test but does not stop it; the caller still gets a
    // value to index.
    static Json::Value json(const RedfishAnswer& answer) {
        Json::Value value;
        EXPECT_TRUE(bmxemu::parseJson(answer.body, value)) << answer.body;
        return value;
    }
    // Each successful call uses up one session of the limit. The status check is EXPECT because
    // gtest's ASSERT macros need a function returning void.
    std::string login() {
        const RedfishAnswer answer =
            send("POST", kSessions, R"({"UserName": "admin", "Password": "pw\"1"})");
        EXPECT_EQ(answer.status, 201);
        return header(answer, "X-Auth-Token");
    }
};

TEST_F(RedfishSessionsTest, ASessionLivesFromItsLoginToItsDelete) {
    const RedfishAnswer created =
        send("POST", kSessions, R"({"UserName": "admin", "Password": "pw\"1"})");
    ASSERT_EQ(created.status, 201);
    const std::string token = header(created, "X-Auth-Token");
    const std::string location = header(created, "Location");
    EXPECT_FALSE(token.empty());
    // rfind with position 0 tests for a prefix: it gives 0 when the location starts with the
    // collection path and a slash, and npos otherwise.
    EXPECT_EQ(location.rfind(std::string(kSessions) + "/", 0), 0u) << location;
    EXPECT_FALSE(header(created, "ETag").empty());
    EXPECT_EQ(send("GET", "/redfish/v1/Systems/1", "", token).status, 200);
    EXPECT_EQ(json(send("GET", kSessions, "", token))["Members@odata.count"].asInt(), 1);

    // the session service says what it did
    const RedfishAnswer ended = send("DELETE", location, "", token);
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(json(ended)["@Message.ExtendedInfo"][0]["MessageId"].asString(), "Base.1.8.Success");
    // the token died with its session, and nothing protected is served without one
    for (const std::string& dead : {token, std::string()}) {
        const RedfishAnswer refused = send("GET", "/redfish/v1/Systems/1", "", dead);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(json(refused)["error"]["code"].asString(), "Base.1.8.NoValidSession");
    }
    // The first token is refused by now, so a new login is needed to get past the 401 and see that
    // the session itself is gone.
    EXPECT_EQ(send("DELETE", location, "", login()).status, 404);
}

TEST_F(RedfishSessionsTest, WrongCredentialsAndTheSessionLimitAreRefused) {
    // None of these attempts may leave a session behind, or the two logins after the loop would
    // not both fit. Credentials that parse but do not match give 401; a body that is not JSON
    // gives 400.
    struct {
        const char* body;
        int status;
    } const refused[] = {
        {R"({"UserName": "admin", "Password": "pw"})", 401},
        {R"({"UserName": "", "Password": ""})", 401},
        {R"({"AppToken": "x", "HostAppId": "y"})", 401},
        {"not json", 400},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(send("POST", kSessions, row.body).status, row.status) << row.body;
    }
    const std::string first = login();
    login();
    const RedfishAnswer full =
        send("POST", kSessions, R"({"UserName": "admin", "Password": "pw\"1"})");
    // Two sessions are open against a limit of 2, so even correct credentials are turned away.
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(header(full, "Retry-After"), bmxemu::kRetryAfterSeconds);
    // a session ended makes room
    const RedfishAnswer listed = send("GET", kSessions, "", first);
    // Whichever session is listed first, even the one making the request, ending it takes the
    // count from 2 to 1, and the last login checks for its own 201.
    send("DELETE", json(listed)["Members"][0]["@odata.id"].asString(), "", first);
    login();
}

TEST_F(RedfishSessionsTest, AppAccountsNeedASessionAndGiveTheirTokenOnce) {
    const char* account = R"({"HostAppName": "orq", "HostAppId": "5c3e91d0-7a2b"})";
    EXPECT_EQ(send("POST", kAppAccounts, account).status, 401);
    EXPECT_EQ(send("GET", kAppAccounts).status, 401);
    const std::string token = login();
    // With a valid session the missing HostAppId is what gets refused, hence 400 and not the 401
    // seen above.
    EXPECT_EQ(send("POST", kAppAccounts, R"({"HostAppName": "orq"})", token).status, 400);
    const RedfishAnswer created = send("POST", kAppAccounts, account, token);
    ASSERT_EQ(created.status, 201);
    const std::string appToken = header(created, "X-Auth-AppToken");
    ASSERT_FALSE(appToken.empty());
    // The token comes in the X-Auth-AppToken header alone and is not repeated under that key in
    // the body.
    EXPECT_FALSE(json(created).isMember("token"));

    // The slash before the query must not change which resource is found. Expansion puts the
    // account's properties into the member, while the plain listing below leaves HostAppId out.
    const Json::Value expanded =
        json(send("GET", std::string(kAppAccounts) + "/?$expand=.", "", token));
    ASSERT_EQ(expanded["Members"].size(), 1u);
    EXPECT_EQ(expanded["Members"][0]["HostAppId"].asString(), "5c3e91d0-7a2b");
    EXPECT_EQ(expanded["Members"][0]["HostAppName"].asString(), "orq");
    const Json::Value plain = json(send("GET", kAppAccounts, "", token));
    EXPECT_FALSE(plain["Members"][0].isMember("HostAppId"));

    // the application token opens a session of its own
    const RedfishAnswer appLogin =
        send("POST", kSessions,
             R"({"AppToken": ")" + appToken + R"(", "Signature": "", "DigestType": "None",
            "HostAppName": "orq", "HostAppId": "5c3e91d0-7a2b"})");
    // This is the second open session, 1 from login plus 1 here, so it just fits the limit of 2.
    EXPECT_EQ(appLogin.status, 201);
    EXPECT_FALSE(header(appLogin, "X-Auth-Token").empty());

    const std::string member = header(created, "Location");
    // The stale ETag must leave the account in place, since the next DELETE, sent without
    // If-Match, expects to find and remove it.
    EXPECT_EQ(send("DELETE", member, "", token, {{"If-Match", "\"999\""}}).status, 412);
    const RedfishAnswer removed = send("DELETE", member + "/", "", token);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(header(removed, "Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(json(send("GET", kAppAccounts, "", token))["Members"].size(), 0u);
}

TEST_F(RedfishSessionsTest, TheScenarioGivesAppAccountsWithTheirTokens) {
    // Applied to the running emulator, this supplies an account with a known token, so the login
    // below needs neither an administrator's session nor a POST to create the account.
    emulator().apply(bmxemu::parseScenarioText(
        R"({"appAccounts": [{"Id": "7", "HostAppId": "abcd", "HostAppName": "n", "token": "t"}],
            "sessions": {"limit": 4}})"));
    const RedfishAnswer appLogin =
        send("POST", kSessions, R"({"AppToken": "t", "HostAppId": "abcd", "HostAppName": "n"})");
    EXPECT_EQ(appLogin.status, 201);
    const Json::Value listed = json(send("GET", std::string(kAppAccounts) + "?$expand=.", "",
                                         header(appLogin, "X-Auth-Token")));
    ASSERT_EQ(listed["Members"].size(), 1u);
    EXPECT_EQ(listed["Members"][0]["Id"].asString(), "7");
    // Each row breaks one rule: a slash in an Id, a key in the wrong case, a negative limit, an
    // unknown key, a timeout just below 30 or just above 86400, and a string in place of a
    // boolean. Parsing and applying both sit inside the check, so either may throw.
    for (const char* scenario :
         {R"({"appAccounts": [{"Id": "a/b"}]})", R"({"appAccounts": [{"id": "1"}]})",
          R"({"sessions": {"limit": -1}})", R"({"sessions": {"max": 1}})",
          R"({"sessions": {"timeout": 29}})", R"({"sessions": {"timeout": 86401}})",
          R"({"sessions": {"required": "no"}})"}) {
        EXPECT_THROW(emulator().apply(bmxemu::parseScenarioText(scenario)), std::invalid_argument)
            << scenario;
    }
}
