#ifndef ORQ_BENCH_BENCHCHANNEL_H
#define ORQ_BENCH_BENCHCHANNEL_H

#include <QDir>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>
#include <vector>

#include "CBmxEmulator.h"
#include "model/CBmxScenario.h"
#include "platform/CClock.h"
#include "plnk/Plnk.h"

// What the channel benchmarks share: the emulator under a private root with
// a virtual clock (the channel's fixed pauses cost nothing; no wait of the
// exchanges themselves is ever slept), a controller that does not secure the
// channel (the packets' own way, no cryptography), and the channel module.
class BenchEmulator {
public:
    explicit BenchEmulator(const char* name)
        : m_root(QDir::tempPath() + QStringLiteral("/orq-%1-XXXXXX").arg(QLatin1String(name))) {
        setenv("ORQ_ROOT", m_root.path().toLocal8Bit().constData(), 1);
        CClock::setInstance(&m_clock);
        m_emulator = std::make_unique<bmxemu::CBmxEmulator>(m_root.path().toStdString());
        m_emulator->start(bmxemu::parseScenarioText(
            R"({"controller": {"generation": 4}, "channel": {"devices": 1},
                "journal": {"bodies": false}})"));
        PlnkInitialize(nullptr);
    }
    ~BenchEmulator() {
        PlnkTerminate();
        m_emulator.reset();
        CClock::setInstance(nullptr);
        unsetenv("ORQ_ROOT");
    }
    BenchEmulator(const BenchEmulator&) = delete;
    BenchEmulator& operator=(const BenchEmulator&) = delete;

    bmxemu::CBmxEmulator& emulator() { return *m_emulator; }

private:
    QTemporaryDir m_root;
    CVirtualClock m_clock;
    std::unique_ptr<bmxemu::CBmxEmulator> m_emulator;
};

// The reference of the channel benchmarks: a bare SOCK_SEQPACKET pair whose
// other end a thread echoes (the kernel's part of a round trip alone).
class SeqpacketEcho {
public:
    SeqpacketEcho() {
        m_ok = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_pair) == 0;
        if (m_ok) {
            m_echoer = std::thread([fd = m_pair[1]] {
                std::vector<char> buffer(65536);
                while (true) {
                    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (got <= 0 || ::send(fd, buffer.data(), size_t(got), MSG_NOSIGNAL) < 0) {
                        break;
                    }
                }
            });
        }
    }
    ~SeqpacketEcho() {
        if (m_ok) {
            ::shutdown(m_pair[0], SHUT_RDWR);
            m_echoer.join();
            ::close(m_pair[0]);
            ::close(m_pair[1]);
        }
    }
    SeqpacketEcho(const SeqpacketEcho&) = delete;
    SeqpacketEcho& operator=(const SeqpacketEcho&) = delete;

    bool ok() const { return m_ok; }

    // one message each way; false when it failed
    bool roundTrip(const std::vector<char>& request, std::vector<char>& reply) {
        return ::send(m_pair[0], request.data(), request.size(), MSG_NOSIGNAL) >= 0 &&
               ::recv(m_pair[0], reply.data(), reply.size(), 0) == ssize_t(request.size());
    }

private:
    int m_pair[2] = {-1, -1};
    bool m_ok = false;
    std::thread m_echoer;
};

#endif  // ORQ_BENCH_BENCHCHANNEL_H
