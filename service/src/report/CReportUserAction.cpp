/*
 * Works out what the user should do next from the deploy state in m_requestStatus, refined by the
 * mode, the requestor, the allowed sub-operation and the stored message ids. userActionText
 * handles the ordinary states itself and passes the failed ones to failureMessageText, which gets
 * its text through resolveMessage. The request status and the "Scheduled Status" entry of the
 * summary must be set beforehand. A return of 1 means that no failure text was found, and the text
 * parameter is then left as it was.
 */
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/CGlobal.h"
#include "records/ORQDataMembers.h"
#include "report/CReport.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"

using namespace report;

namespace {

// What the user should do next, by deploy state. The texts are shown as
// they stand (quotes around command names included).
const QString kNone = QStringLiteral("None");
const QString kOfflineInOnlineEnvironment = QStringLiteral(
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
    "\"deployreboot\" commands are not allowed.");
const QString kWaitForServiceOrRunCommand = QStringLiteral(
    "If the mode is one of the auto modes, wait for the service to start the operation / If the "
    "mode is onDemand, execute any command to update the status");
const QString kHowToStartAnUpdate = QStringLiteral(
    "To perform firmware update, in Helmora,  import the server, create, and apply a server "
    "profile with baseline. In Vantor Cloud, connect the server to Vtc and trigger an Update "
    "Firmware action. In BMX Lumen Pack, import the server and perform Firmware Update.");
const QString kServiceMustRunForSchedule = QStringLiteral(
    "Currently ORQ Service is not running, ORQ service must be running at the scheduled time for "
    "deployment to happen.");
const QString kScheduleNeedsAutoDeployReboot = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeployReboot before schedule time.");
const QString kScheduleNeedsAutoDeploy = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeploy/AutoDeployReboot before schedule time.");
const QString kUpdateManagerRunning = QStringLiteral(
    "An instance of ZAM is found to be running. Stage/Deploy operation cannot be performed when "
    "ZAM is running.");
const QString kRunStageOrDeploy = QStringLiteral(
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the "
    "components");
const QString kWaitForApplianceInstruction = QStringLiteral(
    "The update state is waiting for a user triggered action. Provide further instructions from "
    "Management Appliance to allow the update to proceed.");
const QString kStagingInProgress =
    QStringLiteral("Staging is in progress and will take several minutes to complete");
const QString kModeTooLow = QStringLiteral(
    "The current mode of ORQ is not sufficient to proceed with update. Upgrade the ORQ mode to "
    "proceed.");
const QString kRunDeploy =
    QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
const QString kDeployInProgress =
    QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
const QString kRunActivate = QStringLiteral(
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the "
    "components");
const QString kVerificationIsAutomatic = QStringLiteral(
    "Verification is automatic, user needs to wait until the state moves to Activated");
const QString kRunVerifyAfterReboot =
    QStringLiteral("Execute verify command after the system gets rebooted");
const QString kActivationComplete =
    QStringLiteral("None. Activation is complete and node is updated with the current baseline");

// These states are looked up with exact case, like the state comparisons in userActionText.
const QStringList kFailedStates = {QStringLiteral("StageFailed"), QStringLiteral("InstallFailed"),
                                   QStringLiteral("ActivateFailed"),
                                   QStringLiteral("ScheduleFailed")};

// Compares the whole text, so "autodeploy" does not match the mode "AutoDeployReboot".
bool sameText(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Looks for a part anywhere in the text: "auto" is found in "AutoStage" as well as in
// "AutoDeployReboot", and "deploy" in "DeployReboot".
bool holds(const QString& text, const char* part) {
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

// An automatic mode whose next step the appliance allows (or whose warnings
// it ignores) only waits for the update manager; otherwise it waits for the
// appliance.
const QString& nextStepAllowed(const QString& sub, const char* step, const QString& mode,
                               const QString& runningCheck) {
    // The result is a reference, possibly to the runningCheck argument itself, so callers must
    // pass a string that outlives the use of the result.
    if (holds(sub, "ignore") || holds(sub, step)) {
        return runningCheck;
    }
    // A mode such as "AutoDeploy" without the allowed step waits for the appliance. A mode without
    // "auto" in its name gets the running check instead.
    return holds(mode, "auto") ? kWaitForApplianceInstruction : runningCheck;
}

}  // namespace

// Sets text to the advice for the current state and returns 0, or returns the code of
// failureMessageText for a failed state. The order of the tests matters, since the first match
// decides.
int CReport::userActionText(bool talvarFlag, QString& text) {
    const QString& state = m_requestStatus;
    const QString mode = m_metadata->getString(TOOLS_DATA_CLASS, MEMBER_MODE);
    const QString requestor = m_metadata->getString(TOOLS_DATA_CLASS, MEMBER_OPERATION_REQUESTOR);
    const QString sub =
        m_metadata->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"));
    const QStringList ids = CORQMetadataInterface::collectMessageIds(
        m_metadata->getRecordList(TOOLS_SETTINGS_CLASS, MEMBER_ADDITIONAL_MESSAGE_IDS));
    const QString opMode = m_metadata->getString(TOOLS_SETTINGS_CLASS, MEMBER_OPERATION_MODE);

    QString updateManagerRunningId;
    CGlobal::getFullMessageId(MessageCode::ZamRunningInstanceFound, updateManagerRunningId);
    // Takes the place of a plain "None" wherever a running update manager would hold things up.
    // Both choices are constants of this file, so the reference stays valid.
    const QString& runningCheck =
        ids.contains(updateManagerRunningId, Qt::CaseInsensitive) ? kUpdateManagerRunning : kNone;

    // Tested before any state: an offline mode without talvarFlag overrides everything below,
    // failure messages included.
    if (!talvarFlag && opMode.compare(OPERATION_MODE_OFFLINE, Qt::CaseInsensitive) == 0) {
        text = kOfflineInOnlineEnvironment;
        return 0;
    }
    if (state == QLatin1String("Idle")) {
        const bool managed =
            requestor.compare(REQUESTOR_EXTERNAL_MANAGER, Qt::CaseInsensitive) == 0 ||
            requestor.compare(REQUESTOR_LUMEN_PACK, Qt::CaseInsensitive) == 0;
        // Both managing requestors lead to waiting or running a command; any other requestor gets
        // the instructions for starting an update.
        text = managed ? kWaitForServiceOrRunCommand : kHowToStartAnUpdate;
        return 0;
    }
    if (state == QLatin1String("Pending") || state == QLatin1String("Scheduled")) {
        // Searched for as a part, because the summary text can hold the minutes to or since the
        // scheduled time besides "Waiting".
        if (holds(summaryText(LABEL_SCHEDULED_STATUS), "Waiting")) {
            // Checked ahead of the mode, since a suitable mode does not help a schedule while the
            // service is not running.
            if (!CGlobal::isServiceProcessRunning()) {
                text = kServiceMustRunForSchedule;
            } else if (sameText(mode, "autodeploy") || sameText(mode, "autodeployreboot")) {
                text = runningCheck;
            } else if (requestor.compare(REQUESTOR_EXTERNAL_MANAGER, Qt::CaseInsensitive) == 0) {
                // An external manager's schedule is pointed to AutoDeployReboot alone, other
                // requestors to either of the two deploy modes.
                text = kScheduleNeedsAutoDeployReboot;
            } else {
                text = kScheduleNeedsAutoDeploy;
            }
        } else if (sameText(mode, "ondemand")) {
            text = kRunStageOrDeploy;
        } else {
            // Reached when no schedule is waiting and the mode is not on demand; the step that has
            // to be allowed is staging.
            text = nextStepAllowed(sub, "stage", mode, runningCheck);
        }
        return 0;
    }
    if (state == QLatin1String("Staging")) {
        text = kStagingInProgress;
        return 0;
    }
    if (state == QLatin1String("Staged")) {
        if (sameText(mode, "ondemand") || sameText(mode, "autostage")) {
            // Only autostage can be too low here: with "deploy" allowed it gives kModeTooLow,
            // without it kRunDeploy. On demand gives kRunDeploy whatever is allowed.
            text = holds(sub, "deploy") && sameText(mode, "autostage") ? kModeTooLow : kRunDeploy;
        } else {
            text = nextStepAllowed(sub, "deploy", mode, runningCheck);
        }
        return 0;
    }
    if (state == QLatin1String("Installing")) {
        text = kDeployInProgress;
        return 0;
    }
    if (state == QLatin1String("InstalledPendingReboot")) {
        if (sameText(mode, "ondemand") || sameText(mode, "autostage") ||
            sameText(mode, "autodeploy")) {
            // The "auto" test keeps on-demand mode out of kModeTooLow. With "reboot" allowed,
            // AutoDeploy gets kModeTooLow and OnDemand gets kRunActivate.
            text = holds(sub, "reboot") && holds(mode, "auto") ? kModeTooLow : kRunActivate;
        } else if (holds(sub, "ignore") || holds(sub, "reboot")) {
            // The modes that stop before the reboot are handled above, so an allowed reboot leaves
            // the user nothing to do.
            text = kNone;
        } else if (sameText(mode, "autodeployreboot")) {
            text = kWaitForApplianceInstruction;
        } else {
            text = kNone;
        }
        return 0;
    }
    if (state == QLatin1String("Activating")) {
        if (sameText(mode, "ondemand")) {
            // the verify setting is compared exactly, like the states
            text = m_metadata->getString(TOOLS_DATA_CLASS, MEMBER_VERIFY) == orqdata::VERIFY_AUTO
                       ? kVerificationIsAutomatic
                       : kRunVerifyAfterReboot;
        } else {
            // Outside on-demand mode the verify setting is not consulted.
            text = kNone;
        }
        return 0;
    }
    if (state == QLatin1String("Activated")) {
        text = kActivationComplete;
        return 0;
    }
    if (kFailedStates.contains(state)) {
        return failureMessageText(text);
    }
    // A state not listed above also returns 0 and leaves text untouched, so the caller's initial
    // value stands.
    return 0;
}

// The message of the last usable additional message (success and
// failed-dependency notes say nothing about the failure), else the
// resolution of the settings' own message key.
int CReport::failureMessageText(QString& text) {
    // Finds the text for a failed state in two stages: first the additional messages, then the
    // settings' own message key. Returns 0 with text set, or 1 with text unchanged.
    const KIntentList records =
        m_metadata->getRecordList(TOOLS_SETTINGS_CLASS, MEMBER_ADDITIONAL_MESSAGE_IDS);
    const int count = CORQMetadataInterface::collectMessageIds(records).size();
    const QString successKey = getMessageIdKey(MessageCode::Success);
    const QString failedDependencyKey = getMessageIdKey(MessageCode::FailedDependencyComponent);
    bool usable = false;
    CMessageIdParts chosen;
    QStringList arguments;
    // Bounded by the number of collected ids as well as by the records: with two ids and three
    // records, only the first two records are examined.
    for (int i = 0; i < count && i < records.size(); ++i) {
        const KSharedPtr& record = records.at(i);
        if (record.isNull()) {
            continue;
        }
        const CMessageIdParts parts = splitMessageId(record->getString(MEMBER_MESSAGE_ID, nullptr));
        // Skipped records do not disturb an earlier choice: for the keys A, success, B, failed
        // dependency, the result is B.
        if (parts.key == successKey || parts.key == failedDependencyKey) {
            continue;
        }
        usable = true;
        // Key and arguments are replaced together, so the arguments always belong to the message
        // chosen last.
        chosen = parts;
        arguments = record->getStringList(MEMBER_MESSAGE_ARGS, nullptr);
    }
    if (usable) {
        // Message and resolution are both wanted here. The agent's own ids are looked up in its
        // own registry, others in the update manager's catalogue.
        const QString message = resolveMessage(chosen.key, true, !chosen.own);
        // A usable id whose text cannot be found ends in failure; the settings' key is not tried
        // after it.
        if (message.isEmpty()) {
            return 1;
        }
        // Filled in after message and resolution are joined, so the arguments are spread over the
        // placeholders of both.
        text = fillPlaceholders(message, arguments);
        return 0;
    }
    // The settings' key is looked up in the agent's own registry for the resolution alone, and no
    // arguments are filled in.
    const QString resolution = resolveMessage(
        m_metadata->getString(TOOLS_SETTINGS_CLASS, MEMBER_MESSAGE_ID), false, false);
    if (resolution.isEmpty()) {
        return 1;
    }
    text = resolution;
    return 0;
}
