/*
 * Checks the unsecured channel: how it opens devices, matches replies, retries, times out, resets
 * and treats stale handles. open() restarts the emulator and the module and makes one channel;
 * exchange() sends a small request, and the first exchange is what opens a device. Tests compare
 * the result code with the emulator's journal and with a virtual clock, so long waits need no real
 * time. The fixture counts its initialisations, because the last terminate closes channels that
 * are still open. The two tests at the end run without an emulator, for calls before
 * initialisation and for error codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "CEmulatorTest.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"
#include "plnk/PlnkSecurity.h"

// The channel against the emulator: each test starts it with a scenario and
// reads what arrived from its journal. Security is off here, so the packets
// counted are the channel's own (PlnkSecurityTest has the secured channel).
class PlnkTest : public CEmulatorTest {
protected:
    void TearDown() override {
        closeAll();
        CEmulatorTest::TearDown();
    }

    // Safe to repeat, since pointer and count are back at null and 0 afterwards; open() depends on
    // this when a test calls it once per table row.
    void closeAll() {
        if (m_channel != nullptr) {
            PlnkClose(m_channel);
            m_channel = nullptr;
        }
        while (m_initialized > 0) {
            terminate();
        }
    }

    // starts the emulator and the module afresh, and makes one channel
    HCHANNEL open(const std::string& scenario) {
        closeAll();
        startEmulator(scenario);
        initialize();
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns
        // void.
        EXPECT_EQ(PlnkCreate(&m_channel), 0u);
        return m_channel;
    }

    void initialize() {
        PlnkInitialize(nullptr);
        // Follows each initialisation of this fixture, so no test depends on whether the switch
        // survives a terminate.
        PlnkDisableSecurity();
        ++m_initialized;
    }

    void terminate() {
        PlnkTerminate();
        --m_initialized;
    }

    // a ping-sized request of the command service
    static std::vector<uint8_t> request(uint16_t command, uint16_t sequence, uint16_t length = 16) {
        // The buffer has at least the 8 bytes of the header copied into it, while the header keeps
        // the length as given: a length of 7 gives an 8-byte buffer whose header says 7.
        std::vector<uint8_t> packet(length < 8 ? 8 : length, 0);
        const PLNKHDR header = {length, sequence, command, 0, 0};
        std::memcpy(packet.data(), &header, sizeof header);
        return packet;
    }

    PLNKERR exchange(uint16_t command = 0x0FFF, uint32_t replyLength = 64, int32_t timeoutMs = 0) {
        std::vector<uint8_t> packet = request(command, ++m_sequence);
        // Exactly as large as announced, so that a write past the end can be caught by a memory
        // checker.
        std::vector<uint8_t> reply(replyLength);
        return PlnkPacketExchangeSpecifyTimeout(m_channel, packet.data(), reply.data(), replyLength,
                                                timeoutMs);
    }

    HCHANNEL m_channel = nullptr;
    int m_initialized = 0;
    uint16_t m_sequence = 0x100;
};

constexpr const char* kTwoDevices =
    R"({"controller": {"generation": 4}, "channel": {"devices": 2}})";

TEST_F(PlnkTest, FirstExchangeOpensADeviceDrainsEightStalePacketsAndSends) {
    // ten stale packets: eight are drained, the other two come before the
    // reply and are dropped as replies of someone else, within the three receives
    HCHANNEL channel = open(R"({"channel": {"devices": [{"number": 0, "stale": 10}]}})");
    // A new channel has no device yet and reports that it needs a reset; the first exchange opens
    // one and clears this.
    EXPECT_EQ(PlnkNeedsReset(channel), 1u);
    EXPECT_EQ(exchange(), 0u);
    EXPECT_EQ(PlnkNeedsReset(channel), 0u);
    ASSERT_EQ(journal("open").size(), 1u);
    ASSERT_EQ(journal("write").size(), 1u);
    EXPECT_EQ(journal("write")[0]["command"].asInt(), 0x0FFF);

    // with eleven the reply is the fourth packet: three mismatches
    PlnkClose(m_channel);
    m_channel = nullptr;
    emulator().apply(
        bmxemu::parseScenarioText(R"({"channel": {"devices": [{"number": 0, "stale": 11}]}})"));
    // The draining belongs to opening a device, so the second count of stale packets needs a new
    // channel. Here 11 - 8 leaves three strangers, which use up all three receives.
    ASSERT_EQ(PlnkCreate(&m_channel), 0u);
    EXPECT_EQ(exchange(), unsigned(EPROTO));
}

// The length is taken modulo 0x4000: 0x4010 is 16 and 0xC008 is 8, the header alone. 0x4000 | 4097
// is 4097, one above the limit, and 7 is less than a header; both are refused before anything is
// sent.
TEST_F(PlnkTest, OnlyTheLow14BitsOfTheLengthCount) {
    open(kTwoDevices);
    struct Case {
        uint16_t pktLen;
        PLNKERR expected;
        int sentBytes;  // -1: nothing sent
    } cases[] = {
        {0x4010, 0, 16}, {16, 0, 16},    {4096, 0, 4096}, {0x4000 | 4097, EINVAL, -1},
        {7, EINVAL, -1}, {0xC008, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pktLen);
        const size_t before = journal("write").size();
        // Larger than the longest length in the table, so a wrong length cannot make the channel
        // read past the buffer.
        std::vector<uint8_t> packet(4200, 0);
        const PLNKHDR header = {c.pktLen, ++m_sequence, 0x0FFF, 0, 0};
        std::memcpy(packet.data(), &header, sizeof header);
        std::vector<uint8_t> reply(64);
        EXPECT_EQ(PlnkPacketExchange(m_channel, packet.data(), reply.data(), 64), c.expected);
        const std::vector<Json::Value> writes = journal("write");
        if (c.sentBytes < 0) {
            EXPECT_EQ(writes.size(), before);
        } else {
            ASSERT_EQ(writes.size(), before + 1);
            EXPECT_EQ(writes.back()["length"].asInt(), c.sentBytes);
        }
    }
}

// The channel receives at most three packets for one request. With two wrong ones the third is the
// reply, with three there is no receive left for it.
TEST_F(PlnkTest, RepliesWithOtherSequenceNumbersAreDroppedThreeTimesAtMost) {
    open(kTwoDevices);
    addFault(R"({"on": "write", "answer": "wrong-sequence", "count": 2})");
    EXPECT_EQ(exchange(), 0u);
    addFault(R"({"on": "write", "answer": "wrong-sequence", "count": 3})");
    EXPECT_EQ(exchange(), unsigned(EPROTO));
}

// The rows vary what arrives. An error packet gives a result derived from its code, or 8 if it is
// cut to 8 bytes and the code is missing. A reply of 100 bytes does not fit into 64 but fits into
// exactly 100. Fewer bytes than the header announces, or fewer than a header, give EPROTO.
TEST_F(PlnkTest, ErrorPacketsAndReplyLengths) {
    open(kTwoDevices);
    struct Case {
        const char* fault;
        uint32_t replyBuffer;
        PLNKERR expected;
    } cases[] = {
        {R"({"on": "write", "answer": "error", "code": "0xFFFF0004"})", 64, EACCES},
        {R"({"on": "write", "answer": "error", "code": "0xFFFF0009"})", 64, 8},
        {R"({"on": "write", "answer": "error", "code": "0xFFFF0004", "bytes": 8})", 64, 8},
        {R"({"on": "write", "answer": "oversized", "length": 100})", 64, ERANGE},
        {R"({"on": "write", "answer": "oversized", "length": 100, "bytes": 40})", 128, EPROTO},
        {R"({"on": "write", "answer": "short", "bytes": 7})", 64, EPROTO},
        {R"({"on": "write", "answer": "oversized", "length": 100})", 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        addFault(c.fault);
        EXPECT_EQ(exchange(0x0FFF, c.replyBuffer), c.expected);
        // These are faults of a reply and not of the device, so the channel stays usable and the
        // next row can go on with it.
        EXPECT_EQ(PlnkNeedsReset(m_channel), 0u);
    }
}

TEST_F(PlnkTest, AnIoErrorMarksTheChannelUntilAReset) {
    open(kTwoDevices);
    EXPECT_EQ(exchange(), 0u);
    addFault(R"({"on": "read", "answer": "io-error"})");
    EXPECT_EQ(exchange(), unsigned(EPIPE));
    EXPECT_EQ(PlnkNeedsReset(m_channel), 1u);
    // Counted after the failed exchange, whose request had already been written when the read
    // failed.
    const size_t writes = journal("write").size();
    EXPECT_EQ(exchange(), unsigned(EPIPE));
    EXPECT_EQ(exchange(), unsigned(EPIPE));
    // nothing reached the device while the channel waited for its reset
    EXPECT_EQ(journal("write").size(), writes);
    EXPECT_EQ(PlnkReset(m_channel), 0u);
    EXPECT_EQ(exchange(), 0u);
    // the reset opened a device anew (and may have tried the one it still held first)
    size_t opened = 0;
    for (const Json::Value& open : journal("open")) {
        // Only successful opens count: the one of the first exchange and the one of the reset make
        // 2.
        opened += open["result"].asString() == "ok" ? 1 : 0;
    }
    EXPECT_EQ(opened, 2u);
}

TEST_F(PlnkTest, ABusyDeviceIsRetriedTenTimesOnSend) {
    open(kTwoDevices);
    addFault(R"({"on": "write", "answer": "busy", "times": 10})");
    const qint64 slept = clock().sleptMs();
    EXPECT_EQ(exchange(), 0u);
    // the first open (1 ms settle, 100 ms prepare) and ten 50 ms pauses
    EXPECT_EQ(clock().sleptMs() - slept, 1 + 100 + 10 * 50);
    addFault(R"({"on": "write", "answer": "busy", "times": 11})");
    // Eleven busy answers use up the first attempt and the ten retries. Unlike a bad reply, this
    // marks the channel for a reset.
    EXPECT_EQ(exchange(), unsigned(EBUSY));
    EXPECT_EQ(PlnkNeedsReset(m_channel), 1u);
}

// The deadline is checked between device waits and does not shorten them: after 6 s the 10 s are
// not over, so a second wait follows and the call ends at 12 s, after two reads.
TEST_F(PlnkTest, NothingReceivedEndsAtTheDeadlineInVirtualTime) {
    open(kTwoDevices);
    // Opens the device beforehand, so that its settling time is not part of the measurement.
    EXPECT_EQ(exchange(), 0u);
    // A times value of 0 keeps the fault in force for as long as the test runs.
    addFault(R"({"on": "read", "answer": "nothing-ready", "times": 0})");
    const size_t reads = journal("read").size();
    const qint64 start = CClock::nowMs();
    EXPECT_EQ(exchange(0x0FFF, 64, 10000), unsigned(EAGAIN));
    // whole 6 s device waits until 10 s have passed
    EXPECT_EQ(CClock::elapsedSince(start), 12000);
    const std::vector<Json::Value> waits = journal("read");
    ASSERT_EQ(waits.size(), reads + 2);
    EXPECT_EQ(waits.back()["wait"].asInt(), 6000);
    EXPECT_TRUE(waits.back()["poll"].asBool());
    EXPECT_EQ(PlnkNeedsReset(m_channel), 0u);
}

// Making the channel succeeds in each row, as open() expects; the failure comes from the first
// exchange, which looks for a device.
TEST_F(PlnkTest, DeviceFailuresAtCreation) {
    struct Case {
        const char* scenario;
        PLNKERR expected;
        size_t opens;
        qint64 slept;  // virtual ms spent
    } cases[] = {
        // access denied ends at once
        {R"({"channel": {"devices": [{"number": 0, "access": "denied"}]}})", EACCES, 1, 0},
        // no devices: no attempt at all
        {R"({"channel": {"devices": 0}})", ENODEV, 0, 0},
        // every device busy: five attempts, 2 s apart
        {R"({"channel": {"devices": 1}, "faults": [{"on": "open", "answer": "busy", "times": 0}]})",
         ENOENT, 5, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        open(c.scenario);
        // Read after open(), so only the exchange is measured. Five attempts have four pauses
        // between them: 4 * 2000 = 8000.
        const qint64 slept = clock().sleptMs();
        EXPECT_EQ(exchange(), c.expected);
        EXPECT_EQ(journal("open").size(), c.opens);
        EXPECT_EQ(clock().sleptMs() - slept, c.slept);
        EXPECT_EQ(PlnkNeedsReset(m_channel), 1u);
    }
}

TEST_F(PlnkTest, PingIsSixteenBytesWithItsOwnSequenceNumber) {
    HCHANNEL channel = open(kTwoDevices);
    EXPECT_EQ(PlnkPing(channel), 0u);
    const std::vector<Json::Value> writes = journal("write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["length"].asInt(), 16);
    EXPECT_EQ(writes[0]["sequence"].asInt(), 0xFFEE);
    EXPECT_EQ(writes[0]["command"].asInt(), 0x0FFF);
    EXPECT_EQ(writes[0]["flags"].asInt(), 0);
}

// The limit is tested after a round, so the call runs a little past 60 s. A pause of 1 s per round
// allows at most 61 pings; the time for reset and preparation makes the rounds longer, which is
// why fewer are accepted too.
TEST_F(PlnkTest, ResetAndVerifyTriesOnceASecondForSixtySeconds) {
    HCHANNEL channel = open(kTwoDevices);
    addFault(R"({"on": "write", "command": 4095, "answer": "error", "times": 0})");
    const qint64 start = CClock::nowMs();
    EXPECT_EQ(PlnkResetAndVerify(channel, 0), unsigned(ETIMEDOUT));
    const qint64 elapsed = CClock::elapsedSince(start);
    EXPECT_GT(elapsed, 60000);
    // one round more would pass 62 s: reset, prepare, ping and the 1 s pause
    EXPECT_LT(elapsed, 62000);
    const size_t pings = journal("write").size();
    EXPECT_GE(pings, 45u);
    EXPECT_LE(pings, 61u);

    // access denied during a reset ends it at once
    emulator().apply(bmxemu::parseScenarioText(
        R"({"faults": [{"on": "open", "answer": "denied", "times": 0}]})"));
    const qint64 again = CClock::nowMs();
    EXPECT_EQ(PlnkResetAndVerify(channel, 0), unsigned(EACCES));
    // Less than the pause between two rounds, so there was no second one.
    EXPECT_LT(CClock::elapsedSince(again), 1000);
}

TEST_F(PlnkTest, ResetAndVerifySucceedsOnAWorkingController) {
    HCHANNEL channel = open(kTwoDevices);
    EXPECT_EQ(PlnkResetAndVerify(channel, 5), 0u);
    // The reset itself sends no packet, and the one write is the ping that verifies it.
    EXPECT_EQ(journal("write").size(), 1u);
}

// A handle is looked up among the open channels before it is used, so a closed one, a null one and
// the address of something else all give EINVAL.
TEST_F(PlnkTest, ClosedAndUnknownHandlesGive22) {
    HCHANNEL channel = open(kTwoDevices);
    EXPECT_EQ(PlnkClose(channel), 0u);
    m_channel = nullptr;
    // the closed channel's memory is never read: under ASan a read would fail the test
    EXPECT_EQ(PlnkClose(channel), unsigned(EINVAL));
    EXPECT_EQ(PlnkPing(channel), unsigned(EINVAL));
    EXPECT_EQ(PlnkNeedsReset(channel), unsigned(EINVAL));
    EXPECT_EQ(PlnkReset(channel), unsigned(EINVAL));
    EXPECT_EQ(PlnkClose(nullptr), unsigned(EINVAL));
    int unrelated = 0;
    EXPECT_EQ(PlnkPing(reinterpret_cast<HCHANNEL>(&unrelated)), unsigned(EINVAL));
}

// With the module down the answer is PLNKERR_NotReady, whatever the handle. After a new
// initialisation the module is ready again but does not know the old handle, hence EINVAL.
TEST_F(PlnkTest, AHandleUsedAfterTheLastTerminateGivesAnError) {
    HCHANNEL channel = open(kTwoDevices);
    EXPECT_EQ(PlnkPing(channel), 0u);
    terminate();  // the last one: closes the channel
    m_channel = nullptr;
    EXPECT_EQ(PlnkPing(channel), unsigned(PLNKERR_NotReady));
    EXPECT_EQ(journal("close").size(), 1u);
    initialize();
    EXPECT_EQ(PlnkPing(channel), unsigned(EINVAL));
    EXPECT_EQ(PlnkClose(channel), unsigned(EINVAL));
}

// The count goes 1 by initialize(), 2 by the wrapper, then 1 and 0 by the two terminates, which
// closes the wrapper's channel. initialize() makes it 1 again, and the wrapper's destructor takes
// that one away, so m_initialized has to be set to 0 by hand.
TEST_F(PlnkTest, AWrapperOutlivesAnUnbalancedTerminate) {
    startEmulator(kTwoDevices);
    initialize();
    {
        PLNK::Channel channel(0);
        ASSERT_EQ(channel.lastError, 0u);
        // The header in little-endian bytes: length 16, sequence number 0, command 0x0FFF, service
        // 0, flags 0.
        uint8_t ping[16] = {16, 0, 0, 0, 0xFF, 0x0F, 0, 0};
        uint8_t reply[16];
        EXPECT_EQ(channel.PacketExchange(ping, reply, sizeof reply, 0), 0u);
        // two terminates take the module to 0 under the wrapper's feet
        terminate();
        PlnkTerminate();
        initialize();
        EXPECT_EQ(channel.PacketExchange(ping, reply, sizeof reply, 0), unsigned(EINVAL));
        EXPECT_EQ(journal("close").size(), 1u);
    }
    // the wrapper let go of its record (no leak under ASan), and its own
    // terminate was the last
    m_initialized = 0;
    HCHANNEL channel = nullptr;
    EXPECT_EQ(PlnkCreate(&channel), unsigned(PLNKERR_NotReady));
}

// A wrapper made from an existing handle does not own it: Close() and Create() are refused, the
// handle stays set, and the ping after the block shows that the destructor left the channel open.
TEST_F(PlnkTest, AWrapperOfAForeignHandleDoesNotCloseIt) {
    HCHANNEL channel = open(kTwoDevices);
    {
        PLNK::Channel wrapper(channel);
        EXPECT_EQ(wrapper.Close(), unsigned(EOPNOTSUPP));
        EXPECT_EQ(wrapper.hChannel, channel);
        EXPECT_EQ(wrapper.Create(0), unsigned(EOPNOTSUPP));
    }
    EXPECT_EQ(PlnkPing(channel), 0u);
}

// The packet carries sequence number 0, so the numbers in the journal come from the wrapper. They
// share one series with NextSequenceNumber(), which is why the loop can go on from first + 1.
TEST_F(PlnkTest, WrapperStampsSequenceNumbersThatSkipZeroAndFFFF) {
    open(kTwoDevices);
    PLNK::Channel channel(0);
    uint8_t ping[16] = {16, 0, 0, 0, 0xFF, 0x0F, 0, 0};
    uint8_t reply[16];
    EXPECT_EQ(channel.PacketExchange(ping, reply, sizeof reply, 0), 0u);
    ASSERT_FALSE(journal("write").empty());
    const int first = journal("write").back()["sequence"].asInt();
    EXPECT_EQ(channel.PacketExchange(ping, reply, sizeof reply, 0), 0u);
    EXPECT_EQ(journal("write").back()["sequence"].asInt(), first + 1);

    std::set<uint16_t> seen;
    uint16_t previous = uint16_t(first + 1);
    // There are 65534 usable numbers, so 0x20000 = 131072 calls pass the end twice. After 0xFFFE
    // comes 1.
    for (int i = 0; i < 0x20000; ++i) {
        const uint16_t next = PLNK::Channel::NextSequenceNumber();
        ASSERT_NE(next, 0);
        ASSERT_NE(next, 0xFFFF);
        ASSERT_EQ(next, previous == 0xFFFE ? 1 : previous + 1);
        previous = next;
    }
}

TEST_F(PlnkTest, TwoChannelsUseTwoDevicesAndOneDeviceIsExclusive) {
    open(kTwoDevices);
    HCHANNEL second = nullptr;
    ASSERT_EQ(PlnkCreate(&second), 0u);
    EXPECT_EQ(PlnkPing(m_channel), 0u);
    EXPECT_EQ(PlnkPing(second), 0u);
    // A set, since a channel may also try a device that is already taken and leave more than one
    // entry for it.
    std::set<int> devices;
    for (const Json::Value& open : journal("open")) {
        devices.insert(open["device"].asInt());
    }
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(devices, (std::set<int>{0, 1}));

    HCHANNEL third = nullptr;
    ASSERT_EQ(PlnkCreate(&third), 0u);
    // Both devices are held by the other channels, so the third finds none to open, although
    // creating it succeeded.
    EXPECT_EQ(PlnkPing(third), unsigned(ENOENT));
    EXPECT_EQ(PlnkClose(third), 0u);
    EXPECT_EQ(PlnkClose(second), 0u);
}

TEST_F(PlnkTest, SessionKeysNeedSecurity) {
    HCHANNEL channel = open(kTwoDevices);
    uint8_t key[32];
    uint32_t length = sizeof key;
    EXPECT_EQ(PlnkGetSessionKey(channel, key, &length), unsigned(EOPNOTSUPP));
    // The null buffer is reported even though there is no key to give: the arguments are checked
    // first.
    EXPECT_EQ(PlnkGetSessionKey(channel, nullptr, &length), unsigned(EINVAL));
}

class PlnkModuleTest : public COrqTest {};

TEST_F(PlnkModuleTest, CallsBeforeInitialisation) {
    HCHANNEL channel = nullptr;
    EXPECT_EQ(PlnkCreate(&channel), unsigned(PLNKERR_NotReady));
    EXPECT_EQ(channel, nullptr);
    uint8_t packet[16] = {};
    // The handle is null as well, but the missing initialisation is reported first.
    EXPECT_EQ(PlnkPacketExchange(nullptr, packet, packet, 16), unsigned(PLNKERR_NotReady));
    // more terminates than initialisations leave the count at 0
    PlnkTerminate();
    // If the extra terminate had taken the count to -1, this would only bring it back to 0 and the
    // create below would fail.
    PlnkInitialize(nullptr);
    EXPECT_EQ(PlnkCreate(&channel), 0u);
    PlnkTerminate();
    EXPECT_EQ(PlnkCreate(&channel), unsigned(PLNKERR_NotReady));
}

// The rows expect an errno value for each code. -1, -3, -60 and the positive 7 share 5, which is
// EIO.
TEST_F(PlnkModuleTest, TranslateErrorCode) {
    const struct {
        int32_t code;
        PLNKERR expected;
    } cases[] = {{0, 0},   {-31, 84}, {-15, EPROTO}, {-16, EPROTO}, {-2, EINVAL}, {-14, EINVAL},
                 {-8, 13}, {-4, 95},  {-60, 5},      {-1, 5},       {-3, 5},      {7, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateErrorCode(c.code), c.expected) << c.code;
    }
}
