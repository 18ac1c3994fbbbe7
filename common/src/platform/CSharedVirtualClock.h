#ifndef ORQ_CSHAREDVIRTUALCLOCK_H
#define ORQ_CSHAREDVIRTUALCLOCK_H

#include <QString>

#include <memory>

#include "platform/CClock.h"

// A virtual clock shared by every process of an end-to-end test: the
// program, the controller emulator and the fakes. The file named by
// ORQ_SHARED_CLOCK holds the current virtual time as decimal milliseconds;
// each reader takes it under a shared lock (flock), each sleep adds to it
// under an exclusive one, so a 60 s wait of one process costs nothing and
// every other process sees the time that passed. Never set outside tests.
class CSharedVirtualClock : public IClock {
public:
    // the environment variable that names the clock's file
    static constexpr const char* kVariable = "ORQ_SHARED_CLOCK";
    // the time a new clock file starts from
    static constexpr qint64 kStartMs = 1000000;
    // the real pause of a worker between looks at the shared time
    static constexpr int kWorkerLookMs = 5;

    explicit CSharedVirtualClock(const QString& path);
    // the clock the environment names; null when the variable is unset or empty
    static std::unique_ptr<CSharedVirtualClock> fromEnvironment();

    qint64 nowMs() const override;
    int sleepMs(qint64 ms) override;
    // a wait on a live peer (waitOnPeer)
    int waitReadable(int fd, qint64 ms) override;
    int waitWritable(int fd, qint64 ms) override;
    // waits (in short real pauses) for the other processes to move the
    // clock by ms; when they have not done so within ms of real time, it
    // moves it itself, so a worker can neither spin nor hang
    int sleepOnWorker(qint64 ms) override;
    // waits in real time (up to kDetachedWaitMs) until the program has ended
    void afterDetachedLaunch(qint64 pid) override;
    static constexpr int kDetachedWaitMs = 5000;

    const QString& path() const { return m_path; }

private:
    QString m_path;

    // the clock's value after adding ms (0: a read), under the file's lock
    qint64 update(qint64 ms) const;
};

#endif  // ORQ_CSHAREDVIRTUALCLOCK_H
