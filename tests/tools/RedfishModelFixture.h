#ifndef ORQ_TESTS_TOOLS_REDFISHMODELFIXTURE_H
#define ORQ_TESTS_TOOLS_REDFISHMODELFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "CEmulatorTest.h"
#include "RedfishExchange.h"

// Requests to the emulator's Redfish model through its one entry point, as
// every face calls it.
class RedfishModelFixture : public CEmulatorTest {
protected:
    bmxemu::RedfishAnswer send(const std::string& method, const std::string& target,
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
    static Json::Value json(const bmxemu::RedfishAnswer& answer) {
        Json::Value value;
        EXPECT_TRUE(bmxemu::parseJson(answer.body, value)) << answer.body;
        return value;
    }
};

#endif  // ORQ_TESTS_TOOLS_REDFISHMODELFIXTURE_H
