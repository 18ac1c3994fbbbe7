#ifndef ORQ_COPERATIONLOCK_H
#define ORQ_COPERATIONLOCK_H

#include <QString>
#include <QtGlobal>

// One run at a time: an exclusive flock on the agent's own lock file in its
// temporary directory, which the command runs that stage, deploy, clear or
// configure and each service cycle hold while they work. One descriptor per
// process, opened once and kept (so nested code of one process never blocks
// on a second lock of its own), closed on exec, so the programs the agent
// starts hold nothing. The kernel drops the lock of a process that dies.
// The holder writes its process id into the file, for the one who waits.
// The file is never deleted.
class COperationLock {
public:
    // how long a command waits for another run to end, and its pause between tries
    static constexpr qint64 kCommandWaitMs = 60000;
    static constexpr qint64 kRetryMs = 1000;

    enum class Outcome {
        Taken,        // this process holds it (again: counted)
        Held,         // another process held it for the whole wait
        Stopped,      // the wait was ended by the stop signal
        Unavailable,  // the file cannot be opened or locked (logged)
    };
    // Whether the wait is to end: the service's stop signal.
    using StopQuery = bool (*)();

    // Tries at once and then every kRetryMs on the clock service until
    // waitMs passed (0: one try) or stopped answers true.
    static Outcome take(qint64 waitMs, StopQuery stopped);
    // one take undone; the last leaves the file free and empty
    static void release();
    // this process holds it
    static bool isHeld();
    // the process id the holder wrote; 0 when the file holds none
    static qint64 holderPid();
    // the lock file under the test root
    static QString path();

    // take() for a scope; the lock is released with the guard
    class Guard {
    public:
        Guard(qint64 waitMs, StopQuery stopped) : m_outcome(take(waitMs, stopped)) {}
        ~Guard() {
            if (m_outcome == Outcome::Taken) {
                release();
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Outcome outcome() const { return m_outcome; }

    private:
        Outcome m_outcome;
    };
};

#endif  // ORQ_COPERATIONLOCK_H
