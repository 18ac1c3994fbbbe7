#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

#include "CEmulatorTest.h"
#include "core/ResultCodes.h"
#include "credentials/Credentials.h"
#include "http/HttpClient.h"
#include "http/HttpResponseReader.h"
#include "http/NetSocket.h"
#include "http/URL.h"

// The HTTP client against the emulator's Redfish face (cpp-httplib), so the
// two sides share no code. What is not public it reads under a session.
class HttpClientTest : public CEmulatorTest {
protected:
    void startFace(const std::string& https, const std::string& faults = "[]") {
        startEmulator(R"({"https": )" + https + R"(, "faults": )" + faults +
                      R"(, "accounts": [{"user": "admin", "password": "pw"}]})");
        trustEmulator();
    }
    // a session over the client's own connection; its token goes with every request after
    static void logIn(kxsrv::HttpClient& client) {
        kxsrv::HttpResponse login;
        ASSERT_EQ(exchange(client, "POST", "/redfish/v1/SessionService/Sessions", login,
                           R"({"UserName": "admin", "Password": "pw"})", "application/json"),
                  KXSRV_RC_Success);
        ASSERT_EQ(login.statusCode, 201);
        kxsrv::TextBuffer token;
        kxsrv::HttpHeaderList::GetValue(token, login.headers, "X-Auth-Token");
        client.SetHeader("X-Auth-Token", token.data);
    }
    std::string base(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(emulatorPort());
    }
    int emulatorPort() const { return const_cast<HttpClientTest*>(this)->emulator().httpsPort(); }

    static int connect(kxsrv::HttpClient& client, const std::string& server) {
        kxsrv::URL url;
        EXPECT_TRUE(url.Parse(server.c_str())) << server;
        return client.Connect(url);
    }
    // one request and its response; the first failure's result
    static int exchange(kxsrv::HttpClient& client, const char* method, const char* path,
                        kxsrv::HttpResponse& response, const char* body = nullptr,
                        const char* contentType = nullptr) {
        kxsrv::HttpRequest request;
        request.method = method;
        request.path = path;
        if (body != nullptr) {
            request.body = body;
        }
        if (contentType != nullptr) {
            request.headers.Set("Content-Type", contentType, true);
        }
        const int sent = client.SendRequest(request);
        return sent != KXSRV_RC_Success ? sent : client.ReceiveResponse(response);
    }
    static Json::Value json(const kxsrv::TextBuffer& body) {
        Json::Value value;
        EXPECT_TRUE(bmxemu::parseJson(std::string(body.data, body.length), value));
        return value;
    }
};

TEST_F(HttpClientTest, TwoRequestsShareOneHandshake) {
    startFace("{}");
    kxsrv::HttpClient client;
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    client.SetHeader("X-Extra", "every request");
    logIn(client);
    kxsrv::HttpResponse root;
    ASSERT_EQ(exchange(client, "get", "/redfish/v1", root), KXSRV_RC_Success);
    EXPECT_EQ(root.statusCode, 200);
    EXPECT_TRUE(root.statusText.Equals("OK"));
    EXPECT_EQ(json(root.body)["Oem"]["Kdx"]["Moniker"]["PRODGEN"].asString(), "BMX 5");
    kxsrv::HttpResponse patched;
    ASSERT_EQ(exchange(client, "PATCH", "/redfish/v1/Systems/1", patched, R"({"Name": "tls"})",
                       "application/json"),
              KXSRV_RC_Success);
    EXPECT_EQ(patched.statusCode, 200);
    EXPECT_EQ(json(patched.body)["Name"].asString(), "tls");

    const std::vector<Json::Value> handshakes = journal("handshake");
    // the login, the root and the patch, over one connection
    const std::vector<Json::Value> all = journal("request");
    ASSERT_EQ(all.size(), 3u);
    const std::vector<Json::Value> requests(all.begin() + 1, all.end());
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(all[0]["connection"], handshakes[0]["connection"]);
    EXPECT_EQ(requests[1]["connection"], handshakes[0]["connection"]);
    EXPECT_FALSE(handshakes[0].isMember("serverName"));  // no name sent for an address
    const Json::Value& get = requests[0]["headers"];
    EXPECT_EQ(requests[0]["method"].asString(), "GET");
    EXPECT_EQ(get["Host"].asString(), "127.0.0.1");  // the host alone, not its port
    EXPECT_EQ(get["Accept"].asString(), "*/*");
    EXPECT_EQ(get["Accept-Encoding"].asString(), "identity");
    EXPECT_EQ(get["Connection"].asString(), "Keep-Alive");
    EXPECT_EQ(get["User-Agent"].asString(), "libkxsrv/3.2.0.0 (VMware)");
    EXPECT_EQ(get["X-Extra"].asString(), "every request");
    EXPECT_FALSE(get.isMember("Content-Type"));
    const Json::Value& patch = requests[1]["headers"];
    EXPECT_EQ(patch["Content-Type"].asString(), "application/json");  // the caller's replaced ours
    EXPECT_EQ(patch["Content-Length"].asString(), "15");

    // a body without a type of its own goes as octets, which a Redfish service refuses
    kxsrv::HttpResponse posted;
    ASSERT_EQ(exchange(client, "POST", "/redfish/v1/SessionService/Sessions", posted,
                       R"({"UserName": "admin", "Password": "pw"})"),
              KXSRV_RC_Success);
    EXPECT_EQ(posted.statusCode, 415);
    ASSERT_FALSE(journal("request").empty());
    EXPECT_EQ(journal("request").back()["headers"]["Content-Type"].asString(),
              "application/octet-string");
}

TEST_F(HttpClientTest, BodiesByChunksAndByLengthAndCutReplies) {
    startFace("{}", R"([
        {"on": "request", "path": "/redfish/v1/Managers/1", "skip": 1, "answer": "chunked",
         "chunks": [5, 3]},
        {"on": "request", "path": "/redfish/v1/Systems/1", "answer": "short", "bytes": 10},
        {"on": "request", "path": "/redfish/v1/Managers", "answer": "endless-header"},
        {"on": "request", "method": "DELETE", "answer": "drop"}])");
    kxsrv::HttpClient client;
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    logIn(client);
    kxsrv::HttpResponse whole;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1/Managers/1", whole), KXSRV_RC_Success);
    kxsrv::HttpResponse chunked;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1/Managers/1", chunked), KXSRV_RC_Success);
    kxsrv::TextBuffer encoding;
    kxsrv::HttpHeaderList::GetValue(encoding, chunked.headers, "Transfer-Encoding");
    EXPECT_TRUE(encoding.Equals("chunked"));
    EXPECT_TRUE(chunked.body == whole.body);
    EXPECT_GT(chunked.body.length, 8u);

    struct Cut {
        const char* method;
        const char* path;
        int result;
    };
    const Cut cuts[] = {
        {"GET", "/redfish/v1/Systems/1", KXSRV_RC_IOError},  // shorter than its length
        {"GET", "/redfish/v1/Managers", KXSRV_RC_IOError},   // a header that never ends
        // no answer at all: no status line
        {"DELETE", "/redfish/v1/Systems/1", KXSRV_RC_InvalidDataFormat},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.path);
        kxsrv::HttpResponse response;
        EXPECT_EQ(exchange(client, cut.method, cut.path, response), cut.result);
        // the connection is closed, and the next request makes a new one
        kxsrv::HttpResponse after;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", after), KXSRV_RC_Success);
        EXPECT_EQ(after.statusCode, 200);
    }
    EXPECT_EQ(journal("handshake").size(), 4u);
}

// A body framed by neither length nor chunks runs to the end of the
// connection (as some services send their metadata documents): read whole,
// and the next request goes on a new connection.
TEST_F(HttpClientTest, ABodyTheClosingEndsIsReadToTheEnd) {
    startFace("{}",
              R"([{"on": "request", "path": "/redfish/v1/Managers/1", "answer": "unframed"}])");
    kxsrv::HttpClient client;
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    logIn(client);
    kxsrv::HttpResponse unframed;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1/Managers/1", unframed), KXSRV_RC_Success);
    EXPECT_EQ(unframed.statusCode, 200);
    kxsrv::TextBuffer length;
    kxsrv::HttpHeaderList::GetValue(length, unframed.headers, "Content-Length");
    EXPECT_TRUE(length.IsEmpty());
    EXPECT_EQ(json(unframed.body)["Id"].asString(), "1");
    kxsrv::HttpResponse framed;
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1/Managers/1", framed), KXSRV_RC_Success);
    EXPECT_TRUE(framed.body == unframed.body);
    EXPECT_EQ(journal("handshake").size(), 2u);
}

// A reply kept in memory holds at most the cap: one past it fails as a reply
// cut short does (−13), before more than the cap is held, keeps no status,
// headers or body, and leaves no connection behind; one of the cap is read
// whole.
TEST_F(HttpClientTest, AReplyPastTheMemoryCapFailsAsACutOneDoes) {
    startFace("{}");
    kxsrv::HttpClient client;
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    logIn(client);
    const auto bodyOf = [](uint64_t bytes) {
        return R"({"on": "request", "path": "/redfish/v1/Systems/1", "answer": "status", )"
               R"("status": 200, "headers": {"Content-Type": "application/json"}, "body": ")" +
               std::string(size_t(bytes), 'a') + R"("})";
    };
    // the most a reply kept in memory may hold: 16 MiB
    const uint64_t cap = 16777216;
    ASSERT_EQ(kxsrv::kMaxReplyBodyBytes, cap);
    const struct {
        const char* name;
        std::string rule;
        int result;
    } rows[] = {
        {"cut short",
         R"({"on": "request", "path": "/redfish/v1/Systems/1", "answer": "short", )"
         R"("bytes": 10})",
         KXSRV_RC_IOError},
        {"past the cap", bodyOf(cap + 1), KXSRV_RC_IOError},
        {"of the cap", bodyOf(cap), KXSRV_RC_Success},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        addFault(row.rule);
        const size_t handshakes = journal("handshake").size();
        kxsrv::HttpResponse response;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1/Systems/1", response), row.result);
        if (row.result == KXSRV_RC_Success) {
            EXPECT_EQ(response.statusCode, 200);
            EXPECT_EQ(response.body.length, cap);
        } else {
            // its status line and headers came whole, yet a reply not read
            // whole keeps none of them, so no caller judges a 200 without
            // its body
            EXPECT_EQ(response.statusCode, 0);
            EXPECT_TRUE(response.statusText.IsEmpty());
            EXPECT_EQ(response.headers.Count(), 0u);
            EXPECT_EQ(response.body.length, 0u);
        }
        kxsrv::HttpResponse next;
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1/Systems/1", next), KXSRV_RC_Success);
        EXPECT_EQ(json(next.body)["Id"].asString(), "1");
        EXPECT_EQ(journal("handshake").size(),
                  handshakes + (row.result == KXSRV_RC_Success ? 0 : 1));
    }
}

TEST_F(HttpClientTest, TheServerMustBeTrustedAndNamedInItsCertificate) {
    startEmulator(R"({"https": {"names": ["localhost"]}})");
    kxsrv::HttpClient client;
    kxsrv::HttpResponse response;
    // the run's authority is not in the trust store yet
    ASSERT_EQ(connect(client, base("localhost")), KXSRV_RC_Success);
    EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_CannotConnect);
    trustEmulator();
    EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
    const std::vector<Json::Value> handshakes = journal("handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0]["serverName"].asString(), "localhost");
    // the same server by an address its certificate does not name
    kxsrv::HttpClient byAddress;
    ASSERT_EQ(connect(byAddress, base()), KXSRV_RC_Success);
    EXPECT_EQ(exchange(byAddress, "GET", "/redfish/v1", response), KXSRV_RC_CannotConnect);
    EXPECT_EQ(journal("request").size(), 1u);
}

TEST_F(HttpClientTest, CredentialsGoAsBasicTokenOrClientCertificate) {
    startFace("{}");
    kxsrv::HttpResponse response;
    {
        kxsrv::HttpClient client;
        ASSERT_EQ(
            connect(client, "https://agent:s3cr%t@127.0.0.1:" + std::to_string(emulatorPort())),
            KXSRV_RC_Success);
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
    }
    ASSERT_FALSE(journal("request").empty());
    EXPECT_EQ(journal("request").back()["headers"]["Authorization"].asString(),
              "Basic YWdlbnQ6czNjciV0");  // agent:s3cr%t
    {
        Credentials token;
        std::memset(&token, 0, sizeof token);
        token.CredentialType = kCredentialToken;
        std::strcpy(token.szToken, "session-token-1");
        token.TokenLength = 7;  // the stored length counts
        kxsrv::HttpClient client;
        ASSERT_EQ(client.UseCredentials(&token), KXSRV_RC_Success);
        ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
    }
    EXPECT_EQ(journal("request").back()["headers"]["X-Auth-Token"].asString(), "session");
    {
        // an empty password encodes to nothing, and nothing cannot be sent
        kxsrv::HttpClient client;
        ASSERT_EQ(connect(client, "https://agent:@127.0.0.1:" + std::to_string(emulatorPort())),
                  KXSRV_RC_Success);
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_AccessDenied);
    }
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    const QByteArray certificatePath = certificate.toLocal8Bit();
    const QByteArray keyPath = key.toLocal8Bit();
    Credentials own;
    std::memset(&own, 0, sizeof own);
    own.CredentialType = kCredentialCertificate;
    own.pszCertificateFile = certificatePath.constData();
    own.pszPrivateKeyFile = keyPath.constData();
    kxsrv::HttpClient client;
    ASSERT_EQ(client.UseCredentials(&own), KXSRV_RC_Success);
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
    ASSERT_FALSE(journal("handshake").empty());
    EXPECT_EQ(journal("handshake").back()["clientCertificate"].asString(), "CN=agent,O=orq");
    EXPECT_FALSE(journal("request").back()["headers"].isMember("Authorization"));
}

// http without a port is port 80 in the clear; port 443 is TLS whatever the scheme.
TEST_F(HttpClientTest, SchemeAndPortChooseTls) {
    kxsrv::HttpResponse response;
    startFace(R"({"plain": true, "port": 80})");
    {
        kxsrv::HttpClient client;
        ASSERT_EQ(connect(client, "http://127.0.0.1/"), KXSRV_RC_Success);
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
        EXPECT_EQ(response.statusCode, 200);
    }
    EXPECT_TRUE(journal("handshake").empty());
    startFace(R"({"port": 443})");
    {
        kxsrv::HttpClient client;
        ASSERT_EQ(connect(client, "HTTP://127.0.0.1:443"), KXSRV_RC_Success);
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
        EXPECT_EQ(response.statusCode, 200);
    }
    EXPECT_EQ(journal("handshake").size(), 1u);
}

// TLS 1.2 and later only, whatever the host's OpenSSL allows: the client's
// hello offers nothing older, and a server that speaks TLS 1.1 alone (which
// a client of the old versions reaches) is refused before any request.
TEST_F(HttpClientTest, NoTlsOlderThanVersion12) {
    kxsrv::HttpResponse response;
    startFace("{}");
    {
        kxsrv::HttpClient client;
        ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
        ASSERT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_Success);
    }
    ASSERT_EQ(journal("handshake").size(), 1u);
    Json::Value modern(Json::arrayValue);
    modern.append("TLSv1.3");
    modern.append("TLSv1.2");
    EXPECT_EQ(journal("handshake")[0]["offeredVersions"], modern);

    startFace(R"({"tlsVersion": "1.1"})");
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(context, nullptr);
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
        BIO* old = BIO_new_ssl_connect(context);
        const std::string server = "127.0.0.1:" + std::to_string(emulatorPort());
        BIO_set_conn_hostname(old, server.c_str());
        EXPECT_EQ(BIO_do_handshake(old), 1) << "a client of TLS 1.1 does not reach the server";
        // its answer comes once the server took the handshake
        const std::string request = "GET /redfish/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_EQ(BIO_write(old, request.data(), int(request.size())), int(request.size()));
        char status[13] = {};
        EXPECT_EQ(BIO_read(old, status, 12), 12);
        EXPECT_STREQ(status, "HTTP/1.1 200");
        BIO_free_all(old);
        SSL_CTX_free(context);
    }
    ASSERT_EQ(journal("handshake").size(), 1u);
    EXPECT_EQ(journal("handshake")[0]["offeredVersions"][0].asString(), "TLSv1.1");
    EXPECT_EQ(journal("request").size(), 1u);
    kxsrv::HttpClient client;
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    EXPECT_EQ(exchange(client, "GET", "/redfish/v1", response), KXSRV_RC_CannotConnect);
    EXPECT_EQ(journal("handshake").size(), 1u);
    EXPECT_EQ(journal("request").size(), 1u);
}

TEST_F(HttpClientTest, CallsOutOfOrderAndUnusableServers) {
    startFace("{}");
    kxsrv::HttpClient client;
    kxsrv::HttpRequest request;
    request.method = "GET";
    request.path = "/redfish/v1";
    kxsrv::HttpResponse response;
    EXPECT_EQ(client.SendRequest(request), KXSRV_RC_NotConnected);
    EXPECT_EQ(client.ReceiveResponse(response), KXSRV_RC_InvalidOperation);
    EXPECT_EQ(connect(client, "ftp://127.0.0.1"), KXSRV_RC_InvalidDataFormat);
    EXPECT_EQ(connect(client, "https://"), KXSRV_RC_InvalidServerName);
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    ASSERT_EQ(client.SendRequest(request), KXSRV_RC_Success);
    EXPECT_EQ(client.SendRequest(request), KXSRV_RC_InvalidOperation);
    EXPECT_EQ(client.ReceiveResponse(response), KXSRV_RC_Success);
    EXPECT_EQ(client.ReceiveResponse(response), KXSRV_RC_InvalidOperation);
    EXPECT_EQ(response.statusCode, 0);  // emptied first
    // nothing listens on the port any more
    client.Close();
    emulator().stop();
    EXPECT_EQ(client.SendRequest(request), KXSRV_RC_CannotConnect);
}

// The client's waits run on the clock, each within its limit: a reply the
// controller holds past the read limit, or one that stops halfway for a day,
// fails the read (−13) once the limit passed; one held within the limit is
// read; a prompt one costs no time. A failed read leaves no connection, and
// the next request opens a new one.
TEST_F(HttpClientTest, AReplyHeldPastTheReadLimitFailsOnceTheLimitPassed) {
    startFace("{}");
    emulator().model().setClock([this] { return clock().nowMs(); });
    kxsrv::HttpClient client;
    ASSERT_EQ(connect(client, base()), KXSRV_RC_Success);
    qint64 start = clock().nowMs();
    logIn(client);
    EXPECT_EQ(clock().nowMs() - start, 0);
    const auto rule = [](const std::string& answer, int64_t ms, const std::string& more = "") {
        return R"({"on": "request", "path": "/redfish/v1/Systems/1", "answer": ")" + answer +
               R"(", "ms": )" + std::to_string(ms) + more + "}";
    };
    const int64_t limit = kxsrv::kNetReadLimitMs;
    const struct {
        const char* name;
        std::string rule;
        int result;
    } rows[] = {
        {"held within the limit", rule("delay", limit - 1000), KXSRV_RC_Success},
        {"held past the limit", rule("delay", limit + 1000), KXSRV_RC_IOError},
        {"stopped halfway within the limit", rule("stall", limit - 1000, R"(, "bytes": 10)"),
         KXSRV_RC_Success},
        {"stopped halfway for a day", rule("stall", 86400000, R"(, "bytes": 10)"),
         KXSRV_RC_IOError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int64_t id = addFault(row.rule);
        const size_t handshakes = journal("handshake").size();
        kxsrv::HttpResponse response;
        start = clock().nowMs();
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1/Systems/1", response), row.result);
        EXPECT_EQ(clock().nowMs() - start, limit);
        if (row.result == KXSRV_RC_Success) {
            EXPECT_EQ(response.statusCode, 200);
            EXPECT_EQ(json(response.body)["Id"].asString(), "1");
        }
        // the held answer goes with its rule
        emulator().model().removeFault(id);
        // after a failure the next request goes on a new connection
        kxsrv::HttpResponse next;
        start = clock().nowMs();
        EXPECT_EQ(exchange(client, "GET", "/redfish/v1/Systems/1", next), KXSRV_RC_Success);
        EXPECT_EQ(next.statusCode, 200);
        EXPECT_EQ(clock().nowMs() - start, 0);
        EXPECT_EQ(journal("handshake").size(),
                  handshakes + (row.result == KXSRV_RC_Success ? 0 : 1));
    }
}
