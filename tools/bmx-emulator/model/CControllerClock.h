#ifndef ORQ_BMXEMU_CCONTROLLERCLOCK_H
#define ORQ_BMXEMU_CCONTROLLERCLOCK_H

#include <cstdint>
#include <functional>
#include <string>

namespace bmxemu {

// The controller's sense of time. Its milliseconds come from a source: a
// test's virtual clock bound in-process, else the end-to-end tests' shared
// clock file that ORQ_SHARED_CLOCK names (decimal milliseconds, read under a
// shared flock), else the host's monotonic clock. Its date and time are the
// host's UTC time, or a scenario's date-time that moves on with the source.
// A change of source moves the readings; what was stamped on the old source
// is re-based by that move, so no one compares readings of two sources.
class CControllerClock {
public:
    CControllerClock();

    // null: back to the shared clock file or the host's clock. The answer is
    // how far the readings moved (new minus old): a stamp taken before keeps
    // its age when that is added to it. The date-time goes on from where it was.
    int64_t setSource(std::function<int64_t()> source);
    // every move of the sources so far, for a wait that spans a change
    int64_t movedMs() const { return m_movedMs; }
    int64_t nowMs() const;
    // the controller's date-time is text (ISO 8601, UTC) at the current
    // milliseconds; empty: the host's time. False for a text that does not read.
    bool setDateTime(const std::string& text);
    // ISO 8601 UTC with a "Z"
    std::string dateTimeText() const;

private:
    std::function<int64_t()> m_source;
    std::string m_sharedFile;
    bool m_fixed = false;
    int64_t m_baseEpochSeconds = 0;
    int64_t m_baseMs = 0;
    int64_t m_movedMs = 0;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CCONTROLLERCLOCK_H
