#include <gtest/gtest.h>

#include "CBmxTest.h"
#include "bmx/QropCommand.h"

// One command object against the emulator: the reset-and-retry after a
// transport failure, the failures that are never retried, and what the
// controller's status becomes as a blob-store result.
class QropCommandTest : public CBmxTest {
protected:
    // the writes of one command code, in order
    size_t writesOf(int command) const {
        size_t count = 0;
        for (const Json::Value& entry : journal("write")) {
            count += entry["command"].asInt() == command ? 1 : 0;
        }
        return count;
    }
};

TEST_F(QropCommandTest, AWrapperWithoutAChannelSendsNothing) {
    start();
    PLNK::Channel none(HCHANNEL(nullptr));
    QROP::CMD::GetPilbexInfo command(&none);
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.transactionStatus, unsigned(PLNKERR_NotReady));
    EXPECT_EQ(GetRetCode(command), kBlobTransportFailure);
    EXPECT_EQ(writesOf(0x0124), 0u);

    QROP::CMD::GetPilbexInfo bad(nullptr);
    EXPECT_FALSE(bad.Execute());
    EXPECT_EQ(bad.transactionStatus, unsigned(PLNKERR_InvalidParameter));
}

TEST_F(QropCommandTest, TransportFailuresAndTheirRetry) {
    struct Case {
        const char* fault;
        bool getOem;  // the repository read never retries
        bool succeeds;
        uint32_t transaction;
        size_t writes;  // of the command itself
        size_t pings;   // the verification after a reset
    } cases[] = {
        // an error packet: access denied, or any other code, ends at once
        {R"({"on": "write", "command": 292, "answer": "error", "code": "0xFFFF0004"})", false,
         false, 13, 1, 0},
        {R"({"on": "write", "command": 292, "answer": "error"})", false, false, 8, 1, 0},
        // nothing received: one reset, verified by a ping, then the command again
        {R"({"on": "write", "command": 292, "answer": "drop"})", false, true, 0, 2, 1},
        {R"({"on": "write", "command": 292, "answer": "drop", "times": 2})", false, false,
         unsigned(EAGAIN), 2, 1},
        {R"({"on": "write", "command": 297, "answer": "drop"})", true, false, unsigned(EAGAIN), 1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        start();
        addFault(c.fault);
        std::unique_ptr<QROP::COMMAND> command;
        if (c.getOem) {
            command = std::make_unique<QROP::CMD::GetOEM>(channel());
        } else {
            command = std::make_unique<QROP::CMD::GetPilbexInfo>(channel());
        }
        EXPECT_EQ(command->Execute(), c.succeeds);
        EXPECT_EQ(command->transactionStatus, c.transaction);
        EXPECT_EQ(writesOf(c.getOem ? 0x0129 : 0x0124), c.writes);
        EXPECT_EQ(writesOf(0x0FFF), c.pings);
    }
}

TEST_F(QropCommandTest, CommandStatusAsBlobResult) {
    struct Case {
        uint32_t status;
        BlobResult result;
    } cases[] = {{0, 0}, {100, 1}, {101, 6}, {204, 4}, {57, 57}, {200, 0}, {199, 199}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        start();
        addFault(R"({"on": "write", "command": "0x0124", "answer": "refuse", "status": )" +
                 std::to_string(c.status) + "}");
        QROP::CMD::GetPilbexInfo command(channel());
        EXPECT_EQ(command.Execute(), c.status == 0);
        EXPECT_EQ(command.transactionStatus, 0u);
        EXPECT_EQ(command.commandStatus, c.status);
        EXPECT_EQ(GetRetCode(command), c.result);
    }
}
