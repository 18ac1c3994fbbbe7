/*
 * Runs the ZrqCi calls against emulated devices and checks status codes, handles and byte counts.
 * A test picks a JSON scenario, initialises through the fixture, opens channels with create() and
 * compares the results with the emulator's journal of opens, reads and writes. The fixture tracks
 * handles and initialisations for TearDown to undo, so a test that closes or terminates by itself
 * must correct m_handles or m_initialized.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "CEmulatorTest.h"
#include "plnk/ZrqCi.h"

// The device layer against the emulator's device sockets.
class ZrqCiTest : public CEmulatorTest {
protected:
    void TearDown() override {
        // Handles are closed while the layer is still initialised and the emulator still runs, so
        // this loop must stay ahead of the other two steps.
        for (PZRQCI_PARAMETERS handle : m_handles) {
            ZrqCiClose(handle);
        }
        while (m_initialized-- > 0) {
            ZrqCiTerminate();
        }
        CEmulatorTest::TearDown();
    }

    // The count goes up before the status is known, so a failed initialisation is also matched by
    // one ZrqCiTerminate.
    ZRQCI_STATUS initialize(const std::string& scenario) {
        startEmulator(scenario);
        ++m_initialized;
        return ZrqCiInitialize(nullptr);
    }

    ZRQCI_STATUS create(PZRQCI_PARAMETERS* handle = nullptr) {
        // The start value is not null, so the tests that expect a null handle after a failure
        // prove that ZrqCiCreate clears it. A value left in place would also land in m_handles and
        // be closed as if it were a channel.
        PZRQCI_PARAMETERS made = reinterpret_cast<PZRQCI_PARAMETERS>(this);  // overwritten
        const ZRQCI_STATUS status = ZrqCiCreate(nullptr, &made, 2, 4096, 2, 4096, 0);
        if (made != nullptr) {
            m_handles.push_back(made);
        }
        if (handle != nullptr) {
            *handle = made;
        }
        return status;
    }

    // Device numbers in journal order, with refused opens included, which lets a test follow the
    // search and not just its result.
    std::vector<int> openedDevices() const {
        std::vector<int> devices;
        for (const Json::Value& open : journal("open")) {
            devices.push_back(open["device"].asInt());
        }
        return devices;
    }

    std::vector<PZRQCI_PARAMETERS> m_handles;
    int m_initialized = 0;
};

TEST_F(ZrqCiTest, DiscoveryCountsFromZeroToTheFirstGapAndAtMost24) {
    // A list names the devices present; a bare number gives how many there are, from 0 up. With
    // [0, 1, 3] counting stops at the missing 2 and gives 2; with [1, 2] device 0 is missing, so
    // the count is 0 and the status 1.
    const struct {
        const char* devices;
        ZRQCI_STATUS status;
        uint32_t count;
    } cases[] = {{"[0, 1, 3]", 0, 2}, {"30", 0, 24}, {"24", 0, 24},
                 {"[1, 2]", 1, 0},    {"0", 1, 0},   {"1", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices);
        EXPECT_EQ(initialize(std::string(R"({"channel": {"devices": )") + c.devices + "}}"),
                  c.status);
        EXPECT_EQ(s_DeviceCount, c.count);
        // Devices are counted on a first initialisation, so each row has to terminate before the
        // next one begins.
        ZrqCiTerminate();
        --m_initialized;
    }
}

TEST_F(ZrqCiTest, DevicesPastAGapAreNeverUsed) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": [0, 1, 3]}})"), 0u);
    PZRQCI_PARAMETERS first = nullptr;
    PZRQCI_PARAMETERS second = nullptr;
    EXPECT_EQ(create(&first), 0u);
    EXPECT_EQ(create(&second), 0u);
    EXPECT_EQ(std::set<int>(
                  {ZrqCiGetChannelNumber(first, nullptr), ZrqCiGetChannelNumber(second, nullptr)}),
              (std::set<int>{0, 1}));
    EXPECT_EQ(create(), unsigned(ZrqCiErrNoChannel));
    for (int device : openedDevices()) {
        EXPECT_NE(device, 3);
    }
}

TEST_F(ZrqCiTest, TwentyFourOfThirtyDevicesOpen) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": 30}})"), 0u);
    std::set<int> numbers;
    for (int i = 0; i < 24; ++i) {
        PZRQCI_PARAMETERS handle = nullptr;
        ASSERT_EQ(create(&handle), 0u);
        numbers.insert(ZrqCiGetChannelNumber(handle, nullptr));
    }
    EXPECT_EQ(numbers.size(), 24u);
    EXPECT_EQ(*numbers.rbegin(), 23);
    EXPECT_EQ(create(), unsigned(ZrqCiErrNoChannel));
}

TEST_F(ZrqCiTest, AllBusyTriesEachDeviceOnceFromARandomStart) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": 5},
                             "faults": [{"on": "open", "answer": "busy", "times": 0}]})"),
              0u);
    PZRQCI_PARAMETERS handle = nullptr;
    EXPECT_EQ(create(&handle), unsigned(ZrqCiErrNoChannel));
    EXPECT_EQ(handle, nullptr);
    const std::vector<int> tried = openedDevices();
    ASSERT_EQ(tried.size(), 5u);
    for (size_t i = 1; i < tried.size(); ++i) {
        // The search wraps round: a start at 3 must give 3, 4, 0, 1, 2.
        EXPECT_EQ(tried[i], (tried[i - 1] + 1) % 5);
    }
}

TEST_F(ZrqCiTest, AccessDeniedEndsAtOnceWithNoHandle) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": [{"number": 0, "access": "denied"},
                                                       {"number": 1, "access": "denied"}]}})"),
              0u);
    PZRQCI_PARAMETERS handle = nullptr;
    EXPECT_EQ(create(&handle), unsigned(ZrqCiErrAccessDenied));
    EXPECT_EQ(handle, nullptr);
    // Unlike a busy device, a denied one stops the search: one open is journalled although a
    // second device is present.
    EXPECT_EQ(openedDevices().size(), 1u);
}

TEST_F(ZrqCiTest, NoDevicesMeansNoHandle) {
    EXPECT_EQ(initialize(R"({"channel": {"devices": 0}})"), unsigned(ZrqCiErrNoDevices));
    PZRQCI_PARAMETERS handle = nullptr;
    EXPECT_EQ(create(&handle), unsigned(ZrqCiErrNoDevices));
    EXPECT_EQ(handle, nullptr);
}

TEST_F(ZrqCiTest, ASecondOpenerFindsTheDeviceBusy) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": 1}})"), 0u);
    PZRQCI_PARAMETERS first = nullptr;
    ASSERT_EQ(create(&first), 0u);
    EXPECT_EQ(create(), unsigned(ZrqCiErrNoChannel));
    EXPECT_EQ(ZrqCiClose(first), 0u);
    // The test closed this handle itself, so it has to leave the list or TearDown would close it a
    // second time. It is the sole entry because the failed create() added none.
    m_handles.erase(m_handles.begin());
    EXPECT_EQ(create(), 0u);
}

TEST_F(ZrqCiTest, SendTakesPacketsOf8To4096Bytes) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": 1}})"), 0u);
    PZRQCI_PARAMETERS handle = nullptr;
    ASSERT_EQ(create(&handle), 0u);
    std::vector<uint8_t> packet(4097, 0);
    const struct {
        size_t length;
        ZRQCI_STATUS status;
        size_t written;
    } cases[] = {
        {7, ZrqCiErrBadParameter, 0}, {8, 0, 8}, {4096, 0, 4096}, {4097, ZrqCiErrBadParameter, 0}};
    for (const auto& c : cases) {
        const size_t before = journal("write").size();
        // 99 is no expected status, so a row expecting 0 passes only if ZrqCiSend writes the
        // status on success too.
        ZRQCI_STATUS status = 99;
        EXPECT_EQ(ZrqCiSend(handle, packet.data(), c.length, &status), c.written) << c.length;
        EXPECT_EQ(status, c.status) << c.length;
        EXPECT_EQ(journal("write").size(), before + (c.written != 0 ? 1 : 0)) << c.length;
    }
    // what the device reports on a write
    const struct {
        const char* answer;
        ZRQCI_STATUS status;
    } failures[] = {{"busy", ZrqCiErrBusy}, {"io-error", ZrqCiErrIo}};
    for (const auto& f : failures) {
        addFault(std::string(R"({"on": "write", "answer": ")") + f.answer + "\"}");
        ZRQCI_STATUS status = 0;
        EXPECT_EQ(ZrqCiSend(handle, packet.data(), 8, &status), 0u);
        EXPECT_EQ(status, f.status) << f.answer;
    }
}

TEST_F(ZrqCiTest, ReceiveWaitsOnPollOrRetriesReads) {
    // Without poll the wait is split into reads: 5000 ms gives 5000 / 2000 + 1 = 3 reads and 6000
    // ms of waiting, more than was asked, while 1999 gives one read and 1999 ms. With poll one
    // wait covers the full timeout. No timeout means one read and no waiting.
    const struct {
        bool poll;
        bool withTimeout;
        uint32_t timeoutMs;
        size_t reads;
        qint64 virtualMs;
    } cases[] = {
        {false, true, 5000, 3, 3 * 2000},  // (5000 / 2000) + 1 reads of the driver's own wait
        {false, false, 0, 1, 0},          {false, true, 1999, 1, 1999},
        {true, true, 6000, 1, 6000},  // one poll of the whole wait
        {true, false, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.poll) + " " + std::to_string(c.timeoutMs));
        ASSERT_EQ(initialize(std::string(R"({"channel": {"devices": 1, "poll": )") +
                             (c.poll ? "true" : "false") + R"(},
                    "faults": [{"on": "read", "answer": "nothing-ready", "times": 0}]})"),
                  0u);
        PZRQCI_PARAMETERS handle = nullptr;
        ASSERT_EQ(create(&handle), 0u);
        uint8_t buffer[64];
        ZRQCI_STATUS status = 0;
        const qint64 start = CClock::nowMs();
        EXPECT_EQ(ZrqCiRecv(handle, buffer, sizeof buffer, &status,
                            c.withTimeout ? &c.timeoutMs : nullptr),
                  0u);
        EXPECT_EQ(status, unsigned(ZrqCiErrNothingReceived));
        EXPECT_EQ(journal("read").size(), c.reads);
        EXPECT_EQ(CClock::elapsedSince(start), c.virtualMs);
        // Each row starts its own emulator, so the round is undone by hand and the fixture's
        // records are cleared with it. The read count above has no baseline and relies on a fresh
        // journal.
        ZrqCiClose(handle);
        m_handles.clear();
        ZrqCiTerminate();
        --m_initialized;
    }
}

TEST_F(ZrqCiTest, ReceiveReportsIoErrorsAndCutsLongPackets) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": 1}})"), 0u);
    PZRQCI_PARAMETERS handle = nullptr;
    ASSERT_EQ(create(&handle), 0u);
    uint8_t ping[16] = {16, 0, 1, 0, 0xFF, 0x0F, 0, 0};
    ZRQCI_STATUS status = 0;
    ASSERT_EQ(ZrqCiSend(handle, ping, sizeof ping, &status), 16u);
    uint8_t small[10];
    // The buffer is shorter than the waiting packet: the call fills its 10 bytes and reports
    // status 0, so the cut is not signalled as an error.
    EXPECT_EQ(ZrqCiRecv(handle, small, sizeof small, &status, nullptr), 10u);
    EXPECT_EQ(status, 0u);
    addFault(R"({"on": "read", "answer": "io-error"})");
    EXPECT_EQ(ZrqCiRecv(handle, small, sizeof small, &status, nullptr), 0u);
    EXPECT_EQ(status, unsigned(ZrqCiErrIo));
}

TEST_F(ZrqCiTest, BadHandlesAndMoreTerminatesThanInitialisations) {
    ASSERT_EQ(initialize(R"({"channel": {"devices": 1}})"), 0u);
    // A zeroed struct that ZrqCiCreate never returned: a non-null pointer alone is not accepted as
    // a handle.
    ZRQCI_PARAMETERS fake{};
    uint8_t packet[8] = {};
    ZRQCI_STATUS status = 0;
    EXPECT_EQ(ZrqCiSend(&fake, packet, 8, &status), 0u);
    EXPECT_EQ(status, unsigned(ZrqCiErrBadParameter));
    EXPECT_EQ(ZrqCiRecv(nullptr, packet, 8, &status, nullptr), 0u);
    EXPECT_EQ(status, unsigned(ZrqCiErrBadParameter));
    EXPECT_EQ(ZrqCiClose(&fake), unsigned(ZrqCiErrBadParameter));
    EXPECT_EQ(ZrqCiGetChannelNumber(nullptr, &status), -1);
    EXPECT_EQ(status, unsigned(ZrqCiErrBadParameter));
    // Starts non-null so that the null check below shows ZrqCiOpen clearing the output even though
    // it reports failure.
    PZRQCI_PARAMETERS opened = &fake;
    EXPECT_EQ(ZrqCiOpen(nullptr, &opened), unsigned(ZrqCiErrNotImplemented));
    EXPECT_EQ(opened, nullptr);

    ZrqCiTerminate();
    ZrqCiTerminate();  // one more than there were initialisations
    m_initialized = 0;
    // the count stayed at 0: this is a first initialisation again, which counts devices
    ++m_initialized;
    EXPECT_EQ(ZrqCiInitialize(nullptr), 0u);
    EXPECT_EQ(s_DeviceCount, 1u);
}
