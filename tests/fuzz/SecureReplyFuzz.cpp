// The replies of channel security fed to a secured channel: the controller's
// certificate reply with its length fields, and encrypted replies. The
// emulator's controller answers; the input changes what it says. The channel
// must judge every reply (a result, never a crash, a hang or a leak) and stay
// usable.
//
// Input: byte 0 picks the kind.
// - Even: the certificate reply (0x0140). Bytes 1 to 6 are its certificate,
//   ECDH-key and signature length fields (u16 each, little-endian), then
//   pairs of a u16 offset and a byte value written over the reply. The
//   channel negotiates afresh, with no certificate pinned.
// - Odd: encrypted replies to one request. Byte 1 picks the reply buffer,
//   byte 2 a change on the wire (0 none, 1 cut to, 2 flip the byte at, 3 no
//   reply) with a u16 value in bytes 3 and 4; then replies, each a u16
//   length and that many bytes, which the controller encrypts in turn. The
//   channel is prepared afresh first, so both counters start in step.
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChannelFuzzHarness.h"
#include "platform/CPlatform.h"
#include "plnk/PlnkCertificatePin.h"
#include "plnk/PlnkInternal.h"

namespace {

constexpr uint16_t kFuzzCommand = 0x0F0E;
constexpr uint16_t kCertificateCommand = 0x0140;
constexpr uint16_t kSequence = 0x3333;
constexpr uint16_t kRequestBytes = 24;
constexpr size_t kCertificateLengthAt = 12;
constexpr size_t kPointLengthAt = 3086;
constexpr size_t kSignatureLengthAt = 3344;
constexpr size_t kMaxReplies = 6;
constexpr size_t kMaxReplyBytes = 4200;
constexpr size_t kReplyBudget = 20000;
constexpr int kRunsPerEmulator = 500;
const uint32_t kReplyBuffers[] = {8, 12, 24, 40, 64, 100, 4096};
const char* const kWireChanges[] = {nullptr, "short", "corrupt", "drop"};

// what the current input makes the controller say
struct Script {
    bool certificate = false;
    std::string lengths;                         // the three length fields
    std::vector<std::pair<size_t, char>> edits;  // bytes written over the reply
    std::vector<std::string> replies;
};
Script s_script;

void putU16(std::string& bytes, size_t at, const std::string& from, size_t fromAt) {
    bytes[at] = from[fromAt];
    bytes[at + 1] = from[fromAt + 1];
}

void script(bmxemu::CBmxModel& model) {
    const bmxemu::PacketHandler certificate = model.packetHandler(0, kCertificateCommand);
    model.registerPacketHandler(0, kCertificateCommand,
                                [certificate](bmxemu::CBmxModel& m, const bmxemu::Packet& request,
                                              std::vector<std::string>& replies) {
                                    certificate(m, request, replies);
                                    if (!s_script.certificate || replies.empty()) {
                                        return;
                                    }
                                    std::string& reply = replies.front();
                                    if (s_script.lengths.size() == 6) {
                                        putU16(reply, kCertificateLengthAt, s_script.lengths, 0);
                                        putU16(reply, kPointLengthAt, s_script.lengths, 2);
                                        putU16(reply, kSignatureLengthAt, s_script.lengths, 4);
                                    }
                                    for (const auto& edit : s_script.edits) {
                                        reply[edit.first % reply.size()] = edit.second;
                                    }
                                });
    model.registerPacketHandler(
        0, kFuzzCommand,
        [](bmxemu::CBmxModel&, const bmxemu::Packet&, std::vector<std::string>& replies) {
            replies = s_script.replies;
        });
}

ChannelFuzzHarness& harness() {
    static ChannelFuzzHarness s_harness(
        "secure", R"({"channel": {"devices": 2}, "journal": {"bodies": false}})", script,
        kRunsPerEmulator);
    return s_harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChannelFuzzHarness& h = harness();
    const ChannelFuzzHarness::Input input(h);
    if (size < 2) {
        return 0;
    }
    s_script = Script();
    uint32_t replyLength = 64;
    s_script.certificate = (data[0] & 1) == 0;
    if (s_script.certificate) {
        if (size >= 7) {
            s_script.lengths.assign(reinterpret_cast<const char*>(data + 1), 6);
        }
        for (size_t at = 7; at + 3 <= size && s_script.edits.size() < 64; at += 3) {
            s_script.edits.emplace_back(size_t(data[at]) | size_t(data[at + 1]) << 8,
                                        char(data[at + 2]));
        }
        QFile::remove(CPlatform::hostPath(kPlnkCertificatePinFile));
    } else {
        replyLength = kReplyBuffers[data[1] % (sizeof kReplyBuffers / sizeof *kReplyBuffers)];
        if (size >= 5 && data[2] % 4 != 0) {
            const int value = int(data[3] | data[4] << 8);
            const char* change = kWireChanges[data[2] % 4];
            std::string rule = std::string(R"({"on": "write", "command": )") +
                               std::to_string(kFuzzCommand) + R"(, "answer": ")" + change + "\"";
            if (data[2] % 4 == 1) {
                rule += R"(, "bytes": )" + std::to_string(value);
            } else if (data[2] % 4 == 2) {
                rule += R"(, "at": )" + std::to_string(value % 200 - 100);
            }
            h.emulator().addFault(bmxemu::parseScenarioText(rule + "}"));
        }
        s_script.replies = ChannelFuzzHarness::readReplies(data, size, 5, kMaxReplies,
                                                           kMaxReplyBytes, kReplyBudget);
    }

    // a fresh preparation: the negotiation runs (with the certificate as
    // scripted) and both counters start in step
    const PLNKERR reset = PlnkResetSpecial(h.channel(), 1);
    if (!ChannelFuzzHarness::isResult(reset)) {
        std::fprintf(stderr, "reset gave %u\n", unsigned(reset));
        std::abort();
    }
    if (reset == 0 && !s_script.certificate) {
        h.exchange(kFuzzCommand, kSequence, kRequestBytes, replyLength);
    }
    // a fault rule the exchange did not use must not reach the next input
    h.emulator().apply(bmxemu::parseScenarioText(R"({"faults": []})"));
    return 0;
}
