/*
 * Drives the event-log client's C-style calls directly and checks both their return values and
 * what the emulator's service saw or kept. Most tests follow the order the client needs: start the
 * emulator, init the library, allocate a class, register a feeder for a handle, describe and
 * choose a code, then log. The helpers cover the middle of that path, while the base class counts
 * successful inits so that TearDown can end them. Results come in three kinds: 0 for success, -1
 * when the client refuses or cannot deliver, and the service's own positive code passed through.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CEventLogTest.h"
#include "channel/CEventLog.h"
#include "plnk/Plnk.h"

// The event-log client's requests as the emulator's service takes them.
class TallyboxTest : public CEventLogTest {
protected:
    // a class and a feeder of it, as a host program registers them
    int32_t registerFeeder(const char* name = "ORQ") {
        const int32_t classNumber = AllocateTallyboxClass(name);
        EXPECT_GT(classNumber, 0);
        int32_t handle = 0;
        EXPECT_EQ(RegisterTallyboxFeeder(name, classNumber, 0x02000000, 976, &handle), 0);
        return handle;
    }

    // a code of the class described and chosen, so records can be sent
    void chooseCode(int32_t handle, int32_t classNumber, uint8_t code) {
        // The class number has to fit the single byte it is cast to. Bytes not listed are zeroed,
        // which also ends the four-letter name copied to offset 8 below.
        uint8_t description[kTallyboxDescriptionBytes] = {0x84, uint8_t(classNumber), code};
        std::memcpy(description + 8, "code", 4);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(DescribeTallyboxCode(handle, sizeof description, description), 0);
        ASSERT_EQ(SetTallyboxFeederCode(handle, code), 0);
    }
};

TEST_F(TallyboxTest, SequenceNumbersCountAndWrap) {
    uint8_t request[kTallyboxRequestBytes];
    InitializeTallyboxRequest(request);
    PLNKHDR first;
    std::memcpy(&first, request, sizeof first);
    EXPECT_EQ(first.PktLen, kTallyboxRequestBytes);
    EXPECT_EQ(first.Command, 0);
    EXPECT_EQ(first.ServiceId, 0x11);
    EXPECT_EQ(first.Flags, 0);
    uint16_t last = first.Sequence;
    bool wrapped = false;
    // 65536 steps are one full cycle of a 16-bit number, so the wrap is crossed whatever number
    // earlier requests left. Starting from 10, i = 65525 gives 65535, the next gives 0, and the
    // last gives 10 again.
    for (int i = 1; i <= 65536; ++i) {
        InitializeTallyboxRequest(request);
        PLNKHDR header;
        std::memcpy(&header, request, sizeof header);
        // The sum is an int, so without the cast 65535 + 1 would be compared as 65536 and not 0.
        ASSERT_EQ(header.Sequence, uint16_t(last + 1));
        wrapped = wrapped || (last == 65535 && header.Sequence == 0);
        last = header.Sequence;
    }
    // the 65536th request after one carries its number again
    EXPECT_EQ(last, first.Sequence);
    EXPECT_TRUE(wrapped);
}

TEST_F(TallyboxTest, RefusedArgumentsSendNothing) {
    start();
    ASSERT_TRUE(init());
    const int32_t handle = registerFeeder();
    const size_t before = calls().size();
    uint8_t data[kTallyboxMaxDataBytes + 1] = {};
    uint8_t descriptions[11 * kTallyboxDescriptionBytes] = {};
    int32_t out = 0;
    // The calls run while the array is built, top to bottom, so the packet count has to be taken
    // before it; the loop only looks at stored results.
    struct Case {
        const char* what;
        int32_t result;
    } cases[] = {
        {"class 0", RegisterTallyboxFeeder("f", 0, 0, 10, &out)},
        {"class 256", RegisterTallyboxFeeder("f", 256, 0, 10, &out)},
        {"array flag", RegisterTallyboxFeeder("f", 1, 0x08000000, 10, &out)},
        {"no name", RegisterTallyboxFeeder(nullptr, 1, 0, 10, &out)},
        {"size 0", RegisterTallyboxFeeder("f", 1, 0, 0, &out)},
        {"no handle out", RegisterTallyboxFeeder("f", 1, 0, 10, nullptr)},
        {"no class name", AllocateTallyboxClass(nullptr)},
        {"unregister 0", UnregisterTallyboxFeeder(0)},
        {"code 256", SetTallyboxFeederCode(handle, 256)},
        {"describe 95", DescribeTallyboxCode(handle, 95, descriptions)},
        {"describe 11", DescribeTallyboxField(handle, sizeof descriptions, descriptions)},
        {"describe none", DescribeTallyboxCode(handle, 96, nullptr)},
        {"log 977", LogTallyboxData(handle, data, kTallyboxMaxDataBytes + 1)},
        {"log no data", LogTallyboxData(handle, nullptr, 1)},
        {"log handle 0", LogTallyboxData(0, data, 1)},
        {"negative instance", LogTallyboxDataInstance(handle, -1, data, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, -1) << c.what;
    }
    // A failed exchange also returns -1, so only the unchanged count shows that the client refused
    // these before writing a packet.
    EXPECT_EQ(calls().size(), before);
    EXPECT_EQ(out, 0);
}

TEST_F(TallyboxTest, RegistrationDescriptionsAndRecords) {
    start();
    ASSERT_TRUE(init());
    // the class name is cut to 31 characters
    const std::string forty(40, 'c');
    const int32_t classNumber = AllocateTallyboxClass(forty.c_str());
    ASSERT_GT(classNumber, 0);
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back()["name"].asString(), std::string(31, 'c'));
    // The name's first 31 characters find the class already allocated, so no second number is
    // given out.
    EXPECT_EQ(AllocateTallyboxClass(forty.substr(0, 31).c_str()), classNumber);
    int32_t handle = 0;
    ASSERT_EQ(RegisterTallyboxFeeder("feeder", classNumber, 0x02000000, 976, &handle), 0);
    EXPECT_NE(handle, 0);
    ASSERT_FALSE(calls().empty());
    const Json::Value registered = calls().back();
    EXPECT_EQ(registered["flags"].asUInt(), 0x02000000u);
    EXPECT_EQ(registered["recordSize"].asUInt(), 976u);
    EXPECT_EQ(registered["handle"].asInt(), handle);

    // no code chosen yet: the service's own refusal comes back as it is
    uint8_t data[kTallyboxMaxDataBytes];
    std::memset(data, 'd', sizeof data);
    EXPECT_EQ(LogTallyboxData(handle, data, 1), 4);
    chooseCode(handle, classNumber, 9);
    EXPECT_EQ(LogTallyboxData(handle, data, kTallyboxMaxDataBytes), 0);
    // Null data is accepted with length 0 and stored as an empty record; with length 1 it is
    // refused.
    EXPECT_EQ(LogTallyboxData(handle, nullptr, 0), 0);
    const auto records = emulator().model().eventLogState().records;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_EQ(records[0].data, std::string(kTallyboxMaxDataBytes, 'd'));
    EXPECT_EQ(records[1].data, std::string());

    // a forgotten feeder: the service's result 5 for its handle
    emulator().model().forgetFeeder("feeder");
    EXPECT_EQ(LogTallyboxData(handle, data, 1), kTallyboxUnknownHandle);
    EXPECT_EQ(UnregisterTallyboxFeeder(handle), kTallyboxUnknownHandle);
}

TEST_F(TallyboxTest, AFailedExchangeIsResetAndTriedOnce) {
    // One failure is absorbed by the second try, leaving one record. Two failures use up both
    // tries, giving -1 and no record.
    struct Case {
        int failures;
        int32_t result;
        size_t logged;
    } cases[] = {{1, 0, 1}, {2, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        start();
        ASSERT_TRUE(init());
        const int32_t classNumber = AllocateTallyboxClass("ORQ");
        int32_t handle = 0;
        ASSERT_EQ(RegisterTallyboxFeeder("ORQ", classNumber, 0, 976, &handle), 0);
        chooseCode(handle, classNumber, 1);
        // Added only after the setup calls, which would otherwise use up the failures.
        addFault(R"({"on": "write", "service": 17, "answer": "io-error", "times": )" +
                 std::to_string(c.failures) + "}");
        const char data[] = "record";
        EXPECT_EQ(LogTallyboxData(handle, data, sizeof data), c.result);
        EXPECT_EQ(emulator().model().eventLogState().records.size(), c.logged);
        terminate();
    }
}

TEST_F(TallyboxTest, StartsAreCounted) {
    start();
    ASSERT_TRUE(init());
    ASSERT_TRUE(init());
    terminate();
    // still open after one of two ends
    EXPECT_GT(AllocateTallyboxClass("ORQ"), 0);
    terminate();
    EXPECT_EQ(AllocateTallyboxClass("ORQ"), -1);
    // one end too many keeps the count at 0: the next start opens again
    TerminateTallyboxLibrary();
    // The extra end above bypasses the terminate() helper, keeping the fixture's own count at 0,
    // so this start is counted as 1 and TearDown ends it.
    ASSERT_TRUE(init());
    EXPECT_GT(AllocateTallyboxClass("ORQ"), 0);
}

// The client holds the channel module itself. Without a device its requests
// fail; once ended, the next start finds the device that came meanwhile.
TEST_F(TallyboxTest, WithoutADeviceRequestsFailUntilTheNextStart) {
    startEmulator(R"({"channel": {"devices": 0}})");
    // Init succeeds even with no device; the lack shows only in the request.
    ASSERT_TRUE(init());
    EXPECT_EQ(AllocateTallyboxClass("ORQ"), -1);
    // Without this end, the next init would merely raise the count on the library already started.
    terminate();
    start();
    ASSERT_TRUE(init());
    EXPECT_GT(AllocateTallyboxClass("ORQ"), 0);
    EXPECT_EQ(operations(), std::vector<std::string>{"AllocateTallyboxClass"});
}
