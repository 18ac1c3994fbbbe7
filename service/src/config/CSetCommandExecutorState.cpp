// The parts of SET that follow the agent's state: which option may be set in
// which deploy state and by which requestor, the mode change and the service
// action it brings, the baseline and the queued-updates flag, and the move of
// the staging directory.
#include <QDir>
#include <QFileInfo>

#include "adapter/CTQSAdapter.h"
#include "config/CSetCommandExecutor.h"
#include "constants/Constants.h"
#include "constants/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "records/ORQSettingsDataMembers.h"
#include "report/ReportTexts.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "sync/CTQSInterface.h"

using report::MEMBER_MODE;
using report::MEMBER_OPERATION_REQUESTOR;
using report::MEMBER_REQUEST_STATUS;
using report::MEMBER_STAGING_DIRECTORY;
using servicecontrol::MEMBER_IS_SELF_UPDATE;
using servicecontrol::MEMBER_SERVICE_STATE;
using servicecontrol::MODE_AUTO_PART;
using Policy = CStagingDirectoryPolicy;

namespace {

// Judges from the stored deploy status, the requestor and the mode whether an option may change,
// and carries out the changes that reach beyond one member. The dispatch methods call the matching
// setter and pass its result to applied, while the Run carries the documents, message buffers and
// pending actions between them. Service registration and removal of an old staging directory are
// not done in the setters but noted as flags. removePreviousStaging has to run after the options,
// since it compares the collected directories with the final one. m_importFlag and
// m_selfUpdateFlag shift many of the rules.
const QString kModeOnDemand = QStringLiteral("ondemand");
const QString kModeAutoStage = QStringLiteral("autostage");
const QString kModeAutoDeploy = QStringLiteral("autodeploy");
const QString kModeAutoDeployReboot = QStringLiteral("autodeployreboot");
const QString kStateIdle = QStringLiteral("Idle");
const QString kServiceDisabled = QStringLiteral("Disabled");
// As a baseline value this means no baseline: it passes the task queue check in isOptionAllowed
// and leaves the queued-updates flag alone in setBaselineUri.
const QString kNone = QStringLiteral("None");
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
const QString kHelmoraRequestor = REQUESTOR_EXTERNAL_MANAGER;
const QString kHelmoraApplianceRequestor = EXTERNAL_MANAGER_APPLIANCE_NAME;

const QString kMemberBaselineVersion = QStringLiteral("UriBaselineVersion");
const QString kMemberQueuedUpdates = QStringLiteral("EnableBMXQueuedUpdates");
const QString kMemberOccurredMode = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kMemberSubOperation = QStringLiteral("UpdateSubOperationAllowed");

// the occurrence words after which a backed-up "ondemand" comes back as "autostage"
const QStringList kOnDemandDeployWords = {QStringLiteral("DeployedInOnDemandBmxQueuedMode"),
                                          QStringLiteral("DeployedInOnDemandMode")};

// ---- refusals
const QString kStagingRefused = QStringLiteral(
    "Failed to set StagingDirectory: Current deploy status is %1. Staging directory cannot be "
    "changed in this state.");
const QString kForceRefused =
    QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state");
const QString kComponentsRefused = QStringLiteral(
    "Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state");
const QString kBaselineQueueBusy =
    QStringLiteral("Set baselineuri can be set only when BMX task queue is empty");
const QString kBaselineRefused =
    QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state");
const QString kBaselineHelmora = QStringLiteral(
    "Failed to set Baseline URI: Server is under Helmora control, Baseline URI cannot be "
    "changed. Contact your Helmora administrator to change baseline");
const QString kOccurredModeRefused = QStringLiteral("Failed to set StageDeployOccuredViaMode \n");
const QString kQueuedRefused =
    QStringLiteral("Setting enable BMX queued update flag is not allowed in state %1");
const QString kQueuedHelmora = QStringLiteral(
    "Setting enable BMX queued update flag is not allowed when system is under %1 control. "
    "Contact your Helmora administrator to change the flag");
const QString kModeRefused = QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state");

// ---- the mode
const QString kModeAlreadySet = QStringLiteral("Mode already set to %1");
const QString kServiceRestart =
    QStringLiteral("Current service state is disabled. Service will be started.");
const QString kModeStoreFailed = QStringLiteral("Failed to set Mode");
const QString kModeSet = QStringLiteral("Set Mode: %1\n");
const QString kServiceRegistered = QStringLiteral("Service will be registered and started");
const QString kServiceUnregistered = QStringLiteral("Service will be stopped and unregistered");
const QString kModeChanging = QStringLiteral("ORQ's mode of operation is changing from %1 to %2");
const QString kBackedUpMode = QStringLiteral("Mode value in backup config is %1");

// ---- the baseline and the queued updates
const QString kBaselineStoreFailed = QStringLiteral("Failed to set Baseline URI\n");
const QString kBaselineSet = QStringLiteral("Set Baseline URI: %1\n");
const QString kVersionCleared = QStringLiteral("Cleared Baseline version");
const QString kVersionClearFailed = QStringLiteral("Failed to clear Baseline version");
const QString kBaselineAuto = QStringLiteral(
    "The Mode is already set to Auto. Service will pick up the new baseline setting "
    "automatically\n");
const QString kBaselineOnDemand = QStringLiteral(
    "Issue stage/deploy/deployreboot command for the new baseline setting to take effect\n");
const QString kQueuedOff = QStringLiteral("Succesfully disabled enablebmxqueuedupdates flag");
const QString kQueuedOffFailed = QStringLiteral("Failed to disable enablebmxqueuedupdates flag");
const QString kQueuedNotRedfish =
    QStringLiteral("Set enable BMX queued flag is valid only on systems Wex10 and above");
const QString kQueuedSet = QStringLiteral("Successfully set Enable BMX queued update to : %1");
const QString kQueuedFailed = QStringLiteral("Failed to set Enable BMX queued update to : %1");

// ---- the staging directory
const QString kStagingSet = QStringLiteral("Set StagingDirectory: %1\n");
const QString kStagingUnc =
    QStringLiteral("Failed to set StagingDirectory: Target directory cannot be a UNC path\n");
const QString kStagingNotValid =
    QStringLiteral("Failed to set StagingDirectory: Target directory is not valid\n");
const QString kStagingNotCreated =
    QStringLiteral("Failed to set StagingDirectory: Target directory could not be created\n");
const QString kStagingNotEmpty =
    QStringLiteral("Failed to set StagingDirectory: Target directory is not empty\n");
const QString kStagingCopyFailed =
    QStringLiteral("Failed to set StagingDirectory: Copy operation Failed\n");
const QString kStagingMoved = QStringLiteral("Staged components moved to %1\n");
const QString kStagingStoreFailed = QStringLiteral("Failed to set StagingDirectory\n");
const QString kStagingRemoved = QStringLiteral("Previous staging directory %1 deleted");
const QString kStagingLeftAsFound =
    QStringLiteral("Previous staging directory %1 emptied and left as found");
const QString kStagingRemoveFailed =
    QStringLiteral("Failed to remove previous staging directory %1");

// Goes to displayMessage with the refusals and errors; the information messages pass 0.
constexpr int kErrorOutput = 7;

// A state is compared by the name found at its index, so the DEPLOY_STATE_ constants and
// DEPLOY_STATE_NAMES have to keep the same order.
bool isState(const QString& state, int index) {
    return AsciiCase::equal(state, DEPLOY_STATE_NAMES.at(index));
}

bool isAnyState(const QString& state, std::initializer_list<int> indexes) {
    for (const int index : indexes) {
        if (isState(state, index)) {
            return true;
        }
    }
    return false;
}

// "Staging", "Installing", "Activating" and any other word in "ing" but
// "Pending"
bool isBusy(const QString& state) {
    // Without the second test a pending status would block a new staging directory and a change
    // away from "ondemand", both of which the rules allow.
    return servicecontrol::isInProgress(state) && !isState(state, DEPLOY_STATE_PENDING);
}

// A staging path in its canonical form: absolute, clean, no trailing "/",
// links resolved as far as the path exists (a directory still to be made
// is its resolved parent and its own name).
QString canonicalPath(const QString& path) {
    // canonicalFilePath returns an empty string for a path that does not exist, so the loop moves
    // one name at a time from head to rest until head resolves. If /data/link points to /srv and
    // /data/link/new is not made yet, the first round fails, the second resolves to /srv, and the
    // result is /srv/new.
    QString rest;
    // Cleaned before the loop cuts at the slashes, so no "." or ".." ends up in rest, where it
    // could no longer be resolved.
    QString head = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    while (!head.isEmpty()) {
        const QString resolved = QFileInfo(head).canonicalFilePath();
        if (!resolved.isEmpty()) {
            return rest.isEmpty() ? resolved : QDir::cleanPath(resolved + QLatin1Char('/') + rest);
        }
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        // The position is 0 when a single name below the root is left and -1 when there is no
        // slash; in both cases there is no further parent to try.
        if (slash <= 0) {
            break;
        }
        // Names are taken from the end and so have to be put in front: for /a/b/c rest becomes "c"
        // and then "b/c".
        rest = rest.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + QLatin1Char('/') + rest;
        head = head.left(slash);
    }
    // No part that was tried exists, so the cleaned absolute path is returned with no links
    // resolved.
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// inner is outer itself or lies below it, both in canonical form
bool isSameOrInside(const QString& inner, const QString& outer) {
    // Resolving both sides first means that a link leading into outer counts as inside it.
    const QString in = canonicalPath(inner);
    const QString out = canonicalPath(outer);
    // The slash is added before the prefix test so that whole names are compared: /data/stage2
    // begins with /data/stage but not with /data/stage/. An outer path that already ends in a
    // slash, such as the root, gets no second one.
    return in == out ||
           in.startsWith(out.endsWith(QLatin1Char('/')) ? out : out + QLatin1Char('/'));
}

// no entry but "." and ".." and hidden ones
bool isEmptyDirectory(const QString& path) {
    // QDir::System brings in entries that AllEntries leaves out, such as broken links, so they too
    // make a directory count as filled. A directory that does not exist yields an empty list and
    // counts as empty.
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

}  // namespace

// A missing view or adapter counts as no Redfish, so callers need no null test of their own.
bool CSetCommandExecutor::isRedfish() const {
    const CTQSInterface* view = m_metadataInterface->tqsInterface();
    return view != nullptr && view->adapter() != nullptr && view->adapter()->isRedfish();
}

// ---- the rules -------------------------------------------------------------------

bool CSetCommandExecutor::isOptionAllowed(int optionId, const QString& value) {
    // Status and requestor are read once for all the cases. Some cases refuse with a message and
    // others return false in silence, so a caller cannot rely on text having been shown.
    const QString state = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_OPERATION_REQUESTOR);
    // Shows the message and yields false, which lets a case refuse within its return expression.
    const auto refuse = [this](const QString& message) {
        displayMessage(message, true, true, MessageError, kErrorOutput);
        return false;
    };
    const bool staging = isState(state, DEPLOY_STATE_STAGING);
    switch (optionId) {
        case OptionId::MODE:
            return isModeChangeAllowed(value);
        case OptionId::STAGINGDIRECTORY:
            // This option is barred in each busy state, the force and component options during
            // staging alone: while the status is Installing, this case refuses and FORCE lets the
            // value through.
            return isBusy(state) ? refuse(kStagingRefused.arg(state)) : true;
        case OptionId::FORCE:
            return staging ? refuse(kForceRefused.arg(state)) : true;
        case OptionId::OPTIONALCOMPONENTS:
            return staging ? refuse(kComponentsRefused.arg(state)) : true;
        case OptionId::BASELINEURI:
            // Taking the baseline away is possible while tasks are queued, but "None" still has to
            // pass the state and requestor tests that follow.
            if (!AsciiCase::equal(value, kNone) && m_metadataInterface->hasTaskQueueEntries()) {
                return refuse(kBaselineQueueBusy);
            }
            if (staging) {
                return refuse(kBaselineRefused.arg(state));
            }
            // Outside a self-update these two requestors are the only ones that may change the
            // baseline; any other value, an empty one included, gets the message about external
            // control.
            if (!m_selfUpdateFlag && !AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR) &&
                !AsciiCase::equal(requestor, REQUESTOR_LUMEN_PACK)) {
                return refuse(kBaselineHelmora);
            }
            return true;
        case OptionId::STAGERETRYCOUNT:
            // Refused without a message, unlike the force options in the same state.
            return !staging;
        case OptionId::OPERATIONREQUESTOR:
        case OptionId::ISSELFUPDATE:
        case OptionId::SELFUPDATESTATUS:
        case OptionId::ORQCOMPNAME:
        case OptionId::KXZAMPID:
        case OptionId::REQUESTSTATUS:
        case OptionId::BASELINEVERSION:
        case OptionId::VERIFY:
            // Internal keys, open during a self-update and otherwise refused in silence.
            return m_selfUpdateFlag;
        case OptionId::INSTALLSTAGEOCCURREDMODE:
            // This refusal goes to the log alone, so nothing appears on the console.
            if (staging || isState(state, DEPLOY_STATE_INSTALLING)) {
                ORQ_LOG(LogLevel::Info, kOccurredModeRefused);
                return false;
            }
            return true;
        case OptionId::ENABLEBMXQUEUEDUPDATES:
            // Tested before the state so that an external manager gets the message that names it.
            // The next test would turn it away as well, but with a text about the state.
            if (AsciiCase::equal(requestor, kHelmoraRequestor) ||
                AsciiCase::equal(requestor, kHelmoraApplianceRequestor)) {
                return refuse(kQueuedHelmora.arg(requestor));
            }
            // Two conditions share one message: the requestor has to be the OS administrator, and
            // the status must not be one of the three listed. A staged status, for example,
            // passes.
            if (!AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR) ||
                isAnyState(state,
                           {DEPLOY_STATE_PENDING, DEPLOY_STATE_STAGING, DEPLOY_STATE_INSTALLING})) {
                return refuse(kQueuedRefused.arg(state));
            }
            return true;
        case OptionId::BMXCERTIFICATE:
            // Has its own case so that it is refused whatever the range in the default case would
            // say.
            return false;
        default:
            // Ids without a rule of their own pass if they lie between 1 and
            // UPDATESUBOPERATIONALLOWED. That has to remain the highest id: a later one would be
            // refused here until the bound is moved.
            return optionId > 0 && optionId <= OptionId::UPDATESUBOPERATIONALLOWED;
    }
}

// The document of the running command comes first, so the second of two modes in one command is
// judged against the first. If m_runTools is null or lacks the member, found stays false and the
// stored record answers.
QString CSetCommandExecutor::currentMode() const {
    bool found = false;
    const QString mode =
        m_runTools != nullptr ? m_runTools->getString(MEMBER_MODE, &found) : QString();
    return found ? mode : m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
}

// Works in three steps: the unchanged mode passes, then the rules for the current mode apply, and
// last comes an exception for a self-update. The warning is shown here, so the caller need not add
// one.
bool CSetCommandExecutor::isModeChangeAllowed(const QString& requested) {
    const QString current = currentMode();
    const QString state = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    // Passes even in a busy state; setMode then decides whether the command restarts a disabled
    // service or just reports the mode as already set.
    if (AsciiCase::equal(current, requested)) {
        return true;
    }
    const bool onDemand = AsciiCase::equal(current, kModeOnDemand);
    // "ondemand" may be left in any state that is not busy, Staged for example. An automatic mode
    // may be left freely when idle, and otherwise under the rules below.
    bool allowed = onDemand ? !isBusy(state) : AsciiCase::equal(state, kStateIdle);
    if (!allowed && !onDemand) {
        const bool toOnDemand = AsciiCase::equal(requested, kModeOnDemand);
        const bool toAutoStage = AsciiCase::equal(requested, kModeAutoStage);
        const bool toAutoDeploy = AsciiCase::equal(requested, kModeAutoDeploy);
        const bool toAutoDeployReboot = AsciiCase::equal(requested, kModeAutoDeployReboot);
        // the states in which a deploying mode may be left: nothing is under
        // way and no staged result waits for its deploy
        const std::initializer_list<int> settled = {
            DEPLOY_STATE_PENDING,        DEPLOY_STATE_STAGE_FAILED,    DEPLOY_STATE_INSTALL_FAILED,
            DEPLOY_STATE_ACTIVATED,      DEPLOY_STATE_ACTIVATE_FAILED, DEPLOY_STATE_SCHEDULED,
            DEPLOY_STATE_SCHEDULE_FAILED};
        // From "autostage" a deploying mode is accepted in every state; the way back to "ondemand"
        // is closed only while staging runs.
        if (AsciiCase::equal(current, kModeAutoStage)) {
            allowed = (toOnDemand && !isState(state, DEPLOY_STATE_STAGING)) || toAutoDeploy ||
                      toAutoDeployReboot;
        } else if (AsciiCase::equal(current, kModeAutoDeploy)) {
            // its reboot waits for the administrator, so it may be left then
            allowed = (toOnDemand || toAutoStage || toAutoDeployReboot) &&
                      (isAnyState(state, settled) ||
                       isState(state, DEPLOY_STATE_INSTALLED_PENDING_REBOOT));
        } else if (AsciiCase::equal(current, kModeAutoDeployReboot)) {
            // The installed state that waits for a reboot is not accepted here. In that state
            // "autodeploy" to "ondemand" passes and "autodeployreboot" to "ondemand" is refused.
            allowed = (toOnDemand || toAutoStage || toAutoDeploy) && isAnyState(state, settled);
        }
    }
    // While the stored record marks a self-update and the status is Installing, any change passes,
    // including one from "ondemand", which the busy test above has just refused.
    if (!allowed && m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE) &&
        isState(state, DEPLOY_STATE_INSTALLING)) {
        allowed = true;
    }
    if (!allowed) {
        // Handing all three values to one arg call replaces them in a single pass, so a "%2"
        // inside the requested text is not taken for a placeholder.
        displayMessage(kModeRefused.arg(current, requested, state), true, true, MessageWarning,
                       kErrorOutput);
    }
    return allowed;
}

// ---- the mode --------------------------------------------------------------------

bool CSetCommandExecutor::setMode(const QString& mode, CKIntent& tools, QString& messages,
                                  bool* registerRequested, bool* deregisterRequested) {
    // Read before the store below, since currentMode may return the new mode afterwards and the
    // kind of change could no longer be told.
    const QString current = currentMode();
    const bool serviceDisabled = AsciiCase::equal(
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_SERVICE_STATE), kServiceDisabled);
    const bool currentAuto = AsciiCase::contains(current, MODE_AUTO_PART);
    if (AsciiCase::equal(current, mode)) {
        // Naming the current automatic mode again while the service is disabled is a request to
        // start it: nothing is stored, but the flags are set and the call succeeds.
        if (currentAuto && serviceDisabled) {
            *registerRequested = true;
            *deregisterRequested = false;
            CGlobal::s_isServiceMode = true;
            ORQ_LOG(LogLevel::Info, kServiceRestart);
            return true;
        }
        // The false returned here means nothing to do, not an error; dispatchMode recognises the
        // case by a comparison it makes before the call.
        displayMessage(kModeAlreadySet.arg(mode), true, true, MessageInformation, 0);
        return false;
    }
    // A failed store leaves before the service flags are touched, so no service action follows
    // from a mode that was not recorded.
    if (!tools.setString(MEMBER_MODE, mode)) {
        messages += kModeStoreFailed;
        return false;
    }
    messages += kModeSet.arg(mode);
    const bool newAuto = AsciiCase::contains(mode, MODE_AUTO_PART);
    // The service has to start when "ondemand" gives way to an automatic mode, or when one
    // automatic mode replaces another while the service is disabled. From "autostage" to
    // "autodeploy" with an enabled service, neither toAuto nor toOnDemand holds and just the mode
    // is stored.
    const bool toAuto = (AsciiCase::equal(current, kModeOnDemand) && newAuto) ||
                        (currentAuto && newAuto && serviceDisabled);
    const bool toOnDemand = currentAuto && AsciiCase::equal(mode, kModeOnDemand);
    if (toAuto || toOnDemand) {
        // this host records the service state alone and never installs or
        // removes the service
        if (!CGlobal::s_isESXi700) {
            // the later of two modes in one command decides the service action
            *registerRequested = toAuto;
            *deregisterRequested = !toAuto;
            messages += toAuto ? kServiceRegistered : kServiceUnregistered;
        }
        // The log line, the audit event and the service mode follow on every host; the host test
        // above covers the two service flags and their message.
        const QString changing = kModeChanging.arg(current, mode);
        ORQ_LOG(LogLevel::Info, changing);
        servicecontrol::recordAuditEvent(changing);
        CGlobal::s_isServiceMode = toAuto;
    }
    return true;
}

void CSetCommandExecutor::dispatchMode(const QString& value, Run& run) {
    QString mode = value;
    bool found = false;
    const QString occurred = run.settings.getString(kMemberOccurredMode, &found);
    // a backup taken after an on-demand deploy during a self-update brings
    // the service back in automatic staging
    if (found && isRedfish() && m_selfUpdateFlag && m_importFlag &&
        AsciiCase::listContains(kOnDemandDeployWords, occurred)) {
        ORQ_LOG(LogLevel::Info, kBackedUpMode.arg(value));
        // Only "ondemand" is replaced; a backup that holds "autodeploy" keeps its mode.
        if (AsciiCase::equal(value, kModeOnDemand)) {
            mode = kModeAutoStage;
        }
    }
    // Set before the call, so the run knows that a mode was dealt with even if it fails or is the
    // current one.
    run.modeHandled = true;
    // Has to be compared before setMode changes the document. It uses the replaced mode, so a
    // restored "ondemand" turned into "autostage" counts as current if the agent already runs in
    // "autostage".
    const bool alreadyCurrent = AsciiCase::equal(currentMode(), mode);
    const bool ok = setMode(mode, run.tools, run.toolMessages, &run.registerRequested,
                            &run.deregisterRequested);
    // a mode that is the current one already is no failure
    if (ok || !alreadyCurrent) {
        // The restart of a disabled service arrives here too, because setMode returns true for it
        // although the mode is unchanged.
        applied(ok, run.toolsChanged, run);
    }
}

// ---- the baseline and the queued updates -------------------------------------------

bool CSetCommandExecutor::setBaselineUri(const QString& uri, CKIntent& settings, QString& messages,
                                         bool* baselinePending, bool forced) {
    *baselinePending = false;
    // A failed store ends the call before the version or the queued-updates flag is touched, so
    // both still fit the old baseline.
    if (!settings.setString(orqsettings::MEMBER_URI_BASELINE, uri)) {
        messages += kBaselineStoreFailed;
        return false;
    }
    // the stored value keeps the credentials; the console never shows them
    QString shown = uri;
    // Masks its argument in place, hence the copy; uri itself is still needed for the comparison
    // with "None".
    CGlobal::maskUriCredentials(shown);
    messages += kBaselineSet.arg(shown);

    const QString state = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
    bool ok = true;
    // The recorded version belongs to the former URI, so it is emptied and the new baseline is
    // marked as pending. A forced call, a pending status and an import skip this step.
    if (!forced && !isState(state, DEPLOY_STATE_PENDING) && !m_importFlag) {
        *baselinePending = true;
        ok = settings.setString(kMemberBaselineVersion, QString());
        ORQ_LOG(LogLevel::Info, ok ? kVersionCleared : kVersionClearFailed);
        messages += AsciiCase::startsWith(mode, MODE_AUTO_PART) ? kBaselineAuto : kBaselineOnDemand;
    }
    // a bundle baseline and the controller's queued updates exclude each other
    if (m_metadataInterface->getBool(NS_SETTINGS, kMemberQueuedUpdates) &&
        !AsciiCase::equal(uri, kNone)) {
        // "None" does not get here, which lets dispatchQueuedUpdates drop the baseline without
        // switching off the flag it has just set.
        ok = settings.setBool(kMemberQueuedUpdates, false);
        ORQ_LOG(LogLevel::Info, ok ? kQueuedOff : kQueuedOffFailed);
    }
    return ok;
}

void CSetCommandExecutor::dispatchBaselineUri(const QString& value, Run& run) {
    applied(setBaselineUri(value, run.settings, run.infoMessages, &run.baselinePending, false),
            run.settingsChanged, run);
    // Runs whatever the baseline store returned, and its own result is passed to applied
    // separately.
    applied(setSubOperationIgnored(run.settings), run.settingsChanged, run);
}

bool CSetCommandExecutor::setEnableBMXQueuedUpdates(const QString& value, CKIntent& settings,
                                                    QString& messages) {
    // Tested before anything is written, so on other systems the flag keeps its value.
    if (!isRedfish()) {
        messages += kQueuedNotRedfish;
        return false;
    }
    // Any word but "true" switches the flag off, and the message shows the derived value instead
    // of the typed one.
    const bool enabled = AsciiCase::equal(value, kTrue);
    const bool ok = settings.setBool(kMemberQueuedUpdates, enabled);
    messages += (ok ? kQueuedSet : kQueuedFailed).arg(enabled ? kTrue : kFalse);
    return ok;
}

void CSetCommandExecutor::dispatchQueuedUpdates(const QString& value, Run& run) {
    applied(setEnableBMXQueuedUpdates(value, run.settings, run.infoMessages), run.settingsChanged,
            run);
    // switching the queued updates on drops the bundle baseline
    if (run.settingsChanged && !m_importFlag && AsciiCase::equal(value, kTrue)) {
        // The line about the queued updates ends without a line break, so one is added before the
        // baseline line that follows.
        run.infoMessages += QLatin1Char('\n');
        // A baseline named earlier in the same command is not to be applied any more, so its mark
        // is withdrawn.
        run.baselinePending = false;
        // The forced call leaves the baseline version alone, raises no pending mark and prints no
        // hint about the next stage or deploy.
        applied(setBaselineUri(kNone, run.settings, run.infoMessages, &run.baselinePending, true),
                run.settingsChanged, run);
        applied(setSubOperationIgnored(run.settings), run.settingsChanged, run);
    }
}

// ---- the staging directory -------------------------------------------------------

bool CSetCommandExecutor::setStagingDirectory(const QString& previous, const QString& next,
                                              CKIntent& tools, QString& messages,
                                              bool* deletePreviousStaging) {
    // only the administrator naming it makes an empty directory the agent
    // did not make its staging directory: a controller's value, a bundle
    // image's or a backup's takes only one the agent adopted already
    const Policy::Use use =
        !m_importFlag || m_administratorFile ? Policy::Use::Adopt : Policy::Use::Existing;
    // Naming the stored directory again moves nothing and leaves deletePreviousStaging as the
    // caller set it, so the directory in use is not marked for removal.
    if (AsciiCase::equal(next, previous)) {
        // naming the stored directory again is how one refused as not the
        // agent's becomes its own
        if (use == Policy::Use::Adopt) {
            // A missing directory is accepted along with a usable one; it is not created here.
            switch (Policy::check(next, use)) {
                case Policy::Verdict::Usable:
                case Policy::Verdict::Missing:
                    break;
                case Policy::Verdict::NotAdopted:
                    messages += kStagingNotEmpty;
                    return false;
                case Policy::Verdict::Refused:
                    messages += kStagingNotValid;
                    return false;
            }
        }
        // The document already holds this directory, so nothing is written, and the line is shown
        // at once instead of being added to messages.
        displayMessage(kStagingSet.arg(CPlainFileName::printable(next)), true, true,
                       MessageInformation, 0);
        return true;
    }
    const QString state = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    // A single leading backslash is enough for a refusal, which covers UNC paths with their two.
    if (next.startsWith(QLatin1Char('\\'))) {
        messages += kStagingUnc;
        return false;
    }
    // The previous directory is removed after the move: one that the new
    // one is, or lies in, would be copied into itself and then deleted.
    // (a previous directory the path rules refuse is never removed, so any
    // other may follow it)
    if (!Policy::isRefusedPath(previous) && isSameOrInside(next, previous)) {
        // With /opt/stage as the previous directory, /opt/stage/new ends here and /opt/stage2 goes
        // on. A link that leads into /opt/stage is caught too, because isSameOrInside resolves
        // links.
        messages += kStagingNotValid;
        return false;
    }
    // nothing is made, and nothing moved into a directory the policy refuses
    QString target;
    // target receives the path that the emptiness test and the copy work on, while next, as it was
    // given, is what gets stored and shown.
    switch (Policy::check(next, use, &target)) {
        case Policy::Verdict::Usable:
            break;
        case Policy::Verdict::Missing: {
            // one level: its parent must exist
            const bool parentExists =
                QFileInfo(QFileInfo(CPlatform::hostPath(next)).path()).isDir();
            // The order matters: admit with Create is not called unless the parent was found, so a
            // refusal for that reason leaves nothing behind on the disk.
            if (!parentExists || !Policy::admit(next, Policy::Use::Create, &target)) {
                messages += kStagingNotCreated;
                return false;
            }
            break;
        }
        // The wording depends on the caller: a direct command is told that the directory is not
        // empty, an import or a self-update that it is not valid.
        case Policy::Verdict::NotAdopted:
            // someone's files: never the agent's staging directory
            messages += m_importFlag || m_selfUpdateFlag ? kStagingNotValid : kStagingNotEmpty;
            return false;
        case Policy::Verdict::Refused:
            messages += kStagingNotValid;
            return false;
    }
    // A usable directory may still hold files, so a direct command needs this second test, which
    // overlooks hidden entries. An import or a self-update may go on with a filled directory.
    if (!m_importFlag && !m_selfUpdateFlag && !isEmptyDirectory(target)) {
        messages += kStagingNotEmpty;
        return false;
    }
    // In these states a later step still needs the staged content, so it has to move along. In any
    // other state just the path changes and nothing is copied.
    if (isAnyState(state, {DEPLOY_STATE_STAGED, DEPLOY_STATE_SCHEDULED,
                           DEPLOY_STATE_INSTALLED_PENDING_REBOOT})) {
        // staged content is taken only from a directory the agent owns: a
        // refused one holds nothing staged, and is not removed either
        QString source;
        switch (Policy::check(previous, Policy::Use::Existing, &source)) {
            case Policy::Verdict::Usable:
                // Copied before the new path is stored, so after a failed copy the document still
                // names the previous directory.
                if (!CGlobal::copyDirectory(source, target, {}, true, false, false, {}, 0)) {
                    messages += kStagingCopyFailed;
                    return false;
                }
                messages += kStagingMoved.arg(CPlainFileName::printable(next));
                break;
            // Going on would leave the status announcing staged content while the new directory
            // has none, so the change is given up.
            case Policy::Verdict::Missing:
                messages += kStagingCopyFailed;
                return false;
            case Policy::Verdict::NotAdopted:
            case Policy::Verdict::Refused:
                // The new path is still stored. removePreviousStaging looks the name up in this
                // list and reports a failure instead of releasing the directory.
                m_refusedStagingDirectories << previous;
                break;
        }
    }
    if (!tools.setString(MEMBER_STAGING_DIRECTORY, next)) {
        messages += kStagingStoreFailed;
        return false;
    }
    // Reached only after the store and any copy that was needed have held, so the delete mark
    // raised next does not follow a failure.
    messages += kStagingSet.arg(CPlainFileName::printable(next));
    *deletePreviousStaging = true;
    return true;
}

void CSetCommandExecutor::dispatchStagingDirectory(const QString& value, Run& run) {
    bool found = false;
    // Taken from the documents of the run, so if a command names two directories the second move
    // starts from the first one.
    const QString previous = run.tools.getString(MEMBER_STAGING_DIRECTORY, &found);
    // With no directory on record there is nothing to move from; the option ends here and applied
    // is not called.
    if (!found) {
        return;
    }
    // Has to start as false, because setStagingDirectory writes it only when the directory has
    // really changed.
    bool moved = false;
    const bool ok = setStagingDirectory(previous, value, run.tools, run.toolMessages, &moved);
    applied(ok, run.toolsChanged, run);
    // ok is also true when the stored directory was named again, so moved and not ok decides
    // whether the previous one is to go.
    if (moved) {
        run.deletePreviousStaging = true;
        run.previousStagingDirectories << previous;
    }
}

// Works through the directories in the order they were left. After moves from A to B to C the list
// holds A and B, and both are released unless C lies inside one of them.
void CSetCommandExecutor::removePreviousStaging(const Run& run) {
    // The value that stands after all options, not the target of the single move that put a
    // directory on the list.
    const QString current = run.tools.getString(MEMBER_STAGING_DIRECTORY, nullptr);
    for (const QString& previous : run.previousStagingDirectories) {
        // A directory that is already gone needs neither a release nor a message.
        if (!QFileInfo::exists(CPlatform::hostPath(previous))) {
            continue;
        }
        // a later option of the command may have moved back into it
        if (!Policy::isRefusedPath(previous) && isSameOrInside(current, previous)) {
            // After moves from A to B and back to A, the list still holds A, which is in use
            // again. It is passed over here, and B is released in its turn.
            continue;
        }
        // only a directory the agent adopted is let go of, asked at that
        // moment; only one it made is removed
        const Policy::Release released = m_refusedStagingDirectories.contains(previous)
                                             ? Policy::Release::Failed
                                             : Policy::release(previous);
        // A directory on the refused list arrives as Failed without a call to release, so it is
        // reported and stays untouched.
        switch (released) {
            case Policy::Release::Removed:
                displayMessage(kStagingRemoved.arg(CPlainFileName::printable(previous)), true, true,
                               MessageInformation, 0);
                break;
            case Policy::Release::LeftAsFound:
                displayMessage(kStagingLeftAsFound.arg(CPlainFileName::printable(previous)), true,
                               true, MessageInformation, 0);
                break;
            // The failure is shown and goes no further: the method returns nothing, and the loop
            // continues with the next directory.
            case Policy::Release::Failed:
                displayMessage(kStagingRemoveFailed.arg(CPlainFileName::printable(previous)), true,
                               true, MessageError, kErrorOutput);
                break;
        }
    }
}
