#ifndef ORQ_TESTS_CEMULATORTEST_H
#define ORQ_TESTS_CEMULATORTEST_H

#include <json/json.h>

#include <QProcess>

#include <memory>
#include <string>
#include <vector>

#include "CBmxEmulator.h"
#include "COrqTest.h"
#include "CSmbiosTable.h"
#include "HostCommand.h"
// what tests read of the model's state, whichever face keeps it
#include "channel/CBlobStore.h"
#include "channel/CEventLog.h"
#include "model/CBmxScenario.h"
#include "model/RedfishExchange.h"
#include "redfish/CRedfishStore.h"
#include "redfish/CSessionService.h"

// A test with the controller emulator bound in-process under the test's root.
// A test program that includes this links orq_emulator.
class CEmulatorTest : public COrqTest {
protected:
    void TearDown() override {
        m_emulator.reset();
        COrqTest::TearDown();
    }

    // a running emulator is stopped first: two must never share the device paths
    bmxemu::CBmxEmulator& startEmulator(const std::string& scenario = "{}") {
        m_emulator.reset();
        m_emulator = std::make_unique<bmxemu::CBmxEmulator>(root().toStdString());
        m_emulator->start(bmxemu::parseScenarioText(scenario));
        return *m_emulator;
    }

    bmxemu::CBmxEmulator& emulator() { return *m_emulator; }
    bool emulatorRunning() const { return m_emulator != nullptr; }
    // the controller's clock now: where a clock a test sets starts, so that
    // no test depends on how long the host has been up
    int64_t controllerNowMs() { return m_emulator->model().clock().nowMs(); }
    // the controller goes away: its sockets and its HTTPS face close
    void stopEmulator() { m_emulator.reset(); }

    // a fault rule while the emulator runs; its id, for the model's
    // replaceFault and removeFault
    int64_t addFault(const std::string& rule) {
        return m_emulator->addFault(bmxemu::parseScenarioText(rule));
    }

    // A session of an account the scenario names, opened through the
    // model's one entry point as a client's login (its journal holds it);
    // the token, empty when the login was refused.
    std::string openSession(const std::string& user, const std::string& password) {
        bmxemu::RedfishRequest login;
        login.face = "test";
        login.method = "POST";
        login.target = "/redfish/v1/SessionService/Sessions";
        login.headers = {{"Content-Type", "application/json"}};
        Json::Value body(Json::objectValue);
        body["UserName"] = user;
        body["Password"] = password;
        login.body = bmxemu::jsonText(body);
        const bmxemu::RedfishAnswer answer = m_emulator->model().redfishRequest(login);
        return answer.status == 201 ? bmxemu::headerValue(answer.headers, "X-Auth-Token")
                                    : std::string();
    }

    // what the Redfish face's clients trust: the run's authority at the
    // controller's trust-store file under the root
    void trustEmulator() {
        const std::string pem = m_emulator->caPem();
        writeFile(QStringLiteral("/etc/bmx-ca.pem"), QByteArray(pem.data(), int(pem.size())));
    }

    // an SMBIOS table whose host-interface record names the Redfish face
    void writeSmbiosNamingEmulator() {
        CSmbiosTable table;
        table.add(42, CSmbiosTable::hostInterface({CSmbiosTable::vnicRecord(
                          {127, 0, 0, 1}, uint16_t(m_emulator->httpsPort()))}));
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }

    // a self-signed client certificate and its key (EC, PEM) under the root,
    // made by the openssl command; false when it failed
    bool makeClientCertificate(const QString& subject, QString& certificate, QString& key) {
        certificate = rooted(QStringLiteral("/client.pem"));
        key = rooted(QStringLiteral("/client-key.pem"));
        QProcess openssl;
        openssl.start(
            QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes",
             "-keyout", key, "-out", certificate, "-subj", subject, "-days", "1"});
        const ::testing::AssertionResult ended = commandEnded(openssl, 60000);
        EXPECT_TRUE(ended);
        return ended && openssl.exitCode() == 0;
    }

    // the journal, or only its entries of one event
    std::vector<Json::Value> journal(const std::string& event = std::string()) const {
        std::vector<Json::Value> entries;
        for (const Json::Value& entry : m_emulator->journal()) {
            if (event.empty() || entry["event"].asString() == event) {
                entries.push_back(entry);
            }
        }
        return entries;
    }

private:
    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

#endif  // ORQ_TESTS_CEMULATORTEST_H
