#ifndef ORQ_SCHEDULESTATE_H
#define ORQ_SCHEDULESTATE_H

// The schedule state of a staged or deployed baseline: the code the local
// store and the controller view keep, the status text the settings'
// "Schedule" shows for it, and the minutes to the scheduled time.

#include <QDateTime>
#include <QString>

namespace ScheduleState {

// the codes are stored and sent as they stand: never renumber them
enum : int {
    Idle = 1,
    Pending = 2,
    CouldNotHonor = 3,
    WaitingForStageAndDeploy = 4,
    WaitingForRetryStageAndDeploy = 5,
    WaitingForDeploy = 6,
    ScheduleDeployInProgress = 7,
    Completed = 8,
};

// the status texts of "ScheduleStatus"
inline const QString TEXT_IDLE = QStringLiteral("Idle");
inline const QString TEXT_WAITING = QStringLiteral("Waiting");
inline const QString TEXT_MISSED = QStringLiteral("Missed");
inline const QString TEXT_IN_PROGRESS = QStringLiteral("In Progress");
inline const QString TEXT_COMPLETED = QStringLiteral("Completed");

// the status text of a code; "Idle" for a code outside 2 to 8
inline QString statusText(int code) {
    switch (code) {
        case Pending:
        case WaitingForStageAndDeploy:
        case WaitingForRetryStageAndDeploy:
        case WaitingForDeploy:
            return TEXT_WAITING;
        case CouldNotHonor:
            return TEXT_MISSED;
        case ScheduleDeployInProgress:
            return TEXT_IN_PROGRESS;
        case Completed:
            return TEXT_COMPLETED;
        default:
            return TEXT_IDLE;
    }
}

// The whole minutes from the controller's time to the scheduled time,
// truncated toward zero (30 s ahead is 0, 90 s behind is -1). Both texts are
// ISO 8601 date-times; a text without a zone designator reads as local time
// and the instants are compared. When a text does not parse, minutes is 0
// and unparsed names it; each caller decides what that means for it.
struct MinutesToSchedule {
    enum : int { kNone = 0, kControllerTime = 1, kScheduledTime = 2 };
    qint64 minutes = 0;
    // the texts that did not parse, a set of the flags above
    int unparsed = kNone;
};

inline MinutesToSchedule minutesToSchedule(const QString& controllerDateTime,
                                           const QString& scheduledDateTime) {
    MinutesToSchedule result;
    const QDateTime now = QDateTime::fromString(controllerDateTime, Qt::ISODate);
    const QDateTime scheduled = QDateTime::fromString(scheduledDateTime, Qt::ISODate);
    if (!now.isValid()) {
        result.unparsed |= MinutesToSchedule::kControllerTime;
    }
    if (!scheduled.isValid()) {
        result.unparsed |= MinutesToSchedule::kScheduledTime;
    }
    if (result.unparsed == MinutesToSchedule::kNone) {
        // integer division truncates toward zero
        result.minutes = now.msecsTo(scheduled) / 1000 / 60;
    }
    return result;
}

}  // namespace ScheduleState

#endif  // ORQ_SCHEDULESTATE_H
