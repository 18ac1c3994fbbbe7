/*
 * Drives one verify run from permission check to final deploy state. execute() calls run(), which
 * asks isCommandAllowed(), then either returns at once for a state that is already activated or
 * marks "Verify" as "verifying". From there the run takes one of three routes: forced activation,
 * reboot detection followed by the checks, or the checks alone. Those routes all end in finish().
 * The metadata interface carries the state between steps and between runs, so the order of its
 * reads and writes matters: the old "Verify" value is read before it is overwritten, and put back
 * when the run ends without a verdict.
 */
#include "report/CVerifyCommandExecutor.h"

#include <QDir>

#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "records/ORQDataMembers.h"
#include "report/ReportTexts.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "update/CKXZAMAdapter.h"

using namespace servicecontrol;

namespace {

// A reference to the shared name in the report namespace, not a second copy, so both places use
// the same member.
const QString& kVerifyMember = report::MEMBER_VERIFY;
const QString kLastBootUptimeMember = QStringLiteral("LastBootUptime");
const QString& kSelfUpdateStatusMember = report::MEMBER_SELF_UPDATE_STATUS;
const QString kOwnComponentMember = QStringLiteral("ORQCompName");
const QString kSaveLogsMember = QStringLiteral("SaveLogs");
const QString kMessageIdMember = QStringLiteral("MessageID");

// The two values isCommandAllowed() refuses on. They are compared without regard to case, so a
// value written in another case still blocks the command.
const QString kVerifying = QStringLiteral("verifying");
const QString kNoVerify = QStringLiteral("noVerify");
const QString kSelfUpdateCompleted = QStringLiteral("Completed");
const QString kGatherLogsPrefix = QStringLiteral("Verify");

const QString kAlreadyVerified =
    QStringLiteral("Verify command is not allowed as verification is already performed");
const QString kInProgress =
    QStringLiteral("Verify command is not allowed when verification is in progress");
const QString kStateRefused =
    QStringLiteral("Current deploy status is %1. Verify command is not allowed");
const QString kStoppingService =
    QStringLiteral("Stopping and deregistering the service used for autoverification");
const QString kRebootRequired = QStringLiteral(
    "Requires reboot to activate some of the components. Use -activate command to reboot");
const QString kVerificationFailed = QStringLiteral("Verification failed");
const QString kVerificationSuccessful = QStringLiteral("Verification successful");
const QString kForceSuccessful = QStringLiteral("Force Verification successful");
const QString kActivationResultsFailed = QStringLiteral("Failed to update activation results");

// The index must be one of the DEPLOY_STATE constants, as nothing here checks its range. The
// result refers into the shared table.
const QString& deployState(int index) {
    return DEPLOY_STATE_NAMES.at(index);
}

// Fixed to the Info level; warnings and errors below call CGlobal::log directly.
void log(const QString& text, int flags = 0) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, text, flags);
}

}  // namespace

// Mind the names: autoVerify is kept in m_forceflag and only skips the reboot detection, while
// force is kept in m_forceVerify and skips the staged-file checks too.
CVerifyCommandExecutor::CVerifyCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
    const CCommandExecutorSharedPtr& deregisterExecutor,
    const CKXToolsServiceManagerSharedPtr& serviceManager, bool autoVerify, bool force)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_nextExecutor(deregisterExecutor),
      m_serviceManager(serviceManager),
      m_forceflag(autoVerify),
      m_forceVerify(force) {}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

bool CVerifyCommandExecutor::readBootTime(QDateTime& bootTime) {
    return CGlobal::getSystemBootTime(bootTime);
}

// With the window of 5 seconds and a stored time of 10:00:00, a current time from 09:59:55 to
// 10:00:05 is the same boot, 10:00:06 is a reboot and 09:59:54 went backwards. The tolerance keeps
// small differences between two readings of one boot from passing as a reboot.
CVerifyCommandExecutor::Reboot CVerifyCommandExecutor::compareBootTimes(const QDateTime& stored,
                                                                        const QDateTime& current) {
    if (!stored.isValid() || !current.isValid()) {
        return Reboot::NotDetected;
    }
    if (current > stored.addSecs(kRebootWindowSeconds)) {
        return Reboot::Detected;
    }
    if (current < stored.addSecs(-kRebootWindowSeconds)) {
        return Reboot::WentBackwards;
    }
    return Reboot::NotDetected;
}

// Decides from two members read on either side of the refresh: the deploy state from before it,
// "Verify" from after it. Swapping the first read with the sync would judge the state the refresh
// left, not the one the install left. Each refusal shows its own text.
bool CVerifyCommandExecutor::isCommandAllowed() {
    // the state the install left, before the refresh can change it
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    m_metadataInterface->SyncFromTQSToDB(true, true);
    const QString verify = m_metadataInterface->getString(TOOL_NAMESPACE, kVerifyMember);
    log(QStringLiteral("auto verify value is : %1 \n").arg(verify));
    if (AsciiCase::equal(verify, kNoVerify)) {
        displayMessage(kAlreadyVerified, true, true, MessageInformation, 0);
        return false;
    }
    if (AsciiCase::equal(verify, kVerifying)) {
        displayMessage(kInProgress, true, true, MessageInformation, 0);
        return false;
    }
    // Any other state is refused, "ActivateFailed" included, and the refusal text names the state
    // found.
    for (int state :
         {DEPLOY_STATE_INSTALLED_PENDING_REBOOT, DEPLOY_STATE_ACTIVATING, DEPLOY_STATE_ACTIVATED}) {
        if (AsciiCase::equal(status, deployState(state))) {
            return true;
        }
    }
    displayMessage(kStateRefused.arg(status), true, true, MessageInformation, 0);
    return false;
}

int CVerifyCommandExecutor::execute() {
    const int result = run();
    // pending audit texts go out before every return
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
    return result;
}

// Gives back the passed result untouched when the service does not apply. Otherwise the deregister
// executor's result replaces it, or 1 when there is no such executor.
int CVerifyCommandExecutor::stopAutoVerificationService(bool applies, int result) {
    if (!applies) {
        return result;
    }
    displayMessage(kStoppingService, true, true, MessageInformation, 0);
    return m_nextExecutor.isNull() ? 1 : m_nextExecutor->execute();
}

// A refused run and one that is already activated return before "Verify" is touched and without
// finish(), so they gather no logs and leave the own-component member alone.
int CVerifyCommandExecutor::run() {
    if (!isCommandAllowed()) {
        return kRefused;
    }
    const QString stagingDirectory =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);
    // Read again because isCommandAllowed() has refreshed the metadata since its own read; the two
    // values can differ.
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    // Without a service manager the service counts as not installed, which makes
    // autoVerificationService false below.
    const int serviceState =
        m_serviceManager.isNull() ? ServiceNotInstalled : m_serviceManager->getServiceState();
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
    // Both conditions are needed: an on-demand mode, and a service that is registered, whether it
    // runs or not. In any other mode the service is left in place.
    const bool autoVerificationService =
        mode.contains(MODE_ON_DEMAND_PART, Qt::CaseInsensitive) &&
        (serviceState == ServiceRunning || serviceState == ServiceNotRunning);

    if (AsciiCase::equal(status, deployState(DEPLOY_STATE_ACTIVATED))) {
        // nothing left to activate
        return stopAutoVerificationService(autoVerificationService, 0);
    }

    // Must be read before the next write. Left at "verifying", the member would make
    // isCommandAllowed() refuse the next attempt, so the routes that reach no verdict write this
    // value back.
    const QString previousVerify = m_metadataInterface->getString(TOOL_NAMESPACE, kVerifyMember);
    writeVerify(kVerifying, QStringLiteral("successfully set verify field to verifying"),
                QStringLiteral("Failed to set verify field to verifying"));
    // A failed stop does not end the run: each route below sets its own result.
    int result = stopAutoVerificationService(autoVerificationService, 0);

    if (m_forceflag) {
        log(QStringLiteral("Verifying before moving the state to activated"));
    }
    // Tested before m_forceflag, so force wins when both flags are set.
    if (m_forceVerify) {
        result = forceActivation(previousVerify);
        return finish(result, stagingDirectory, false);
    }
    // With m_forceflag set, detectReboot() is not called at all. m_currentBootTime then stays
    // invalid and the stored boot time is not renewed.
    if (!m_forceflag && !detectReboot(previousVerify, result)) {
        return finish(result, stagingDirectory, false);
    }
    const bool newFileNames = checkAndActivate(stagingDirectory, result);
    return finish(result, stagingDirectory, newFileNames);
}

// Compares the stored boot time with the host's. On true the caller goes on to checkAndActivate(),
// which sets the final result; on false the result is final and "Verify" has been reset, so the
// user can reboot and try again.
bool CVerifyCommandExecutor::detectReboot(const QString& previousVerify, int& result) {
    log(QStringLiteral("In else case of m_forceflag"), 7);
    const QString stored = m_metadataInterface->getString(TOOL_NAMESPACE, kLastBootUptimeMember);
    log(QStringLiteral("In verify; last boot uptime detected as %1\n").arg(stored));
    // An empty or malformed text gives an invalid time, which compareBootTimes() reports as no
    // reboot. The text carries no zone and is taken as local time.
    QDateTime storedTime = QDateTime::fromString(stored, kBootTimeFormat);
    storedTime.setTimeSpec(Qt::LocalTime);
    QDateTime current;
    if (readBootTime(current)) {
        // Kept for checkAndActivate(), which stores it once the checks ran. A run that finds no
        // reboot leaves the stored time as it was, so the next attempt still compares with the old
        // boot.
        m_currentBootTime = current;
    } else {
        // without a boot time no reboot can be shown
        current = QDateTime();
    }
    log(QStringLiteral("In verify; current boot uptime detected as %1\n")
            .arg(current.toString(kBootTimeFormat)));

    result = kNotActivated;
    switch (compareBootTimes(storedTime, current)) {
        case Reboot::Detected:
            log(QStringLiteral(
                    "Current boot uptime is more than last boot uptime; Reboot detected"),
                7);
            return true;
        // A clock that moved back proves neither a reboot nor its absence, so the failure is
        // recorded as a message id and pushed to the external manager. The case then shares the
        // reset below with the plain no-reboot case.
        case Reboot::WentBackwards: {
            log(QStringLiteral(
                    "Current boot uptime is less than last boot uptime; Reboot detection failed"),
                7);
            m_metadataInterface->setString(NS_SETTINGS, kMessageIdMember,
                                           getMessageIdKey(MessageCode::RebootDetectionFailed));
            const int pushed = m_metadataInterface->syncToExternalManager(true, false);
            // the detection failed either way
            result = pushed != 0 ? pushed : kNotActivated;
            break;
        }
        case Reboot::NotDetected:
            log(QStringLiteral("Server Reboot didn't happen so not verifying"), 7);
            break;
    }
    log(QStringLiteral("Could not detect reboot\n"));
    displayMessage(kRebootRequired, true, true, MessageInformation, 0);
    writeVerify(previousVerify,
                QStringLiteral("successfully reset the verify field to %1").arg(previousVerify),
                QStringLiteral("Failed to reset the verify field to %1").arg(previousVerify));
    return false;
}

// Runs the staged-file checks and activates only if all of them pass. Passed or failed, "Verify"
// ends as "noVerify", so a second verify command is refused while that value stands. The returned
// flag tells finish() which file names to expect.
bool CVerifyCommandExecutor::checkAndActivate(const QString& stagingDirectory, int& result) {
    // the checks run the manager from the directory: not from one the
    // policy refuses (a missing one fails as before)
    const CStagingDirectoryPolicy::Verdict verdict =
        CStagingDirectoryPolicy::check(stagingDirectory, CStagingDirectoryPolicy::Use::Existing);
    const bool usable = verdict == CStagingDirectoryPolicy::Verdict::Usable;
    // A missing directory fails the checks but is not a refusal, so finish() may still gather
    // logs. Any other verdict than usable or missing sets the flag and stops that as well.
    m_stagingRefused = !usable && verdict != CStagingDirectoryPolicy::Verdict::Missing;
    const bool newFileNames = CKXZAMAdapter::isZAMVersion8OrLater(stagingDirectory);
    CKXZAMAdapter adapter(stagingDirectory, stagingDirectory, m_metadataInterface, false,
                          newFileNames);

    // Starts as failed, so an unusable directory or an unreadable inventory cannot pass for a
    // match.
    int componentCheck = 1;
    CKXToolsSystemInventoryNS inventory;
    if (usable && m_metadataInterface->getLocalSystemInventory(inventory) == 0) {
        // After a completed self-update the agent's own component is left out of the comparison.
        // Its name must be read here, because finish() clears the member.
        QStringList excluded;
        if (AsciiCase::equal(
                m_metadataInterface->getString(TOOL_NAMESPACE, kSelfUpdateStatusMember),
                kSelfUpdateCompleted)) {
            excluded << m_metadataInterface->getString(TOOL_NAMESPACE, kOwnComponentMember);
        }
        componentCheck = adapter.compareComponents(inventory, excluded);
    }
    setGranularStatus(MessageCode::VerifyStagedFiles, QString(), true);
    // Both manager checks run even when the component check has failed; only an unusable directory
    // skips them, and it counts as a failure.
    const int managerFiles = usable ? adapter.compareKXZAMFiles() : 1;
    const int managerVersion = usable ? adapter.checkZAMVersion() : 1;

    if (!usable || componentCheck != 0 || managerFiles != 0 || managerVersion != 0) {
        CGlobal::log(LogLevel::Warn, __FILE__, __LINE__,
                     QStringLiteral("Activation failed due to missing ZAM files\n"));
        const int written = setStateAndMessage(deployState(DEPLOY_STATE_ACTIVATE_FAILED),
                                               MessageCode::ActivationFailedDueToMissingFiles);
        // A failed write of the state takes precedence over the message code, so the caller learns
        // that the state was not recorded.
        result = written != 0 ? written : MessageCode::ActivationFailedDueToMissingFiles;
    } else {
        log(QStringLiteral("Required ZAM files and components are present\n"));
        result = activateAfterChecks(adapter, newFileNames);
    }

    // the checks ran: the verification counts as performed
    if (m_metadataInterface->setString(TOOL_NAMESPACE, kVerifyMember, kNoVerify) == 0) {
        log(QStringLiteral("successfully set verify field to noverify\n"));
    }
    // Valid only when detectReboot() read a time in this run. Storing it makes this boot the one a
    // later verify compares with.
    if (m_currentBootTime.isValid()) {
        m_metadataInterface->setString(TOOL_NAMESPACE, kLastBootUptimeMember,
                                       m_currentBootTime.toString(kBootTimeFormat));
    }
    return newFileNames;
}

// With the newer file names, the manager's own verify has the last word before activation; with
// the older ones, activation follows at once. Success is MessageCode::Success, which is not 0.
int CVerifyCommandExecutor::activateAfterChecks(CKXZAMAdapter& adapter, bool newFileNames) {
    if (newFileNames) {
        setGranularStatus(MessageCode::LaunchZAMVerify, QString(), true);
        KIntentList pending;
        if (adapter.verify(pending) != 0) {
            QStringList names;
            for (const KSharedPtr& component : pending) {
                bool ok = false;
                // A null component, or one without a "filename", leaves ok false and is skipped,
                // so the list can be shorter than the number of pending components.
                const QString name = component.isNull()
                                         ? QString()
                                         : component->getString(QStringLiteral("filename"), &ok);
                if (ok) {
                    names << name;
                }
            }
            CGlobal::log(LogLevel::Warn, __FILE__, __LINE__,
                         QStringLiteral("Activation failed because some installed component "
                                        "versions have not been effected \n"));
            // The names travel as one argument joined by commas: two files a and b become "a,b".
            const int written = setStateAndMessage(
                deployState(DEPLOY_STATE_ACTIVATE_FAILED), MessageCode::ActivationFailed,
                {MessageCode::ActivationFailedDetail}, false, {QStringList{names.join(',')}});
            if (written != 0) {
                return written;
            }
            displayMessage(kVerificationFailed, true, true, MessageInformation, 0);
            return MessageCode::ActivationFailed;
        }
    }

    const QString activated = deployState(DEPLOY_STATE_ACTIVATED);
    // Written ahead of the inventory update and again with its message further down. A failure
    // here does not stop the activation; the later write decides the result.
    if (m_metadataInterface->setString(NS_SETTINGS, MEMBER_REQUEST_STATUS, activated) == 0) {
        log(QStringLiteral("State successfully set to %1").arg(activated), 7);
    }
    CKXToolsSystemInventoryNS inventory;
    // Trouble with the inventory is logged but does not undo the activation. The inventory is
    // written back only after updateActivationResults() returned 0.
    if (m_metadataInterface->getLocalSystemInventory(inventory) != 0) {
        displayMessage(kActivationResultsFailed, true, true, MessageInformation, 0);
        CGlobal::log(LogLevel::Error, __FILE__, __LINE__,
                     QStringLiteral("Failed to read the System Inventory name space\n"));
    } else if (adapter.updateActivationResults(inventory, !newFileNames) == 0 &&
               m_metadataInterface->setSystemInventory(inventory) != 0) {
        CGlobal::log(
            LogLevel::Error, __FILE__, __LINE__,
            QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
    const int written = setStateAndMessage(activated, MessageCode::Success);
    if (written != 0) {
        return written;
    }
    displayMessage(kVerificationSuccessful, true, true, MessageInformation, 0);
    return MessageCode::Success;
}

// Sets the state without looking at the staging directory or the boot time. Only a failure of the
// first write restores "Verify"; after it the state is already activated.
int CVerifyCommandExecutor::forceActivation(const QString& previousVerify) {
    const QString activated = deployState(DEPLOY_STATE_ACTIVATED);
    if (m_metadataInterface->setString(NS_SETTINGS, MEMBER_REQUEST_STATUS, activated) != 0) {
        // nothing changed: the user may try again
        displayMessage(kVerificationFailed, true, true, MessageInformation, 0);
        writeVerify(previousVerify,
                    QStringLiteral("successfully reset the verify field to %1").arg(previousVerify),
                    QStringLiteral("Failed to reset the verify field to %1").arg(previousVerify));
        return MessageCode::ActivationFailed;
    }
    int result = MessageCode::Success;
    if (setStateAndMessage(activated, MessageCode::Success) == 0) {
        displayMessage(kForceSuccessful, true, true, MessageInformation, 0);
    } else {
        displayMessage(kVerificationFailed, true, true, MessageInformation, 0);
        result = MessageCode::ActivationFailed;
    }
    // Also reached when the message could not be written, since the state itself was changed by
    // then.
    m_metadataInterface->setString(TOOL_NAMESPACE, kVerifyMember, kNoVerify);
    return result;
}

// A failed write is only logged and the run goes on.
void CVerifyCommandExecutor::writeVerify(const QString& value, const QString& logged,
                                         const QString& failed) {
    const bool written = m_metadataInterface->setString(TOOL_NAMESPACE, kVerifyMember, value) == 0;
    log(written ? logged : failed);
}

// Common end of every run that marked "Verify". It passes the result through unchanged and clears
// the own-component name last, after the checks that read it.
int CVerifyCommandExecutor::finish(int result, const QString& stagingDirectory, bool newFileNames) {
    if (m_metadataInterface->getBool(NS_SETTINGS, kSaveLogsMember) && !m_stagingRefused) {
        // the gathering's own failures change nothing
        QString archive;
        CKXZAMAdapter::gatherlogs(kGatherLogsPrefix, true, true, stagingDirectory, archive, false,
                                  newFileNames);
    }
    m_metadataInterface->setString(TOOL_NAMESPACE, kOwnComponentMember, QString());
    return result;
}
