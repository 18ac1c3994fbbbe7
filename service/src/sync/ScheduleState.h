#ifndef ORQ_SCHEDULESTATE_H
#define ORQ_SCHEDULESTATE_H

// The schedule state of a staged or deployed baseline: the code the local
// store and the controller view keep, and the status text the settings'
// "Schedule" shows for it.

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

}  // namespace ScheduleState

#endif  // ORQ_SCHEDULESTATE_H
