// The controller's copy of the agent's namespaces taken into the local
// records by one command and written back whole by the next, through the
// real program: nothing the copy lacked or did not take goes back stale.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

}  // namespace
