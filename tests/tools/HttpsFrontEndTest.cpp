#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>

#include <memory>
#include <string>

#include "CEmulatorTest.h"

// The Redfish face on the wire, through cpp-httplib's own client.
class HttpsFrontEndTest : public CEmulatorTest {
protected:
    std::string caFile() const { return rooted("/etc/bmx-ca.pem").toStdString(); }

    // verifies the face against the run's authority
    std::unique_ptr<httplib::SSLClient> client() {
        auto https = std::make_unique<httplib::SSLClient>("127.0.0.1", emulator().httpsPort());
        https->set_ca_cert_path(caFile().c_str());
        https->enable_server_certificate_verification(true);
        return https;
    }
};

TEST_F(HttpsFrontEndTest, ServesTheModelOverOneVerifiedConnection) {
    startEmulator(R"({"https": {"caFile": "/etc/bmx-ca.pem"}})");
    ASSERT_GT(emulator().httpsPort(), 0);
    ASSERT_EQ(readFile("/etc/bmx-ca.pem").toStdString(), emulator().caPem());
    // one authority for the run: it signs the channel's issued certificate too
    EXPECT_EQ(emulator().caPem(), emulator().model().certificateAuthorityPem());
    const std::unique_ptr<httplib::SSLClient> https = client();
    https->set_keep_alive(true);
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

    const std::vector<Json::Value> handshakes = journal("handshake");
    const std::vector<Json::Value> requests = journal("request");
    ASSERT_EQ(handshakes.size(), 1u);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["connection"], handshakes[0]["connection"]);
    EXPECT_EQ(requests[1]["connection"], handshakes[0]["connection"]);
    EXPECT_EQ(requests[1]["method"].asString(), "PATCH");
    EXPECT_EQ(requests[1]["headers"]["Content-Type"].asString(), "application/json");
    EXPECT_FALSE(requests[1]["headers"].isMember("REMOTE_ADDR"));

    // a client that does not trust the run's authority gets no connection
    httplib::SSLClient stranger("127.0.0.1", emulator().httpsPort());
    stranger.enable_server_certificate_verification(true);
    stranger.set_ca_cert_path(rooted("/missing.pem").toStdString().c_str());
    EXPECT_FALSE(stranger.Get("/redfish/v1"));
}

TEST_F(HttpsFrontEndTest, JournalsTheServerNameAndClientCertificateOfAHandshake) {
    startEmulator(R"({"https": {"caFile": "/etc/bmx-ca.pem", "names": ["localhost"]}})");
    QString certificate;
    QString key;
    ASSERT_TRUE(makeClientCertificate("/O=orq/CN=agent", certificate, key));
    httplib::SSLClient https("localhost", emulator().httpsPort(), certificate.toStdString(),
                             key.toStdString());
    https.set_ca_cert_path(caFile().c_str());
    https.enable_server_certificate_verification(true);
    const httplib::Result answer = https.Get("/redfish/v1/Managers");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    const std::vector<Json::Value> handshakes = journal("handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0]["serverName"].asString(), "localhost");
    EXPECT_EQ(handshakes[0]["clientCertificate"].asString(), "CN=agent,O=orq");
}

// Faults that change how the answer travels, carried out on the wire.
TEST_F(HttpsFrontEndTest, DeliveryFaultsReachTheClient) {
    startEmulator(R"({"https": {"plain": true}, "faults": [
        {"on": "request", "path": "/redfish/v1/Systems", "answer": "drop"},
        {"on": "request", "path": "/redfish/v1/Managers", "answer": "short", "bytes": 10},
        {"on": "request", "path": "/redfish/v1/Managers/1", "answer": "chunked",
         "chunks": [5, 3]}]})");
    EXPECT_TRUE(emulator().caPem().empty());
    httplib::Client http("127.0.0.1", emulator().httpsPort());
    EXPECT_FALSE(http.Get("/redfish/v1/Systems"));
    EXPECT_FALSE(http.Get("/redfish/v1/Managers"));
    const httplib::Result chunked = http.Get("/redfish/v1/Managers/1");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
    Json::Value body;
    EXPECT_TRUE(bmxemu::parseJson(chunked->body, body));
    EXPECT_EQ(body["Id"].asString(), "1");
    const std::vector<Json::Value> requests = journal("request");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["fault"].asString(), "drop");
    EXPECT_EQ(requests[1]["fault"].asString(), "short");
}

TEST_F(HttpsFrontEndTest, TheProgramNamesItsPort) {
    const QString scenario = writeFile("/scenario.json", R"({"https": {}})");
    QProcess program;
    program.start(QStringLiteral(BMX_EMULATOR_PROGRAM), {"--root", root(), "--scenario", scenario});
    ASSERT_TRUE(program.waitForStarted(30000));
    QByteArray output;
    while (!output.endsWith("ready\n") &&
           (program.canReadLine() || program.waitForReadyRead(30000))) {
        output += program.readLine();
    }
    ASSERT_TRUE(output.startsWith("https ")) << output.toStdString();
    const int port = output.mid(6, output.indexOf('\n') - 6).toInt();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(output.endsWith("ready\n"));
    // unverified, only to see it answer
    httplib::SSLClient https("127.0.0.1", port);
    https.enable_server_certificate_verification(false);
    const httplib::Result root = https.Get("/redfish/v1");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    https.stop();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
}
