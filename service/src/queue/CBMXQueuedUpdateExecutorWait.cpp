// Waiting for a task item that someone else carries out (the controller,
// UEFI, or a Wait task), and folding its outcome into the run's flags.
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"

namespace {

// what the adapter answers for an item that is not there (404)
constexpr int kNotFound = 72;
// log flags of the lines that also go to the system log
constexpr int kSystemLogFlags = 7;

// Any other value, kMissingInteger included, counts as still running, so an item without a
// readable state is polled on until the limit.
bool isFinished(int state) {
    return state == CBMXUpdateTask::Complete || state == CBMXUpdateTask::Expired ||
           state == CBMXUpdateTask::Exception;
}

}  // namespace

// Returns 0 once the item reaches a finished state, even a failed one: the failure travels in
// m_cumulativeFailure, and 1 means only that the wait ran out. lastRead starts as an empty record
// and afterwards holds the last item read with success, so the messages below can ask it for a
// file name even if no read worked.
int CBMXQueuedUpdateExecutor::waitForTask(const QString& itemPath, KSharedPtr& lastRead) {
    const qint64 start = CClock::nowMs();
    qint64 limit = kWaitLimitMs;
    bool graceGiven = false;
    int polls = 1;
    int readResult = 0;
    int state = CKIntent::kMissingInteger;
    lastRead = KSharedPtr(new CKIntent());
    for (;;) {
        KSharedPtr task;
        readResult = m_taskAccess->readTask(itemPath, task);
        if (readResult == 0) {
            lastRead = task;
            state = task->getInt(CBMXUpdateTask::kTaskState, nullptr);
            if (isFinished(state)) {
                break;
            }
            limit = kWaitLimitMs;
        } else if (readResult == kNotFound && !graceGiven) {
            // The limit counts from start, so the grace is added to the time already spent: a
            // first 404 ten minutes in moves the limit to ten minutes plus kWaitGraceMs. Further
            // 404s do not push it out again, while a good read restores the full limit.
            limit = CClock::elapsedSince(start) + kWaitGraceMs;
            graceGiven = true;
        }
        CClock::sleepMs(kWaitPollMs);
        ++polls;
        if (polls % kWaitProgressPolls == 0) {
            displayMessage(QStringLiteral("Waited for the BMX task queue for %1 minutes")
                               .arg(polls * (kWaitPollMs / 1000) / 60),
                           true, true, MessageInformation, kSystemLogFlags);
        }
        // Tested after the sleep, so the item is read at least once; the last read's result picks
        // the message.
        if (CClock::elapsedSince(start) > limit) {
            if (readResult == kNotFound) {
                displayMessage(
                    QStringLiteral("GET command for %1 failed with return code 404, Task queue "
                                   "URI might have deleted. Please retry the operation to update "
                                   "other pending task queue items.")
                        .arg(itemPath),
                    true, true, MessageError, 0);
            } else {
                displayMessage(
                    QStringLiteral("Component %1 not completed within one hour timeout period")
                        .arg(lastRead->getString(CBMXUpdateTask::kTaskFilename, nullptr)),
                    true, true, MessageError, 0);
            }
            return 1;
        }
    }

    displayMessage(QStringLiteral("Component [%1] deployment completed")
                       .arg(lastRead->getString(CBMXUpdateTask::kTaskFilename, nullptr)),
                   true, true, MessageError, 0);
    // Once an item has failed, later ones are no longer judged and cannot ask for a reboot.
    if (!m_cumulativeFailure) {
        // an item that expired was never carried out, whatever it says
        if (state == CBMXUpdateTask::Expired) {
            m_cumulativeFailure = true;
        } else if (state != CBMXUpdateTask::Complete) {
            // An Exception is judged by its message id, so one that names SystemResetRequired is
            // no failure and can still ask for the reboot below.
            m_cumulativeFailure = isTaskResultFailed(lastRead);
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Non type D Component state is %1.")
                                    .arg(CBMXUpdateTask::stateToString(state)));
        if (m_cumulativeFailure) {
            m_cumulativeReboot = false;
        } else if (!m_cumulativeReboot) {
            m_cumulativeReboot = isSystemResetRequired(lastRead);
        }
    }
    return 0;
}
