#ifndef ORQ_TESTS_CHANNEL_CEVENTLOGTEST_H
#define ORQ_TESTS_CHANNEL_CEVENTLOGTEST_H

#include <string>
#include <vector>

#include "CEmulatorTest.h"
#include "eventlog/Tallybox.h"

// The event-log client against the emulator's event-log service. The client
// holds the channel module itself, so the test never initialises it; every
// start of the client is ended in TearDown.
class CEventLogTest : public CEmulatorTest {
protected:
    void TearDown() override {
        while (m_started > 0) {
            TerminateTallyboxLibrary();
            --m_started;
        }
        CEmulatorTest::TearDown();
    }

    // generation 4: the channel runs in the clear, as it always does for this service
    void start(const std::string& parts = std::string()) {
        startEmulator(R"({"channel": {"devices": 1}, "controller": {"generation": 4})" +
                      (parts.empty() ? std::string() : ", " + parts) + "}");
    }

    bool init() {
        // a start that found no channel counts nothing
        const bool ready = InitTallyboxLibrary();
        m_started += ready ? 1 : 0;
        return ready;
    }
    void terminate() {
        TerminateTallyboxLibrary();
        --m_started;
    }

    // what the event-log packets asked, in arrival order
    std::vector<Json::Value> calls() const {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : journal("write")) {
            if (entry.isMember("eventLog")) {
                found.push_back(entry["eventLog"]);
            }
        }
        return found;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const Json::Value& call : calls()) {
            names.push_back(call["operation"].asString());
        }
        return names;
    }

private:
    int m_started = 0;
};

#endif  // ORQ_TESTS_CHANNEL_CEVENTLOGTEST_H
