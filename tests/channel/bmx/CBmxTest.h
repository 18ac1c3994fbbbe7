#ifndef ORQ_TESTS_CHANNEL_CBMXTEST_H
#define ORQ_TESTS_CHANNEL_CBMXTEST_H

#include <memory>
#include <string>
#include <vector>

#include "CEmulatorTest.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"

// The command set against the emulator: each test starts it with the parts
// of a scenario it needs (one device is always there) and gets one channel.
// Generation 4 unless the scenario says otherwise, so the channel runs in the
// clear and the journal holds the packets as the command set built them.
class CBmxTest : public CEmulatorTest {
protected:
    void TearDown() override {
        m_channel.reset();
        while (m_initialized > 0) {
            PlnkTerminate();
            --m_initialized;
        }
        CEmulatorTest::TearDown();
    }

    PLNK::Channel* start(const std::string& parts = std::string(), int generation = 4) {
        m_channel.reset();
        startEmulator(R"({"channel": {"devices": 1}, "controller": {"generation": )" +
                      std::to_string(generation) + "}" +
                      (parts.empty() ? std::string() : ", " + parts) + "}");
        if (m_initialized == 0) {
            PlnkInitialize(nullptr);
            ++m_initialized;
        }
        m_channel = std::make_unique<PLNK::Channel>(int(kPlnkKindDefault));
        return m_channel.get();
    }

    PLNK::Channel* channel() { return m_channel.get(); }

    // what the packets of one family asked ("blob", "list", "repository",
    // "eventLog"), in arrival order
    std::vector<Json::Value> calls(const std::string& family) const {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : journal("write")) {
            if (entry.isMember(family)) {
                found.push_back(entry[family]);
            }
        }
        return found;
    }

    // the operations of the blob packets, in order
    std::vector<std::string> blobOperations() const {
        std::vector<std::string> operations;
        for (const Json::Value& call : calls("blob")) {
            operations.push_back(call["operation"].asString());
        }
        return operations;
    }

private:
    std::unique_ptr<PLNK::Channel> m_channel;
    int m_initialized = 0;
};

#endif  // ORQ_TESTS_CHANNEL_CBMXTEST_H
