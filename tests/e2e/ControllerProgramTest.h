#ifndef ORQ_TESTS_E2E_CONTROLLERPROGRAMTEST_H
#define ORQ_TESTS_E2E_CONTROLLERPROGRAMTEST_H

#include <json/json.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "AdoptedStaging.h"
#include "OrqProgramTest.h"

// The real orq against a running controller: the emulator's channel sockets
// under the root and its HTTPS face on 127.0.0.1, named by the host's SMBIOS
// record and trusted through the host's store, the newest controller on the
// fake PCI bus, an administrator account, and the agent registered as
// provider of its namespaces (as the installer leaves it).
class ControllerProgramTest : public OrqProgramTest {
protected:
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "pw-0rq";
    static constexpr const char* kProviderType = "#ORQ.v6_2_1.ORQ";

    void TearDown() override {
        if (emulatorRunning()) {
            EXPECT_EQ(requestsHoldingMissingValues(journal()), std::vector<std::string>());
        }
        OrqProgramTest::TearDown();
    }
    void SetUp() override {
        OrqProgramTest::SetUp();
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "newest");
        unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_IP"));
        unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_PORT"));
        // the installer's empty token store
        writeFile(QStringLiteral("/opt/orq/vital/AppToken.dat"), QByteArray());
    }

    // parts join the scenario's members; the controller part says which
    // controller it is (the newest, reached over its virtual NIC, unless
    // another is named)
    void startController(const std::string& parts = std::string(),
                         const std::string& controller = R"({"generation": 7})") {
        // the agent's own, as a first run leaves it
        const std::string staging =
            adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging"))).toStdString();
        startEmulator(std::string(R"({"controller": )") + controller +
                      R"(, "channel": {"devices": 2},
             "https": {}, "accounts": [{"user": ")" +
                      kUser + R"(", "password": ")" + kPassword + R"("}],
             "redfish": {"resources": {
               "/redfish/v1/Providers/1": {"Resources": [
                   {"href": "/redfish/v1/systems/1/kxorq/"},
                   {"href": "/redfish/v1/systems/1/kxserversettings/"}]},
               "/redfish/v1/systems/1/kxorq": {"@odata.type": ")" +
                      kProviderType + R"(", "Mode": "ondemand", "PollingIntervalInMinutes": 60,
                   "OperationRequestor": "OS Administrator", "ServiceState": "Disabled",
                   "SelfUpdateStatus": "None", "IsSelfUpdate": false, "StagingDirectory": ")" +
                      staging + R"("}}})" + (parts.empty() ? "" : ", " + parts) + "}");
        trustEmulator();
        writeSmbiosNamingEmulator();
    }
    // a channel controller of generation 5 in that security state (3
    // "Production", 4 "High Security"), its other parts as startController's
    void startChannelController(int securityState, const std::string& parts = std::string()) {
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
        startController(
            parts, R"({"generation": 5, "securityState": )" + std::to_string(securityState) + "}");
        // the client's channel and the channels the detection opens
        emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 4}})"));
    }
    // the credentials through the command line, as an administrator sets them
    Run setCredentials() {
        return run({"-set", QStringLiteral("bmxusername=") + QString::fromLatin1(kUser),
                    QStringLiteral("bmxpassword=") + QString::fromLatin1(kPassword)});
    }

    // members laid over a controller resource (made when missing), between
    // runs of the program
    void amendResource(const std::string& path, const Json::Value& members) {
        bmxemu::CRedfishStore& store = emulator().model().redfish();
        const bmxemu::RedfishResource* found = store.find(path);
        Json::Value body = found != nullptr ? found->body : Json::Value(Json::objectValue);
        for (const std::string& name : members.getMemberNames()) {
            body[name] = members[name];
        }
        store.put(path, body);
    }
    Json::Value resource(const std::string& path) {
        const bmxemu::RedfishResource* found = emulator().model().redfish().find(path);
        return found != nullptr ? found->body : Json::Value();
    }
    static constexpr const char* kToolsPath = "/redfish/v1/systems/1/kxorq";
    static constexpr const char* kSettingsPath = "/redfish/v1/systems/1/kxorq/settings";

    // the Redfish requests of one method (any when empty) below a path prefix
    std::vector<Json::Value> requests(const std::string& method = std::string(),
                                      const std::string& prefix = std::string()) const {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : journal("request")) {
            const std::string path = entry["path"].asString();
            if ((method.empty() || entry["method"].asString() == method) &&
                path.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(entry);
            }
        }
        return found;
    }
    QJsonObject record(const QString& className) const {
        return QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/") + className +
                                                QStringLiteral(".json")))
            .object();
    }
};

#endif  // ORQ_TESTS_E2E_CONTROLLERPROGRAMTEST_H
