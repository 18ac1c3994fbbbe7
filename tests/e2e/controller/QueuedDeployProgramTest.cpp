// "orq -deploy" through the real program while the controller's queued
// updates are active: the agent takes its item, applies the component with
// the fake esxcli and writes the outcome back.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "CBmxEmulator.h"
#include "CBmxScenario.h"
#include "OrqProgramTest.h"
#include "RedfishExchange.h"
#include "ZipBuilder.h"

namespace {

const char* const kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/1";

class QueuedDeployProgramTest : public OrqProgramTest {
protected:
    void TearDown() override {
        m_emulator.reset();
        OrqProgramTest::TearDown();
    }
    // a channel controller with the agent's namespaces (the program's own
    // defaults, queued updates on) and the scenario's update service
    void startController(const std::string& updateService) {
        QJsonObject tools = dataFile("ORQ_Wex10.json");
        tools.insert("Mode", "ondemand");
        tools.insert("kxorqProviderType", "KXORQ_6_2_1");
        tools.insert("@odata.type", "#ORQ.v6_2_1.ORQ");
        tools.insert("OperationRequestor", "OS Administrator");
        tools.insert("StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging")));
        const QJsonObject resources{
            {"/redfish/v1/Providers/1",
             QJsonObject{
                 {"Resources", QJsonArray{QJsonObject{{"href", "/redfish/v1/systems/1/kxorq/"}}}}}},
            {"/redfish/v1/systems/1/kxorq/", tools},
            {"/redfish/v1/systems/1/kxorq/settings/", dataFile("ORQSettings_Wex10.json")}};
        const QJsonObject controller{
            {"channel", QJsonObject{{"devices", 4}}},
            {"controller", QJsonObject{{"generation", 5}, {"securityState", 3}}},
            {"redfish", QJsonObject{{"resources", resources}}}};
        std::string scenario = QJsonDocument(controller).toJson().toStdString();
        scenario.insert(scenario.rfind('}'), R"(, "updateService": )" + updateService);
        m_emulator = std::make_unique<bmxemu::CBmxEmulator>(root().toStdString());
        m_emulator->start(bmxemu::parseScenarioText(scenario));
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
    }
    bool updateModeUnread() const {
        return logText().contains(QStringLiteral("Unable to check update mode from TQS"));
    }
    static QJsonObject dataFile(const char* name) {
        QFile file(QStringLiteral(ORQ_DATA_DIR "/") + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // the bodies of the PATCH requests of a path
    std::vector<Json::Value> patches(const std::string& path) const {
        std::vector<Json::Value> bodies;
        for (const Json::Value& entry : m_emulator->journal()) {
            if (entry["event"].asString() == "request" && entry["method"].asString() == "PATCH" &&
                entry["path"].asString() == path) {
                Json::Value body;
                EXPECT_TRUE(bmxemu::parseJson(entry["body"].asString(), body)) << entry;
                bodies.push_back(body);
            }
        }
        return bodies;
    }

    // a software component esxcli takes as a depot
    QByteArray depotZip() {
        const QString inner = root() + QStringLiteral("/inner.zip");
        const QString outer = root() + QStringLiteral("/depot.zip");
        EXPECT_TRUE(writeZip(inner, {{"metadata.zip", "m"}}));
        QFile innerFile(inner);
        EXPECT_TRUE(innerFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(writeZip(outer, {{"foo_1.0-1.zip", innerFile.readAll()}}));
        QFile outerFile(outer);
        EXPECT_TRUE(outerFile.open(QIODevice::ReadOnly));
        return outerFile.readAll();
    }

    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

}  // namespace

TEST_F(QueuedDeployProgramTest, OwnedApplyUpdateIsTakenAppliedAndCompleted) {
    startController(R"({"tasks": [{"Id": "1", "State": "Pending", "Filename": "foo.zip",
        "Component": "/redfish/v1/UpdateService/ComponentRepository/foo"}],
      "components": [{"Id": "foo", "Name": "Foo driver", "Filename": "foo.zip",
        "UpdatableBy": ["RuntimeAgent"], "content": {"base64": ")" +
                    depotZip().toBase64().toStdString() + R"("}}]})");
    // a host that applies components (7.0 and later)
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 7.0.3 build-1\n");
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"),
                  "Installation Result\n   Message: Operation finished successfully.\n"
                  "   Components Installed: foo_1.0-1\n   Reboot Required: false\n");
    const Run deploy = run({"-deploy"});
    if (updateModeUnread()) {
        GTEST_SKIP() << "the metadata interface does not read the update mode yet";
    }
    EXPECT_EQ(deploy.status, 0) << deploy.output.toStdString() << logText().toStdString();
    const std::vector<Json::Value> sentBack = patches(kItem);
    ASSERT_EQ(sentBack.size(), 2u) << logText().toStdString();
    Json::Value taken(Json::objectValue);
    taken["State"] = "InProgress";
    taken["ResultLog"] = "!ORQ!";
    EXPECT_EQ(sentBack[0], taken);
    EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
    EXPECT_EQ(sentBack[1]["Result"]["MessageId"].asString(), "Success");
    const std::string log = sentBack[1]["ResultLog"].asString();
    EXPECT_NE(log.find("Orq Tool Installation Log"), std::string::npos) << sentBack[1];
    EXPECT_NE(log.find("Return Code : 0"), std::string::npos) << sentBack[1];
    const bmxemu::RedfishResource* settings =
        m_emulator->model().redfish().find("/redfish/v1/systems/1/kxorq/settings");
    ASSERT_NE(settings, nullptr);
    const std::string messageId = settings->body["MessageID"].asString();
    EXPECT_EQ(messageId.substr(messageId.size() - std::string("BmxQueuedUpdateCompleted").size()),
              "BmxQueuedUpdateCompleted");
}

TEST_F(QueuedDeployProgramTest, CommandNotCarriedOutEndsInExceptionAndFails) {
    startController(R"({"tasks": [{"Id": "1", "State": "Pending", "Command": "ResetBmc"},
                                   {"Id": "2", "State": "Pending", "Command": "Wait"}]})");
    const Run deploy = run({"-deploy"});
    if (updateModeUnread()) {
        GTEST_SKIP() << "the metadata interface does not read the update mode yet";
    }
    EXPECT_EQ(deploy.status, 1) << deploy.output.toStdString();
    const std::vector<Json::Value> sentBack = patches(kItem);
    ASSERT_EQ(sentBack.size(), 2u);
    Json::Value failed(Json::objectValue);
    failed["State"] = "Exception";
    failed["ResultLog"] = "!ORQ!";
    failed["Result"]["MessageId"] = "UpdateNotApplicable";
    EXPECT_EQ(sentBack[1], failed);
    EXPECT_TRUE(patches("/redfish/v1/UpdateService/UpdateTaskQueue/2").empty());
    EXPECT_TRUE(
        deploy.output.contains("Command is ResetBmc : command execution is not implemented"))
        << deploy.output.toStdString();
}
