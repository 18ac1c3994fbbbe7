/*
 * Keeps virtual time in a file that several processes read and advance. Reads and sleeps both end
 * in update, which holds the file's lock across its read, add and write, so that two sleepers do
 * not lose each other's time. Descriptor waits are handed to waitOnPeer, while worker pauses and
 * detached launches spend short naps of real time.
 */
#include "platform/CSharedVirtualClock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

CSharedVirtualClock::CSharedVirtualClock(const QString& path) : m_path(path) {}

std::unique_ptr<CSharedVirtualClock> CSharedVirtualClock::fromEnvironment() {
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<CSharedVirtualClock>(path);
}

qint64 CSharedVirtualClock::update(qint64 ms) const {
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kStartMs;
    }
    // A signal can break off the wait for the lock; only that case is tried again.
    while (::flock(fd, ms > 0 ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    char buffer[32] = {};
    const ssize_t length = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    qint64 now = kStartMs;
    if (length > 0) {
        char* end = nullptr;
        const long long value = std::strtoll(buffer, &end, 10);
        // strtoll leaves end at buffer when it finds no number, so a file just created, still
        // empty, reads as kStartMs.
        if (end != buffer) {
            now = value;
        }
    }
    if (ms > 0) {
        now += ms;
        const std::string text = std::to_string(now) + "\n";
        // written over, then cut to its length: a cut to zero first makes
        // ext4 flush the file on close, which cost each sleep a disk write
        if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
            (void)!::ftruncate(fd, static_cast<off_t>(text.size()));
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return now;
}

qint64 CSharedVirtualClock::nowMs() const {
    return update(0);
}

int CSharedVirtualClock::sleepMs(qint64 ms) {
    if (ms > 0) {
        update(ms);
    }
    return 0;
}

int CSharedVirtualClock::waitReadable(int fd, qint64 ms) {
    return waitOnPeer(fd, POLLIN, ms);
}

int CSharedVirtualClock::waitWritable(int fd, qint64 ms) {
    return waitOnPeer(fd, POLLOUT, ms);
}

int CSharedVirtualClock::sleepOnWorker(qint64 ms) {
    if (ms <= 0) {
        return 0;
    }
    const qint64 until = nowMs() + ms;
    for (qint64 looked = 0; looked < ms; looked += kWorkerLookMs) {
        if (nowMs() >= until) {
            return 0;
        }
        const timespec pause{0, kWorkerLookMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    // Adds only what the others did not supply: if they moved the clock 40 ms during a 100 ms
    // pause, 60 ms are added.
    const qint64 now = nowMs();
    if (now < until) {
        update(until - now);
    }
    return 0;
}

namespace {

// gone, or ended and waiting for its parent (init) to collect it
bool hasEnded(qint64 pid) {
    // Signal 0 delivers nothing and only tests for the process. A refusal such as EPERM still
    // means that it exists, so ESRCH alone counts as ended.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return errno == ESRCH;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%lld/stat", static_cast<long long>(pid));
    std::FILE* stat = std::fopen(path, "re");
    // kill found the process a moment ago, so a missing stat file is taken to mean that it went
    // away in between.
    if (stat == nullptr) {
        return true;
    }
    char state = 0;
    const int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return read == 1 && (state == 'Z' || state == 'X');
}

}  // namespace

void CSharedVirtualClock::afterDetachedLaunch(qint64 pid) {
    if (pid <= 0) {
        return;
    }
    for (int waited = 0; waited < kDetachedWaitMs && !hasEnded(pid); waited += kWorkerLookMs) {
        const timespec pause{0, kWorkerLookMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}
