/*
 * Sends time, sleeps and descriptor waits through one exchangeable clock: the installed one, or
 * the system clock when none is set. The system clock relies on monotonic time, nanosleep and
 * poll. The virtual clock keeps a counter under a mutex; sleepMs and advance move it and wake the
 * workers waiting in sleepOnWorker. Its descriptor waits still poll in real time before the
 * counter moves.
 */
#include "platform/CClock.h"

#include <poll.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {
CSystemClock s_systemClock;
// Null selects the system clock. The pointer is not owned, so an installed clock must outlive its
// use.
std::atomic<IClock*> s_clock{nullptr};
// the real time and the clock's reading when it was installed
std::atomic<qint64> s_installedAtEpochMs{0};
std::atomic<qint64> s_installedAtClockMs{0};
}  // namespace

qint64 CClock::nowMs() {
    return instance().nowMs();
}

int CClock::sleepMs(qint64 ms) {
    return instance().sleepMs(ms);
}

int CClock::waitReadable(int fd, qint64 ms) {
    return instance().waitReadable(fd, ms);
}

int CClock::waitWritable(int fd, qint64 ms) {
    return instance().waitWritable(fd, ms);
}

int CClock::sleepOnWorker(qint64 ms) {
    return instance().sleepOnWorker(ms);
}

void CClock::afterDetachedLaunch(qint64 pid) {
    instance().afterDetachedLaunch(pid);
}

IClock& CClock::instance() {
    IClock* clock = s_clock.load();
    return clock ? *clock : s_systemClock;
}

void CClock::setInstance(IClock* clock) {
    if (clock != nullptr) {
        // Both readings are stored before the pointer, so a thread that sees the new clock also
        // finds its base.
        s_installedAtEpochMs.store(QDateTime::currentMSecsSinceEpoch());
        s_installedAtClockMs.store(clock->nowMs());
    }
    s_clock.store(clock);
}

QDateTime CClock::currentDateTime() {
    IClock* clock = s_clock.load();
    if (clock == nullptr) {
        return QDateTime::currentDateTime();
    }
    // Installed at 5000 ms since the epoch with the clock at 200, a reading of 350 gives 5150.
    return QDateTime::fromMSecsSinceEpoch(s_installedAtEpochMs.load() +
                                          (clock->nowMs() - s_installedAtClockMs.load()));
}

qint64 CSystemClock::nowMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int CSystemClock::sleepMs(qint64 ms) {
    if (ms <= 0) {
        return 0;
    }
    // 1500 ms become 1 s and 500000000 ns. A signal ends the sleep early with -1, and the rest is
    // not made up.
    timespec request{};
    request.tv_sec = time_t(ms / 1000);
    request.tv_nsec = long(ms % 1000) * 1000000L;
    return nanosleep(&request, nullptr);
}

namespace {
int pollFor(int fd, short events, int timeoutMs) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = events;
    return ::poll(&entry, 1, timeoutMs);
}
int pollReadable(int fd, int timeoutMs) {
    return pollFor(fd, POLLIN, timeoutMs);
}
int pollWritable(int fd, int timeoutMs) {
    return pollFor(fd, POLLOUT, timeoutMs);
}
}  // namespace

int IClock::waitOnPeer(int fd, short events, qint64 ms) {
    const auto look = [fd, events](int timeoutMs) {
        int ready = -1;
        do {
            ready = pollFor(fd, events, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        return ready > 0 ? 1 : ready;
    };
    if (ms <= 0) {
        return look(0);
    }
    const qint64 deadline = nowMs() + ms;
    // while the peer may still be working the clock is not asked: on a clock
    // other processes share, their sleeps move it past any deadline
    for (int quiet = 0; quiet < kPeerQuietMs; quiet += kPeerLookMs) {
        const int ready = look(kPeerLookMs);
        if (ready != 0) {
            return ready;
        }
    }
    // The time left is passed on this clock, then a last look waits up to kPeerAnswerMs for the
    // peer.
    const qint64 left = deadline - nowMs();
    if (left > 0) {
        sleepMs(left);
    }
    return look(kPeerAnswerMs);
}

int CSystemClock::waitReadable(int fd, qint64 ms) {
    // A negative timeout would make poll wait forever, so it becomes 0; large values are capped to
    // fit an int.
    return pollReadable(fd, int(qBound<qint64>(0, ms, INT_MAX)));
}

int CSystemClock::waitWritable(int fd, qint64 ms) {
    return pollWritable(fd, int(qBound<qint64>(0, ms, INT_MAX)));
}

qint64 CVirtualClock::nowMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

int CVirtualClock::sleepMs(qint64 ms) {
    {
        // The lock ends before the notification, so woken threads can take the mutex. Sleeps of
        // zero or less are counted but move nothing.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_sleeps;
        if (ms > 0) {
            m_now += ms;
            m_slept += ms;
        }
    }
    m_moved.notify_all();
    return 0;
}

int CVirtualClock::sleepOnWorker(qint64 ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Does not move the time itself: called at 100 with 50, it blocks until other threads bring
    // the clock to 150.
    const qint64 wake = m_now + qMax<qint64>(ms, 0);
    ++m_workerPauses;
    m_moved.notify_all();
    m_moved.wait(lock, [this, wake] { return m_now >= wake; });
    return 0;
}

int CVirtualClock::waitReadable(int fd, qint64 ms) {
    return waitOnPeer(fd, POLLIN, ms);
}

int CVirtualClock::waitWritable(int fd, qint64 ms) {
    return waitOnPeer(fd, POLLOUT, ms);
}

void CVirtualClock::advance(qint64 ms) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += ms;
    }
    m_moved.notify_all();
}

qint64 CVirtualClock::sleptMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slept;
}

int CVirtualClock::sleepCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

int CVirtualClock::workerPauses() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workerPauses;
}
