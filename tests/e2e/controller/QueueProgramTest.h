/*
 * Builds one JSON scenario from data files and the test's own text, starts an emulated BMX on it,
 * and afterwards reads back what the program asked of it. startController must come before
 * patches(), which uses m_emulator without a null check. The program runs in between, and TearDown
 * goes over the same journal before the emulator is dropped.
 */
#ifndef ORQ_TESTS_E2E_QUEUEPROGRAMTEST_H
#define ORQ_TESTS_E2E_QUEUEPROGRAMTEST_H

#include <json/json.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "CBmxEmulator.h"
#include "OrqProgramTest.h"
#include "model/CBmxScenario.h"
#include "model/RedfishExchange.h"

// The real orq while the controller's queued updates are active: a channel
// controller in the production state with the agent's namespaces (the
// program's own defaults, queued updates on) and a scenario's update
// service, held by the test program.
class QueueProgramTest : public OrqProgramTest {
protected:
    void TearDown() override {
        // Null when no controller was started, as when a test calls TearDown itself before its
        // first startController.
        if (m_emulator != nullptr) {
            EXPECT_EQ(requestsHoldingMissingValues(m_emulator->journal()),
                      std::vector<std::string>());
        }
        // Only now, since the journal goes with the emulator, and before the base teardown, since
        // it was built on root().
        m_emulator.reset();
        OrqProgramTest::TearDown();
    }
    // toolMembers lie over the defaults of "KXORQ"
    void startController(const std::string& updateService,
                         const QJsonObject& toolMembers = QJsonObject()) {
        QJsonObject tools = dataFile("ORQ_Wex10.json");
        tools.insert("Mode", "ondemand");
        tools.insert("@odata.type", "#ORQ.v6_2_1.ORQ");
        // insert replaces a key already present, so the caller's members go in last: a "Mode"
        // given here wins over "ondemand".
        for (auto it = toolMembers.begin(); it != toolMembers.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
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
        // The last brace closes the outermost object, so the raw JSON text becomes its last
        // member; the leading comma is valid because "channel" and others stand before it.
        scenario.insert(scenario.rfind('}'), R"(, "updateService": )" + updateService);
        m_emulator = std::make_unique<bmxemu::CBmxEmulator>(root().toStdString());
        m_emulator->start(bmxemu::parseScenarioText(scenario));
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
    }
    static QJsonObject dataFile(const char* name) {
        QFile file(QStringLiteral(ORQ_DATA_DIR "/") + QLatin1String(name));
        // A file that does not open fails the test without ending it; the result is then an empty
        // object.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // the bodies of the PATCH requests of a path, from the journal
    std::vector<Json::Value> patches(const std::string& path) const {
        std::vector<Json::Value> bodies;
        for (const Json::Value& entry : m_emulator->journal()) {
            if (entry["event"].asString() == "request" && entry["method"].asString() == "PATCH" &&
                entry["path"].asString() == path) {
                Json::Value body;
                EXPECT_TRUE(bmxemu::parseJson(entry["body"].asString(), body)) << entry;
                // Added even when parsing failed, so the count still equals the number of matching
                // PATCH requests, in journal order.
                bodies.push_back(body);
            }
        }
        return bodies;
    }

    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

#endif  // ORQ_TESTS_E2E_QUEUEPROGRAMTEST_H
