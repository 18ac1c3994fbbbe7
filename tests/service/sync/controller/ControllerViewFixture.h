#ifndef ORQ_TESTS_SERVICE_SYNC_CONTROLLERVIEWFIXTURE_H
#define ORQ_TESTS_SERVICE_SYNC_CONTROLLERVIEWFIXTURE_H

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../CTQSInterfaceDouble.h"
#include "RedfishLibFixture.h"
#include "adapter/CTQSAdapter.h"
#include "kintent/CKIntent.h"
#include "sync/CTQSInterface.h"

// The controller view over the adapter against the emulator: a type 7
// controller over the virtual NIC with the agent registered as provider of
// its root and of the external manager's, the program's defaults files
// beside it, and helpers to set resources and faults and to count requests.
class ControllerViewFixture : public RedfishLibFixture {
protected:
    static constexpr const char* kRoot = "/redfish/v1/systems/1/kxorq/";
    static constexpr const char* kSettings = "/redfish/v1/systems/1/kxorq/settings/";
    static constexpr const char* kBaseline =
        "/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings/";
    static constexpr const char* kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";

    void SetUp() override {
        RedfishLibFixture::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
        makeDir(QStringLiteral("/opt/orq/bin"));
        makeDir(QStringLiteral("/opt/orq/data"));
        for (const QString& name : QDir(QStringLiteral(ORQ_DATA_DIR)).entryList(QDir::Files)) {
            QFile::copy(QStringLiteral(ORQ_DATA_DIR "/") + name,
                        rooted(QStringLiteral("/opt/orq/data/") + name));
        }
        startVnic();
    }
    void TearDown() override {
        m_view.reset();
        m_adapter.reset();
        RedfishLibFixture::TearDown();
    }

    CTQSAdapter& adapter(bool isRedfish = true) {
        if (!m_adapter) {
            m_adapter = std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false,
                                                      isRedfish);
            m_adapter->setBMXCredentials(QString::fromLatin1(kUser),
                                         QString::fromLatin1(kPassword));
        }
        return *m_adapter;
    }
    CTQSInterfaceDouble& view(bool isRedfish = true, bool miniIso = false) {
        if (!m_view) {
            m_view = std::make_unique<CTQSInterfaceDouble>(&adapter(isRedfish), false, miniIso);
        }
        return *m_view;
    }

    // the providers of both roots, then the given resources (members of one
    // JSON object, "path": body, ...)
    void resources(const std::string& members = std::string()) {
        const std::string providers =
            R"("/redfish/v1/Providers/1": {"Resources": [{"href": "/redfish/v1/systems/1/kxorq/"},
                 {"href": "/redfish/v1/systems/1/kxserversettings/"}]})";
        emulator().apply(
            bmxemu::parseScenarioText(R"({"redfish": {"resources": {)" + providers +
                                      (members.empty() ? std::string() : ", " + members) + "}}}"));
    }
    static std::string status(const std::string& method, const std::string& path, int code,
                              int times, int skip = 0, const std::string& body = "null") {
        return R"({"on": "request", "method": ")" + method + R"(", "path": ")" + path +
               R"(", "answer": "status", "status": )" + std::to_string(code) + R"(, "body": )" +
               body + R"(, "times": )" + std::to_string(times) + R"(, "skip": )" +
               std::to_string(skip) + "}";
    }
    // the settings defaults file's document with members added (or replaced:
    // "name": value, ...), as JSON text
    static std::string settingsText(const std::string& members = std::string()) {
        QFile file(QStringLiteral(ORQ_DATA_DIR "/ORQSettings_Wex10.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        Json::Value document;
        EXPECT_TRUE(bmxemu::parseJson(file.readAll().toStdString(), document));
        Json::Value extra;
        EXPECT_TRUE(bmxemu::parseJson("{" + members + "}", extra));
        for (const std::string& name : extra.getMemberNames()) {
            document[name] = extra[name];
        }
        return Json::FastWriter().write(document);
    }
    size_t mark() const { return journal("request").size(); }
    size_t count(const std::string& method, const std::string& path, size_t from) const {
        return sent(method, path, from).size();
    }
    // the resource as the controller holds it (null when it has none)
    Json::Value held(const std::string& path) {
        const bmxemu::RedfishResource* found = emulator().model().redfish().find(path);
        return found != nullptr ? found->body : Json::Value();
    }
    // Another writer's change while the agent's request is on its way: the
    // answer to the agent's request of method to path (after skip such
    // requests) is held back while agent runs on a thread of its own, the
    // other writer merges members into the resource through a session of
    // its own, then the answer goes, older than the resource.
    void whileAnswerHeld(const std::string& method, const std::string& path, int skip,
                         const std::string& members, const std::function<void()>& agent) {
        const size_t from = mark();
        const int64_t rule = addFault(
            R"({"on": "request", "method": ")" + method + R"(", "path": ")" + path +
            R"(", "answer": "delay", "ms": 86400000, "skip": )" + std::to_string(skip) + "}");
        std::thread running(agent);
        QElapsedTimer waited;
        waited.start();
        while (count(method, path, from) <= size_t(skip) && waited.elapsed() < 60000) {
            QThread::msleep(5);
        }
        EXPECT_GT(count(method, path, from), size_t(skip)) << "the agent's request never came";
        patchElsewhere(path, members);
        emulator().model().removeFault(rule);
        running.join();
    }
    // another writer merges members ("name": value, ...) into the resource
    // through a session of its own
    void patchElsewhere(const std::string& path, const std::string& members) {
        bmxemu::RedfishRequest patch;
        patch.face = "test";
        patch.method = "PATCH";
        patch.target = path;
        patch.headers = {{"Content-Type", "application/json"},
                         {"X-Auth-Token", openSession(kUser, kPassword)}};
        patch.body = "{" + members + "}";
        const bmxemu::RedfishAnswer answer = emulator().model().redfishRequest(patch);
        EXPECT_EQ(answer.status / 100, 2) << answer.body;
    }
    static Json::Value bodyOf(const Json::Value& entry) {
        Json::Value body;
        EXPECT_TRUE(bmxemu::parseJson(entry["body"].asString(), body)) << entry;
        return body;
    }

    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CTQSInterfaceDouble> m_view;
    QString m_tag;
};

#endif  // ORQ_TESTS_SERVICE_SYNC_CONTROLLERVIEWFIXTURE_H
