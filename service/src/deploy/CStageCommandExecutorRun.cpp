// The stage run as a whole: the preparation, the state "Staging", the phases
// in order, the results record and the closing steps every outcome passes.
#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CISOMounter.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"
#include "records/ORQDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"

namespace {

// info lines that also go to the console and the system log
constexpr int kSystemLogFlags = 7;
const QString kStageOperation = QStringLiteral("Stage");
// Fourteen zero-padded digits on a 24-hour clock, so stored times also sort correctly as text.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");

void logSystem(const QString& message) {
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, message, kSystemLogFlags);
}

// Steps may report success as plain 0 or as MessageCode::Success, so the final result has to be
// tested for both.
bool succeeded(int result) {
    return result == 0 || result == MessageCode::Success;
}

}  // namespace

// A refused request returns 1, 15 or ZamRunningInstanceFound without creating a run. Otherwise
// each phase starts only while run.result is 0, and the first other value skips the rest. The
// closing steps are outside those conditions, so a failed stage still dismounts the image, gathers
// logs and flushes the audit log.
int CStageCommandExecutor::execute() {
    int result = 0;
    if (m_queuedUpdatesEnabled) {
        // The directory is cleared even though nothing will be staged, and a failure is only
        // shown; the result is 1 in both cases.
        if (m_clearStagingExecutor->execute() != 0) {
            show(QStringLiteral("Failed to clear staging directory"));
        }
        show(
            QStringLiteral("BMX queued updates mode is enabled, staging operation is not "
                           "required"));
        result = 1;
    } else if (!isCommandAllowed()) {
        // A running ZAM is the one refusal with its own code, returned only if the additional
        // message could be stored, else 1. Any other refusal gives 15.
        if (CGlobal::isZAMServiceRunning()) {
            result = setAdditionalMessage({MessageCode::ZamRunningInstanceFound}) == 0
                         ? MessageCode::ZamRunningInstanceFound
                         : 1;
        } else {
            result = 15;
        }
    } else {
        StageRun run;
        run.result = prepareStage();
        if (run.result == 0) {
            // the budget of the copies and the inventory runs from here
            CGlobal::s_stageTimer.start();
            run.startTime = CClock::currentDateTime();
            // The state must be stored before the image is touched. Any result but 0 ends the run
            // here; a changed request is told to the user, other failures only to the log.
            run.result = setStateAndMessage(QStringLiteral("Staging"), MessageCode::Success,
                                            {MessageCode::Success});
            if (run.result == MessageCode::StateChangedInServerSettings) {
                show(
                    QStringLiteral("Operation request was changed unexpectedly while processing "
                                   "previous request. stage failed"));
            } else if (run.result != 0) {
                ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to update OS Settings name space"));
            }
        }
        if (run.result == 0) {
            show(QStringLiteral("Staging in progress..."));
            run.result = acquireImage(run);
        }
        if (run.result == 0) {
            run.stagingDirectory =
                m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
            // Determined once from the image and kept in the run, because the file lists, the
            // program's name and the adapter below all depend on it.
            run.zamVersion8 = CKXZAMAdapter::isZAMVersion8OrLater(run.packageDirectory);
            // the source choice may copy the baseline's database into the
            // directory: its first write, so the directory is asked first
            run.result = admitStagingDirectory(run);
        }
        if (run.result == 0) {
            // Must come before the adapter is created, which receives run.componentSource in its
            // constructor.
            chooseComponentSource(run);
            run.zam.reset(new CKXZAMAdapter(run.stagingDirectory, run.componentSource,
                                            m_metadataInterface, m_offlineEnvironment,
                                            run.zamVersion8));
            ORQ_LOG(LogLevel::Info, QStringLiteral("kxzamPath=%1").arg(run.packageDirectory));
            run.result = checkImageContent(run);
            if (run.result == 0) {
                run.result = stageUpdateManager(run);
            }
            if (run.result == 0) {
                run.result = stageComponents(run);
            }
        }
        // Needs run.mounter, so it has to come before the resets below. When the mount failed
        // there is nothing to dismount and it is skipped.
        if (run.mounted) {
            closeStage(run);
        }
        run.zam.reset();
        run.mounter.reset();
        // Runs for every result, even when prepareStage failed; the method itself decides whether
        // logs are wanted and which manager may gather them.
        gatherStageLogs(run);
        result = run.result;
    }
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
    return result;
}

// Removes what earlier runs left before the new state is set. Only three things stop the stage:
// invalid settings from the named requestor, a staging directory that cannot be cleared, and
// manager leftovers that cannot be removed. The rest is reported or ignored.
int CStageCommandExecutor::prepareStage() {
    CTQSInterface* tqs = m_metadataInterface->tqsInterface();
    // Information only: the pending schedule is left as it is, and an automatic run does not
    // mention it.
    if (!m_autoMode && m_metadataInterface->isSchedulePending()) {
        show(
            QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored "
                           "and OnDemand stage will start"));
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Clearing existing system inventory and deploy results in ORQ "
                           "namespace\n"));
    // the controller's namespace and the local record; neither result counts
    m_metadataInterface->clearSystemInventory();
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Clearing previous Additional Message ID's from ORQ Settings \n"));
    if (tqs != nullptr) {
        tqs->clearAdditionalMessageIds(false);
    }
    m_metadataInterface->setString(TOOL_NAMESPACE, QStringLiteral("LastBootUptime"),
                                   QStringLiteral("None"));
    normaliseRebootOptions();

    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    // The settings are validated only for this requestor, whose name is compared without regard to
    // case; for any other the second call is not made.
    if (requestor.compare(QStringLiteral("KXHelmora"), Qt::CaseInsensitive) == 0 &&
        m_metadataInterface->validateBaselineSettings() != 0) {
        return failStage(QStringLiteral("ORQ could not understand request received from KDX "
                                        "Helmora. Staging failed"),
                         MessageCode::UnknownDataInKXServerSettings);
    }
    if (m_clearStagingExecutor->execute() != 0) {
        return failStage(QStringLiteral("Could not clear the staging directory. Staging failed"),
                         MessageCode::ClearStagingFailed);
    }
    // a working directory left by someone else would be the manager's next
    if (!removeManagerLeftovers()) {
        return failStage(QStringLiteral("Could not remove the update manager's working directory. "
                                        "Staging failed"),
                         MessageCode::ClearStagingFailed);
    }
    return 0;
}

// Ensures that later readers find a known action. With the action "no", or with no record at all,
// the action, delay and message are all set to their defaults; a valid action leaves the record
// untouched, delay and message included.
void CStageCommandExecutor::normaliseRebootOptions() {
    const KSharedPtr options =
        m_metadataInterface->getRecord(NS_SETTINGS, QStringLiteral("RebootOptions"));
    const QString action =
        options.isNull() ? QString() : options->getString(QStringLiteral("Action"), nullptr);
    // exact words only: anything else (lower case too) is not understood
    if (action == DEFAULT_REBOOT_ACTION || action == QStringLiteral("No")) {
        return;
    }
    // A clone is changed, so the record handed out by the metadata interface stays as it was until
    // setRecord stores the new one, and its other fields are kept.
    const KSharedPtr fixed(options.isNull() ? new CKIntent() : options->clone());
    fixed->setString(QStringLiteral("Action"), DEFAULT_REBOOT_ACTION);
    fixed->setInt(QStringLiteral("DelaySeconds"), kDefaultRebootDelaySeconds);
    fixed->setString(QStringLiteral("RebootMessage"), DEFAULT_REBOOT_MESSAGE);
    // the controller's copy too, or the next sync would bring the old one back
    if (m_metadataInterface->setRecord(NS_SETTINGS, QStringLiteral("RebootOptions"), fixed) != 0) {
        // Not a reason to stop: staging itself goes on without the corrected options.
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to update the reboot options"));
    }
}

// Two removals of different weight: the debug log directory is a matter of tidiness and a failure
// only warns, while a failure on the manager's temporary directories returns false and ends the
// stage.
bool CStageCommandExecutor::removeManagerLeftovers() {
    // The canonical path resolves symbolic links, so the path logged is the real one that is
    // removed.
    const QString debugLogDir = CGlobal::s_tempDir.canonicalPath() + QStringLiteral("/zam");
    logSystem(QStringLiteral("ZAM debugLogDir is %1").arg(debugLogDir));
    if (QFileInfo::exists(debugLogDir)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Removing ZAM debugLogDir before the update"));
        if (CGlobal::removeDirectoryRecursively(debugLogDir)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Successfully removed ZAM debug log dir folder"));
        } else {
            ORQ_LOG(LogLevel::Warn, QStringLiteral("Failed to remove ZAM debug log dir folder"));
        }
    }
    if (!CGlobal::removeZAMTempDirectories(m_autoMode)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to remove KXZAM directory."));
        return false;
    }
    return true;
}

// Adds times and versions to the inventory and stores it. The inventory's result is returned as it
// is; only a signature failure also changes run.result, and a failed write is just logged.
int CStageCommandExecutor::recordStageResults(StageRun& run) {
    CKXToolsSystemInventoryNS document;
    // Without an adapter there is no inventory, so 1 is used and the document is not stored.
    const int inventory = run.zam == nullptr ? 1 : run.zam->getInventoryResults(document);
    const QDateTime endTime = CClock::currentDateTime();
    int generation = 0;
    float version = 0;
    // Generation 5 with version 2.7 gives "BMX5 2.70". If the firmware version cannot be read, the
    // field is stored empty.
    const QString controller =
        m_metadataInterface->getControllerFirmwareVersion(generation, version, false) == 0
            ? QStringLiteral("BMX%1 %2").arg(generation).arg(double(version), 0, 'f', 2)
            : QString();
    QString product;
    QString hostVersion;
    CGlobal::getESXiVersion(product, hostVersion);
    // Whole seconds, rounded down: 90,999 ms counts as 90.
    const qint64 seconds = run.startTime.msecsTo(endTime) / 1000;
    document.setLongLong(QStringLiteral("TotalStageTimeInSecs"), seconds);
    document.setString(QStringLiteral("StageStartTime"), run.startTime.toString(kTimeFormat));
    document.setString(QStringLiteral("StageEndTime"), endTime.toString(kTimeFormat));
    document.setString(QStringLiteral("BundleVersion"), run.bundleVersion);
    document.setString(QStringLiteral("BMXVersion"), controller);
    document.setString(QStringLiteral("OSVersion"), product + QLatin1Char(' ') + hostVersion);
    logSystem(QStringLiteral("Total stage time - %1").arg(seconds));
    // The fields above are filled in every case, but only a complete inventory is written, so a
    // failed one does not pass for a result.
    if (inventory == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Updating inventory results to systeminventory"));
        if (m_metadataInterface->setSystemInventory(document) != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Updating inventory results to systeminventory failed"));
        }
    } else if (inventory == MessageCode::CompSecurityVerficationFailed) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Inventory Results reported signature "
                                                "verification failures, Staging will fail"));
        // The state is set before the directory is cleared, so the failure is on record whatever
        // becomes of the clearing.
        setStateAndMessage(QStringLiteral("StageFailed"),
                           MessageCode::CompSecurityVerficationFailed);
        clearStagingAfterSignatureFailure();
        // Set in the run as well as returned, because execute and closeStage look only at
        // run.result.
        run.result = MessageCode::CompSecurityVerficationFailed;
    }
    return inventory;
}

// The files that failed must not stay ready for a deploy. Clearing is attempted once and its
// outcome only logged, so the signature failure remains the result.
void CStageCommandExecutor::clearStagingAfterSignatureFailure() {
    show(QStringLiteral("Signature verification of components failed; Staging Failed"));
    if (m_clearStagingExecutor->execute() == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully cleared staging directory after "
                                               "component signature verify failure\n"));
    } else {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Could not clear the staging directory after stage failure\n"));
    }
}

// The two modes close differently: offline, a failed stage has its logs gathered and the image
// stays mounted; otherwise the image is dismounted whatever the result.
void CStageCommandExecutor::closeStage(StageRun& run) {
    if (!succeeded(run.result) && m_offlineEnvironment) {
        if (m_metadataInterface->gatherOfflineLogs(run.stagingDirectory, kStageOperation) == 0) {
            show(QStringLiteral("Successful collection of gatherlogs during offline mode"));
        } else {
            show(QStringLiteral("Collection of gatherlogs during offline mode failed"),
                 MessageError);
        }
    }
    if (!m_offlineEnvironment && run.mounter != nullptr) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO\n"));
        // A failed dismount is only logged and does not turn a finished stage into a failure.
        if (run.mounter->dismount(MEDIA_TYPE) != 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO failed\n"));
        }
    }
}

void CStageCommandExecutor::gatherStageLogs(const StageRun& run) {
    // Read from the settings again, because run.stagingDirectory is still empty when the run ended
    // before the image was mounted.
    const QString staging =
        m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    if (!m_metadataInterface->getBool(NS_SETTINGS, QStringLiteral("SaveLogs"))) {
        return;
    }
    QString archive;
    // Without a ready manager the version flag is passed as true, since run.zamVersion8 then
    // describes no usable staged manager.
    CKXZAMAdapter::gatherlogs(kStageOperation, run.managerReady, true, staging, archive, false,
                              run.managerReady ? run.zamVersion8 : true);
}
