// The end of a deploy once the update manager has run: the manager's results
// into the inventory, the next deploy state, the verify or reboot executor
// the state calls for, the results file and, offline, the client's time to
// read the results. Shared by the deploy and the deploy finish.

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <stdexcept>

#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "deploy/CInstallCommandExecutor.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/CRebootDetection.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"
#include "records/ORQDataMembers.h"
#include "report/CReport.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"

namespace {

using report::MEMBER_MODE;
using report::MEMBER_REQUEST_STATUS;
using report::MEMBER_STAGING_DIRECTORY;
using report::MEMBER_VERIFY;

const QString kDeployEndTime = QStringLiteral("DeployEndTime");
const QString kTotalDeployTime = QStringLiteral("TotalDeployTimeInSecs");
// Serves only as a carrier: the adapter may leave the list under this name in the inventory
// object, and recordDeployResults takes it out again before saving.
const QString kFailedComponents = QStringLiteral("FailedComponents");
const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kWaitTime = QStringLiteral("WaitTimeInSeconds");

const QString kModeAutoDeploy = QStringLiteral("autodeploy");
const QString kModeOnDemand = QStringLiteral("ondemand");
const QString kSubOperationReboot = QStringLiteral("reboot");

const QString kDeployReportFileName = QStringLiteral("orq_deploy_results.txt");

const QString kDeploySuccessful = QStringLiteral("Deployment successful");
const QString kRebootRequired = QStringLiteral("Reboot required");
const QString kDeploymentFailed = QStringLiteral("Deployment Failed");
const QString kResultsNotWritten = QStringLiteral("Failed to update deploy results");
const QString kOfflineActivated = QStringLiteral(
    "Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline");

// Null until the program installs an import. Atomic, so that installing one and reading it in
// completeDeployment may happen on different threads.
std::atomic<CInstallCommandExecutor::InstallingBackupImport> s_backupImport{nullptr};

// Gives a reference into the shared name table, so the texts written as state and the ones
// registerForAutoVerify compares against come from the same entries. The index must be one of the
// DEPLOY_STATE_ constants.
const QString& state(int index) {
    return DEPLOY_STATE_NAMES.at(index);
}

// the prints of the finishing step: information, trimmed, a line each
void print(CCommandExecutor& executor, const QString& text) {
    executor.displayMessage(text, true, true, CCommandExecutor::MessageInformation, 0);
}

// Shared by the failed and the timed-out deploy, so both report the same code for the same manager
// version.
int failureCode(bool managerIsVersion8) {
    return managerIsVersion8 ? MessageCode::ZAMDeploymentFailed
                             : MessageCode::KXZAMDeploymentFailed;
}

// A member of the controller's copy of a namespace. One that is missing
// there reads as the default, with a warning: the read error would end a
// deploy whose state is already written, before its reboot and its
// registration, with a failure.
template <typename Value, typename Read>
Value readControllerMember(CTQSInterface* stateInterface, const QString& id, const QString& member,
                           Value fallback, Read read) {
    // Without a controller interface the default is given silently; the warning below is only for
    // a read that was tried and threw.
    if (stateInterface == nullptr) {
        return fallback;
    }
    QString message;
    try {
        // The read's message is dropped. Only exceptions derived from std::exception are turned
        // into the default; anything else still leaves through the caller.
        return read(*stateInterface, id, member, message);
    } catch (const std::exception& error) {
        ORQ_LOG(
            LogLevel::Warn,
            QStringLiteral("%1; taking it as not set").arg(QString::fromStdString(error.what())));
        return fallback;
    }
}

QString readControllerString(CTQSInterface* stateInterface, const QString& id,
                             const QString& member) {
    return readControllerMember<QString>(
        stateInterface, id, member, QString(),
        [](CTQSInterface& view, const QString& i, const QString& m, QString& message) {
            return view.readString(i, m, message);
        });
}

int readControllerInteger(CTQSInterface* stateInterface, const QString& id, const QString& member) {
    // The default of 0 makes waitForClientRead skip its sleep, so a missing wait time costs no
    // delay.
    return readControllerMember<int>(
        stateInterface, id, member, 0,
        [](CTQSInterface& view, const QString& i, const QString& m, QString& message) {
            return view.readInteger(i, m, message);
        });
}

// the end of both reboot-pending cases
int finishPendingReboot(CCommandExecutor& executor, CORQMetadataInterface* metadata,
                        CTQSInterface* stateInterface, bool offlineMode, bool rebootAfterDeploy,
                        const CCommandExecutorSharedPtr& registerExecutor,
                        const CCommandExecutorSharedPtr& rebootExecutor) {
    // The caller must have written the deploy state before this runs, because
    // registerForAutoVerify decides by the request status it reads back. The report and the
    // registration come before the reboot executor, since nothing after a started reboot can be
    // relied on to run.
    print(executor, kDeploySuccessful);
    print(executor, kRebootRequired);
    QString message;
    CInstallCommandExecutor::writeDeployReport(metadata, message);
    print(executor, message);
    // registerForAutoVerify fills the message only when it goes ahead with a registration. Without
    // the clear, the report text would be printed a second time.
    message.clear();
    CInstallCommandExecutor::registerForAutoVerify(metadata, message, registerExecutor,
                                                   stateInterface);
    print(executor, message);
    // Stays Success when no reboot was asked for; otherwise the reboot executor's result becomes
    // the result of the whole deploy.
    int result = MessageCode::Success;
    if (rebootAfterDeploy) {
        // a chain that asks for the reboot always brings its executor
        result = rebootExecutor.isNull() ? 1 : rebootExecutor->execute();
    }
    // Runs whatever the reboot executor returned, so a failed reboot request still leaves the
    // client its time to read.
    if (offlineMode) {
        CInstallCommandExecutor::waitForClientRead(stateInterface);
    }
    return result;
}

}  // namespace

void CInstallCommandExecutor::setInstallingBackupImport(InstallingBackupImport import) {
    // Affects the deploys completed after this call. Passing null takes the import out again.
    s_backupImport.store(import);
}

// Runs in a fixed order: import the settings, record the manager's results, then branch on the
// result code. Success comes back in two forms: the offline path without a reboot returns the 0 of
// its state write, while the online path returns MessageCode::Success after the verify. Callers
// have to accept both.
int CInstallCommandExecutor::completeDeployment(CCommandExecutor& executor,
                                                CORQMetadataInterface* metadata,
                                                CTQSAdapter* adapter, CTQSInterface* stateInterface,
                                                bool offlineMode, bool quiet,
                                                bool rebootAfterDeploy,
                                                const CCommandExecutorSharedPtr& registerExecutor,
                                                const CCommandExecutorSharedPtr& rebootExecutor,
                                                const CCommandExecutorSharedPtr& verifyExecutor) {
    // Loaded once into a local, so the pointer that was tested is the one that gets called even if
    // another thread replaces it meanwhile.
    if (const InstallingBackupImport import = s_backupImport.load()) {
        // nothing to import is the usual case; the deploy goes on either way
        (void)import(quiet, metadata, adapter, stateInterface, offlineMode);
    }

    // Read after the import, so that a value the import puts back is the one used from here on.
    const QString stagingDirectory = metadata->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);
    QString message;
    QStringList failedComponents;
    // The code alone chooses the branch below. A result that could not be saved changes only the
    // message, so a successful install still goes on to its activation or reboot.
    const int rc =
        recordDeployResults(stagingDirectory, offlineMode, metadata, message, failedComponents);
    print(executor, message);

    // Nothing left to reboot for. An up-to-date system takes the same path as a fresh install, the
    // verify included.
    if (rc == CKXZAMAdapter::kRunSuccess || rc == CKXZAMAdapter::kRunUpToDate) {
        if (offlineMode) {
            ORQ_LOG(LogLevel::Info, kOfflineActivated);
            // recordActivationResults sets the message only when its read fails. A text left over
            // from recording the deploy results would otherwise be printed twice.
            message.clear();
            recordActivationResults(stagingDirectory, metadata, message);
            print(executor, message);
            // The write's code is kept while the client gets its reading time, and is returned
            // afterwards, so a failed write does not cut the wait short.
            const int written =
                executor.setStateAndMessage(state(DEPLOY_STATE_ACTIVATED), MessageCode::Success);
            waitForClientRead(stateInterface);
            return written;
        }
        // the verify below decides; a lost "Activating" does not stop it
        (void)executor.setStateAndMessage(state(DEPLOY_STATE_ACTIVATING), MessageCode::Success);
        ORQ_LOG(LogLevel::Info, QStringLiteral("reboot not required"));
        ORQ_LOG(LogLevel::Info, QStringLiteral("verifying before moving the state to activated"));
        print(executor, kDeploySuccessful);
        message.clear();
        // Written before the verify runs, so this report cannot contain the verify's outcome.
        writeDeployReport(metadata, message);
        print(executor, message);
        // the deploy chains always bring a verify executor
        const int verified = verifyExecutor.isNull() ? 1 : verifyExecutor->execute();
        // Only MessageCode::Success counts as verified. For example, the 1 that stands for an
        // absent executor is stored as the message code of the failed activation, while the caller
        // gets ActivationFailed.
        if (verified == MessageCode::Success) {
            const int written =
                executor.setStateAndMessage(state(DEPLOY_STATE_ACTIVATED), MessageCode::Success);
            return written == 0 ? MessageCode::Success : written;
        }
        const int written =
            executor.setStateAndMessage(state(DEPLOY_STATE_ACTIVATE_FAILED), verified);
        return written == 0 ? MessageCode::ActivationFailed : written;
    }

    if (rc == CKXZAMAdapter::kRunSuccessRebootRequired) {
        if (offlineMode) {
            ORQ_LOG(LogLevel::Info, kOfflineActivated);
            message.clear();
            recordActivationResults(stagingDirectory, metadata, message);
            print(executor, message);
            // The boot time has to be taken before the machine restarts, as it is the value that
            // later tells the old boot from a new one. That is why it precedes the state write and
            // the reboot executor in both branches.
            saveLastBootUptime(metadata);
            const int written =
                executor.setStateAndMessage(state(DEPLOY_STATE_ACTIVATED), MessageCode::Success);
            // Returning here skips finishPendingReboot, which would otherwise do the offline wait,
            // so the wait is done on the spot. No report, registration or reboot follows a failed
            // write.
            if (written != 0) {
                waitForClientRead(stateInterface);
                return written;
            }
        } else {
            saveLastBootUptime(metadata);
            const QString subOperation = metadata->getString(NS_SETTINGS, kSubOperation);
            const QString mode = metadata->getString(TOOL_NAMESPACE, MEMBER_MODE);
            // This code is only stored with the state; it does not hold back the reboot, which
            // depends on rebootAfterDeploy alone. With mode "AutoDeploy", the permission
            // "StageDeployReboot" gives HigherORQModeIsNeeded, while "StageDeploy" keeps Success.
            int code = MessageCode::Success;
            // any case: the permissions are written "StageDeployReboot"
            if (AsciiCase::equal(mode, kModeAutoDeploy) &&
                AsciiCase::contains(subOperation, kSubOperationReboot)) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Higher ORQ mode is needed to perform reboot"));
                code = MessageCode::HigherORQModeIsNeeded;
            }
            const int written =
                executor.setStateAndMessage(state(DEPLOY_STATE_INSTALLED_PENDING_REBOOT), code);
            if (written != 0) {
                return written;
            }
        }
        return finishPendingReboot(executor, metadata, stateInterface, offlineMode,
                                   rebootAfterDeploy, registerExecutor, rebootExecutor);
    }

    // Everything else ends here as a failure, including components that failed and a manager run
    // without usable results.
    const bool managerIsVersion8 = CKXZAMAdapter::isZAMVersion8OrLater(stagingDirectory);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    const int result = failDeployment(executor, managerIsVersion8, rc, failedComponents);
    if (offlineMode) {
        waitForClientRead(stateInterface);
    }
    return result;
}

int CInstallCommandExecutor::recordDeployResults(const QString& stagingDirectory, bool offlineMode,
                                                 CORQMetadataInterface* metadata, QString& message,
                                                 QStringList& failedComponents) {
    const bool managerIsVersion8 = CKXZAMAdapter::isZAMVersion8OrLater(stagingDirectory);
    CKXZAMAdapter adapter(stagingDirectory, stagingDirectory, metadata, offlineMode,
                          managerIsVersion8);

    // When the read fails, the object is still handed to the adapter, because its result code is
    // needed to choose the next state. The read flag then keeps the incomplete inventory from
    // being saved over the stored one.
    CKXToolsSystemInventoryNS inventory;
    const bool read = metadata->getLocalSystemInventory(inventory) == 0;

    // The start text must have been written in the same format. If it does not parse, the start is
    // invalid and msecsTo gives 0, so the total is recorded as 0 seconds.
    const QDateTime start =
        QDateTime::fromString(inventory.getString(kDeployStartTime, nullptr), kDeployTimeFormat);
    const QDateTime end = CClock::currentDateTime();
    // Whole seconds, with the rest cut off: from 10:00:00 to 10:01:30.900 is 90900 ms, recorded as
    // 90.
    const qint64 totalSeconds = start.msecsTo(end) / 1000;
    inventory.setLongLong(kTotalDeployTime, totalSeconds);
    inventory.setString(kDeployEndTime, end.toString(kDeployTimeFormat));
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Deploy End time - %1").arg(end.toString(kDeployTimeFormat)));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Total Deploy time - %1").arg(totalSeconds));

    // The adapter works on the same object that already holds the times, so both reach the store
    // in the single write below.
    const int rc = adapter.updateDeployResults(inventory);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Return code from ZAM %1\n").arg(rc));

    // Has to come before setSystemInventory, or the list would be stored with the rest.
    if (inventory.hasAttribute(kFailedComponents)) {
        failedComponents = inventory.getStringList(kFailedComponents, nullptr);
        inventory.removeAttribute(kFailedComponents);
    }

    // A run whose components failed is saved like a successful one; only kRunFailed skips the
    // write. In either case the code returned stays the adapter's own.
    if (read) {
        if (rc == CKXZAMAdapter::kRunFailed) {
            message = kResultsNotWritten;
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (metadata->setSystemInventory(inventory) != 0) {
            message = kResultsNotWritten;
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral(
                        "Failed to update the deployment result in System Inventory namespace\n"));
        }
    }

    // Flushed here, before the caller changes the state or starts a reboot, so the audit entries
    // of the run are not left waiting in the logger.
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
    return rc;
}

void CInstallCommandExecutor::recordActivationResults(const QString& stagingDirectory,
                                                      CORQMetadataInterface* metadata,
                                                      QString& message) {
    CKXZAMAdapter adapter(stagingDirectory, stagingDirectory, metadata, false, false);
    CKXToolsSystemInventoryNS inventory;
    if (metadata->getLocalSystemInventory(inventory) != 0) {
        message = QStringLiteral("Failed to update activation results");
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to read the System Inventory name space\n"));
        return;
    }
    // The order of the two conditions matters: the inventory is written back only after the
    // adapter has updated it with result 0.
    if (adapter.updateActivationResults(inventory, false) == 0 &&
        metadata->setSystemInventory(inventory) != 0) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
}

int CInstallCommandExecutor::failDeployment(CCommandExecutor& executor, bool managerIsVersion8,
                                            int resultCode, const QStringList& failedComponents) {
    const int code = failureCode(managerIsVersion8);
    int written = 0;
    // Failed components travel as one argument of the extra message: "a" and "b" become "a,b", and
    // an empty list gives no argument. Other failures have no component to name and carry the
    // manager's execution details instead.
    if (resultCode == CKXZAMAdapter::kRunFailedToRunComponent) {
        const QStringList arguments = failedComponents.isEmpty()
                                          ? QStringList()
                                          : QStringList{failedComponents.join(QLatin1Char(','))};
        written =
            executor.setStateAndMessage(state(DEPLOY_STATE_INSTALL_FAILED), code,
                                        {MessageCode::ComponentFailedToDeploy}, false, {arguments});
    } else {
        written = executor.setStateAndMessage(state(DEPLOY_STATE_INSTALL_FAILED), code, {}, false,
                                              {}, CKXZAMAdapter::readExecutionDetails());
    }
    // A state that could not be stored outranks the deploy failure: its code is returned and the
    // closing text is not shown.
    if (written != 0) {
        return written;
    }
    executor.displayMessage(kDeploymentFailed, true, true, CCommandExecutor::MessageError, 0);
    return code;
}

int CInstallCommandExecutor::reportDeploymentTimeout(CCommandExecutor& executor,
                                                     bool managerIsVersion8) {
    // Shown before the state write, so the reason for the failure appears even when that write
    // fails.
    executor.displayMessage(
        QStringLiteral("ZAM process is still running after 6 hour; timeout happened"), true, true,
        CCommandExecutor::MessageError, 0);
    const int code = failureCode(managerIsVersion8);
    const int written = executor.setStateAndMessage(state(DEPLOY_STATE_INSTALL_FAILED), code);
    if (written != 0) {
        return written;
    }
    executor.displayMessage(kDeploymentFailed, true, true, CCommandExecutor::MessageError, 0);
    return code;
}

QString CInstallCommandExecutor::deployReportPath() {
    // Only builds the path; neither the directory nor the file is created here.
    return QDir(CGlobal::s_logDir.path()).filePath(ZAM_LOG_ARCHIVE_DIR_NAME) + QLatin1Char('/') +
           kDeployReportFileName;
}

void CInstallCommandExecutor::writeDeployReport(CORQMetadataInterface* metadata, QString& message) {
    const QString path = deployReportPath();
    {
        // The block ends the report object's life before the path is tested below, so anything its
        // destructor still does to the file is done by then.
        CReport report(metadata, path, true);
        report.writeReport(false);
    }
    message =
        QFileInfo::exists(path)
            ? QStringLiteral("For more details use orq -status command or review %1").arg(path)
            : QStringLiteral("For more details use orq -status command");
}

void CInstallCommandExecutor::registerForAutoVerify(
    CORQMetadataInterface* metadata, QString& message,
    const CCommandExecutorSharedPtr& registerExecutor, CTQSInterface* stateInterface) {
    // The verify setting comes from the controller's copy, while the mode and the request status
    // come from the local metadata.
    const QString verify = readControllerString(stateInterface, TOOL_NAMESPACE, MEMBER_VERIFY);
    ORQ_LOG(LogLevel::Info, QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = metadata->getString(TOOL_NAMESPACE, MEMBER_MODE);
    const QString status = metadata->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    ORQ_LOG(LogLevel::Info, QStringLiteral("status is :%1 \n").arg(status));
    const bool pending = status == state(DEPLOY_STATE_INSTALLED_PENDING_REBOOT) ||
                         status == state(DEPLOY_STATE_ACTIVATING);
    // All three must hold: the mode contains "ondemand" in any case, the verify setting equals the
    // automatic one in any case, and the status is exactly one of the two pending names. Otherwise
    // the message stays as the caller passed it.
    if (!AsciiCase::contains(mode, kModeOnDemand) ||
        !AsciiCase::equal(verify, orqdata::VERIFY_AUTO) || !pending) {
        return;
    }
    // Announces the attempt, not its outcome. A failed registration does not change the deploy's
    // result, since nothing is returned.
    message = QStringLiteral("Registering ORQ service for autoVerification");
    if (!registerExecutor.isNull() && registerExecutor->execute() == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully installed the service"));
    }
}

// Blocks the calling thread for the whole wait, so callers write the state first; otherwise the
// client would read an old one.
void CInstallCommandExecutor::waitForClientRead(CTQSInterface* stateInterface) {
    const int seconds = readControllerInteger(stateInterface, NS_SETTINGS, kWaitTime);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Waiting for %1 seconds for the client to read system inventory results")
                .arg(seconds));
    // Zero and negative values skip the sleep. As an int, the product would already overflow at
    // 2147484 seconds, since 2147484000 is above 2147483647.
    if (seconds > 0) {
        // in 64 bits: a wait of more than 24 days would wrap an int
        CClock::sleepMs(qint64(seconds) * 1000);
    }
}

void CInstallCommandExecutor::saveLastBootUptime(CORQMetadataInterface* metadata) {
    const QString bootTime = CRebootDetection::format(CRebootDetection::hostBootTime());
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Last boot uptime detected as %1. Saving it in TQS\n").arg(bootTime));
    // the activate command finds a missing value as "no reboot known"
    (void)metadata->setString(TOOL_NAMESPACE, kLastBootUptime, bootTime);
}
