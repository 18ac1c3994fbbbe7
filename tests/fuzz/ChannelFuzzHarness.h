#ifndef ORQ_FUZZ_CHANNELFUZZHARNESS_H
#define ORQ_FUZZ_CHANNELFUZZHARNESS_H

// What the channel's fuzz targets share: a private root with a virtual clock
// (every wait of the channel passes in virtual time), the emulator under it,
// the channel module with one channel, and the results a channel exchange
// may give.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "CBmxEmulator.h"
#include "model/CBmxScenario.h"
#include "platform/CClock.h"
#include "plnk/Plnk.h"

class ChannelFuzzHarness {
public:
    // what a target registers on each new emulator
    using Setup = std::function<void(bmxemu::CBmxModel&)>;

    ChannelFuzzHarness(const char* name, const std::string& scenario, Setup setup,
                       int runsPerEmulator)
        : m_scenario(bmxemu::parseScenarioText(scenario)),
          m_setup(std::move(setup)),
          m_runs(runsPerEmulator) {
        std::string pattern = std::string("/tmp/orq-fuzz-") + name + "-XXXXXX";
        m_root = mkdtemp(&pattern[0]);
        setenv("ORQ_ROOT", m_root.c_str(), 1);
        CClock::setInstance(&m_clock);
    }

    // at exit: the sockets are gone with the last input, the directories the emulator made go
    // with the root
    ~ChannelFuzzHarness() {
        m_emulator.reset();
        CClock::setInstance(nullptr);
        const std::string remove = "rm -rf -- '" + m_root + "'";
        if (std::system(remove.c_str()) != 0) {
            // nothing more to do at exit; the directory is under /tmp
        }
    }

    // One input's run: the emulator's channel face and the channel are
    // started for it, and before it returns the channel is closed and the
    // face stopped, every thread of the emulator joined. libFuzzer looks for
    // leaks after each input, and an emulator thread still at work then (a
    // connection ending after a reset, the acceptor reaping it) holds
    // memory it is about to free. The emulator itself (its model and its
    // keys, slow to make) is made afresh now and then, so its journal stays
    // small.
    class Input {
    public:
        explicit Input(ChannelFuzzHarness& harness) : m_harness(harness) { m_harness.begin(); }
        ~Input() { m_harness.end(); }
        Input(const Input&) = delete;
        Input& operator=(const Input&) = delete;

    private:
        ChannelFuzzHarness& m_harness;
    };

    bmxemu::CBmxEmulator& emulator() { return *m_emulator; }
    HCHANNEL channel() const { return m_channel; }

    // a result a channel exchange may give; anything else is a fault
    static bool isResult(PLNKERR result) {
        switch (result) {
            case 0:
            case PLNKERR_CommandFailed:
            case PLNKERR_AccessDenied:
            case EAGAIN:
            case PLNKERR_BrokenPipe:
            case PLNKERR_BufferTooSmall:
            case EPROTO:
                return true;
            default:
                return false;
        }
    }

    // One request of that size through the channel, judged: any result that
    // is not one an exchange may give, or a success with a reply that is not
    // the request's or overruns the buffer, aborts.
    PLNKERR exchange(uint16_t command, uint16_t sequence, uint16_t requestBytes,
                     uint32_t replyLength) {
        std::vector<uint8_t> request(requestBytes, 0);
        const PLNKHDR header = {requestBytes, sequence, command, 0, 0};
        std::memcpy(request.data(), &header, sizeof header);
        std::vector<uint8_t> reply(replyLength);
        const PLNKERR result = PlnkPacketExchangeSpecifyTimeout(m_channel, request.data(),
                                                                reply.data(), replyLength, 1000);
        if (!isResult(result)) {
            std::fprintf(stderr, "the exchange gave %u\n", unsigned(result));
            std::abort();
        }
        if (result == 0) {
            const PLNKHDR got = PlnkHeaderOf(reply.data());
            if (got.Sequence != sequence || got.PktLen > replyLength) {
                std::fprintf(stderr, "a reply of %04X bytes, sequence %04X\n", got.PktLen,
                             got.Sequence);
                std::abort();
            }
        }
        return result;
    }

    // Replies written in the input from at on: each a little-endian u16
    // length and that many bytes (cut to what is left, to maxBytes each and
    // to budget together), at most maxReplies.
    static std::vector<std::string> readReplies(const uint8_t* data, size_t size, size_t at,
                                                size_t maxReplies, size_t maxBytes, size_t budget) {
        std::vector<std::string> replies;
        while (at + 2 <= size && replies.size() < maxReplies) {
            size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
            at += 2;
            length = std::min({length, size - at, maxBytes, budget});
            replies.emplace_back(reinterpret_cast<const char*>(data + at), length);
            budget -= length;
            at += length;
        }
        return replies;
    }

private:
    void begin() {
        if (m_count++ % m_runs == 0) {
            m_emulator = std::make_unique<bmxemu::CBmxEmulator>(m_root);
            m_emulator->start(m_scenario);
            m_setup(m_emulator->model());
        } else {
            m_emulator->start(m_scenario);
        }
        PlnkInitialize(nullptr);
        PlnkCreate(&m_channel);
    }

    void end() {
        PlnkClose(m_channel);
        m_channel = nullptr;
        PlnkTerminate();
        m_emulator->stop();
    }

    CVirtualClock m_clock;
    std::string m_root;
    Json::Value m_scenario;
    Setup m_setup;
    int m_runs;
    int m_count = 0;
    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
    HCHANNEL m_channel = nullptr;
};

#endif  // ORQ_FUZZ_CHANNELFUZZHARNESS_H
