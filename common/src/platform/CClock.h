#ifndef ORQ_CCLOCK_H
#define ORQ_CCLOCK_H

#include <QDateTime>
#include <QtGlobal>
#include <condition_variable>
#include <mutex>

// Every sleep, wait, retry pause and time limit of the agent goes through this
// service. Elapsed time is monotonic 64-bit milliseconds, never time of day.
// Tests install a CVirtualClock so that a 60 s wait costs nothing.
class IClock {
public:
    virtual ~IClock() = default;
    // monotonic milliseconds since an arbitrary start
    virtual qint64 nowMs() const = 0;
    // sleeps ms milliseconds (nothing for ms <= 0); returns 0, or -1 when the
    // sleep was interrupted by a signal
    virtual int sleepMs(qint64 ms) = 0;
    // waits up to ms milliseconds for the descriptor to become readable, as
    // poll() does: 1 readable, 0 nothing in time, -1 an error
    virtual int waitReadable(int fd, qint64 ms) = 0;
    // the same for writable (a connect that finished, or failed): 1 ready,
    // 0 nothing in time, -1 an error
    virtual int waitWritable(int fd, qint64 ms) = 0;
    // A pause of a background thread (the update manager's progress
    // watcher), which follows the clock rather than moving it: on a real
    // clock a plain sleep.
    virtual int sleepOnWorker(qint64 ms) { return sleepMs(ms); }
    // Called once a detached program was launched: a real clock goes on at
    // once, a clock shared with the test's fakes lets the program finish
    // first, so its effect is there however little virtual time follows.
    virtual void afterDetachedLaunch(qint64 pid) { (void)pid; }

    // How a clock that moves only when someone sleeps on it waits on a
    // descriptor: the peer (a controller, a program) works in real time.
    // The real time a peer may stay silent before it counts as waiting for
    // the clock (a controller holding its answer), the real time it then has
    // to send what fell due within the wait, and the real pause between looks.
    static constexpr int kPeerQuietMs = 2000;
    static constexpr int kPeerAnswerMs = 1000;
    static constexpr int kPeerLookMs = 10;

protected:
    // Looks in real time while the peer may still be working; a peer quiet
    // for kPeerQuietMs waits for the clock, so the wait's whole time passes
    // on it, and what arrives within kPeerAnswerMs after that came in time.
    // Ends early when another sleeper moved the clock past the wait.
    int waitOnPeer(int fd, short events, qint64 ms);
};

class CClock {
public:
    CClock() = delete;

    static qint64 nowMs();
    static int sleepMs(qint64 ms);
    static int waitReadable(int fd, qint64 ms);
    static int waitWritable(int fd, qint64 ms);
    static int sleepOnWorker(qint64 ms);
    static void afterDetachedLaunch(qint64 pid);
    // milliseconds passed since a value returned by nowMs()
    static qint64 elapsedSince(qint64 startMs) { return nowMs() - startMs; }
    // The local date and time as this clock sees it: the real one, or under
    // an installed clock the real time of its installation plus what the
    // clock moved since. For record times that measure a span (a deploy's
    // start and end), so that a run in virtual time measures virtual time.
    static QDateTime currentDateTime();

    // The clock in use; the real one until a test installs another.
    static IClock& instance();
    // Installs a clock (not owned); null restores the real clock.
    static void setInstance(IClock* clock);
};

// The host's monotonic clock and nanosleep.
class CSystemClock : public IClock {
public:
    qint64 nowMs() const override;
    int sleepMs(qint64 ms) override;
    int waitReadable(int fd, qint64 ms) override;
    int waitWritable(int fd, qint64 ms) override;
};

// A clock that only moves when someone sleeps on it or advances it. Safe to
// share between threads: a worker's pause does not move it but blocks until
// the other threads' sleeps and advances have moved it that far, so a
// background thread can neither spin nor use up its starter's time limits.
class CVirtualClock : public IClock {
public:
    explicit CVirtualClock(qint64 startMs = 1000000) : m_now(startMs) {}
    qint64 nowMs() const override;
    int sleepMs(qint64 ms) override;
    // a wait on a live peer (waitOnPeer)
    int waitReadable(int fd, qint64 ms) override;
    int waitWritable(int fd, qint64 ms) override;
    int sleepOnWorker(qint64 ms) override;
    void advance(qint64 ms);
    // total of every sleep asked of this clock
    qint64 sleptMs() const;
    int sleepCount() const;
    // how many worker pauses have begun so far; a worker whose pause is
    // counted is blocked in it until the clock moves on
    int workerPauses() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    qint64 m_now;
    qint64 m_slept = 0;
    int m_sleeps = 0;
    int m_workerPauses = 0;
};

#endif  // ORQ_CCLOCK_H
