// The schedule's shared time rule and status texts.
#include <gtest/gtest.h>

#include <string>

#include "sync/ScheduleState.h"

namespace {

using ScheduleState::MinutesToSchedule;

}  // namespace

TEST(ScheduleStateTest, MinutesToScheduleTruncateTowardZeroAndNameTheTextThatDidNotParse) {
    const struct {
        const char* now;
        const char* scheduled;
        // Wider than an int on purpose: the year 9999 row gives 4193174160, above the 2147483647
        // an int holds.
        qint64 minutes;
        // Flags that can be combined: the last row has both set. A text that did not parse leaves
        // the minutes at 0, which also means "due now", so a caller has to look here before it
        // uses the minutes.
        int unparsed;
    } rows[] = {
        {"2026-06-01T12:00:00Z", "2026-06-01T12:00:00Z", 0, MinutesToSchedule::kNone},
        {"2026-06-01T12:00:00Z", "2026-06-01T12:00:59Z", 0, MinutesToSchedule::kNone},
        {"2026-06-01T12:00:00Z", "2026-06-01T12:01:00Z", 1, MinutesToSchedule::kNone},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:59:01Z", 0, MinutesToSchedule::kNone},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:59:00Z", -1, MinutesToSchedule::kNone},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:44:00Z", -16, MinutesToSchedule::kNone},
        // the instants count, whatever the zone
        {"2026-06-01T12:00:00Z", "2026-06-01T14:30:00+02:00", 30, MinutesToSchedule::kNone},
        // beyond what an int holds
        {"2026-06-01T12:00:00Z", "9999-01-01T00:00:00Z", 4193174160, MinutesToSchedule::kNone},
        {"2026-06-01T12:00:00Z", "nonsense", 0, MinutesToSchedule::kScheduledTime},
        {"2026-06-01T12:00:00Z", "", 0, MinutesToSchedule::kScheduledTime},
        {"", "2026-06-01T12:00:00Z", 0, MinutesToSchedule::kControllerTime},
        {"12:00", "2026-06-01T13:00:00Z", 0, MinutesToSchedule::kControllerTime},
        {"", "nonsense", 0, MinutesToSchedule::kControllerTime | MinutesToSchedule::kScheduledTime},
    };
    // Traced by the rows: 59 seconds ahead and 59 seconds behind both give 0, and a full 60
    // seconds gives 1 or -1. 14:30 at +02:00 is 12:30Z, so 30. "12:00" without a date counts as
    // not parsed.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.now) + " -> " + row.scheduled);
        const MinutesToSchedule result = ScheduleState::minutesToSchedule(
            QString::fromLatin1(row.now), QString::fromLatin1(row.scheduled));
        EXPECT_EQ(result.minutes, row.minutes);
        EXPECT_EQ(result.unparsed, row.unparsed);
    }
}

// Four codes share "Waiting", so the text cannot be turned back into its code. 0 and 9 show that a
// number outside the states reads as "Idle" and not as an empty text.
TEST(ScheduleStateTest, EveryCodeHasTheStatusTextOfItsFamily) {
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {ScheduleState::Idle, "Idle"},
        {ScheduleState::Pending, "Waiting"},
        {ScheduleState::CouldNotHonor, "Missed"},
        {ScheduleState::WaitingForStageAndDeploy, "Waiting"},
        {ScheduleState::WaitingForRetryStageAndDeploy, "Waiting"},
        {ScheduleState::WaitingForDeploy, "Waiting"},
        {ScheduleState::ScheduleDeployInProgress, "In Progress"},
        {ScheduleState::Completed, "Completed"},
        {0, "Idle"},
        {9, "Idle"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ScheduleState::statusText(row.code), QString::fromLatin1(row.text)) << row.code;
    }
}
