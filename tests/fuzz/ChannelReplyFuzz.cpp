// Arbitrary replies fed to the channel exchange. The emulator answers one
// request with the replies the input holds; the channel must judge them (a
// result, never a crash, a hang or a leak) and stay usable.
//
// Input: one byte choosing the reply buffer's size, then replies, each a
// little-endian u16 length and that many bytes. The request's sequence
// number is 0x2222, so a reply can match it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CBmxEmulator.h"
#include "CBmxScenario.h"
#include "platform/CClock.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkInternal.h"

namespace {

constexpr uint16_t kFuzzCommand = 0x0F0F;
constexpr uint16_t kSequence = 0x2222;
constexpr size_t kMaxReplies = 8;
constexpr size_t kMaxReplyBytes = 6000;
// the emulator is made afresh now and then, so its journal stays small
constexpr int kRunsPerEmulator = 2000;
const uint32_t kReplyBuffers[] = {8, 11, 12, 16, 40, 64, 100, 4096};

std::vector<std::string> s_replies;

struct Harness {
    CVirtualClock clock;
    std::string root;
    std::unique_ptr<bmxemu::CBmxEmulator> emulator;
    HCHANNEL channel = nullptr;
    int runs = 0;

    Harness() {
        char pattern[] = "/tmp/orq-fuzz-channel-XXXXXX";
        root = mkdtemp(pattern);
        setenv("ORQ_ROOT", root.c_str(), 1);
        // every wait of the channel passes in virtual time
        CClock::setInstance(&clock);
        start();
    }

    void start() {
        emulator = std::make_unique<bmxemu::CBmxEmulator>(root);
        emulator->start(bmxemu::parseScenarioText(
            R"({"channel": {"devices": 2}, "journal": {"bodies": false}})"));
        emulator->model().registerPacketHandler(
            0, kFuzzCommand,
            [](bmxemu::CBmxModel&, const bmxemu::Packet&, std::vector<std::string>& replies) {
                replies = s_replies;
            });
        PlnkInitialize(nullptr);
        PlnkCreate(&channel);
    }

    void stop() {
        PlnkClose(channel);
        PlnkTerminate();
        emulator.reset();
    }

    void restart() {
        stop();
        start();
    }

    // at exit: the sockets go with the emulator, the directories it made with the root
    ~Harness() {
        stop();
        CClock::setInstance(nullptr);
        const std::string remove = "rm -rf -- '" + root + "'";
        if (std::system(remove.c_str()) != 0) {
            // nothing more to do at exit; the directory is under /tmp
        }
    }
};

Harness& harness() {
    static Harness s_harness;
    return s_harness;
}

bool isResult(PLNKERR result) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = harness();
    if (++h.runs % kRunsPerEmulator == 0) {
        h.restart();
    }
    if (size == 0) {
        return 0;
    }
    const uint32_t replyLength =
        kReplyBuffers[data[0] % (sizeof kReplyBuffers / sizeof *kReplyBuffers)];
    s_replies.clear();
    size_t budget = 60000;
    for (size_t at = 1; at + 2 <= size && s_replies.size() < kMaxReplies;) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min({length, size - at, kMaxReplyBytes, budget});
        s_replies.emplace_back(reinterpret_cast<const char*>(data + at), length);
        budget -= length;
        at += length;
    }

    uint8_t request[16] = {};
    const PLNKHDR header = {sizeof request, kSequence, kFuzzCommand, 0, 0};
    std::memcpy(request, &header, sizeof header);
    std::vector<uint8_t> reply(replyLength);
    const PLNKERR result =
        PlnkPacketExchangeSpecifyTimeout(h.channel, request, reply.data(), replyLength, 1000);
    if (!isResult(result)) {
        std::abort();
    }
    if (result == 0) {
        const PLNKHDR got = PlnkHeaderOf(reply.data());
        if (got.Sequence != kSequence || got.PktLen > replyLength) {
            std::abort();
        }
    }
    // Each input starts with nothing queued: replies the exchange left are
    // read and dropped, as the channel's own preparation drops stale packets.
    if (h.channel->hChannel != nullptr) {
        uint8_t stale[8];
        const uint32_t noWait = 0;
        ZRQCI_STATUS status = ZrqCiSuccess;
        while (status == ZrqCiSuccess) {
            ZrqCiRecv(h.channel->hChannel, stale, sizeof stale, &status, &noWait);
        }
    }
    if (PlnkNeedsReset(h.channel) == 1 && PlnkReset(h.channel) != 0) {
        std::abort();
    }
    return 0;
}
