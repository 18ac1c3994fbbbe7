/*
 * Checks the version text, security state, generation and firmware date that the BMX calls derive
 * from an emulated controller's status reply. The cases also show which answers are remembered,
 * and what the caller's variables hold when the controller gives no answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "CBmxTest.h"
#include "bmx/BmxFacts.h"
#include "core/TextBuffer.h"
#include "plnk/PlnkSecurity.h"

// The controller's facts read from its status reply.
class BmxFactsTest : public CBmxTest {};

TEST_F(BmxFactsTest, VersionTextAndSecurityState) {
    struct Case {
        const char* controller;
        const char* text;
        uint32_t securityState;
    } cases[] = {
        {R"("generation": 5, "firmwareMajor": 2, "firmwareMinor": 30, "securityState": 4)",
         "BMX 5 version 2.30", 4},
        {R"("generation": 5, "firmwareMajor": 2, "firmwareMinor": 3, "firmwareDate": "2023-06-15")",
         "BMX 5 version 2.03 (06/15/2023)", 3},
        // below generation 5 every controller is in "Production"
        {R"("generation": 4, "firmwareMajor": 1, "firmwareMinor": 10, "securityState": 6)",
         "BMX 4 version 1.10", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // a controller that does not secure the channel, whatever its generation says
        startEmulator(std::string(R"({"channel": {"devices": 1}, "controller": {)") + c.controller +
                      "}}");
        // Security has to be off before the channel opens, and the channel is closed before the
        // library is shut down.
        PlnkInitialize(nullptr);
        PlnkDisableSecurity();
        PLNK::Channel channel;
        kxsrv::TextBuffer text;
        BMX::GetFirmwareVersionString(text, &channel);
        EXPECT_STREQ(text.data, c.text);
        EXPECT_EQ(BMX::GetSecurityState(&channel), c.securityState);
        uint32_t major = 0;
        uint32_t minor = 0;
        EXPECT_TRUE(BMX::GetFirmwareVersion(&channel, &major, &minor, nullptr, nullptr));
        channel.Close();
        PlnkTerminate();
    }
}

TEST_F(BmxFactsTest, TheGenerationIsAskedOnceAndNullChannelsOpenTheirOwn) {
    start(std::string(), 4);
    EXPECT_EQ(BMX::GetGeneration(nullptr), 4u);
    emulator().apply(bmxemu::parseScenarioText(R"({"controller": {"generation": 6}})"));
    // The controller now says 6, yet the generation stays at the 4 learnt earlier;
    // GetFirmwareVersion below asks again and gets 6.
    EXPECT_EQ(BMX::GetGeneration(channel()), 4u);
    uint32_t generation = 0;
    uint32_t date = 1;
    EXPECT_TRUE(BMX::GetFirmwareVersion(nullptr, nullptr, nullptr, &generation, &date));
    EXPECT_EQ(generation, 6u);
    EXPECT_EQ(date, 0u);
}

TEST_F(BmxFactsTest, AControllerThatCannotBeAskedGivesNothing) {
    start(std::string(), 4);
    // With "times" 0 the fault never runs out, so all four calls below meet it. The text is
    // emptied and the numbers read 0, but major keeps its 7.
    addFault(R"({"on": "write", "command": 2, "answer": "error", "times": 0})");
    kxsrv::TextBuffer text("old");
    BMX::GetFirmwareVersionString(text, channel());
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(BMX::GetSecurityState(channel()), 0u);
    EXPECT_EQ(BMX::GetGeneration(channel()), 0u);
    uint32_t major = 7;
    EXPECT_FALSE(BMX::GetFirmwareVersion(channel(), &major, nullptr, nullptr, nullptr));
    EXPECT_EQ(major, 7u);
}
