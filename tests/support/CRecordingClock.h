#ifndef ORQ_TESTS_CRECORDINGCLOCK_H
#define ORQ_TESTS_CRECORDINGCLOCK_H

#include <QList>

#include "platform/CClock.h"

// A virtual clock that keeps every sleep asked of it, so a test can count
// the pauses of one length among the rest.
class CRecordingClock : public CVirtualClock {
public:
    int sleepMs(qint64 ms) override {
        m_sleeps << ms;
        return CVirtualClock::sleepMs(ms);
    }
    int count(qint64 ms) const { return int(m_sleeps.count(ms)); }

private:
    QList<qint64> m_sleeps;
};

#endif  // ORQ_TESTS_CRECORDINGCLOCK_H
