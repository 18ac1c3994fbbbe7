// The controller's copy of the agent's namespaces taken into the local
// records by one command and written back whole by the next, through the
// real program: nothing the copy lacked or did not take goes back stale.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "JsonMembers.h"
#include "SettingsProgramTest.h"

namespace {

class SyncCopyProgramTest : public SettingsControllerProgramTest {
protected:
    // the bodies of the PUTs to one path (with or without its trailing "/"),
    // from a mark on
    std::vector<Json::Value> putBodies(const std::string& path, size_t from) const {
        std::vector<Json::Value> bodies;
        const std::vector<Json::Value> all = journal("request");
        for (size_t i = from; i < all.size(); ++i) {
            const std::string sent = all[i]["path"].asString();
            if (all[i]["method"].asString() == "PUT" && (sent == path || sent == path + "/")) {
                Json::Value body;
                EXPECT_TRUE(bmxemu::parseJson(all[i]["body"].asString(), body)) << all[i];
                bodies.push_back(body);
            }
        }
        return bodies;
    }
    size_t mark() const { return journal("request").size(); }

    void writeRecord(const QString& className, const QJsonObject& members) {
        QJsonObject stored = record(className);
        for (auto it = members.begin(); it != members.end(); ++it) {
            stored.insert(it.key(), it.value());
        }
        writeFile(QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json"),
                  QJsonDocument(stored).toJson());
    }
};

// The import of the manager's request writes "IgnoreWarnings" and the
// request's messages on the controller only. A status takes the flag into
// the local record (where the deploy reads it); a later set of another
// member keeps both on the controller.
TEST_F(SyncCopyProgramTest, AnUnrelatedSetKeepsWhatTheControllerHolds) {
    Json::Value request(Json::objectValue);
    request["IgnoreWarnings"] = true;
    request["AdditionalMessageIDs"][0]["MessageID"] = "A1";
    settingsOnController(request);
    const Run status = run({"-status"});
    ASSERT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_TRUE(record(QStringLiteral("CORQSettingsData")).value("IgnoreWarnings").toBool());

    const Run set = run({"-set", "stageretrycount=3"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    const Json::Value held = resource(kSettingsPath);
    EXPECT_EQ(held["StageRetryCount"].asInt(), 3);
    EXPECT_TRUE(held["IgnoreWarnings"].asBool()) << held;
    ASSERT_EQ(held["AdditionalMessageIDs"].size(), 1u) << held;
    EXPECT_EQ(held["AdditionalMessageIDs"][0]["MessageID"].asString(), "A1");
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("StageRetryCount").toInt(), 3);
}

// The controller's root lacks "KXZAMPID" (the installer's root has none): a
// status keeps the process id the local record holds, and a later set of the
// root sends that, never the framework's missing value.
TEST_F(SyncCopyProgramTest, ARootWithoutTheManagersPidKeepsTheLocalOne) {
    ASSERT_FALSE(resource(kToolsPath).isMember("KXZAMPID"));
    writeRecord(QStringLiteral("CORQData"), {{"KXZAMPID", 4242}});
    const Run status = run({"-status"});
    ASSERT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("KXZAMPID").toInt(), 4242);

    const size_t from = mark();
    const Run set = run({"-set", "pollingintervalinminutes=45"});
    EXPECT_EQ(set.status, 0) << set.output.toStdString();
    EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), 45);
    EXPECT_EQ(resource(kToolsPath)["KXZAMPID"].asInt(), 4242) << resource(kToolsPath);
    const std::vector<Json::Value> bodies = putBodies(kToolsPath, from);
    EXPECT_FALSE(bodies.empty());
    for (const Json::Value& body : bodies) {
        EXPECT_NE(body["KXZAMPID"].asInt(), -3276890) << body;
    }
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("KXZAMPID").toInt(), 4242);
}

// A set whose PUT never reaches the controller is kept as the change it
// was; the controller then changes other members of the namespace. The
// next command's synchronisation lays the kept change over the
// controller's copy: the controller keeps its values and gets the set one,
// the local record follows, and nothing is registered again.
TEST_F(SyncCopyProgramTest, AFailedSetGoesBackOverTheControllersChanges) {
    const std::string elsewhere = makeDir(QStringLiteral("/opt/orq/elsewhere")).toStdString();
    const struct {
        const char* name;
        QStringList set;
        const char* path;
        QString record;
        const char* failure;
        // what the controller changes meanwhile, from what it holds
        std::function<Json::Value(const Json::Value& held)> changed;
        const char* written;
    } rows[] = {
        {"the settings page",
         {"-set", "rebootdelay=444"},
         kSettingsPath,
         "CORQSettingsData",
         "Failed to write into ORQ settings namespace\n",
         [](const Json::Value& held) {
             Json::Value members(Json::objectValue);
             members["IgnoreWarnings"] = !held["IgnoreWarnings"].asBool();
             members["SaveLogs"] = !held["SaveLogs"].asBool();
             return members;
         },
         R"({"RebootOptions": {"DelaySeconds": 444}})"},
        {"the root namespace",
         {"-set", "pollingintervalinminutes=45"},
         kToolsPath,
         "CORQData",
         "Failed to write into ORQ namespace\n",
         [&](const Json::Value&) {
             Json::Value members(Json::objectValue);
             members["StagingDirectory"] = elsewhere;
             return members;
         },
         R"({"PollingIntervalInMinutes": 45})"},
    };
    ASSERT_EQ(run({"-status"}).status, 0) << logText().toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emulator().apply(bmxemu::parseScenarioText(
            std::string(R"({"faults": [{"on": "request", "method": "PUT", "path": ")") + row.path +
            R"(/", "answer": "drop", "times": 0}]})"));
        const Run set = run(row.set);
        EXPECT_EQ(set.status, 1) << set.output.toStdString();
        EXPECT_TRUE(set.output.contains(
            QString::fromLatin1(row.failure) +
            QStringLiteral("The change is kept and sent at the next synchronisation\n")))
            << set.output.toStdString();
        emulator().apply(bmxemu::parseScenarioText(R"({"faults": []})"));
        const Json::Value theirs = row.changed(resource(row.path));
        amendResource(row.path, theirs);

        const size_t registrations = requests("POST", "/redfish/v1/Providers").size();
        const Run status = run({"-status"});
        EXPECT_EQ(status.status, 0) << status.output.toStdString();
        Json::Value mine;
        ASSERT_TRUE(bmxemu::parseJson(row.written, mine));
        Json::Value local;
        ASSERT_TRUE(bmxemu::parseJson(
            readFile(QStringLiteral("/opt/orq/vital/") + row.record + ".json").toStdString(),
            local));
        const Json::Value held = resource(row.path);
        EXPECT_TRUE(holdsMembers(held, theirs)) << held;
        EXPECT_TRUE(holdsMembers(held, mine)) << held;
        EXPECT_TRUE(holdsMembers(local, theirs)) << local;
        EXPECT_TRUE(holdsMembers(local, mine)) << local;
        EXPECT_TRUE(local["isWriteSynced"].asBool()) << local;
        EXPECT_EQ(requests("POST", "/redfish/v1/Providers").size(), registrations);
    }
}

}  // namespace
