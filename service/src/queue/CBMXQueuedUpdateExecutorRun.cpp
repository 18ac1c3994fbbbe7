// One pass of the queued-update executor over the controller's update task
// queue: admission, the staging directory, the walk over the items, and the
// queued-update code and reboot decided at its end.
#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "records/ORQDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

// Takes the queued items in order and turns what they leave behind into one return value, one
// stored update code and at most one reboot request made by finishRun(). execute() reads an item
// and passes it to dispatchItem(), which picks a handler by task state and answers with a
// WalkStep: Continue takes the next item, End breaks off, and Stop breaks off and leads
// finishRun() into its reboot branch. The handlers share RunState for the result and the reboot
// already seen, and m_cumulativeReboot and m_cumulativeFailure for the verdict. finishRun() reads
// all of these, so it has to follow the walk.
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kRebootOptions = QStringLiteral("RebootOptions");
const QString kAction = QStringLiteral("Action");
const QString kMessageId = QStringLiteral("MessageID");
const QString kNone = QStringLiteral("None");
// compared with its case
const QString kRebootAlways = QStringLiteral("Always");
// a staging directory in the Windows service profile
const QString kWindowsProfileStaging =
    QStringLiteral("Windows\\System32\\config\\systemprofile\\AppData\\Local\\orq");
// what the adapter answers for an item that is not there
constexpr int kNotFound = 72;
// a component's run time when its item gives none
constexpr int kDefaultExecutionTimeoutMs = 3600000;
constexpr int kMsPerMinute = 60000;

QString truthText(bool value) {
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

}  // namespace

int CBMXQueuedUpdateExecutor::execute() {
    if (!isCommandAllowed()) {
        if (CGlobal::isZAMServiceRunning()) {
            // The running-instance code is returned only if its message could be recorded;
            // otherwise the caller gets a plain 1.
            return setAdditionalMessage({MessageCode::ZamRunningInstanceFound}) == 0
                       ? MessageCode::ZamRunningInstanceFound
                       : 1;
        }
        return kRefusedRunCode;
    }

    const int status = m_metadataInterface->getQueuedUpdateStatus();
    m_stagingDirectory = m_metadataInterface->getString(TOOL_NAMESPACE, kStagingDirectory);
    // Written before the walk, so a boot time kept by an earlier run is already replaced by "None"
    // when the first item is handled. A handler that needs a boot time on record has to write it
    // again.
    if (status == MessageCode::BmxQueuedUpdatePending ||
        status == MessageCode::BmxQueuedUpdateInProgress) {
        (void)m_metadataInterface->setString(TOOL_NAMESPACE, kLastBootUptime, kNone);
    }
    // A substring match: a drive in front of this path or a folder below it matches as well.
    if (AsciiCase::contains(m_stagingDirectory, kWindowsProfileStaging)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Current Staging directory is %1, installation "
                                               "might fail for some components.")
                                    .arg(CPlainFileName::printable(m_stagingDirectory)));
        (void)CGlobal::initTempDirectory();
        ORQ_LOG(LogLevel::Info, QStringLiteral("Changing the Staging directory to %1.")
                                    .arg(CPlainFileName::printable(m_stagingDirectory)));
    }
    // An unset directory is only logged and does not end the run, since items such as a wait or a
    // reset can still be carried out.
    if (m_stagingDirectory.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Staging directory is not set"));
    } else if (!QFileInfo(CPlatform::hostPath(m_stagingDirectory)).isDir()) {
        // made only where the policy allows; a refusal is logged, and each
        // item's download then fails without touching the directory
        (void)CStagingDirectoryPolicy::admit(m_stagingDirectory,
                                             CStagingDirectoryPolicy::Use::Create);
    } else if (!m_clearStagingExecutor.isNull()) {
        const int cleared = m_clearStagingExecutor->execute();
        // Clearing is tried only on a directory that already exists. A failure ends the run here,
        // before the queue is read, so finishRun() is not reached: no update code is stored and no
        // reboot is requested.
        if (cleared != 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Clearing Staging directory failed"));
            return cleared;
        }
    }

    // an unreadable queue reads as an empty one
    const KIntentList members =
        m_metadataInterface->getRecordList(NS_UPDATE_TASK_QUEUE, KEY_MEMBERS);
    // With nothing to walk, finishRun() is skipped too, so the stored update code and message stay
    // as they were.
    if (members.isEmpty()) {
        return 0;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));

    RunState run;
    bool stopRequested = false;
    for (const KSharedPtr& member : members) {
        // A null member gives an empty path and is still dispatched; the empty path later keeps
        // dispatchItem() from waiting for an item it could not name.
        const QString path = member.isNull() ? QString() : member->getString(KEY_ODATA_ID, nullptr);
        KSharedPtr task;
        const int readResult = m_taskAccess->readTask(path, task);
        // A failed read does not skip the item. The result travels on to dispatchItem(), which
        // tells an item that is not there from other failures.
        if (readResult != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Querying %1 Failed with %2").arg(path).arg(readResult));
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Querying %1").arg(path));
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Content : %1").arg(CBMXUpdateTask::loggedJson(task.data())));
        const WalkStep step = dispatchItem(path, task, readResult, run);
        // Both Stop and End leave the loop, but only Stop is remembered, because finishRun() must
        // know whether the walk ended for a reboot.
        if (step == WalkStep::Stop) {
            stopRequested = true;
        }
        if (step != WalkStep::Continue) {
            break;
        }
    }
    return finishRun(stopRequested, run);
}

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::dispatchItem(const QString& itemPath,
                                                                          const KSharedPtr& task,
                                                                          int readResult,
                                                                          RunState& run) {
    // Tells an absent state from a stored one; without it, whatever getInt() returns for an absent
    // member could pass for a real state.
    bool hasState = false;
    const int state = task->getInt(CBMXUpdateTask::kTaskState, &hasState);
    const int minutes = task->getInt(CBMXUpdateTask::kTaskTimeoutMinutes, nullptr);
    // only logged: the installers keep limits of their own
    const int timeoutMs = minutes > 0
                              ? static_cast<int>(static_cast<qint64>(minutes) * kMsPerMinute)
                              : kDefaultExecutionTimeoutMs;
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Component Execution Timeout is %1 milliseconds.").arg(timeoutMs));

    // every item starts from an empty body: nothing of an earlier item's
    // log or result goes into this one's
    m_taskPayload->clear();
    WalkStep step = WalkStep::End;
    switch (hasState ? state : CBMXUpdateTask::StateUnknown) {
        case CBMXUpdateTask::Pending:
            step = handlePendingTask(itemPath, task, run);
            break;
        case CBMXUpdateTask::InProgress:
            step = handleInProgressTask(itemPath, task, run);
            break;
        case CBMXUpdateTask::Complete:
            // Returns straight away: a finished item needs no command and no write-back, only its
            // share in the reboot decision.
            foldCompletedTask(task, run);
            return WalkStep::Continue;
        case CBMXUpdateTask::Expired:
        case CBMXUpdateTask::Exception:
            // A failure withdraws a reboot that earlier items asked for. run.result is left alone;
            // if it is still 0, finishRun() turns it into 1 because of the failure flag.
            m_cumulativeReboot = false;
            m_cumulativeFailure = true;
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral(
                        "Component state is %1 : further processing of the BMX queue is skipped")
                        .arg(CBMXUpdateTask::stateToString(state)));
            return WalkStep::End;
        default:
            m_cumulativeReboot = false;
            m_cumulativeFailure = true;
            // An item that is not there may still appear, so it is waited for. The failure flag is
            // set before the wait and a good wait does not clear it, so later completed items
            // cannot raise a reboot.
            if (readResult == kNotFound && !itemPath.isEmpty()) {
                step = waitStep(itemPath, task, run);
                break;
            }
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral(
                        "Component state %1 is unknown : further processing of the BMX queue is "
                        "skipped")
                        .arg(CBMXUpdateTask::stateToString(CBMXUpdateTask::StateUnknown)));
            return WalkStep::End;
    }
    if (step == WalkStep::Continue) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Cumulative Reboot  : %1").arg(truthText(m_cumulativeReboot)));
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Cumulative Failure : %1").arg(truthText(m_cumulativeFailure)));
    }
    return step;
}

// Failure outranks reboot, and the first outstanding reboot settles the matter for later items. If
// two completed items both need a reset and the host has rebooted since, the first one sets
// rebootSeen and the second is cleared by it without asking again. If the host has not rebooted,
// the flag stays true and the second item returns early.
void CBMXQueuedUpdateExecutor::foldCompletedTask(const KSharedPtr& task, RunState& run) {
    if (m_cumulativeFailure) {
        m_cumulativeReboot = false;
        return;
    }
    if (m_cumulativeReboot) {
        return;
    }
    m_cumulativeReboot = isSystemResetRequired(task);
    // asked once a run: a reboot seen stays seen
    if (m_cumulativeReboot && (run.rebootSeen || isRequestedRebootPerformed())) {
        m_cumulativeReboot = false;
        run.rebootSeen = true;
    }
}

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::waitStep(const QString& itemPath,
                                                                      const KSharedPtr& task,
                                                                      RunState& run) {
    // The task may be null when the item was not found; the notice then carries an empty name.
    const QString fileName =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskFilename, nullptr);
    displayMessage(QStringLiteral("Wait for the component %1 to be updated").arg(fileName), true,
                   true, MessageInformation, 0);
    KSharedPtr lastRead;
    run.result = waitForTask(itemPath, lastRead);
    // Only 1 ends the walk here. Other results stay in run.result while the walk goes on, and a
    // later item may overwrite them.
    if (run.result == 1) {
        return WalkStep::End;
    }
    // The wait's return value does not show how the item ended, so the last body read is checked
    // for Exception as well.
    if (!lastRead.isNull() &&
        lastRead->getInt(CBMXUpdateTask::kTaskState, nullptr) == CBMXUpdateTask::Exception) {
        m_cumulativeReboot = false;
        m_cumulativeFailure = true;
        ORQ_LOG(LogLevel::Info, QStringLiteral("Component state is Exception : further "
                                               "processing of the BMX queue is skipped"));
        return WalkStep::End;
    }
    return WalkStep::Continue;
}

// Branches are tried by rank: a Stop, then a failure, then a reboot asked for by completed items,
// then the reboot setting. The update code stays at completed unless a branch chooses a reboot, so
// a failed run stores completed too and shows its failure through the return value.
int CBMXQueuedUpdateExecutor::finishRun(bool stopRequested, const RunState& run) {
    if (m_metadataInterface->syncFromTQS(true, true, true, true) == 0) {
        (void)m_metadataInterface->syncFromExternalManager(true);
    }

    int code = MessageCode::BmxQueuedUpdateCompleted;
    bool rebootStep = false;
    if (stopRequested) {
        code = MessageCode::BmxQueuedUpdateRebootRequired;
        // Governs the notice only; the reboot step below is set either way.
        if (m_rebootAllowed) {
            displayMessage(QStringLiteral("There is a Component exists in the BMX Repository "
                                          "which will be deployed by UEFI after a reboot."),
                           true, true, MessageInformation, 0);
        }
        m_cumulativeReboot = true;
        // A Stop overrides an earlier failure, so that failure alone no longer turns a result of 0
        // into 1 at the end.
        m_cumulativeFailure = false;
        rebootStep = true;
    } else if (m_cumulativeFailure) {
        // Has to be tested before the reboot flag is cleared below, or the boot time would not be
        // recorded for a failed task that followed an item needing a reboot.
        if (run.result == QUEUED_TASK_FAILED && m_cumulativeReboot) {
            (void)recordLastBootTime();
        }
        m_cumulativeReboot = false;
    } else if (m_cumulativeReboot) {
        // A reboot that has already happened satisfies the request: the code stays at completed,
        // and the host is not sent down again.
        if (isRequestedRebootPerformed()) {
            m_cumulativeReboot = false;
        } else {
            code = MessageCode::BmxQueuedUpdateRebootRequired;
            rebootStep = true;
        }
    } else {
        const QString requestor =
            m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
        const KSharedPtr options = m_metadataInterface->getRecord(NS_SETTINGS, kRebootOptions);
        const QString action = options.isNull() ? QString() : options->getString(kAction, nullptr);
        // The requestor is matched in any case, the action exactly, so "always" does not count.
        // The reboot check comes last and is asked only when both match.
        if (AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR) && action == kRebootAlways &&
            !isRequestedRebootPerformed()) {
            code = MessageCode::BmxQueuedUpdateRebootRequired;
            m_cumulativeReboot = true;
            rebootStep = true;
        }
    }

    // a started reset or power-off task has the host going down already:
    // a second request would reboot it again, or bring it back up
    if (rebootStep && !m_powerActionStarted) {
        // The answer is only logged: a refused reboot changes neither the stored code nor the
        // return value.
        const int rebooted = requestServerReset(false);
        ORQ_LOG(LogLevel::Info, QStringLiteral("The reboot action return code [%1]").arg(rebooted));
    }
    m_queuedUpdateCode = code;
    (void)m_metadataInterface->setString(NS_SETTINGS, kMessageId, getMessageIdKey(code));

    // a failed task, an item left untaken, or an outcome the controller did
    // not take, is no successful run, whatever the last step returned
    if ((run.result == 0 || run.result == MessageCode::Success) &&
        (m_cumulativeFailure || m_failedResultSent || m_runFailed)) {
        // Replaces only the two success values; a specific error code in run.result is passed on
        // unchanged below.
        return 1;
    }
    return run.result;
}
