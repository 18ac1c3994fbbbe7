#ifndef ORQ_TESTS_TOOLS_REDFISHMODELFIXTURE_H
#define ORQ_TESTS_TOOLS_REDFISHMODELFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CEmulatorTest.h"
#include "model/RedfishExchange.h"

// Requests to the emulator's Redfish model through its one entry point, as
// every face calls it, under a session the fixture opens as a client does:
// the scenario gets the fixture's account beside its own, and every request
// carries the session's token and, with a body, its JSON media type (unless
// the test gives them itself).
class RedfishModelFixture : public CEmulatorTest {
protected:
    static constexpr const char* kTestUser = "model-test";
    static constexpr const char* kTestPassword = "model-pw";
    static constexpr const char* kSessions = "/redfish/v1/SessionService/Sessions";

    bmxemu::CBmxEmulator& startEmulator(const std::string& scenario = "{}") {
        Json::Value parsed = bmxemu::parseScenarioText(scenario);
        Json::Value account(Json::objectValue);
        account["user"] = kTestUser;
        account["password"] = kTestPassword;
        parsed["accounts"].append(account);
        bmxemu::CBmxEmulator& started = CEmulatorTest::startEmulator(bmxemu::jsonText(parsed));
        m_token = openSession(kTestUser, kTestPassword);
        EXPECT_FALSE(m_token.empty());
        m_loginEntries = CEmulatorTest::journal().size();
        return started;
    }

    bmxemu::RedfishAnswer send(const std::string& method, const std::string& target,
                               const std::string& body = std::string(),
                               bmxemu::HeaderList headers = {}) {
        if (bmxemu::headerValue(headers, "X-Auth-Token").empty() && !m_token.empty()) {
            headers.emplace_back("X-Auth-Token", m_token);
        }
        if (!body.empty() && bmxemu::headerValue(headers, "Content-Type").empty()) {
            headers.emplace_back("Content-Type", "application/json");
        }
        return anonymous(method, target, body, headers);
    }
    // a request as it stands: no session unless its headers name one
    bmxemu::RedfishAnswer anonymous(const std::string& method, const std::string& target,
                                    const std::string& body = std::string(),
                                    const bmxemu::HeaderList& headers = {}) {
        bmxemu::RedfishRequest request;
        request.face = "test";
        request.method = method;
        request.target = target;
        request.headers = headers;
        request.body = body;
        return emulator().model().redfishRequest(request);
    }
    // the journal after the fixture's login, or only its entries of one event
    std::vector<Json::Value> journal(const std::string& event = std::string()) const {
        std::vector<Json::Value> entries;
        const std::vector<Json::Value> all = CEmulatorTest::journal();
        for (size_t i = m_loginEntries; i < all.size(); ++i) {
            if (event.empty() || all[i]["event"].asString() == event) {
                entries.push_back(all[i]);
            }
        }
        return entries;
    }
    static Json::Value json(const bmxemu::RedfishAnswer& answer) {
        Json::Value value;
        EXPECT_TRUE(bmxemu::parseJson(answer.body, value)) << answer.body;
        return value;
    }

    std::string m_token;  // the fixture's session

private:
    size_t m_loginEntries = 0;
};

#endif  // ORQ_TESTS_TOOLS_REDFISHMODELFIXTURE_H
