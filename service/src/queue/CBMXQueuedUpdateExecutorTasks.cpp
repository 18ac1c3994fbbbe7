// The task commands of Pending and InProgress queue items: whether the agent
// owns a task and whether it is due decide between carrying out its command,
// finishing a task an earlier run took, waiting for its owner, or recording
// that it expired.
#include <QStringList>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "queue/TaskPayload.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"

namespace {

using namespace TaskPayload;

const QString kIsMaintenanceModeSet = QStringLiteral("IsMaintenanceModeSet");
const QString kOccurredViaMode = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kMessageIdMember = QStringLiteral("MessageID");
const QString kModeAutoDeployReboot = QStringLiteral("autodeployreboot");
const QString kHostPoweroffWord = QStringLiteral("HostPoweroff");
const QString kStatePending = QStringLiteral("Pending");
const QString kStateInProgress = QStringLiteral("InProgress");
const QString kStateExpired = QStringLiteral("Expired");
const QString kSendFailed = QStringLiteral("Updating task queue item failed with return code %1");
// what a management appliance gets to switch the host into maintenance mode
// before the power-off it asked for is offered again
constexpr int kMaintenanceModeWaitMs = 120000;

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString payloadJson(const KSharedPtr& payload) {
    return CKIntent::toJson(payload.data());
}

}  // namespace

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::handlePendingTask(
    const QString& itemPath, const KSharedPtr& task, RunState& run) {
    const QString fileName = task->getString(CBMXUpdateTask::kTaskFilename, nullptr);
    const QString command = task->getString(CBMXUpdateTask::kTaskCommand, nullptr);
    const int schedule = checkTaskSchedule(task);

    if (!isUpdatableByAgent(task)) {
        if (schedule == QUEUED_TASK_NOT_DUE) {
            m_cumulativeReboot = false;
            return WalkStep::End;
        }
        if (schedule == QUEUED_TASK_EXPIRED) {
            return WalkStep::Continue;
        }
        // a reset or power-off of another: the agent waits for it, outside the walk
        QStringList notices;
        switch (taskCommandFromString(command)) {
            case ResetServer:
                (void)recordLastBootTime();
                m_cumulativeReboot = false;
                notices << QStringLiteral(
                               "There is a Reboot action to be performed but not owned "
                               "by ORQ")
                        << QStringLiteral(
                               "ORQ is not performing the reboot, user needs to wait "
                               "till the system is rebooted");
                break;
            case HostPoweroff:
                notices << QStringLiteral(
                               "There is a hostpoweroff action to be performed but not "
                               "owned by ORQ")
                        << QStringLiteral(
                               "ORQ is not performing the hostpoweroff, user needs to "
                               "wait till the system is shutting down");
                break;
            default:
                break;
        }
        if (!notices.isEmpty()) {
            for (const QString& notice : notices) {
                displayMessage(notice, true, true, MessageInformation, 0);
            }
            return WalkStep::End;
        }
        if (isUpdatableByUefiOnly(task)) {
            displayMessage(
                QStringLiteral("Updating the component %1 requires reboot").arg(fileName), true,
                true, MessageInformation, 0);
            m_cumulativeReboot = true;
            return WalkStep::Stop;
        }
        return waitStep(itemPath, task, run);
    }

    if (schedule == QUEUED_TASK_NOT_DUE) {
        m_cumulativeReboot = false;
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Component state is %1 : updatable by agent but component schedule "
                               "is not reached, skip polling")
                    .arg(kStatePending));
        return WalkStep::End;
    }
    if (schedule == QUEUED_TASK_EXPIRED) {
        m_cumulativeReboot = false;
        setTaskPayload(true, kStateExpired, kOwnershipMarker, QString());
        displayMessage(QStringLiteral("Component schedule expired for component %1, skip polling")
                           .arg(fileName),
                       true, true, MessageError, 0);
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Component state to be set to %1").arg(kStateExpired));
        const int sent = sendTaskPayload(itemPath);
        if (sent != 0) {
            ORQ_LOG(LogLevel::Error, kSendFailed.arg(sent));
        }
        return WalkStep::End;
    }
    return runOwnedTask(itemPath, task, command, run);
}

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::runOwnedTask(const QString& itemPath,
                                                                          const KSharedPtr& task,
                                                                          const QString& command,
                                                                          RunState& run) {
    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    if (!run.firstAgentTaskSeen) {
        const int via = isAutoMode() ? MessageCode::DeployedInAutoBmxQueuedMode
                                     : MessageCode::DeployedInOnDemandBmxQueuedMode;
        (void)m_metadataInterface->setString(NS_SETTINGS, kOccurredViaMode, getMessageIdKey(via));
        if (AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR)) {
            (void)m_metadataInterface->setString(
                NS_SETTINGS, kMessageIdMember,
                getMessageIdKey(MessageCode::BmxQueuedUpdateInProgress));
        }
    }
    m_taskPayload->clear();
    ORQ_LOG(LogLevel::Error, QStringLiteral("Debug log: ORQ_OS_VMWARE_ALL"));

    const bool autoDeployReboot =
        AsciiCase::equal(m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE),
                         kModeAutoDeployReboot);
    const bool maintenanceMode =
        m_metadataInterface->getBool(TOOL_NAMESPACE, kIsMaintenanceModeSet);
    const bool fromAppliance = AsciiCase::equal(requestor, REQUESTOR_EXTERNAL_MANAGER);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Operation Requestor: %1 ORQ mode is autodeployreboot?: %2  "
                           "isMaintenanceModeset? :%3 l_command: %4 requestor_helmora? : %5")
                .arg(requestor, flag(autoDeployReboot), flag(maintenanceMode), command,
                     flag(fromAppliance)));

    bool executeHostPowerOffTask = true;
    int takeOver = 0;
    if (AsciiCase::equal(command, kHostPoweroffWord) && fromAppliance && !maintenanceMode &&
        autoDeployReboot) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("setting executeHostPowerOffTask to false"));
        displayMessage(QStringLiteral("ORQ is in Autodeployreboot mode and HostPoweroff request "
                                      "encountered. But, ESXi OS is not in maintenance mode"),
                       true, true, MessageInformation, 0);
        CClock::sleepMs(kMaintenanceModeWaitMs);
        (void)m_metadataInterface->SyncFromTQSToDB(true, true);
        const QString status =
            m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
        if (AsciiCase::equal(status,
                             DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLED_PENDING_REBOOT))) {
            (void)m_metadataInterface->setString(
                NS_SETTINGS, kMessageIdMember,
                getMessageIdKey(MessageCode::SystemNotInMaintenanceMode));
            if (m_metadataInterface->syncToExternalManager(true, false) == 0) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Patch Maintenance mode information to QH namespace"));
            } else {
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Failed to patch Maintenance mode information to QH"));
            }
        } else {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("QH Has not changed the state to InstalledPendingReboot Yet"));
        }
        executeHostPowerOffTask = false;
    } else {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Component state set from %1 to %2")
                                    .arg(kStatePending, kStateInProgress));
        // what is kept for this item comes from an earlier item at the same
        // path: this one has no outcome yet, and is not taken while that
        // stays, or a later recovery would send it for this one. Dropped
        // first, so a refused take-over keeps nothing either.
        if (!dropKeptOutcome(itemOf(task))) {
            reportRunFailure(kKeptOutcomeNotRemoved, itemPath);
            return WalkStep::End;
        }
        setTaskPayload(false, kStateInProgress, kOwnershipMarker, QString());
        takeOver = sendTaskPayload(itemPath);
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("executeHostPowerOffTask %1").arg(flag(executeHostPowerOffTask)));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Querying %1").arg(itemPath));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Content : %1").arg(payloadJson(m_taskPayload)));
    if (takeOver != 0) {
        ORQ_LOG(LogLevel::Error, kSendFailed.arg(takeOver));
        reportRunFailure(kTakeOverNotTaken, itemPath);
        return WalkStep::End;
    }

    ORQ_LOG(LogLevel::Info, QStringLiteral("Executing command %1").arg(command));
    bool stop = false;
    // a reset or power-off has sent its last body already: sent again, a
    // refusal of the copy would be told as an outcome not taken
    bool lastBodySent = false;
    switch (taskCommandFromString(command)) {
        case HostPoweroff:
            if (!executeHostPowerOffTask) {
                // the task stays Pending for a later run
                run.firstAgentTaskSeen = true;
                return WalkStep::Continue;
            }
            if (runPowerTask(
                    itemPath,
                    QStringLiteral("Processing HostPoweroff server request and "
                                   "overriding present ORQ settings"),
                    [this] { return requestHostPowerOff(); },
                    run.result) != PowerTaskEnd::Finished) {
                return WalkStep::End;
            }
            lastBodySent = true;
            stop = true;
            break;
        case ApplyUpdate:
            run.result = deployQueuedComponent(task);
            // kept until the controller took it, so that a lost write-back
            // (or an agent stopped before it) is not taken for a failure
            (void)keepTaskOutcome(task);
            break;
        case ResetServer:
            if (runPowerTask(
                    itemPath,
                    QStringLiteral("Processing Reset server request and "
                                   "overriding present ORQ settings"),
                    [this] { return requestServerReset(true); },
                    run.result) != PowerTaskEnd::Finished) {
                return WalkStep::End;
            }
            lastBodySent = true;
            stop = true;
            break;
        case Wait: {
            const QString seconds = task->getString(CBMXUpdateTask::kTaskWaitSeconds, nullptr);
            displayMessage(QStringLiteral("Processing wait request, waiting for %1 number of "
                                          "seconds")
                               .arg(seconds),
                           true, true, MessageInformation, 0);
            CClock::sleepMs(CBMXUpdateTask::waitMilliseconds(seconds));
            setTaskPayload(false, kStateComplete, kOwnershipMarker, kResultSuccess);
            run.result = 0;
            break;
        }
        default:
            setTaskPayload(false, kStateException, kOwnershipMarker, kResultNotApplicable);
            displayMessage(
                QStringLiteral("Command is %1 : command execution is not implemented").arg(command),
                true, true, MessageError, 0);
            run.result = QUEUED_TASK_FAILED;
            break;
    }

    const int sent = lastBodySent ? 0 : sendTaskPayload(itemPath);
    if (sent != 0) {
        ORQ_LOG(LogLevel::Error, kSendFailed.arg(sent));
        ORQ_LOG(LogLevel::Info, QStringLiteral("Task URI : %1").arg(itemPath));
        ORQ_LOG(LogLevel::Info, QStringLiteral("Pay Load : %1").arg(payloadJson(m_taskPayload)));
        reportRunFailure(kOutcomeNotTaken, itemPath);
        return WalkStep::End;
    }
    // taken: a record left would outlive the outcome it stood for
    (void)dropKeptOutcome(itemOf(task));
    if (run.result == QUEUED_TASK_FAILED) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Component state is Exception, further processing "
                                                "of the BMX queue is skipped"));
        m_cumulativeFailure = true;
        return WalkStep::End;
    }
    run.firstAgentTaskSeen = true;
    return stop ? WalkStep::Stop : WalkStep::Continue;
}

CBMXQueuedUpdateExecutor::PowerTaskEnd CBMXQueuedUpdateExecutor::runPowerTask(
    const QString& itemPath, const QString& notice, const std::function<int()>& request,
    int& result) {
    displayMessage(notice, true, true, MessageInformation, 0);
    setTaskPayload(false, kStateComplete, QString(), QString());
    return finishPowerTask(itemPath, request, result);
}

CBMXQueuedUpdateExecutor::PowerTaskEnd CBMXQueuedUpdateExecutor::finishPowerTask(
    const QString& itemPath, const std::function<int()>& request, int& result) {
    // The item is finished before the host goes down, or a later run would
    // find it unfinished and power off or reset once more: without that
    // write nothing is requested.
    const int completed = sendTaskPayload(itemPath);
    if (completed != 0) {
        ORQ_LOG(LogLevel::Error, kSendFailed.arg(completed));
        reportRunFailure(kOutcomeNotTaken, itemPath);
        result = kPowerTaskNotFinished;
        return PowerTaskEnd::NotRequested;
    }
    result = request();
    // only a reboot or shutdown that was started is a success: a refused
    // reset (boot time unreadable, the appliance rule) is none
    setTaskPayload(false, QString(), QString(),
                   result == MessageCode::Success ? kResultSuccess : kResultUpdateFailed);
    const int answered = sendTaskPayload(itemPath);
    if (answered != 0) {
        ORQ_LOG(LogLevel::Error, kSendFailed.arg(answered));
        reportRunFailure(kOutcomeNotTaken, itemPath);
        return PowerTaskEnd::ResultNotTaken;
    }
    return PowerTaskEnd::Finished;
}

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::handleInProgressTask(
    const QString& itemPath, const KSharedPtr& task, RunState& run) {
    if (!isUpdatableByAgent(task)) {
        return waitStep(itemPath, task, run);
    }
    const QString command = task->getString(CBMXUpdateTask::kTaskCommand, nullptr);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Command is %1").arg(command));
    WalkStep step = WalkStep::Continue;
    // a reset or power-off has sent its last body already
    bool lastBodySent = false;
    switch (taskCommandFromString(command)) {
        case HostPoweroff: {
            // taken by an earlier run that ended before it wrote the item
            // finished: finished first, then the power-off, once
            setTaskPayload(true, kStateComplete, kOwnershipMarker, QString());
            const PowerTaskEnd end = finishPowerTask(
                itemPath, [this] { return requestHostPowerOff(); }, run.result);
            if (end == PowerTaskEnd::NotRequested) {
                return WalkStep::Continue;
            }
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("The hostpoweroff action return code [%1]").arg(run.result));
            if (end == PowerTaskEnd::ResultNotTaken) {
                return WalkStep::Continue;
            }
            lastBodySent = true;
            break;
        }
        case ApplyUpdate:
            if (isSelfUpdate()) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Component state is %1 : updatable by agent, self update "
                                       "mode")
                            .arg(kStateInProgress));
                run.result = completeSelfUpdateTask(task);
            } else {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                            .arg(kStateInProgress));
                run.result = recoverInterruptedTask(task);
            }
            break;
        case ResetServer: {
            // The reset is asked only once the item was written Complete: one
            // found in progress was never asked, whatever the boot time says
            // (the run has already recorded "None"). Finished first, then the
            // reset, once; and the walk ends with it, as for a pending one,
            // also when it could not be asked: an item queued after the reset
            // is not carried out before it.
            setTaskPayload(true, kStateComplete, kOwnershipMarker, QString());
            const PowerTaskEnd end = finishPowerTask(
                itemPath, [this] { return requestServerReset(true); }, run.result);
            if (end == PowerTaskEnd::NotRequested) {
                return WalkStep::End;
            }
            if (end == PowerTaskEnd::ResultNotTaken) {
                return WalkStep::Stop;
            }
            lastBodySent = true;
            step = WalkStep::Stop;
            break;
        }
        case Wait:
            // the agent's own wait, taken by an earlier run: only the agent
            // finishes it, so waiting for its state to change would never end
            displayMessage(QStringLiteral("Wait for the Wait task to be completed"), true, true,
                           MessageInformation, 0);
            setTaskPayload(true, kStateComplete, kOwnershipMarker, kResultSuccess);
            run.result = 0;
            break;
        default:
            setTaskPayload(false, kStateException, kOwnershipMarker, kResultNotApplicable);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Command is %1 : command execution is not implemented")
                        .arg(command));
            run.result = QUEUED_TASK_FAILED;
            break;
    }
    const int sent = lastBodySent ? 0 : sendTaskPayload(itemPath);
    if (sent != 0) {
        ORQ_LOG(LogLevel::Error, kSendFailed.arg(sent));
        reportRunFailure(kOutcomeNotTaken, itemPath);
    } else {
        // taken: a record left would outlive the outcome it stood for
        (void)dropKeptOutcome(itemOf(task));
    }
    return step;
}
