#ifndef ORQ_TESTS_CACTIONCLOCK_H
#define ORQ_TESTS_CACTIONCLOCK_H

#include <functional>

#include "platform/CClock.h"

// A virtual clock that runs an action at a chosen sleep: the way a test lets
// another connection or process give up a lock while the code under test
// waits for it, without any real waiting.
class CActionClock : public CVirtualClock {
public:
    CActionClock(int actAt, std::function<void()> action)
        : m_actAt(actAt), m_action(std::move(action)) {}
    int sleepMs(qint64 ms) override {
        m_longest = qMax(m_longest, ms);
        if (++m_count == m_actAt && m_action) {
            m_action();
        }
        return CVirtualClock::sleepMs(ms);
    }
    // the sleeps so far, and the longest of them
    int count() const { return m_count; }
    qint64 longest() const { return m_longest; }

private:
    int m_actAt = 0;
    std::function<void()> m_action;
    int m_count = 0;
    qint64 m_longest = 0;
};

#endif  // ORQ_TESTS_CACTIONCLOCK_H
