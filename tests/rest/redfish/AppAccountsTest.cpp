/*
 * Checks that an application's registration stays consistent on its two sides, the account on the
 * controller and the token in the local store. Registering looks at both sides, posts the account
 * and then saves the token from the reply; if the token can't be kept, the account is taken away
 * again. The tests script the emulator's replies or the fake TPM, call the VNIC functions, and
 * then judge by result codes, log lines and the requests the emulator recorded. Most of them end
 * by checking that no session was left open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KxsrvText.h"
#include "RedfishFixture.h"
#include "core/ResultCodes.h"
#include "redfish/AppAccounts.h"
#include "redfish/RedfishClient.h"

// The agent's application account on the controller (the emulator over its
// virtual NIC) and in the local token store (the fake TPM).
class AppAccountsTest : public RedfishFixture {
protected:
    // accountCalls compares this as a prefix, so it covers requests to the collection as well as
    // to a single account below it.
    static constexpr const char* kAccounts = "/redfish/v1/AccountService/Oem/Kdx/AppAccounts/";

    void SetUp() override {
        RedfishFixture::SetUp();
        start(std::string(), 7);
    }
    // Credentials with user name and password, leaving kind at its default. Removal can also log
    // in with the stored token, for which the tests pass the salt in a TextBuffer instead.
    static BMX::VNIC::LoginCredentials userLogin() {
        BMX::VNIC::LoginCredentials login;
        login.userName = kUser;
        login.password = kPassword;
        return login;
    }
    // Also serves as a probe: its result tells whether the id is free, registered on both sides,
    // or left over on just one.
    static int create() {
        return VNIC::GenerateAndSaveAppToken(kAppId, kAppName, kSalt, kUser, kPassword);
    }
    // The lookup itself has to succeed, so a store that can't be read isn't mistaken for one
    // without the token.
    static bool inStore() {
        bool exists = false;
        EXPECT_EQ(VNIC::AppIdExistsInTPM(kAppId, exists), KXSRV_RC_Success);
        return exists;
    }
    // the requests of one method to the accounts, from entry n on
    std::vector<Json::Value> accountCalls(const char* method, size_t from = 0) const {
        std::vector<Json::Value> found;
        for (const Json::Value& request : requests("https", from)) {
            if (request["method"].asString() == method &&
                request["path"].asString().rfind(kAccounts, 0) == 0) {
                found.push_back(request);
            }
        }
        return found;
    }
    // every session the calls opened was ended again
    void expectSessionsEnded() const {
        // Sessions are counted, not matched by id: a POST answered with 201 opens one and a DELETE
        // answered with 200 ends one. Refused logins therefore don't count, but a logout that
        // failed shows up as a difference.
        size_t opened = 0;
        size_t ended = 0;
        for (const Json::Value& request : requests("https")) {
            const std::string path = request["path"].asString();
            if (path.rfind("/redfish/v1/SessionService/Sessions", 0) == 0) {
                opened += request["method"].asString() == "POST" && request["status"] == 201;
                ended += request["method"].asString() == "DELETE" && request["status"] == 200;
            }
        }
        EXPECT_EQ(opened, ended);
    }
    // Replaces only what a GET of the collection reports. The emulator's own accounts stay as they
    // are, so a DELETE for an account listed here finds nothing. The answer has to serve repeated
    // GETs, since a test may list the accounts and then remove one.
    void listAccounts(const std::string& members) {
        emulator().apply(bmxemu::parseScenarioText(
            R"({"faults": [{"on": "request", "method": "GET", "path": "/redfish/v1/AccountService/Oem/Kdx/AppAccounts",
                "answer": "status", "status": 200, "times": 0, "body": {"Members": )" +
            members + "}}]}"));
    }
};

TEST_F(AppAccountsTest, CreateSavesTheTokenThatThenLogsIn) {
    // Starts as true so that the false below proves the call has set it.
    bool registered = true;
    EXPECT_EQ(VNIC::IsHostAppRegisteredWithTPMAndBMX(kAppId, kAppName, userLogin(), registered),
              KXSRV_RC_Success);
    EXPECT_FALSE(registered);
    ASSERT_EQ(create(), KXSRV_RC_Success);
    EXPECT_TRUE(inStore());
    const std::vector<Json::Value> posts = accountCalls("POST");
    ASSERT_EQ(posts.size(), 1u);
    Json::Value body;
    ASSERT_TRUE(bmxemu::parseJson(posts[0]["body"].asString(), body));
    EXPECT_EQ(body["HostAppId"].asString(), kAppId);
    EXPECT_EQ(body["HostAppName"].asString(), kAppName);
    {
        // The block bounds the client's life. Nothing logs out explicitly, so a session it opened
        // must be ended once the client is gone, or expectSessionsEnded below would fail.
        redfish::Client client("vnic:");
        EXPECT_EQ(client.Login(kAppId, kAppName, kSalt), KXSRV_RC_Success);
    }
    EXPECT_EQ(VNIC::IsHostAppRegisteredWithTPMAndBMX(kAppId, kAppName, userLogin(), registered),
              KXSRV_RC_Success);
    EXPECT_TRUE(registered);
    EXPECT_EQ(create(), KXSRV_RC_AppIdAlreadyRegistered);
    // Still one POST: the second registration was refused before anything was sent to the
    // accounts.
    EXPECT_EQ(accountCalls("POST").size(), 1u);
    expectSessionsEnded();

    // and gone again, logged in with the token itself
    EXPECT_EQ(VNIC::RemoveAppToken(kAppId, kAppName, kxsrv::TextBuffer(kSalt)), KXSRV_RC_Success);
    EXPECT_EQ(accountCalls("DELETE").size(), 1u);
    EXPECT_FALSE(inStore());
    // Registering again succeeds only if both sides are empty, as a leftover on either would be
    // refused.
    EXPECT_EQ(create(), KXSRV_RC_Success);
}

// Covers both halves in turn: first a token without an account, then an account without a token.
// Each gives its own code, so a caller can tell which side to clear.
TEST_F(AppAccountsTest, AHalfRegistrationIsRefusedWithoutAPost) {
    ASSERT_EQ(VNIC::SaveAppToken(kAppId, "0123456789abcdef0123456789ABCDEF", kSalt),
              KXSRV_RC_Success);
    EXPECT_EQ(create(), KXSRV_RC_AppIdPresentInTpm);
    EXPECT_TRUE(logged("AppId Present in TPM but not in BMX"));
    EXPECT_TRUE(accountCalls("POST").empty());

    // an account whose id differs but in its last four characters counts as ours
    ASSERT_EQ(VNIC::RemoveAppTokenTPM(kAppId), KXSRV_RC_Success);
    emulator().apply(bmxemu::parseScenarioText(R"({"appAccounts": [{"Id": "3",
        "HostAppId": "ffffffff-ffff-ffff-ffff-ffffffffa913", "HostAppName": "other"}]})"));
    // The same account gets two answers. The loose match on the last four characters is enough to
    // block a registration, but a removal asks for more and leaves the account alone.
    bool exists = false;
    EXPECT_EQ(VNIC::AppIdExistsInBMX(kAppId, kAppName, userLogin(), exists), KXSRV_RC_Success);
    EXPECT_TRUE(exists);
    EXPECT_EQ(create(), KXSRV_RC_AppIdPresentInBmx);
    EXPECT_TRUE(accountCalls("POST").empty());
    // ... but it is another application's: not removed, and no success either
    EXPECT_EQ(VNIC::RemoveAppTokenBMX(kAppId, kAppName, userLogin()), KXSRV_RC_AppIdPresentInBmx);
    EXPECT_TRUE(accountCalls("DELETE").empty());
    expectSessionsEnded();
}

TEST_F(AppAccountsTest, NoAppTokenInTheReplyLeavesTheStoreUntouched) {
    // The scripted reply claims success but carries only an Id and no token. The emulator itself
    // creates no account, so the clean-up finds nothing to delete, and that counts as a successful
    // removal.
    emulator().apply(bmxemu::parseScenarioText(
        R"({"faults": [{"on": "request", "method": "POST", "path": "/redfish/v1/AccountService/Oem/Kdx/AppAccounts",
            "answer": "status", "status": 201, "body": {"Id": "1"}}]})"));
    VNIC::TokenNotKept notKept;
    EXPECT_EQ(VNIC::GenerateAndSaveAppToken(kAppId, kAppName, kSalt, kUser, kPassword, &notKept),
              KXSRV_RC_NotFound);
    EXPECT_TRUE(logged("App Token not found in BMX Reponse"));
    EXPECT_FALSE(inStore());
    EXPECT_TRUE(readFile(QStringLiteral("/opt/orq/vital/AppToken.dat")).isEmpty());
    // the account the reply stood for is looked for, to go again
    EXPECT_TRUE(notKept.happened);
    EXPECT_EQ(notKept.removal, KXSRV_RC_Success);
    // One GET from the check before registering, one from the search for the account to take away.
    EXPECT_EQ(accountCalls("GET").size(), 2u);
    expectSessionsEnded();
}

// A token the store cannot keep (no TPM) takes the account it came with
// away again, so the next registration is not locked out; an account that
// cannot be removed is told.
TEST_F(AppAccountsTest, AnAccountWhoseTokenIsNotKeptGoesAgain) {
    // The device can't be opened, so the failure comes only at the save, after the controller has
    // already created the account.
    FakeTpmDevice::script().opens = false;
    VNIC::TokenNotKept notKept;
    // The exact code isn't fixed here, but later attempts with the same cause must return the same
    // one.
    const int result =
        VNIC::GenerateAndSaveAppToken(kAppId, kAppName, kSalt, kUser, kPassword, &notKept);
    EXPECT_NE(result, KXSRV_RC_Success);
    EXPECT_TRUE(logged("SaveAppToken Failed"));
    EXPECT_TRUE(notKept.happened);
    EXPECT_EQ(notKept.removal, KXSRV_RC_Success);
    EXPECT_EQ(accountCalls("POST").size(), 1u);
    EXPECT_EQ(accountCalls("DELETE").size(), 1u);
    EXPECT_TRUE(emulator().model().sessions().appAccounts().empty());
    // the next try fails for the store alone, and with a TPM it registers
    EXPECT_EQ(create(), result);
    // A second POST shows that the account of the first try was gone; otherwise the id would have
    // been refused before posting. This call passes no TokenNotKept, so the clean-up doesn't
    // depend on one.
    EXPECT_EQ(accountCalls("POST").size(), 2u);
    FakeTpmDevice::script().opens = true;
    EXPECT_EQ(create(), KXSRV_RC_Success);
    EXPECT_EQ(emulator().model().sessions().appAccounts().size(), 1u);
    // Clears both sides, so the next part starts with an unregistered id.
    ASSERT_EQ(VNIC::RemoveAppToken(kAppId, kAppName, kxsrv::TextBuffer(kSalt)), KXSRV_RC_Success);

    // the controller refuses the removal: the account stays, and says why
    FakeTpmDevice::script().opens = false;
    writeFile(QStringLiteral("/opt/orq/vital/AppToken.dat"), QByteArray());
    emulator().apply(bmxemu::parseScenarioText(
        R"({"faults": [{"on": "request", "method": "DELETE", "path": "/redfish/v1/AccountService/Oem/Kdx/AppAccounts/*",
            "answer": "status", "status": 500, "body": {}}]})"));
    // Reset, so that the values from the first failure can't satisfy the checks below.
    notKept = VNIC::TokenNotKept();
    // The return value remains the store's error even though the removal fails as well. The
    // removal's own code is found only in notKept.removal.
    EXPECT_EQ(VNIC::GenerateAndSaveAppToken(kAppId, kAppName, kSalt, kUser, kPassword, &notKept),
              result);
    EXPECT_TRUE(notKept.happened);
    EXPECT_EQ(notKept.removal, KXSRV_RC_HttpErrorStatus);
    EXPECT_TRUE(logged("RemoveAppTokenBMX failed"));
    EXPECT_EQ(emulator().model().sessions().appAccounts().size(), 1u);
    expectSessionsEnded();
}

// The removal tells whether it removed an account: none there is no failure
TEST_F(AppAccountsTest, TheRemovalTellsWhetherItRemovedOne) {
    // Set to true beforehand, so the call must clear it when there was no account to remove.
    bool removed = true;
    EXPECT_EQ(VNIC::RemoveAppTokenBMX(kAppId, kAppName, userLogin(), &removed), KXSRV_RC_Success);
    EXPECT_FALSE(removed);
    emulator().apply(bmxemu::parseScenarioText(std::string(R"({"appAccounts": [{"Id": "4",
        "HostAppId": ")") + kAppId + R"(", "HostAppName": "orq"}]})"));
    EXPECT_EQ(VNIC::RemoveAppTokenBMX(kAppId, kAppName, userLogin(), &removed), KXSRV_RC_Success);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(emulator().model().sessions().appAccounts().empty());
}

TEST_F(AppAccountsTest, RemovalWithTheControllerUnreachableStillEmptiesTheStore) {
    ASSERT_EQ(VNIC::SaveAppToken(kAppId, "0123456789abcdef0123456789ABCDEF", kSalt),
              KXSRV_RC_Success);
    // With the controller gone, the failed account removal is only logged. The call still succeeds
    // because the token was removed from the store, and an account on the controller may remain.
    emulator().stop();
    EXPECT_EQ(VNIC::RemoveAppToken(kAppId, kAppName, kxsrv::TextBuffer(kSalt)), KXSRV_RC_Success);
    EXPECT_TRUE(logged("RemoveAppTokenBMX failed"));
    EXPECT_FALSE(inStore());
}

TEST_F(AppAccountsTest, RemovalTakesTheFirstMatchingAccountAndASafePath) {
    const std::string own =
        std::string(R"("HostAppId": ")") + kAppId + R"(", "HostAppName": "orq")";
    // Two complete entries, one without HostAppName and one whose HostAppId is a number.
    listAccounts(
        R"([{"Id": "9", )" + own + R"(}, {"Id": "10", )" + own +
        R"(}, {"Id": "2", "HostAppId": "x"}, {"Id": "1", "HostAppId": 5, "HostAppName": "orq"}])");
    VNIC::AppAccountList list;
    EXPECT_EQ(VNIC::GetAppAccountIdsFromBMX(kAppId, kAppName, userLogin(), list), KXSRV_RC_Success);
    ASSERT_EQ(list.size(), 2u);  // the incomplete and the mistyped ones are skipped
    // The listed accounts exist only in the scripted reply, so the DELETE is answered with an
    // error status. The removal stops there and doesn't go on to the other match.
    EXPECT_EQ(VNIC::RemoveAppTokenBMX(kAppId, kAppName, userLogin()), KXSRV_RC_HttpErrorStatus);
    std::vector<Json::Value> deletes = accountCalls("DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    // The account taken is 10, although 9 comes first in the reply. That fits ids ordered as text,
    // where "10" sorts before "9".
    EXPECT_EQ(deletes[0]["path"].asString(), std::string(kAccounts) + "10/");

    // The id comes from the controller and becomes one segment of the DELETE path. A slash or ".."
    // would point the request at another resource, so such ids are refused. Other special
    // characters are percent-encoded: in "a b?#%" the blank becomes %20, "?" %3F, "#" %23 and "%"
    // %25.
    struct {
        const char* id;
        const char* path;  // null: refused, nothing sent
    } const ids[] = {
        {"a b?#%", "a%20b%3F%23%25/"},
        {"../../Systems/1", nullptr},
        {"a/b", nullptr},
        {"..", nullptr},
    };
    for (const auto& row : ids) {
        listAccounts(std::string(R"([{"Id": ")") + row.id + R"(", )" + own + "}]");
        // Marks where this row's requests begin, so that DELETEs from earlier rows aren't counted.
        const size_t before = requestCount();
        const int result = VNIC::RemoveAppTokenBMX(kAppId, kAppName, userLogin());
        deletes = accountCalls("DELETE", before);
        if (row.path == nullptr) {
            EXPECT_EQ(result, KXSRV_RC_InvalidData) << row.id;
            EXPECT_TRUE(deletes.empty()) << row.id;
        } else {
            // Only the path is checked for an accepted id, since the emulator holds no such
            // account to delete.
            ASSERT_EQ(deletes.size(), 1u) << row.id;
            EXPECT_EQ(deletes[0]["path"].asString(), std::string(kAccounts) + row.path);
        }
    }
    expectSessionsEnded();
}

// The code tells how far the reply got: InvalidDataFormat when the body is no JSON, InvalidData
// when the JSON has no Members array. A 207 gives HttpErrorStatus even though its body is a proper
// empty list.
TEST_F(AppAccountsTest, ListingRepliesThatAreNotAnAccountList) {
    struct {
        const char* what;
        std::string fault;
        int result;
    } const rows[] = {
        {"HTML", R"({"answer": "status", "status": 200, "body": "<html/>",
                     "headers": {"Content-Type": "text/html"}})",
         KXSRV_RC_InvalidDataFormat},
        {"no Members", R"({"answer": "status", "status": 200, "body": {"Member": []}})",
         KXSRV_RC_InvalidData},
        {"Members an object", R"({"answer": "status", "status": 200, "body": {"Members": {}}})",
         KXSRV_RC_InvalidData},
        {"207", R"({"answer": "status", "status": 207, "body": {"Members": []}})",
         KXSRV_RC_HttpErrorStatus},
        {"JSON type, no JSON", R"({"answer": "status", "status": 200, "body": "{",
                     "headers": {"Content-Type": "application/json"}})",
         KXSRV_RC_InvalidDataFormat},
    };
    for (const auto& row : rows) {
        std::string fault = row.fault;
        // Position 1 is just behind the opening brace, so the request match becomes the first
        // members of the fault object. The inserted text ends in a comma to join the rest.
        fault.insert(
            1,
            R"("on": "request", "method": "GET", "path": "/redfish/v1/AccountService/Oem/Kdx/AppAccounts", )");
        emulator().apply(bmxemu::parseScenarioText(R"({"faults": [)" + fault + "]}"));
        VNIC::AppAccountList list;
        EXPECT_EQ(VNIC::GetAppAccountIdsFromBMX(kAppId, kAppName, userLogin(), list), row.result)
            << row.what;
    }
    expectSessionsEnded();
}

TEST_F(AppAccountsTest, BadArgumentsReachNeitherSide) {
    // One character too few and one too many, so the length of the id is checked from both sides.
    const std::string shortId = std::string(kAppId).substr(1);
    const std::string longId = std::string(kAppId) + "0";
    BMX::VNIC::LoginCredentials noPassword = userLogin();
    noPassword.password.Clear();
    BMX::VNIC::LoginCredentials noSalt;
    // Kind is set but no salt is given, so this login must be refused just like the one without a
    // password.
    noSalt.kind = 1;
    bool flag = false;
    for (const std::string& id : {shortId, longId}) {
        EXPECT_EQ(VNIC::GenerateAndSaveAppToken(id.c_str(), kAppName, kSalt, kUser, kPassword),
                  KXSRV_RC_InvalidParameter);
        EXPECT_EQ(VNIC::IsHostAppRegisteredWithTPMAndBMX(id.c_str(), kAppName, userLogin(), flag),
                  KXSRV_RC_InvalidParameter);
        EXPECT_EQ(VNIC::RemoveAppToken(id.c_str(), kAppName, userLogin()),
                  KXSRV_RC_InvalidParameter);
        EXPECT_EQ(VNIC::AppIdExistsInTPM(id.c_str(), flag), KXSRV_RC_InvalidParameter);
    }
    EXPECT_EQ(VNIC::RemoveAppToken(kAppId, kAppName, noPassword), KXSRV_RC_InvalidParameter);
    EXPECT_EQ(VNIC::RemoveAppToken(kAppId, kAppName, noSalt), KXSRV_RC_InvalidParameter);
    EXPECT_EQ(VNIC::GenerateAndSaveAppToken(kAppId, "", kSalt, kUser, kPassword),
              KXSRV_RC_InvalidParameter);
    // No request at all, not even a login: the arguments are checked before a session is opened.
    EXPECT_TRUE(requests("https").empty());
}
