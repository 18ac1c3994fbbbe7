/*
 * Drives the client against the emulator and judges it by two things: the result a call returns
 * and the requests the emulator wrote down. The usual path is start(), a client for a server name,
 * a login, a request and the log-out that the destructor sends. Tests therefore put the client in
 * an inner block when the log-out matters, and read the journal only after that block. A request
 * count taken beforehand marks where a test's own requests begin.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KxsrvText.h"
#include "RedfishFixture.h"
#include "core/ResultCodes.h"
#include "redfish/LocalTransport.h"
#include "redfish/RedfishClient.h"

// redfish::Client over both transports: the channel (Redfish as HTTP text
// through the blob store) and HTTPS, against the one emulator.
class RedfishClientTest : public RedfishFixture {
protected:
    struct Face {
        // Also the key that requests() filters by, so it must match the journal's spelling.
        const char* name;  // the journal's face
        std::string server;
    };
    std::vector<Face> faces() { return {{"channel", "local:"}, {"https", httpsServer()}}; }

    // The body's length is taken with strlen, so a body must be terminated text without embedded
    // zeros. A null body is sent with length 0.
    static int send(redfish::Client& client, const char* method, const char* path,
                    kxsrv::HttpResponse& response, const char* body = nullptr,
                    const kxsrv::HttpHeaderList* headers = nullptr) {
        return client.Transaction(method, path, headers, body, body ? std::strlen(body) : 0,
                                  response);
    }
};

TEST_F(RedfishClientTest, StatusesAndRedirectsGiveTheSameResultOnBothTransports) {
    start();
    // A format string, filled in by the TextBuffer constructor with the repeat count and the
    // Location. A count of 1 uses the fault up on the first request; the row for the second 308
    // passes 0 so that it goes on answering.
    const char* kRedirect = R"([{"on": "request", "path": "/redfish/v1/Old", "answer": "status",
        "status": 308, "times": %d, "headers": {"Location": "%s"}}])";
    // Only an absolute Location is followed, and only once. Its host and port are dropped: the
    // request for other.example arrives at the same emulator as /redfish/v1/Managers/1. A Location
    // that is a bare path is not followed, so the 308 is returned as an error after one request.
    struct {
        const char* what;
        std::string faults;
        const char* method;
        const char* path;
        int result;
        size_t sent;
        const char* lastPath;
    } const rows[] = {
        {"401", R"([{"on": "request", "path": "/redfish/v1/Systems/1", "answer": "status",
                     "status": 401}])",
         "GET", "/redfish/v1/Systems/1", KXSRV_RC_AccessDenied, 1, "/redfish/v1/Systems/1"},
        {"404", "[]", "GET", "/redfish/v1/Nothing", KXSRV_RC_HttpErrorStatus, 1,
         "/redfish/v1/Nothing"},
        {"204", "[]", "DELETE", "/redfish/v1/Things/1", KXSRV_RC_Success, 1,
         "/redfish/v1/Things/1"},
        {"absolute 308, followed once to its path",
         textOf(
             kxsrv::TextBuffer(kRedirect, 1, "https://other.example:8443/redfish/v1/Managers/1")),
         "GET", "/redfish/v1/Old", KXSRV_RC_Success, 2, "/redfish/v1/Managers/1"},
        {"path-only 308", textOf(kxsrv::TextBuffer(kRedirect, 1, "/redfish/v1/Managers/1")), "GET",
         "/redfish/v1/Old", KXSRV_RC_HttpErrorStatus, 1, "/redfish/v1/Old"},
        {"second 308", textOf(kxsrv::TextBuffer(kRedirect, 0, "https://h/redfish/v1/Old")), "GET",
         "/redfish/v1/Old", KXSRV_RC_HttpErrorStatus, 2, "/redfish/v1/Old"},
    };
    for (const Face& face : faces()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(face.name) + ": " + row.what);
            // a resource of no kind the controller names, which may be deleted
            emulator().apply(bmxemu::parseScenarioText(
                R"({"redfish": {"resources": {"/redfish/v1/Things/1": {}}}, "faults": )" +
                row.faults + "}"));
            // A fresh client for each row, since a login can be made only once and lastResult
            // would carry over.
            redfish::Client client(face.server.c_str());
            ASSERT_EQ(client.Login(kUser, kPassword), KXSRV_RC_Success);
            // Counted after the login, so that only the row's own requests are seen. The log-out
            // comes later still, when the client is destroyed at the end of the pass.
            const size_t before = requestCount();
            kxsrv::HttpResponse response;
            EXPECT_EQ(send(client, row.method, row.path, response), row.result);
            EXPECT_EQ(client.lastResult, row.result);
            const std::vector<Json::Value> sent = requests(face.name, before);
            ASSERT_EQ(sent.size(), row.sent);
            EXPECT_EQ(sent.back()["path"].asString(), row.lastPath);
            // No header list was passed, so the client adds this one by itself, to a followed
            // redirect as well.
            EXPECT_EQ(sent.back()["headers"]["OData-Version"].asString(), "4.0");
            if (row.result == KXSRV_RC_Success && std::strcmp(row.method, "DELETE") == 0) {
                EXPECT_EQ(response.statusCode, 204);
                EXPECT_EQ(response.body.length, 0u);
            }
        }
    }
}

TEST_F(RedfishClientTest, BodiesGoAsJsonWithCrLfUnlessTheCallerTypedThem) {
    start();
    // 16 characters with two bare line feeds. Each gains a carriage return on the way out, which
    // makes the 18 that Content-Length must state.
    const char* kBody = "{\n\"Name\": \"lf\"\n}";
    for (const Face& face : faces()) {
        SCOPED_TRACE(face.name);
        redfish::Client client(face.server.c_str());
        ASSERT_EQ(client.Login(kUser, kPassword), KXSRV_RC_Success);
        kxsrv::HttpResponse response;
        size_t before = requestCount();
        ASSERT_EQ(send(client, "PATCH", "/redfish/v1/Systems/1", response, kBody),
                  KXSRV_RC_Success);
        ASSERT_FALSE(requests(face.name, before).empty());
        Json::Value sent = requests(face.name, before).back();
        EXPECT_EQ(sent["body"].asString(), "{\r\n\"Name\": \"lf\"\r\n}");
        EXPECT_EQ(sent["headers"]["Content-Length"].asString(), "18");
        EXPECT_EQ(sent["headers"]["Content-Type"].asString(), "application/json");

        kxsrv::HttpHeaderList typed;
        typed.Set("Content-Type", "application/merge-patch+json", true);
        const kxsrv::HttpHeaderList* typedHeaders = &typed;
        // Two ways to keep a body as typed: the caller names a Content-Type, or the text already
        // holds a CR LF. In the second case the later bare line feed stays bare too, so 17
        // characters are sent.
        for (const kxsrv::HttpHeaderList* headers :
             {typedHeaders, (const kxsrv::HttpHeaderList*)nullptr}) {
            before = requestCount();
            const char* body = headers != nullptr ? kBody : "{\r\n\"Name\": \"cr\"\n}";
            // The result is left unchecked, since only what reached the controller matters here.
            send(client, "PATCH", "/redfish/v1/Systems/1", response, body, headers);
            ASSERT_FALSE(requests(face.name, before).empty());
            sent = requests(face.name, before).back();
            EXPECT_EQ(sent["body"].asString(), body);
            EXPECT_EQ(sent["headers"]["Content-Length"].asString(),
                      std::to_string(std::strlen(body)));
        }
    }
}

TEST_F(RedfishClientTest, APasswordLoginEndsItsSessionAChannelTokenLeavesTheChannelsAlone) {
    // generation 4: the channel runs in the clear and has no session key of its own
    start();
    for (const Face& face : faces()) {
        SCOPED_TRACE(face.name);
        const size_t before = requestCount();
        {
            // The block ends the client's life before the journal is read; without it the DELETE
            // would not be there yet.
            redfish::Client client(face.server.c_str());
            ASSERT_EQ(client.Login(kUser, kPassword), KXSRV_RC_Success);
            EXPECT_FALSE(client.sessionAuthToken.IsEmpty());
            // A search that may match only at position 0 is a test for the prefix. The location is
            // thus a path without scheme or host on both transports.
            EXPECT_EQ(
                textOf(client.sessionLocation).rfind("/redfish/v1/SessionService/Sessions/", 0),
                0u);
            // Refused without a request: the count of three below leaves no room for a second
            // login.
            EXPECT_EQ(client.Login(kUser, kPassword), KXSRV_RC_NotSupported);
            kxsrv::HttpResponse response;
            EXPECT_EQ(send(client, "GET", "/redfish/v1/Systems/1", response), KXSRV_RC_Success);
        }
        const std::vector<Json::Value> sent = requests(face.name, before);
        // The login, the GET and the log-out from the destructor.
        ASSERT_EQ(sent.size(), 3u);
        // the quote in the password went escaped: the controller took the login
        EXPECT_EQ(sent[0]["status"].asInt(), 201);
        Json::Value login;
        // The body is parsed rather than compared as text, so the password is checked after its
        // escapes are undone.
        ASSERT_TRUE(bmxemu::parseJson(sent[0]["body"].asString(), login));
        EXPECT_EQ(login["Password"].asString(), kPassword);
        EXPECT_FALSE(sent[1]["headers"]["X-Auth-Token"].asString().empty());
        EXPECT_EQ(sent[2]["method"].asString(), "DELETE");
        EXPECT_EQ(sent[2]["status"].asInt(), 200);
    }
}

// a case of its own: the channel library keeps the first generation it learns
TEST_F(RedfishClientTest, TheChannelSessionKeyServesAsTheTokenAndIsNotLoggedOut) {
    // Generation 5 gives the channel a session key, which the default start() above does not.
    start(std::string(), 5);
    const size_t before = requestCount();
    {
        redfish::Client client("LOCAL:");
        ASSERT_EQ(client.Login(kUser, kPassword), KXSRV_RC_Success);
        // At the two digits a byte that FormatChannelToken writes, 64 characters answer to a key
        // of 32 bytes.
        EXPECT_EQ(client.sessionAuthToken.length, 64u);
        EXPECT_FALSE(client.logOutOnDestroy);
        kxsrv::HttpResponse response;
        EXPECT_EQ(send(client, "GET", "/redfish/v1/Systems/1", response), KXSRV_RC_Success);
    }
    const std::vector<Json::Value> sent = requests("channel", before);
    // Only the GET: the login sent no request of its own, and with logOutOnDestroy false the
    // destructor sent no DELETE.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["status"].asInt(), 200);
}

TEST_F(RedfishClientTest, ADeadTokenGetsAccessDenied) {
    start();
    redfish::Client client(httpsServer().c_str());
    // the first login of the process, before the channel library ever started
    ASSERT_EQ(client.Login(kUser, kPassword), KXSRV_RC_Success);
    kxsrv::HttpResponse response;
    // The path of the first client's session, which the second client deletes below. The first
    // client is not told and still holds its token, so its next GET carries a dead one.
    kxsrv::TextBuffer location(client.sessionLocation);
    // someone else ended the session
    redfish::Client other(httpsServer().c_str());
    ASSERT_EQ(other.Login(kUser, kPassword), KXSRV_RC_Success);
    ASSERT_EQ(send(other, "DELETE", location.data, response), KXSRV_RC_Success);
    EXPECT_EQ(send(client, "GET", "/redfish/v1/Systems/1", response), KXSRV_RC_AccessDenied);
    EXPECT_EQ(response.statusCode, 401);
}

// No client logs in here: the target is checked before anything is sent, so the refusal is
// InvalidParameter and the journal stays empty.
TEST_F(RedfishClientTest, TargetsWithBlanksOrControlCharactersAreNotSent) {
    start();
    for (const Face& face : faces()) {
        redfish::Client client(face.server.c_str());
        const size_t before = requestCount();
        kxsrv::HttpResponse response;
        // The first path would end the request line early and begin a second request within the
        // same text. The last one holds 0x7f, a control character that lies above the blank, so a
        // check for low values alone would miss it.
        for (const char* path :
             {"/redfish/v1 HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET /x", "/redfish/v1\nX: y",
              "/redfish/v1/a b", "/redfish/v1\t", "/redfish/v1\x7f"}) {
            EXPECT_EQ(send(client, "GET", path, response), KXSRV_RC_InvalidParameter) << path;
        }
        // The method stands in the same request line, so a blank in it is refused as well.
        EXPECT_EQ(send(client, "GET A", "/redfish/v1", response), KXSRV_RC_InvalidParameter);
        EXPECT_TRUE(requests(face.name, before).empty()) << face.name;
    }
}

TEST_F(RedfishClientTest, ServerNamesChooseTheTransport) {
    start();
    // The whole name is compared, in any case: "LoCaL:" is the channel, but "local:x" is taken as
    // a host name. "plnk:" also chooses the channel.
    struct {
        const char* name;
        bool local;
        int result;
    } const rows[] = {
        {"local:", true, 0},   {"LoCaL:", true, 0},     {"plnk:", true, 0},
        {"local:x", false, 0}, {"127.0.0.1", false, 0}, {"", false, KXSRV_RC_InvalidParameter},
    };
    for (const auto& row : rows) {
        redfish::Client client;
        EXPECT_EQ(client.SetServerName(row.name), row.result) << row.name;
        // The cast also gives null when there is no transport at all, as after the refused empty
        // name, so that row expects false.
        EXPECT_EQ(dynamic_cast<redfish::LocalTransport*>(client.pTransport.get()) != nullptr,
                  row.local)
            << row.name;
        if (row.result == 0) {
            // A chosen server stays until Reset; even the name of another transport is refused.
            EXPECT_EQ(client.SetServerName("local:"), KXSRV_RC_NotSupported);
        }
    }
    redfish::Client none;
    EXPECT_EQ(none.SetServerName(nullptr), KXSRV_RC_InvalidParameter);
    kxsrv::HttpResponse response;
    // Without a server there is no transport, and each call must say so instead of using the empty
    // pointer.
    EXPECT_EQ(none.Transaction("GET", "/", nullptr, nullptr, 0, response), KXSRV_RC_NotConnected);
    EXPECT_EQ(none.Logout(), KXSRV_RC_NotConnected);
    EXPECT_EQ(none.UseLocalServer(nullptr), KXSRV_RC_InvalidParameter);

    // vnic: the SMBIOS record's address and port
    redfish::Client vnic;
    ASSERT_EQ(vnic.SetServerName("VNIC:"), KXSRV_RC_Success);
    EXPECT_TRUE(vnic.vnicClient);
    kxsrv::HttpResponse root;
    EXPECT_EQ(send(vnic, "GET", "/redfish/v1", root), KXSRV_RC_Success);
    // The -1 does not mean that nothing happened: the flag and the transport are gone afterwards,
    // and a new server name is accepted.
    EXPECT_EQ(vnic.Reset(), -1);
    EXPECT_FALSE(vnic.vnicClient);
    EXPECT_EQ(vnic.pTransport, nullptr);
    EXPECT_EQ(vnic.SetServerName("local:"), KXSRV_RC_Success);
}

TEST_F(RedfishClientTest, LogoutNeedsASessionWithALocation) {
    start();
    redfish::Client client(httpsServer().c_str());
    const size_t before = requestCount();
    // With no token there is nothing to end, so this counts as success and sends no request.
    EXPECT_EQ(client.Logout(), KXSRV_RC_Success);
    // A token without a location cannot be turned into a DELETE. Logout reports NotSupported but
    // still forgets the token.
    client.sessionAuthToken = "someone's";
    EXPECT_EQ(client.Logout(), KXSRV_RC_NotSupported);
    EXPECT_TRUE(client.sessionAuthToken.IsEmpty());
    EXPECT_TRUE(requests("https", before).empty());

    // a session token taken over is not ours to end
    Credentials token;
    // The record is a plain struct, so all fields must be zeroed before the few that count are
    // set.
    std::memset(&token, 0, sizeof token);
    token.CredentialType = kCredentialToken;
    std::strcpy(token.szToken, "adopted");
    // The length of "adopted", kept by hand next to the text.
    token.TokenLength = 7;
    {
        // Neither the login nor the destructor sends a request: the token is taken on trust, and
        // without a location it is left alone at the end.
        redfish::Client adopting(httpsServer().c_str());
        ASSERT_EQ(adopting.Login(&token), KXSRV_RC_Success);
        EXPECT_TRUE(adopting.sessionAuthToken.Equals("adopted"));
        EXPECT_EQ(adopting.Login(&token), KXSRV_RC_NotSupported);
    }
    EXPECT_TRUE(requests("https", before).empty());
    // The text is still in szToken, yet length 0 is refused: the length decides whether there is a
    // token.
    token.TokenLength = 0;
    redfish::Client refused(httpsServer().c_str());
    EXPECT_EQ(refused.Login(&token), KXSRV_RC_NotSupported);
    // The cast picks the overload that takes a record; a bare nullptr would not name the type.
    EXPECT_EQ(refused.Login(static_cast<const Credentials*>(nullptr)), KXSRV_RC_InvalidParameter);
}

TEST_F(RedfishClientTest, TheCertificateLoginPageOpensASessionForAKnownCertificate) {
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    // start() takes a piece of a scenario without the outer braces. The emulator is told the
    // certificate file by path, so the certificate is made first.
    start(R"("security": {"clientCertificates": [")" + rooted("/client.pem").toStdString() +
          R"("]})");
    // The record holds only pointers into these arrays, so they need names and must outlive each
    // login that uses it.
    const QByteArray certificatePath = certificate.toLocal8Bit();
    const QByteArray keyPath = key.toLocal8Bit();
    Credentials record;
    std::memset(&record, 0, sizeof record);
    record.CredentialType = kCredentialCertificate;
    record.pszCertificateFile = certificatePath.constData();
    record.pszPrivateKeyFile = keyPath.constData();
    const size_t before = requestCount();
    {
        redfish::Client client(httpsServer().c_str());
        ASSERT_EQ(client.Login(&record), KXSRV_RC_Success);
        EXPECT_FALSE(client.sessionAuthToken.IsEmpty());
        kxsrv::HttpResponse response;
        EXPECT_EQ(send(client, "GET", "/redfish/v1/Systems/1", response), KXSRV_RC_Success);
    }
    const std::vector<Json::Value> sent = requests("https", before);
    // The login page, the GET and the log-out. A certificate login owns its session and ends it,
    // unlike an adopted token.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["path"].asString(), "/html/login_cert.html");
    EXPECT_EQ(sent[2]["method"].asString(), "DELETE");
    EXPECT_EQ(sent[2]["status"].asInt(), 200);
    ASSERT_FALSE(journal("handshake").empty());
    // The journal names the subject in the reverse order of the text the certificate was made
    // from.
    EXPECT_EQ(journal("handshake").back()["clientCertificate"].asString(), "CN=agent,O=orq");

    // an unknown certificate gets no session; over the channel a certificate is no login
    emulator().apply(bmxemu::parseScenarioText(R"({"security": {}})"));
    // The same record as before, so only the emulator's changed security settings can explain the
    // refusal.
    redfish::Client refused(httpsServer().c_str());
    EXPECT_EQ(refused.Login(&record), KXSRV_RC_AccessDenied);
}

TEST_F(RedfishClientTest, AppTokenLoginOnlyOverTheVirtualNic) {
    start(R"("appAccounts": [{"Id": "1", "HostAppId": "5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913",
                              "HostAppName": "orq", "token": "0123456789abcdef0123456789ABCDEF"}])");
    // A server given by address does not count as the virtual NIC, even though both reach the
    // emulator over HTTPS.
    redfish::Client https(httpsServer().c_str());
    EXPECT_EQ(https.Login(kAppId, kAppName, kSalt), KXSRV_RC_NotSupported);
    EXPECT_TRUE(logged("Only vnic login allowed"));
    redfish::Client vnic("vnic:");
    // An id one character short is refused as a parameter. The same client may try again below: a
    // failed login does not use up the one login a client has.
    EXPECT_EQ(vnic.Login(std::string(kAppId).substr(1).c_str(), kAppName, kSalt),
              KXSRV_RC_InvalidParameter);
    // no token stored yet: the controller takes none
    EXPECT_EQ(vnic.Login(kAppId, kAppName, kSalt), KXSRV_RC_AccessDenied);

    std::unique_ptr<BMX::VNIC::TPMUtility> store;
    BMX::VNIC::CreateTPMUtility(store);
    // The client finds the token by itself, so it is stored under the same id and salt that the
    // login passes.
    ASSERT_EQ(BMX::VNIC::TPMRequestHandler::SaveAppToken(*store, kAppId,
                                                         "0123456789abcdef0123456789ABCDEF", kSalt),
              KXSRV_RC_Success);
    BMX::VNIC::DeleteTPMUtility(store);
    const size_t before = requestCount();
    {
        redfish::Client client("vnic:");
        ASSERT_EQ(client.Login(kAppId, kAppName, kSalt), KXSRV_RC_Success);
        EXPECT_EQ(client.Login(kAppId, kAppName, kSalt), KXSRV_RC_NotSupported);
    }
    const std::vector<Json::Value> sent = requests("https", before);
    // The login and the log-out; the refused second login in between sent nothing.
    ASSERT_EQ(sent.size(), 2u);
    Json::Value body;
    ASSERT_TRUE(bmxemu::parseJson(sent[0]["body"].asString(), body));
    EXPECT_EQ(body["DigestType"].asString(), "None");
    EXPECT_EQ(body["Signature"].asString(), "");
    EXPECT_EQ(body["HostAppId"].asString(), kAppId);
    EXPECT_EQ(sent[1]["method"].asString(), "DELETE");
}

// A login keeps the HTTP status of the controller's answer beside its
// result, so a refused pair (401) tells apart from a controller without a
// free session (503); an answer that never came whole leaves none. Every
// login starts from none.
TEST_F(RedfishClientTest, ALoginKeepsTheStatusOfItsAnswer) {
    start();
    // The shared part of a fault, without its braces; the row adds the kind of answer and closes
    // it.
    const std::string login =
        R"("on": "request", "method": "POST", "path": "/redfish/v1/SessionService/Sessions")";
    const struct {
        const char* name;
        std::string scenario;
        const char* password;
        int result;
        int status;
    } rows[] = {
        {"taken", "{}", kPassword, KXSRV_RC_Success, 201},
        {"a refused pair", "{}", "wrong", KXSRV_RC_AccessDenied, 401},
        {"no free session", R"({"sessions": {"limit": 0}})", kPassword, KXSRV_RC_HttpErrorStatus,
         503},
        {"an answer cut short",
         R"({"faults": [{)" + login + R"(, "answer": "short", "bytes": 2}]})", kPassword,
         KXSRV_RC_IOError, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts sessions and faults back before the row's own scenario, or the limit of 0 from one
        // row would also refuse the login of the next.
        emulator().apply(bmxemu::parseScenarioText(R"({"sessions": {}, "faults": []})"));
        emulator().apply(bmxemu::parseScenarioText(row.scenario));
        redfish::Client client(httpsServer().c_str());
        // Stands for a status left by an earlier attempt. In the row that is cut short, no new
        // status arrives, so the 0 shows that Login cleared the old one.
        client.loginStatus = 999;
        EXPECT_EQ(client.Login(kUser, row.password), row.result);
        EXPECT_EQ(client.loginStatus, row.status);
    }
}
