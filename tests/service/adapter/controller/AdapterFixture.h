#ifndef ORQ_TESTS_SERVICE_ADAPTERFIXTURE_H
#define ORQ_TESTS_SERVICE_ADAPTERFIXTURE_H

#include <memory>
#include <string>

#include "RedfishLibFixture.h"
#include "adapter/CTQSAdapter.h"

// The namespace adapter against the emulator: its tool directory under the
// test's root, its lock file in the root's "/opt/orq/tmp", the emulator's
// user name and password held.
class AdapterFixture : public RedfishLibFixture {
protected:
    void SetUp() override {
        RedfishLibFixture::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
    }
    void TearDown() override {
        m_adapter.reset();
        RedfishLibFixture::TearDown();
    }
    // made at the first call, with the resource set asked then
    CTQSAdapter& adapter(bool isRedfish = true) {
        if (!m_adapter) {
            m_adapter = std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false,
                                                      isRedfish);
            // the client is made with them at once
            m_adapter->setBMXCredentials(QString::fromLatin1(kUser),
                                         QString::fromLatin1(kPassword));
        }
        return *m_adapter;
    }

    // a fault rule: requests of the method to the path (ending in "*": every
    // path that begins so) answered with the status and body; times 0: for ever
    static std::string answerRule(const std::string& method, const std::string& path, int code,
                                  int times, const std::string& body = "null") {
        return R"({"on": "request", "method": ")" + method + R"(", "path": ")" + path +
               R"(", "answer": "status", "status": )" + std::to_string(code) + R"(, "body": )" +
               body + R"(, "times": )" + std::to_string(times) + "}";
    }
    // the JSON body a journal entry of a request holds
    static Json::Value bodyOf(const Json::Value& entry) {
        Json::Value body;
        EXPECT_TRUE(bmxemu::parseJson(entry["body"].asString(), body)) << entry;
        return body;
    }
    // whether the virtual-media device at path holds an image
    bool mediaInserted(const char* path) {
        return emulator().model().redfish().find(path)->body["Inserted"].asBool();
    }
    // the PATCHes of the virtual-media device at path that ejected since from
    int mediaEjects(const char* path, size_t from) {
        int count = 0;
        for (const Json::Value& patch : sent("PATCH", path, from)) {
            count += bodyOf(patch)["Image"].isNull() ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<CTQSAdapter> m_adapter;
};

#endif  // ORQ_TESTS_SERVICE_ADAPTERFIXTURE_H
