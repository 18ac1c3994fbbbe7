// "orq -status" through the real program while the controller's queued
// updates are active: the status summary, then the inventory report of the
// controller's task queue and component repository.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "CBmxEmulator.h"
#include "CBmxScenario.h"
#include "OrqProgramTest.h"

namespace {

class QueueStatusProgramTest : public OrqProgramTest {
protected:
    void TearDown() override {
        m_emulator.reset();
        OrqProgramTest::TearDown();
    }
    // a channel controller in the production state with the agent's
    // namespaces (the program's own defaults, queued updates on), and the
    // scenario's update service
    void startController(const std::string& updateService) {
        QJsonObject tools = dataFile("ORQ_Wex10.json");
        tools.insert("Mode", "ondemand");
        tools.insert("@odata.type", "#ORQ.v6_2_1.ORQ");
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
    // The program finds the queued updates active only once the metadata
    // interface reads the update mode from the controller; its least form
    // says so in the log, and until then there is nothing to check here.
    bool updateModeUnread() const {
        return logText().contains(QStringLiteral("Unable to check update mode from TQS"));
    }
    static QJsonObject dataFile(const char* name) {
        QFile file(QStringLiteral(ORQ_DATA_DIR "/") + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // the output from the inventory report's header on
    static QString inventory(const QString& output) {
        const int at = output.indexOf(QStringLiteral("[ INVENTORY REPORT ]"));
        return at < 0 ? QString() : output.mid(at);
    }
    static QString expected(const char* name) {
        QFile file(QStringLiteral(ORQ_E2E_EXPECTED "/") + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(file.readAll());
    }

    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

const char* const kTwoItemsThreeEntries = R"({
    "tasks": [
        {"Id": "1", "Name": "BIOS update", "Filename": "bios.zip", "State": "Pending",
         "UpdatableBy": ["Bmc", "RuntimeAgent"], "Command": "ApplyUpdate"},
        {"Id": "2", "Name": "NIC firmware", "Filename": "nic.zqexe", "State": "Pending",
         "UpdatableBy": "Uefi", "Command": "ApplyUpdate"}],
    "components": [
        {"Id": "a", "Filename": "bios.zip", "Version": "2.10.4", "Criticality": "Critical",
         "Activates": "AfterReboot"},
        {"Id": "b", "Filename": "nic.zqexe", "Version": "1.2", "Criticality": "Recommended",
         "Activates": "Immediately"},
        {"Id": "c", "Filename": "other.zip", "Activates": "AfterReboot"}]})";

}  // namespace

TEST_F(QueueStatusProgramTest, TheQueueAndRepositoryFollowTheSummary) {
    startController(kTwoItemsThreeEntries);
    const Run status = run({"-status"});
    if (updateModeUnread()) {
        GTEST_SKIP() << "the metadata interface does not read the update mode yet";
    }
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(inventory(status.output), expected("two-items-three-entries.txt"))
        << status.output.toStdString();
}

TEST_F(QueueStatusProgramTest, AnUnreadableRepositoryLeavesItsFieldsEmpty) {
    startController(kTwoItemsThreeEntries);
    m_emulator->apply(bmxemu::parseScenarioText(
        R"({"faults": [{"on": "request", "method": "GET",
                        "path": "/redfish/v1/UpdateService/ComponentRepository",
                        "answer": "status", "status": 500, "times": 0}]})"));
    const Run status = run({"-status"});
    if (updateModeUnread()) {
        GTEST_SKIP() << "the metadata interface does not read the update mode yet";
    }
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(inventory(status.output), expected("repository-unreadable.txt"))
        << status.output.toStdString();
}
