#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CBmxEmulator.h"
#include "CBmxScenario.h"
#include "platform/CClock.h"
#include "plnk/Plnk.h"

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
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/orq-channelbench-XXXXXX"));
    setenv("ORQ_ROOT", root.path().toLocal8Bit().constData(), 1);
    // the channel's fixed pauses (opening, closing) cost nothing; no wait of
    // the exchanges themselves is ever slept
    CVirtualClock clock;
    CClock::setInstance(&clock);
    {
        bmxemu::CBmxEmulator emulator(root.path().toStdString());
        // a controller that does not secure the channel: the packets' own way, no cryptography
        emulator.start(bmxemu::parseScenarioText(
            R"({"controller": {"generation": 4}, "channel": {"devices": 1},
                "journal": {"bodies": false}})"));
        emulator.model().registerPacketHandler(0, kEchoCommand, echo);
        PlnkInitialize(nullptr);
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
        PlnkTerminate();
    }
    CClock::setInstance(nullptr);
    unsetenv("ORQ_ROOT");
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(16)->Arg(1024)->Arg(4096);

static void BM_SeqpacketEcho(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread echoer([fd = pair[1]] {
        std::vector<char> buffer(65536);
        while (true) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0 || ::send(fd, buffer.data(), size_t(got), MSG_NOSIGNAL) < 0) {
                break;
            }
        }
    });
    std::vector<char> request(size, 0x5A);
    std::vector<char> reply(size);
    for (auto _ : state) {
        if (::send(pair[0], request.data(), size, MSG_NOSIGNAL) < 0 ||
            ::recv(pair[0], reply.data(), reply.size(), 0) != ssize_t(size)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echoer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}
BENCHMARK(BM_SeqpacketEcho)->Arg(16)->Arg(1024)->Arg(4096);
