#ifndef ORQ_TESTS_CFASTCLOCK_H
#define ORQ_TESTS_CFASTCLOCK_H

#include "platform/CClock.h"

// A clock on which every sleep counts a thousand times: a limit of minutes
// on a child that never ends passes after a few real slices, if the limit
// is measured on the clock.
class CFastClock : public CVirtualClock {
public:
    int sleepMs(qint64 ms) override { return CVirtualClock::sleepMs(ms * 1000); }
};

#endif  // ORQ_TESTS_CFASTCLOCK_H
