/*
 * Drives the emulator's Redfish front end through real loopback connections and compares what the
 * client saw with what the emulator journaled. Most tests start the emulator inside the test
 * process, log in and then send their requests; the last one runs the emulator as a separate
 * program and learns its ports from its output. A login is a journaled request like the others, so
 * it takes index 0 and counts in the totals. The scenario has to contain the account that logIn()
 * uses.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>

#include <memory>
#include <string>

#include "CEmulatorTest.h"
#include "HostCommand.h"

// The Redfish face on the wire, through cpp-httplib's own client, which
// logs in first as any client of a controller must.
class HttpsFrontEndTest : public CEmulatorTest {
protected:
    // A member without its enclosing braces, to be spliced into a scenario object. The name and
    // password must match the body that logIn() posts.
    static constexpr const char* kAccount = R"("accounts": [{"user": "face", "password": "pw"}])";

    // Scenarios name this file as the emulated host sees it. The client needs the real path, below
    // the test's root.
    std::string caFile() const { return rooted("/etc/bmx-ca.pem").toStdString(); }

    // a session of the scenario's account, whose token the client then sends
    template <typename Client>
    static void logIn(Client& client) {
        // A template, so that the plain and the TLS client share it. A failed ASSERT in here ends
        // only this function, and the test goes on without a token.
        const httplib::Result login =
            client.Post("/redfish/v1/SessionService/Sessions",
                        R"({"UserName": "face", "Password": "pw"})", "application/json");
        ASSERT_TRUE(login) << httplib::to_string(login.error());
        ASSERT_EQ(login->status, 201);
        client.set_default_headers({{"X-Auth-Token", login->get_header_value("X-Auth-Token")}});
    }

    // verifies the face against the run's authority
    std::unique_ptr<httplib::SSLClient> client() {
        auto https = std::make_unique<httplib::SSLClient>("127.0.0.1", emulator().httpsPort());
        https->set_ca_cert_path(caFile().c_str());
        https->enable_server_certificate_verification(true);
        return https;
    }
};

TEST_F(HttpsFrontEndTest, ServesTheModelOverOneVerifiedConnection) {
    startEmulator(std::string(R"({"https": {"caFile": "/etc/bmx-ca.pem"}, )") + kAccount + "}");
    ASSERT_GT(emulator().httpsPort(), 0);
    ASSERT_EQ(readFile("/etc/bmx-ca.pem").toStdString(), emulator().caPem());
    // one authority for the run: it signs the channel's issued certificate too
    EXPECT_EQ(emulator().caPem(), emulator().model().certificateAuthorityPem());
    const std::unique_ptr<httplib::SSLClient> https = client();
    // Without keep-alive the login, the GET and the PATCH could each open a connection, and the
    // single handshake expected below would not hold.
    https->set_keep_alive(true);
    logIn(*https);
    const httplib::Result root = https->Get("/redfish/v1");
    ASSERT_TRUE(root) << httplib::to_string(root.error());
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->get_header_value("Connection"), "Keep-Alive");
    EXPECT_FALSE(root->get_header_value("ETag").empty());
    const httplib::Result patched =
        https->Patch("/redfish/v1/Systems/1", R"({"Name": "over tls"})", "application/json");
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->status, 200);
    https->stop();

    // Read before the second client tries to connect, so its attempt cannot add to these entries.
    const std::vector<Json::Value> handshakes = journal("handshake");
    const std::vector<Json::Value> requests = journal("request");
    ASSERT_EQ(handshakes.size(), 1u);
    // Login, GET and PATCH, in that order, each tied to the one handshake by its connection value.
    ASSERT_EQ(requests.size(), 3u);
    for (const Json::Value& request : requests) {
        EXPECT_EQ(request["connection"], handshakes[0]["connection"]);
    }
    EXPECT_EQ(requests[0]["status"].asInt(), 201);
    EXPECT_EQ(requests[2]["method"].asString(), "PATCH");
    EXPECT_EQ(requests[2]["headers"]["Content-Type"].asString(), "application/json");
    // The client sent no such header, and the journal may show only what came from the client.
    EXPECT_FALSE(requests[2]["headers"].isMember("REMOTE_ADDR"));

    // a client that does not trust the run's authority gets no connection
    httplib::SSLClient stranger("127.0.0.1", emulator().httpsPort());
    stranger.enable_server_certificate_verification(true);
    // The file does not exist, so there is no authority to check the certificate against and
    // verification fails before a request is sent.
    stranger.set_ca_cert_path(rooted("/missing.pem").toStdString().c_str());
    EXPECT_FALSE(stranger.Get("/redfish/v1"));
}

TEST_F(HttpsFrontEndTest, JournalsTheServerNameAndClientCertificateOfAHandshake) {
    startEmulator(
        std::string(R"({"https": {"caFile": "/etc/bmx-ca.pem", "names": ["localhost"]}, )") +
        kAccount + "}");
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    httplib::SSLClient https("localhost", emulator().httpsPort(), certificate.toStdString(),
                             key.toStdString());
    https.set_ca_cert_path(caFile().c_str());
    https.enable_server_certificate_verification(true);
    https.set_keep_alive(true);
    logIn(https);
    const httplib::Result answer = https.Get("/redfish/v1/Managers");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    const std::vector<Json::Value> handshakes = journal("handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0]["serverName"].asString(), "localhost");
    // The subject was given as O, then CN. The journal writes it in the reverse order, separated
    // by a comma.
    EXPECT_EQ(handshakes[0]["clientCertificate"].asString(), "CN=agent,O=orq");
}

// Faults that change how the answer travels, carried out on the wire.
TEST_F(HttpsFrontEndTest, DeliveryFaultsReachTheClient) {
    // With "plain" the port speaks HTTP without TLS, so there is no authority and an ordinary
    // client is used. The rule for Managers does not catch Managers/1, and none catches the login.
    startEmulator(std::string(R"({"https": {"plain": true}, )") + kAccount + R"(, "faults": [
        {"on": "request", "path": "/redfish/v1/Systems", "answer": "drop"},
        {"on": "request", "path": "/redfish/v1/Managers", "answer": "short", "bytes": 10},
        {"on": "request", "path": "/redfish/v1/Managers/1", "answer": "chunked",
         "chunks": [5, 3]}]})");
    EXPECT_TRUE(emulator().caPem().empty());
    httplib::Client http("127.0.0.1", emulator().httpsPort());
    logIn(http);
    EXPECT_FALSE(http.Get("/redfish/v1/Systems"));
    // Only 10 bytes of the body arrive, fewer than the answer announces, so the client reports an
    // error instead of a shortened body.
    EXPECT_FALSE(http.Get("/redfish/v1/Managers"));
    const httplib::Result chunked = http.Get("/redfish/v1/Managers/1");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
    Json::Value body;
    // The pieces put together again must give the whole document, whatever sizes they travelled
    // in.
    EXPECT_TRUE(bmxemu::parseJson(chunked->body, body));
    EXPECT_EQ(body["Id"].asString(), "1");
    const std::vector<Json::Value> requests = journal("request");
    // The login and three requests. The two the client saw fail are journaled as well, with the
    // fault's name.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["fault"].asString(), "drop");
    EXPECT_EQ(requests[2]["fault"].asString(), "short");
}

TEST_F(HttpsFrontEndTest, TheProgramNamesItsPort) {
    const QString scenario = writeFile("/scenario.json", R"({"https": {}, "control": {}})");
    QProcess program;
    program.start(QStringLiteral(BMX_EMULATOR_PROGRAM), {"--root", root(), "--scenario", scenario});
    ASSERT_TRUE(commandStarted(program, 30000));
    QByteArray output;
    // Lines already buffered are taken first, because waitForReadyRead() only reports new data and
    // would wait in vain for lines that came together. The loop ends at "ready" or when nothing
    // more arrives in time.
    while (!output.endsWith("ready\n") &&
           (program.canReadLine() || program.waitForReadyRead(30000))) {
        output += program.readLine();
    }
    ASSERT_TRUE(output.startsWith("https ")) << output.toStdString();
    // "https " is 6 characters long. For "https 12345\n" the newline is at 11, so 5 characters are
    // taken and the port is 12345.
    const int port = output.mid(6, output.indexOf('\n') - 6).toInt();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(output.endsWith("ready\n"));
    // the control endpoint, a port of its own on the loopback
    const QList<QByteArray> lines = output.split('\n');
    // "https N", "control M" and "ready", with an empty piece after the last newline. The check
    // guards the index below.
    ASSERT_GE(lines.size(), 3);
    ASSERT_TRUE(lines[1].startsWith("control ")) << output.toStdString();
    httplib::Client control("127.0.0.1", lines[1].mid(8).toInt());
    const httplib::Result rules = control.Get("/faults");
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->status, 200);
    EXPECT_EQ(rules->body, "[]");
    // unverified, only to see it answer
    httplib::SSLClient https("127.0.0.1", port);
    https.enable_server_certificate_verification(false);
    // No login came before this: the service root answers without a session.
    const httplib::Result root = https.Get("/redfish/v1");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    https.stop();
    // On Unix this sends SIGTERM, which the program must handle by ending normally with 0.
    program.terminate();
    ASSERT_TRUE(commandEnded(program, 30000));
    EXPECT_EQ(program.exitCode(), 0);
}
