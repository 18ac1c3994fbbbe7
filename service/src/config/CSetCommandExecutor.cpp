/*
 * Applies a list of option parameters to in-memory copies of the KXORQ and Settings documents,
 * then stores what changed. execute reads both documents, checks each parameter against its rule
 * and its form, and hands accepted ones to dispatch, whose setters record their outcome in a
 * shared Run. writeDocuments then acts on the flags in Run: Settings go first, KXORQ follows
 * unless that write failed, and staging cleanup and the service action come after a stored KXORQ.
 * The order matters, because later steps rely on what earlier ones have stored. A result of 0 from
 * the writes lets the backup run.
 */
#include "config/CSetCommandExecutor.h"

#include "adapter/CTQSAdapter.h"
#include "command/CCommand.h"
#include "constants/Constants.h"
#include "constants/OptionId.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "report/ReportTexts.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

using report::MEMBER_DIRECT_DEPLOY;
using report::MEMBER_OPERATION_REQUESTOR;
using report::MEMBER_REQUEST_STATUS;
using servicecontrol::MEMBER_SERVICE_STATE;

namespace {

// The placeholder takes the numeric option id, not the value that was turned away.
const QString kInvalidValue = QStringLiteral("Argument value provided is invalid %1");
const QString kSettingsWriteFailed = QStringLiteral("Failed to write into ORQ settings namespace");
const QString kToolsWriteFailed = QStringLiteral("Failed to write into ORQ namespace");
const QString kKeptForNextSync =
    QStringLiteral("The change is kept and sent at the next synchronisation");
const QString kPendingSet = QStringLiteral("Install state set to pending");
const QString kPendingFailed = QStringLiteral("Failed to set deploy state to pending");
const QString kRequestorSet = QStringLiteral("Set operation requestor to OS Administrator");
const QString kRequestorFailed =
    QStringLiteral("Unable to set operation requestor to OS Administrator");

const QString kTrue = QStringLiteral("true");
const QString kNone = QStringLiteral("None");
const QString kServiceRunning = QStringLiteral("Running");
const QString kServiceStopped = QStringLiteral("Stopped");
const QString kServiceDisabled = QStringLiteral("Disabled");

// Handed to displayMessage with the error texts and the kept-change notice; the collected setter
// messages pass 0 in its place.
constexpr int kErrorOutput = 7;

}  // namespace

// An executor passed as null simply has its step skipped. The metadata interface gets no such test
// before use, so it has to be present by the time execute runs.
CSetCommandExecutor::CSetCommandExecutor(bool autoMode, bool silent,
                                         CORQMetadataInterface* metadataInterface,
                                         const KIntentList& parameters,
                                         const CCommandExecutorSharedPtr& registerExecutor,
                                         const CCommandExecutorSharedPtr& deregisterExecutor,
                                         const CCommandExecutorSharedPtr& backupExecutor,
                                         const QString& programPath, bool importFlag,
                                         bool administratorFile)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_parameters(parameters),
      m_registerExecutor(registerExecutor),
      m_deregisterExecutor(deregisterExecutor),
      m_backupExecutor(backupExecutor),
      m_programPath(programPath),
      m_importFlag(importFlag),
      m_administratorFile(administratorFile) {}

CSetCommandExecutor::~CSetCommandExecutor() = default;

// The next execute walks the new list. m_selfUpdateFlag outlives the swap, so a self-update met in
// an earlier list still counts.
void CSetCommandExecutor::setParameters(const KIntentList& parameters) {
    m_parameters = parameters;
}

// For the baseline the value must be the None word, or start with one of the two web schemes and
// also end in .iso. An image address with a query string after .iso therefore fails, as does an
// ftp one. Other options pass here and are left to their setters.
bool CSetCommandExecutor::isValueValid(int optionId, const QString& value) const {
    if (optionId != OptionId::BASELINEURI) {
        return true;
    }
    return AsciiCase::equal(value, kNone) ||
           ((AsciiCase::startsWith(value, QStringLiteral("http://")) ||
             AsciiCase::startsWith(value, QStringLiteral("https://"))) &&
            AsciiCase::endsWith(value, QStringLiteral(".iso")));
}

// Both flags are sticky, so the order of good and bad setters does not matter. Example: one
// settings setter succeeds and the next fails; changed stays true and setterFailed becomes true,
// so the document is still written and execute ends with 1 if the writes and any service action
// give 0.
void CSetCommandExecutor::applied(bool ok, bool& changed, Run& run) {
    changed = changed || ok;
    run.setterFailed = run.setterFailed || !ok;
}

// The document given to a setter and the flag given to applied have to belong together: tools with
// toolsChanged, settings with settingsChanged. With a mismatched pair the change could stay in
// memory unwritten. The first four options go through their own dispatch methods, as their setters
// depend on state and report more than success.
void CSetCommandExecutor::dispatch(int optionId, const QString& value, Run& run) {
    CKIntent& tools = run.tools;
    CKIntent& settings = run.settings;
    switch (optionId) {
        case OptionId::MODE:
            dispatchMode(value, run);
            break;
        case OptionId::STAGINGDIRECTORY:
            dispatchStagingDirectory(value, run);
            break;
        case OptionId::BASELINEURI:
            dispatchBaselineUri(value, run);
            break;
        case OptionId::ENABLEBMXQUEUEDUPDATES:
            dispatchQueuedUpdates(value, run);
            break;
        case OptionId::POLLINGINTERVALINMINUTES:
            // toInt yields 0 for text that is no number, so 0 is what the setter gets to judge.
            applied(setPollingInterval(value.toInt(), tools, run.toolMessages), run.toolsChanged,
                    run);
            break;
        case OptionId::FORCE:
            applied(setForceOptions(value, settings, run.infoMessages), run.settingsChanged, run);
            break;
        case OptionId::IGNOREWARNINGS:
            applied(setIgnoreWarnings(value, settings, run.infoMessages), run.settingsChanged, run);
            break;
        case OptionId::OPTIONALCOMPONENTS:
            applied(setOptionalComponents(value, settings, run.infoMessages), run.settingsChanged,
                    run);
            break;
        case OptionId::ACTION:
            // The action, message and delay options share one setter, each filling its own
            // argument and leaving the others at their "not given" value. Given together in one
            // command, they add up instead of overwriting one another.
            applied(setRebootOptions(value, QString(), kNoRebootDelay, settings, run.infoMessages),
                    run.settingsChanged, run);
            break;
        case OptionId::REBOOTMESSAGE:
            applied(setRebootOptions(QString(), value, kNoRebootDelay, settings, run.infoMessages),
                    run.settingsChanged, run);
            break;
        case OptionId::REBOOTDELAY:
            applied(
                setRebootOptions(QString(), QString(), value.toInt(), settings, run.infoMessages),
                run.settingsChanged, run);
            break;
        case OptionId::SAVELOGS:
            applied(setSaveLogs(value, settings, run.infoMessages), run.settingsChanged, run);
            break;
        case OptionId::STAGERETRYCOUNT:
            // The count is stored in Settings, yet its text joins toolMessages, so it is shown
            // after everything in infoMessages.
            applied(setStageRetryCount(value.toInt(), settings, run.toolMessages),
                    run.settingsChanged, run);
            break;
        case OptionId::TPMBYPASSFLAG:
            applied(setTpmByPassFlag(value, settings, run.infoMessages), run.settingsChanged, run);
            break;
        case OptionId::OPERATIONREQUESTOR:
            applied(setOperationRequestor(value, tools), run.toolsChanged, run);
            // This requestor touches both documents, so a single option can cause two writes. The
            // second setter runs whether or not the first succeeded.
            if (AsciiCase::equal(value, REQUESTOR_OS_ADMINISTRATOR)) {
                applied(setSubOperationIgnored(settings), run.settingsChanged, run);
            }
            break;
        case OptionId::ISSELFUPDATE:
            applied(setIsSelfUpdate(value, tools), run.toolsChanged, run);
            break;
        case OptionId::SELFUPDATESTATUS:
            applied(setSelfUpdateStatus(value, tools), run.toolsChanged, run);
            break;
        case OptionId::ORQCOMPNAME:
            applied(setORQCompName(value, tools), run.toolsChanged, run);
            break;
        case OptionId::KXZAMPID:
            applied(setKXZAMPID(value, tools), run.toolsChanged, run);
            break;
        case OptionId::REQUESTSTATUS:
            applied(setRequestStatus(value, settings), run.settingsChanged, run);
            break;
        case OptionId::BASELINEVERSION:
            applied(setUriBaselineVersion(value, settings), run.settingsChanged, run);
            break;
        case OptionId::INSTALLSTAGEOCCURREDMODE:
            applied(setInstallOrStageOccurredViaMode(value, settings), run.settingsChanged, run);
            break;
        case OptionId::VERIFY:
            applied(setVerify(value, tools), run.toolsChanged, run);
            break;
        case OptionId::REBOOTALLOWED:
            applied(setRebootAllowed(value, settings, run.infoMessages), run.settingsChanged, run);
            break;
        case OptionId::DIRECTDEPLOY:
            applied(setDirectDeploy(value, settings), run.settingsChanged, run);
            break;
        case OptionId::UPDATESUBOPERATIONALLOWED:
            applied(setUpdateSubOperationAllowed(value, settings), run.settingsChanged, run);
            break;
        // the command runner takes the controller credentials
        case OptionId::BMXUSERNAME:
        case OptionId::BMXPASSWORD:
        // BMXCERTIFICATE never gets here: its rule refuses it
        default:
            // No flag is touched, so such an option neither causes a write nor counts as a failed
            // setter.
            break;
    }
}

// The result is settled in layers: a nonzero code from writeDocuments wins and skips the backup,
// then a failed setter gives 1, else 0. A refused or invalid parameter does not stop the walk, so
// the remaining ones are still applied.
int CSetCommandExecutor::execute() {
    Run run;
    // The list holds for one execute, so a directory refused in an earlier run is judged afresh.
    m_refusedStagingDirectories.clear();
    run.tools = m_metadataInterface->getLocalToolsData();
    run.settings = m_metadataInterface->getLocalToolsSettings();
    // what the setters change is told apart from what was read
    run.toolsRead = run.tools;
    run.settingsRead = run.settings;

    // Lets the rules see modes set earlier in this same walk, before anything is stored.
    m_runTools = &run.tools;
    for (const KSharedPtr& parameter : m_parameters) {
        if (parameter.isNull()) {
            continue;
        }
        bool ok = false;
        const int optionId = parameter->getInt(PARAMETER_INDEX_ATTRIBUTE, &ok);
        // A record without a readable option id is passed over silently and leaves the result as
        // it was.
        if (!ok) {
            continue;
        }
        const QString value = parameter->getString(PARAMETER_VALUE_ATTRIBUTE, &ok);
        // before the rule, so this very parameter already counts
        if (optionId == OptionId::ISSELFUPDATE && AsciiCase::equal(value, kTrue)) {
            m_selfUpdateFlag = true;
        }
        if (!ok) {
            continue;
        }
        // The rule comes before the form check, so a malformed baseline that is also not allowed
        // ends as 15, not 16.
        if (!isOptionAllowed(optionId, value)) {
            // This code lasts only if no document gets written. Example: one option is refused and
            // the next one changes Settings; result is 15 after the walk, then the successful
            // write replaces it with 0. Among several rejected parameters the last one decides
            // between 15 and 16.
            run.result = kResultRefused;
            continue;
        }
        if (!isValueValid(optionId, value)) {
            displayMessage(kInvalidValue.arg(optionId), true, true, MessageError, kErrorOutput);
            run.result = kResultInvalidValue;
            continue;
        }
        dispatch(optionId, value, run);
    }
    // The pointer refers to a local of this call and would dangle after the return, so any early
    // exit added to the loop must clear it too.
    m_runTools = nullptr;
    // Has to come after the walk, when the setters have put their values in, and before the
    // writes, which compare against toolsRead.
    keepRefusedMemberAsChange(run);

    // Shown before the writes, so these texts tell what was set in memory; a write that fails
    // afterwards adds its own error.
    displayMessage(run.infoMessages, false, true, MessageInformation, 0);
    displayMessage(run.toolMessages, false, true, MessageInformation, 0);

    const int result = writeDocuments(run);
    if (result != 0) {
        return result;
    }
    // the backup follows what was stored, also when a setter failed
    if (!m_backupExecutor.isNull()) {
        (void)m_backupExecutor->execute();  // a failed backup does not undo the set
    }
    return run.setterFailed ? kResultSetterFailed : 0;
}

// Does nothing when there is no view or adapter, when no member is held refused, or when the
// document lacks that member.
void CSetCommandExecutor::keepRefusedMemberAsChange(Run& run) const {
    const CTQSInterface* view = m_metadataInterface->tqsInterface();
    const QString refused = view == nullptr || view->adapter() == nullptr
                                ? QString()
                                : view->adapter()->invalidToolsMember();
    if (refused.isEmpty() || !run.tools.hasAttribute(refused)) {
        return;
    }
    bool named = false;
    for (const KSharedPtr& parameter : m_parameters) {
        named = named || (!parameter.isNull() &&
                          AsciiCase::equal(parameter->getString(PARAMETER_NAME_ATTRIBUTE, nullptr),
                                           refused));
    }
    // The controller holds a value of this member that the agent refuses,
    // and this SET names it: its value goes there, also where the local
    // record held it already (then the setter found nothing to change). A
    // write the controller turns away for a newer copy lays only the
    // changed members over that copy.
    if (named) {
        // With the same value in both copies there would be no difference to send. Taking the
        // member out of the copy as read turns it into a change, and the flag forces the write
        // even if no setter reported one.
        run.toolsRead.removeAttribute(refused);
        run.toolsChanged = true;
    }
}

// Starts from the walk's code (0, 15 or 16), which is returned unchanged when neither document
// changed. Each write replaces it, and so does a register or deregister action.
int CSetCommandExecutor::writeDocuments(Run& run) {
    int result = run.result;
    bool writesDone = true;
    if (run.settingsChanged) {
        result = m_metadataInterface->setToolsSettings(run.settings, run.settingsRead);
        if (result != 0) {
            displayMessage(kSettingsWriteFailed, true, true, MessageError, kErrorOutput);
            showKept(NS_SETTINGS, result);
            writesDone = false;
        } else if (run.baselinePending) {
            // Reached only once the new baseline is stored, so the pending state is not set for a
            // baseline whose write failed.
            writePendingState();
        }
    }
    // A failed Settings write holds KXORQ back as well, so its changes, including a new mode, are
    // not stored and no service action starts.
    if (writesDone && run.toolsChanged) {
        result = m_metadataInterface->setToolsData(run.tools, run.toolsRead);
        if (result != 0) {
            displayMessage(kToolsWriteFailed, true, true, MessageError, kErrorOutput);
            showKept(TOOL_NAMESPACE, result);
        } else {
            // The old directories go only after the new one is stored; had the write failed, the
            // record would still point at the old location.
            if (run.deletePreviousStaging) {
                removePreviousStaging(run);
            }
            if (run.modeHandled && CGlobal::s_isESXi700) {
                // this host never installs or removes the service: the state is recorded alone
                (void)m_metadataInterface->setString(
                    TOOL_NAMESPACE, MEMBER_SERVICE_STATE,
                    CGlobal::s_isServiceMode ? kServiceRunning : kServiceDisabled);
            }
            // At most one service action runs, and registering is tried first. A failure code from
            // it becomes the result of the whole command, which also keeps execute from running
            // the backup.
            if (run.registerRequested && !m_registerExecutor.isNull()) {
                result = m_registerExecutor->execute();
            } else if (run.deregisterRequested && !m_deregisterExecutor.isNull()) {
                result = m_deregisterExecutor->execute();
                if (result == 0) {
                    // the service is down: the controller and the record no
                    // longer show it running
                    (void)m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_SERVICE_STATE,
                                                         kServiceStopped);
                }
            }
        }
    }
    // the requestor goes back to the administrator whatever the writes did
    if (run.baselinePending) {
        // Placed after the document writes so that a requestor carried in run.tools cannot replace
        // it later in this method. Its failure is logged and leaves the result alone.
        writeRequestor();
    }
    return result;
}

// Comes after the error text of the failed write. The write's code is passed on because the
// metadata interface decides from it, together with the namespace, whether the change was kept.
void CSetCommandExecutor::showKept(const QString& id, int result) {
    // a write the controller did not get is not lost: the next
    // synchronisation lays it over the controller's copy
    if (m_metadataInterface->isKeptForNextSynchronisation(id, result)) {
        displayMessage(kKeptForNextSync, true, true, MessageInformation, kErrorOutput);
    }
}

// Writes a single member on top of the Settings already stored. A failure is only logged, so the
// command can still succeed with the baseline stored and the request status not updated.
void CSetCommandExecutor::writePendingState() {
    if (m_metadataInterface->setString(NS_SETTINGS, MEMBER_REQUEST_STATUS,
                                       DEPLOY_STATE_NAMES.at(DEPLOY_STATE_PENDING)) == 0) {
        ORQ_LOG(LogLevel::Info, kPendingSet);
    } else {
        ORQ_LOG(LogLevel::Error, kPendingFailed);
    }
}

// Direct deploy is switched off only once the requestor is stored; if that write fails, the flag
// keeps its value. The outcome of switching it off is not checked.
void CSetCommandExecutor::writeRequestor() {
    if (m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_OPERATION_REQUESTOR,
                                       REQUESTOR_OS_ADMINISTRATOR) == 0) {
        ORQ_LOG(LogLevel::Info, kRequestorSet);
        (void)m_metadataInterface->setBool(NS_SETTINGS, MEMBER_DIRECT_DEPLOY, false);
    } else {
        ORQ_LOG(LogLevel::Error, kRequestorFailed);
    }
}
