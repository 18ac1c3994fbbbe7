/*
 * Drives the emulator with raw packets over its device sockets and checks the replies field by
 * field, the journal it keeps and the device files it creates. Tests mostly start an emulator
 * inside the test process from a JSON scenario, then open a device path, write packets and compare
 * what comes back with what journal() recorded. A device has one user at a time, so a client has
 * to close before the next one can open the same path. One test runs the separate emulator program
 * instead, and the last reads the emulator's sources without starting anything.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "CEmulatorTest.h"
#include "HostCommand.h"
#include "RawDevice.h"

namespace cp = ControllerProtocol;

// The emulator's own behaviour, through a bare client of its device sockets.
class BmxEmulatorTest : public CEmulatorTest {
protected:
    // Also gives a path for a number that has no device, which lets a test check that the file is
    // absent.
    std::string path(int device) { return emulator().devicePath(device); }

    // waits (in real time, bounded) until the journal holds an entry of that event
    bool waitForEvent(const std::string& event) const {
        // Up to 1000 rounds with a 10 ms sleep each, so about ten seconds before giving up. The
        // journal is looked at before each sleep, so an entry already there costs no wait.
        for (int i = 0; i < 1000; ++i) {
            if (!journal(event).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(BmxEmulatorTest, EachDeviceHasOneUserAtATime) {
    startEmulator(R"({"channel": {"devices": 1}})");
    RawDevice first(path(0));
    RawDevice second(path(0));
    // Connecting does not claim the device: both sockets connect, and only open decides who is its
    // user.
    ASSERT_TRUE(first.connected() && second.connected());
    EXPECT_EQ(first.open().error, 0);
    EXPECT_EQ(second.open().error, EBUSY);
    EXPECT_EQ(first.close().error, 0);
    // The refused open left the second connection usable, so the same client succeeds once the
    // first has closed.
    EXPECT_EQ(second.open().error, 0);
    // a user that goes away without closing frees the device too
    second.hangUp();
    // The emulator notices a lost connection in its own time. Without this wait the third open
    // could still find the device taken and get EBUSY.
    ASSERT_TRUE(waitForEvent("hangup"));
    RawDevice third(path(0));
    EXPECT_EQ(third.open().error, 0);
    // a connection that opened nothing cannot write or read
    RawDevice idle(path(0));
    // The device is held by the third client here, yet the answer is EBADF and not EBUSY: what
    // counts is whether this connection has opened it.
    EXPECT_EQ(idle.write(RawDevice::packet(0x0FFF, 1)).error, EBADF);
    EXPECT_EQ(idle.read(0, true).error, EBADF);
    EXPECT_EQ(idle.raw("\x01").error, EINVAL);  // shorter than a request header
}

TEST_F(BmxEmulatorTest, DevicesCanDenyAccessAndHoldStalePackets) {
    // Devices given as objects each have their own number and behaviour, where a plain number such
    // as 1 just says how many there are.
    startEmulator(R"({"channel": {"devices": [{"number": 0, "access": "denied"},
                                              {"number": 1, "stale": 3}],
                                  "poll": false}})");
    RawDevice denied(path(0));
    EXPECT_EQ(denied.open().error, EACCES);
    RawDevice earlier(path(1));
    const RawDevice::Answer opened = earlier.open();
    EXPECT_EQ(opened.error, 0);
    EXPECT_EQ(opened.flags & cp::kOpenFlagPoll, 0);
    // Packets left from before arrive with the answer to open itself, as many as the scenario's
    // "stale" says.
    ASSERT_EQ(opened.packets.size(), 3u);
    // The 16-bit field at offset 0 is the packet's length.
    EXPECT_EQ(RawDevice::u16(opened.packets[2], 0), 16);
    earlier.close();
    // the stale packets went to that opener; the next finds none
    RawDevice next(path(1));
    // The stale packets are handed out once, while the missing poll flag comes from the channel's
    // settings and so holds for this opener too.
    const RawDevice::Answer again = next.open();
    EXPECT_TRUE(again.packets.empty());
    EXPECT_EQ(again.flags & cp::kOpenFlagPoll, 0);
}

TEST_F(BmxEmulatorTest, StatusPingAndErrorPackets) {
    // Each row holds a controller object and the values its status reply must show. Rows leave
    // keys out to check the defaults: firmware 1.40, security state 3, and a family that follows
    // the generation (5 gives 6, 2 gives 4, 1 gives 0) unless the scenario names one, as the last
    // row does.
    const struct {
        const char* controller;
        int family;
        int generation;
        int major, minor, security;
    } cases[] = {
        {R"({"generation": 5, "securityState": 4, "firmwareMajor": 1, "firmwareMinor": 39})", 6, 5,
         1, 39, 4},
        {R"({"generation": 2})", 4, 2, 1, 40, 3},
        {R"({"generation": 1})", 0, 1, 1, 40, 3},
        {R"({"generation": 7, "family": 3})", 3, 7, 1, 40, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        // The row's object is spliced into the scenario text, so it must be complete JSON by
        // itself.
        startEmulator(std::string(R"({"channel": {"devices": 1}, "controller": )") + c.controller +
                      "}");
        RawDevice device(path(0));
        ASSERT_EQ(device.open().error, 0);
        // The first argument is the command and the second the sequence number; the reply repeats
        // both, at offsets 4 and 2.
        const RawDevice::Answer answer = device.write(RawDevice::packet(0x0002, 0xFF01, 8));
        ASSERT_EQ(answer.packets.size(), 1u);
        const std::string& status = answer.packets[0];
        // Stops here on any other size, since the checks below index as far as byte 72.
        ASSERT_EQ(status.size(), 100u);
        EXPECT_EQ(RawDevice::u16(status, 0), 100);
        EXPECT_EQ(RawDevice::u16(status, 2), 0xFF01);
        EXPECT_EQ(RawDevice::u16(status, 4), 0x0002);
        // The 32-bit field at offset 8 is the status, zero for success.
        EXPECT_EQ(RawDevice::u32(status, 8), 0u);
        // The minor number comes before the major: firmware 1.39 has 39 in byte 16 and 1 in byte
        // 17. The casts keep a byte of 0x80 or more from comparing as a negative char.
        EXPECT_EQ(uint8_t(status[16]), c.minor);
        EXPECT_EQ(uint8_t(status[17]), c.major);
        EXPECT_EQ(uint8_t(status[68]), c.family);
        EXPECT_EQ(uint8_t(status[71]), c.generation);
        EXPECT_EQ(uint8_t(status[72]), c.security);
        // closed, not only hung up: a hang-up frees the device a moment later
        device.close();
    }

    // Talks to the emulator of the last row, whose device is free because the loop closed it.
    RawDevice device(path(0));
    ASSERT_EQ(device.open().error, 0);
    const RawDevice::Answer pong = device.write(RawDevice::packet(0x0FFF, 0x1234));
    ASSERT_EQ(pong.packets.size(), 1u);
    // A ping comes back unchanged, so the whole packet can be compared with the request.
    EXPECT_EQ(pong.packets[0], RawDevice::packet(0x0FFF, 0x1234));
    // a command nobody answers, and an unknown service: an error packet each
    for (const std::string& request :
         {RawDevice::packet(0x0777, 7), RawDevice::packet(0x0FFF, 8, 16, 0x42)}) {
        // The refusal travels inside the reply packet, so it is the packet that is examined and
        // not the error of the write.
        const RawDevice::Answer refused = device.write(request);
        ASSERT_EQ(refused.packets.size(), 1u);
        // Twelve bytes end right after the 32-bit code at offset 8.
        EXPECT_EQ(refused.packets[0].size(), 12u);
        EXPECT_EQ(RawDevice::u16(refused.packets[0], 2), RawDevice::u16(request, 2));
        // 0xFFFF stands where the command would be and marks an error packet; the sequence number
        // is still the request's own.
        EXPECT_EQ(RawDevice::u16(refused.packets[0], 4), 0xFFFF);
        EXPECT_EQ(RawDevice::u32(refused.packets[0], 8), 0xFFFF0001u);
    }
}

TEST_F(BmxEmulatorTest, FaultRulesCountTheirCalls) {
    // Command 4095 is the ping, 0x0FFF. "skip" lets that many matching calls pass a rule, "times"
    // is how often it then acts, and 0 sets no limit. The first rule that is due wins, so the
    // order of the list matters.
    startEmulator(R"({"channel": {"devices": 1}, "faults": [
        {"on": "write", "command": 4095, "skip": 1, "times": 2, "answer": "error", "code": 9},
        {"on": "write", "command": 4095, "times": 0, "answer": "drop"},
        {"on": "write", "command": 2, "answer": "busy"}]})");
    RawDevice device(path(0));
    ASSERT_EQ(device.open().error, 0);
    // first call: the first rule lets it through, the second (for ever) drops it
    std::vector<std::string> seen;
    for (int call = 1; call <= 4; ++call) {
        const RawDevice::Answer answer = device.write(RawDevice::packet(0x0FFF, uint16_t(call)));
        // A dropped reply is no failure of the write: the error stays 0 and the packet is missing.
        EXPECT_EQ(answer.error, 0);
        seen.push_back(
            answer.packets.empty() ? "none" : std::to_string(RawDevice::u32(answer.packets[0], 8)));
    }
    // Call 1 is skipped by the first rule and dropped by the second, calls 2 and 3 get code 9, and
    // by call 4 the first rule is spent, so the second drops it again.
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "9", "9", "none"}));
    // another command is matched only by its own rule
    EXPECT_EQ(device.write(RawDevice::packet(0x0002, 9, 8)).error, EBUSY);
    // A rule without "times" acts once, so the busy answer is used up and this request gets its
    // normal reply.
    EXPECT_EQ(device.write(RawDevice::packet(0x0002, 10, 8)).packets.size(), 1u);
    const std::vector<Json::Value> writes = journal("write");
    // Four pings and two status requests: the dropped and the refused writes are in the journal
    // too.
    ASSERT_EQ(writes.size(), 6u);
    // Index 1 is the second ping, the first one the error rule answered; index 4 is the refused
    // status request and index 5 the one no rule touched.
    EXPECT_EQ(writes[1]["fault"].asString(), "error");
    EXPECT_EQ(writes[4]["result"].asString(), "busy");
    EXPECT_FALSE(writes[5].isMember("fault"));
}

TEST_F(BmxEmulatorTest, ReplyFaults) {
    startEmulator(R"({"channel": {"devices": 1}})");
    RawDevice device(path(0));
    ASSERT_EQ(device.open().error, 0);
    // Rules can be added while the emulator runs. Each one in this test acts once, so every write
    // meets just the rule added before it.
    addFault(R"({"on": "write", "answer": "wrong-sequence", "count": 2})");
    RawDevice::Answer answer = device.write(RawDevice::packet(0x0FFF, 100));
    // The two packets with wrong sequence numbers come in front of the real reply, which is still
    // delivered: 2 + 1 = 3.
    ASSERT_EQ(answer.packets.size(), 3u);
    EXPECT_NE(RawDevice::u16(answer.packets[0], 2), 100);
    EXPECT_NE(RawDevice::u16(answer.packets[1], 2), 100);
    EXPECT_EQ(RawDevice::u16(answer.packets[2], 2), 100);

    // "length" is what the header claims and "bytes" what is really sent, so the packet promises
    // 300 bytes and holds 40.
    addFault(R"({"on": "write", "answer": "oversized", "length": 300, "bytes": 40})");
    answer = device.write(RawDevice::packet(0x0FFF, 101));
    ASSERT_EQ(answer.packets.size(), 1u);
    EXPECT_EQ(answer.packets[0].size(), 40u);
    EXPECT_EQ(RawDevice::u16(answer.packets[0], 0), 300);

    addFault(R"({"on": "write", "answer": "short", "bytes": 5})");
    // Five bytes end inside the command field, which takes offsets 4 and 5. at() throws when there
    // is no packet, where an index would read out of bounds.
    EXPECT_EQ(device.write(RawDevice::packet(0x0FFF, 102)).packets.at(0).size(), 5u);

    // one byte flipped as the reply goes out: counted from the start, or from the end
    const std::string pong = RawDevice::packet(0x0FFF, 103);
    addFault(R"({"on": "write", "answer": "corrupt", "at": 2})");
    answer = device.write(pong);
    ASSERT_EQ(answer.packets.size(), 1u);
    // Byte 2 belongs to the sequence number. The XOR yields an int, so it is cast back to char to
    // compare like with like.
    EXPECT_EQ(answer.packets[0][2], char(pong[2] ^ 0x5A));
    EXPECT_EQ(answer.packets[0].substr(3), pong.substr(3));
    // Without "at" the last byte is the one flipped.
    addFault(R"({"on": "write", "answer": "corrupt"})");
    answer = device.write(pong);
    ASSERT_EQ(answer.packets.size(), 1u);
    // back() on an empty string is undefined, so this has to hold first.
    ASSERT_FALSE(answer.packets[0].empty());
    EXPECT_EQ(answer.packets[0].back(), char(pong.back() ^ 0x5A));

    // a reply in clear anyway, carrying another command
    addFault(R"({"on": "write", "answer": "clear", "stamp": "0x0002"})");
    answer = device.write(pong);
    ASSERT_EQ(answer.packets.size(), 1u);
    // The stamp replaces the ping's command 0x0FFF; from offset 6 on the reply is still the
    // ping's.
    EXPECT_EQ(RawDevice::u16(answer.packets[0], 4), 0x0002);
    EXPECT_EQ(answer.packets[0].substr(6), pong.substr(6));
}

TEST_F(BmxEmulatorTest, SecurityCommandsComeWithGenerationFive) {
    // The two sides of the limit: 4 must refuse the command and 5 must answer it.
    for (int generation : {4, 5}) {
        SCOPED_TRACE(generation);
        startEmulator(R"({"channel": {"devices": 1}, "controller": {"generation": )" +
                      std::to_string(generation) + "}}");
        RawDevice device(path(0));
        ASSERT_EQ(device.open().error, 0);
        std::string request = RawDevice::packet(0x0140, 0xFF03, 10);
        request[7] = 1;
        request[8] = 1;
        const RawDevice::Answer answer = device.write(request);
        ASSERT_EQ(answer.packets.size(), 1u);
        const std::string& reply = answer.packets[0];
        if (generation == 4) {
            // The same error packet as for a command nobody answers, so an older controller does
            // not tell that it knows the command.
            EXPECT_EQ(RawDevice::u16(reply, 4), 0xFFFF);
            EXPECT_EQ(RawDevice::u32(reply, 8), 0xFFFF0001u);
        } else {
            // Has to stop on a wrong size, because the reads below go past offset 3300.
            ASSERT_EQ(reply.size(), 3602u);
            EXPECT_EQ(RawDevice::u32(reply, 8), 0u);
            // The length at 12 is followed by the certificate at 14. The next length is at 3086,
            // which leaves the certificate 3072 bytes whatever its real size.
            EXPECT_GT(RawDevice::u16(reply, 12), 0);
            EXPECT_EQ(uint8_t(reply[14]), 0x30);         // the certificate, DER
            // 97 is the 0x04 marker plus two coordinates of 48 bytes: 1 + 2 * 48.
            EXPECT_EQ(RawDevice::u16(reply, 3086), 97);  // an uncompressed P-384 point
            EXPECT_EQ(reply[3088], '\x04');
            // The last length comes 256 bytes after the point's start at 3088, and the 256 bytes
            // after it end the reply: 3346 + 256 = 3602.
            EXPECT_GT(RawDevice::u16(reply, 3344), 0);
        }
        // a key agreement before any certificate request is refused by status
        RawDevice fresh(path(0));
        // The device must be free before the fresh client can open it. The certificate request
        // made on the old connection does not count for the new one.
        device.close();
        ASSERT_EQ(fresh.open().error, 0);
        const RawDevice::Answer refused = fresh.write(RawDevice::packet(0x0141, 0xFF04, 901));
        ASSERT_EQ(refused.packets.size(), 1u);
        // Any nonzero status will do, so the check holds for both generations.
        EXPECT_NE(RawDevice::u32(refused.packets[0], 8), 0u);
        fresh.close();
    }
}

TEST_F(BmxEmulatorTest, ReadFaultsHoldRepliesForTheReads) {
    // The rule lets the first read through and makes the second report nothing, even though a
    // reply is pending by then.
    startEmulator(R"({"channel": {"devices": 1, "readWaitMs": 1500},
                      "faults": [{"on": "read", "skip": 1, "answer": "nothing-ready"}]})");
    RawDevice device(path(0));
    ASSERT_EQ(device.open().error, 0);
    const RawDevice::Answer written = device.write(RawDevice::packet(0x0FFF, 1));
    EXPECT_EQ(written.error, 0);
    EXPECT_TRUE(written.packets.empty());  // while a read rule is armed, the reads fetch
    // Queues a second reply behind the first, so the reads below can show that they come one at a
    // time and in order.
    device.write(RawDevice::packet(0x0FFF, 2));
    EXPECT_EQ(device.read(0, true).packets.size(), 1u);  // one per read
    // The false asks for no poll, so the 6000 ms given here are not what the read takes.
    RawDevice::Answer nothing = device.read(6000, false);
    EXPECT_EQ(nothing.error, EAGAIN);
    EXPECT_EQ(nothing.tookMs, 1500u);  // a bare read takes the driver's own wait
    const RawDevice::Answer second = device.read(0, true);
    ASSERT_EQ(second.packets.size(), 1u);  // the rule is spent: what is pending goes at once
    // Sequence number 2: the faulted read left the pending reply in the queue and did not use it
    // up.
    EXPECT_EQ(RawDevice::u16(second.packets[0], 2), 2);
    nothing = device.read(6000, true);
    EXPECT_EQ(nothing.error, EAGAIN);
    EXPECT_EQ(nothing.tookMs, 6000u);  // a poll that finds nothing takes its whole wait
    addFault(R"({"on": "read", "answer": "io-error"})");
    // Nothing is pending, which gives EAGAIN without a fault, so EIO shows that the rule acted.
    EXPECT_EQ(device.read(0, true).error, EIO);
}

TEST_F(BmxEmulatorTest, ServesSeveralClientsAtOnceInArrivalOrder) {
    startEmulator(R"({"channel": {"devices": 4}})");
    // One device for each client, since two clients on one device would get EBUSY.
    constexpr int kClients = 4;
    constexpr int kPings = 50;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // The client number is captured by value because the loop changes it while the threads
        // run.
        clients.emplace_back([this, c] {
            RawDevice device(path(c));
            // A failed ASSERT leaves only this lambda. The other threads go on, and the missing
            // writes show in the total at the end.
            ASSERT_EQ(device.open().error, 0);
            for (int i = 0; i < kPings; ++i) {
                ASSERT_EQ(device.write(RawDevice::packet(0x0FFF, uint16_t(i))).packets.size(), 1u);
            }
            device.close();
        });
    }
    for (std::thread& client : clients) {
        // Every thread must be joined before the vector goes, or the program terminates; it also
        // means that all requests were answered before the journal is read.
        client.join();
    }
    const std::vector<Json::Value> entries = journal();
    std::map<int, int> next;  // device -> the sequence number expected next
    int writes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entries are numbered from 1 without gaps across all devices, so the first one has n = 1.
        EXPECT_EQ(entries[i]["n"].asUInt64(), i + 1);
        if (entries[i]["event"].asString() == "write") {
            const int device = entries[i]["device"].asInt();
            // A device not seen yet starts at 0, the first sequence number its client sends.
            // Entries of other devices may lie between, but each device's own must run 0, 1, 2 and
            // so on.
            EXPECT_EQ(entries[i]["sequence"].asInt(), next[device]++);
            ++writes;
        }
    }
    EXPECT_EQ(writes, kClients * kPings);
}

TEST_F(BmxEmulatorTest, TheJournalFileHoldsTheSameEntries) {
    const QString file = rooted("/journal.jsonl");
    startEmulator(std::string(R"({"channel": {"devices": 1}, "journal": {"file": ")") +
                  file.toStdString() + "\"}}");
    {
        RawDevice device(path(0));
        device.open();
        device.write(RawDevice::packet(0x0FFF, 5));
        // The wait asked for here is looked up in the journal below.
        device.read(100, true);
        device.close();
    }
    // Stopped before the file is read, so that no entry is still to come; the journal in memory
    // can be read after the stop.
    emulator().stop();
    const std::vector<Json::Value> inProcess = journal();
    QFile lines(file);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    std::vector<Json::Value> fromFile;
    for (const QByteArray& line : lines.readAll().split('\n')) {
        // The newline after the last entry leaves an empty piece at the end of the split.
        if (!line.isEmpty()) {
            fromFile.push_back(bmxemu::parseScenarioText(line.toStdString()));
        }
    }
    // One entry for each of the four calls in their order, so index 1 is the write and index 2 the
    // read. Stopping on another count keeps those indexes valid.
    ASSERT_EQ(fromFile.size(), 4u);
    EXPECT_EQ(fromFile, inProcess);
    EXPECT_EQ(fromFile[1]["body"].asString(), "EAAFAP8PAAAAAAAAAAAAAA==");
    EXPECT_EQ(fromFile[2]["wait"].asInt(), 100);
}

TEST_F(BmxEmulatorTest, ScenariosAreCheckedWhole) {
    // Each text has one thing wrong: a misspelt key, a wrong type, an unknown value, a fault
    // answer that does not fit its call, a missing parameter or broken JSON. The stamp 65536 is
    // one more than 16 bits can hold, and 1.1 is refused because the version must be a string.
    const char* refused[] = {
        R"({"chanel": {}})",
        R"({"channel": {"devices": "two"}})",
        R"({"channel": {"devices": [{"number": 1, "acces": "denied"}]}})",
        R"({"channel": {"devices": [{"number": 1, "access": "maybe"}]}})",
        R"({"faults": [{"on": "write", "answer": "nothing-ready"}]})",
        R"({"faults": [{"on": "listen", "answer": "busy"}]})",
        R"({"faults": [{"on": "write", "answer": "oversized"}]})",
        R"({"faults": [{"on": "write", "answer": "short"}]})",
        R"({"faults": [{"on": "open", "answer": "busy", "times": -1}]})",
        R"({"faults": {"on": "open"}})",
        R"({"controller": {"generation": "five"}})",
        R"([])",
        R"({"channel": {"devices": 1}} trailing)",
        R"({"security": {"certificate": "home-made"}})",
        R"({"security": {"certificateKey": "dsa"}})",
        R"({"security": {"clientCertificates": ["/no/such/file.pem"]}})",
        R"({"security": {"clientCertificate": []}})",
        R"({"accounts": {"user": "u"}})",
        R"({"accounts": [{"user": "u", "pasword": "p"}]})",
        R"({"faults": [{"on": "read", "answer": "corrupt"}]})",
        R"({"faults": [{"on": "write", "answer": "corrupt", "stamp": 2}]})",
        R"({"faults": [{"on": "write", "answer": "clear", "stamp": 65536}]})",
        R"({"https": {"tlsVersion": "1.4"}})",
        R"({"https": {"tlsVersion": 1.1}})",
    };
    for (const char* scenario : refused) {
        // A new emulator for each text, so nothing from an earlier attempt can affect the next; it
        // hides the fixture's emulator() inside the loop.
        bmxemu::CBmxEmulator emulator(root().toStdString());
        // Parsing and starting both stand inside the check, so bad JSON and bad content have to
        // end in the same exception type.
        EXPECT_THROW(emulator.start(bmxemu::parseScenarioText(scenario)), std::invalid_argument)
            << scenario;
    }
    // a bad change leaves the running emulator as it was
    startEmulator(R"({"channel": {"devices": 1}, "faults": [{"on": "open", "answer": "busy"}]})");
    // The first rule is good and the second is not, so the whole list must be refused.
    EXPECT_THROW(emulator().apply(bmxemu::parseScenarioText(
                     R"({"faults": [{"on": "open", "answer": "busy"}, {"on": "x"}]})")),
                 std::invalid_argument);
    RawDevice device(path(0));
    // The busy rule from the start has not been used yet and still answers, so the failed change
    // did not clear it.
    EXPECT_EQ(device.open().error, EBUSY);
}

TEST_F(BmxEmulatorTest, DevicesComeAndGoWhileRunningAndStopRemovesThem) {
    startEmulator(R"({"channel": {"devices": 1}})");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path(0))).exists());
    EXPECT_FALSE(QFileInfo(QString::fromStdString(path(1))).exists());
    RawDevice held(path(0));
    ASSERT_EQ(held.open().error, 0);
    // An array of plain numbers names the devices themselves: 0 stays, 2 is new and 1 still does
    // not exist, whereas a count of 2 would make 0 and 1.
    emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": [0, 2]}})"));
    EXPECT_FALSE(QFileInfo(QString::fromStdString(path(1))).exists());
    RawDevice added(path(2));
    EXPECT_EQ(added.open().error, 0);
    // device 0 stayed: its user keeps it
    RawDevice other(path(0));
    EXPECT_EQ(other.open().error, EBUSY);
    emulator().stop();
    // Both files go although clients still hold the devices open.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(path(0))).exists());
    EXPECT_FALSE(QFileInfo(QString::fromStdString(path(2))).exists());
    // There is no answer at all, which is different from an answer that carries an error code.
    EXPECT_FALSE(held.open().received);  // the connections were closed
}

TEST_F(BmxEmulatorTest, TheProgramRunsUntilTerminated) {
    const QString scenario = writeFile("/scenario.json", R"({"channel": {"devices": 2}})");
    const QString journalFile = rooted("/journal.jsonl");
    QProcess program;
    program.setProgram(QStringLiteral(BMX_EMULATOR_PROGRAM));
    program.setArguments({"--root", root(), "--scenario", scenario, "--journal", journalFile});
    program.start();
    ASSERT_TRUE(commandStarted(program, 30000));
    ASSERT_TRUE(program.waitForReadyRead(30000));
    // The client below connects at once, so it needs this line first as the sign that the devices
    // are there.
    EXPECT_EQ(program.readLine(), "ready\n");
    // No emulator was started in this process to ask for a path, so it is written out below the
    // root passed to the program.
    const std::string device = root().toStdString() + "/vmfs/devices/char/vmkdriver/kxbmx-d0ccb1";
    {
        RawDevice client(device);
        ASSERT_EQ(client.open().error, 0);
        EXPECT_EQ(client.write(RawDevice::packet(0x0FFF, 3)).packets.size(), 1u);
        client.close();
    }
    program.terminate();
    ASSERT_TRUE(commandEnded(program, 30000));
    // A normal exit with status 0 means that the program handled the termination signal and shut
    // down by itself; being killed by it would count as a crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(device)));
    // One line each for the open, the write and the close.
    EXPECT_EQ(readFile("/journal.jsonl").count('\n'), 3);

    // no root, or a scenario it cannot read: a message and status 1 or 2
    QProcess refused;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable could supply a root from the tester's own environment. The rest of the
    // environment is kept, and the setting holds for both starts of this process object.
    environment.remove(QStringLiteral("ORQ_ROOT"));
    refused.setProcessEnvironment(environment);
    refused.start(QStringLiteral(BMX_EMULATOR_PROGRAM), {"--scenario", rooted("/missing.json")});
    ASSERT_TRUE(commandEnded(refused, 30000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_FALSE(refused.readAllStandardError().isEmpty());
    // The object can be started again because its first run has ended. Here --root lacks its
    // value, a mistake in the command line itself, which gives 2 and not 1.
    refused.start(QStringLiteral(BMX_EMULATOR_PROGRAM), {"--root"});
    ASSERT_TRUE(commandEnded(refused, 30000));
    EXPECT_EQ(refused.exitCode(), 2);
}

// The emulator shares no line with the agent: of the agent's headers it
// includes only the one both must agree on.
TEST(BmxEmulatorSourcesTest, IncludeOnlyTheSharedHeaderOfTheAgent) {
    const QDir sources(QStringLiteral(BMX_EMULATOR_SOURCES));
    // Takes only includes in quotes, with spaces allowed around the hash sign, and captures the
    // path between them; system and library headers in angle brackets are passed over.
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    int files = 0;
    // every folder of the emulator; includes are written from its root
    QDirIterator walk(sources.path(), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString name = sources.relativeFilePath(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QRegularExpressionMatch match = include.match(QString::fromUtf8(line));
            if (!match.hasMatch()) {
                continue;
            }
            const QString included = match.captured(1);
            // The path is looked up from the root of the sources, so an include written relative
            // to its own subfolder fails here even if it would compile.
            EXPECT_TRUE(sources.exists(included) || included == "core/ControllerProtocol.h")
                << name.toStdString() << " includes " << included.toStdString();
        }
    }
    // With a wrong or empty folder the loop would check nothing and the test would pass, so at
    // least six files must have been read.
    EXPECT_GT(files, 5);
}
