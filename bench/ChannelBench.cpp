#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchChannel.h"

// Channel round trips (request and reply of the same size) through the
// emulator's device socket: the channel, the device layer, the socket and
// the emulator's model and journal. Beside them, in the same run, a bare
// SOCK_SEQPACKET echo of the same sizes between two threads: the kernel's
// part alone.

namespace {

// a command of the bench's own that the emulator answers with the request itself
constexpr uint16_t kEchoCommand = 0x0E0E;

void echo(bmxemu::CBmxModel&, const bmxemu::Packet& request, std::vector<std::string>& replies) {
    replies.push_back(request.bytes);
}

}  // namespace

static void BM_ChannelRoundTrip(benchmark::State& state) {
    const uint16_t size = uint16_t(state.range(0));
    {
        BenchEmulator bench("channelbench");
        bench.emulator().model().registerPacketHandler(0, kEchoCommand, echo);
        HCHANNEL channel = nullptr;
        PlnkCreate(&channel);
        std::vector<uint8_t> request(size, 0x5A);
        const PLNKHDR header = {size, 0x1234, kEchoCommand, 0, 0};
        std::memcpy(request.data(), &header, sizeof header);
        std::vector<uint8_t> reply(size);
        for (auto _ : state) {
            if (PlnkPacketExchangeSpecifyTimeout(channel, request.data(), reply.data(), size, 0) !=
                0) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
        PlnkClose(channel);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(16)->Arg(1024)->Arg(4096);

static void BM_SeqpacketEcho(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    SeqpacketEcho pair;
    if (!pair.ok()) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::vector<char> request(size, 0x5A);
    std::vector<char> reply(size);
    for (auto _ : state) {
        if (!pair.roundTrip(request, reply)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}
BENCHMARK(BM_SeqpacketEcho)->Arg(16)->Arg(1024)->Arg(4096);
