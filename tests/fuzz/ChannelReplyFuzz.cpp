// Arbitrary replies fed to the channel exchange. The emulator answers one
// request with the replies the input holds; the channel must judge them (a
// result, never a crash, a hang or a leak) and stay usable.
//
// Input: one byte choosing the reply buffer's size, then replies, each a
// little-endian u16 length and that many bytes. The request's sequence
// number is 0x2222, so a reply can match it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChannelFuzzHarness.h"
#include "plnk/PlnkInternal.h"

namespace {

constexpr uint16_t kFuzzCommand = 0x0F0F;
constexpr uint16_t kSequence = 0x2222;
constexpr uint16_t kRequestBytes = 16;
constexpr size_t kMaxReplies = 8;
constexpr size_t kMaxReplyBytes = 6000;
constexpr size_t kReplyBudget = 60000;
// the emulator is made afresh now and then, so its journal stays small
constexpr int kRunsPerEmulator = 2000;
const uint32_t kReplyBuffers[] = {8, 11, 12, 16, 40, 64, 100, 4096};

std::vector<std::string> s_replies;

ChannelFuzzHarness& harness() {
    static ChannelFuzzHarness s_harness(
        "channel",
        // a controller that does not secure the channel: the replies arrive as they are
        R"({"controller": {"generation": 4}, "channel": {"devices": 2},
            "journal": {"bodies": false}})",
        [](bmxemu::CBmxModel& model) {
            model.registerPacketHandler(
                0, kFuzzCommand,
                [](bmxemu::CBmxModel&, const bmxemu::Packet&, std::vector<std::string>& replies) {
                    replies = s_replies;
                });
        },
        kRunsPerEmulator);
    return s_harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChannelFuzzHarness& h = harness();
    const ChannelFuzzHarness::Input input(h);
    if (size == 0) {
        return 0;
    }
    const uint32_t replyLength =
        kReplyBuffers[data[0] % (sizeof kReplyBuffers / sizeof *kReplyBuffers)];
    s_replies =
        ChannelFuzzHarness::readReplies(data, size, 1, kMaxReplies, kMaxReplyBytes, kReplyBudget);

    h.exchange(kFuzzCommand, kSequence, kRequestBytes, replyLength);
    // Each input starts with nothing queued: replies the exchange left are
    // read and dropped, as the channel's own preparation drops stale packets.
    if (h.channel()->hChannel != nullptr) {
        uint8_t stale[8];
        const uint32_t noWait = 0;
        ZRQCI_STATUS status = ZrqCiSuccess;
        while (status == ZrqCiSuccess) {
            ZrqCiRecv(h.channel()->hChannel, stale, sizeof stale, &status, &noWait);
        }
    }
    if (PlnkNeedsReset(h.channel()) == 1 && PlnkReset(h.channel()) != 0) {
        std::abort();
    }
    return 0;
}
