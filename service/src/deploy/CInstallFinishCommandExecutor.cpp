// The deploy finish: the settings restored after the agent's own package
// installation, the wait for the update manager the old agent started, the
// agent's own inventory entry, and the way on to the rest of the deploy.

#include "deploy/CInstallFinishCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "adapter/CTQSAdapter.h"
#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CInstallCommandExecutor.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"
#include "update/ZamReportRecords.h"

namespace {

using report::MEMBER_IS_SELF_UPDATE;
using report::MEMBER_MODE;
using report::MEMBER_OWN_COMPONENT;
using report::MEMBER_REQUEST_STATUS;
using report::MEMBER_SAVE_LOGS;
using report::MEMBER_SELF_UPDATE_STATUS;
using report::MEMBER_STAGING_DIRECTORY;
using report::SELF_UPDATE_COMPLETED;
using report::SELF_UPDATE_IN_PROGRESS;

// Read once at the start of the wait and set back to 0 when the wait ends. A value below 1 counts
// as no manager.
const QString kManagerPid = QStringLiteral("KXZAMPID");
const QString kServiceState = QStringLiteral("ServiceState");
// Holds a message id key, not a mode word. execute() compares it with the keys of the two
// on-demand deploy modes.
const QString kStartedVia = QStringLiteral("InstallOrStageOccurredViaMode");

const QString kComponentInventory = QStringLiteral("ComponentInventory");
const QString kComponentFileName = QStringLiteral("ComponentFileName");
const QString kInstalledVersion = QStringLiteral("InstalledVersion");
const QString kVersionInBaseline = QStringLiteral("VersionInBaseline");
const QString kPreviousInstalledVersion = QStringLiteral("PreviousInstalledVersion");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");

const QString kModeOnDemand = QStringLiteral("ondemand");
const QString kModeAutoStage = QStringLiteral("autostage");
const QString kServiceDisabled = QStringLiteral("Disabled");
// the return-code text of an installed own package
constexpr int kOwnPackageInstalled = 1;

// placed by the agent's package installation, never written by the agent
const QString kBackupSettingsFile = QStringLiteral("/usr/local/orq/orq_cfg_bkp.dat");
const QString kUserSettingsFile = QStringLiteral("/usr/local/orq/orq_cfg.dat");
// where agents before the rename staged, locked immutable
const QString kOldStagingDirectory = QStringLiteral("/opt/kx/kxorq/stagingdirectory");
const QString kLogArchivePrefix = QStringLiteral("Deploy");
// the attribute change of the old staging tree; a hung chattr must not hold
// the deploy's end for ever
constexpr int kChattrLimitMs = 300000;

// One set for the whole process, shared by every instance. Each pointer is null until
// setApplicationOperations() runs, so each use tests for null first.
CInstallFinishCommandExecutor::ApplicationOperations s_operations;

// The state is an index into DEPLOY_STATE_NAMES, so pass one of the DEPLOY_STATE_ values. The
// comparison ignores ASCII case.
bool isState(const QString& status, int state) {
    return AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(state));
}

}  // namespace

const QString CInstallFinishCommandExecutor::kNoSelfUpdateText =
    QStringLiteral("No self-update of the agent is under way: there is no deploy to finish");

// The adapter and the interface are kept as plain pointers and not deleted here, so they must
// outlive this object. Five parameters share the type CCommandExecutorSharedPtr: swapping two of
// them still compiles and runs the wrong command.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    CTQSInterface* tqsInterface, const CCommandExecutorSharedPtr& rebootExecutor,
    const CCommandExecutorSharedPtr& registerExecutor,
    const CCommandExecutorSharedPtr& verifyExecutor,
    const CCommandExecutorSharedPtr& registerProviderExecutor,
    const CCommandExecutorSharedPtr& installExecutor, const QString& orqReturnCode,
    bool postInstallInit, bool rebootAfterDeploy, bool offlineMode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_tqsInterface(tqsInterface),
      m_rebootExecutor(rebootExecutor),
      m_registerProviderExecutor(registerProviderExecutor),
      m_verifyExecutor(verifyExecutor),
      m_registerExecutor(registerExecutor),
      m_installExecutor(installExecutor),
      m_orqReturnCode(orqReturnCode),
      m_postInstallInit(postInstallInit),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_offlineMode(offlineMode) {}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

// Replaces the whole set, so a member left null in the argument also clears one installed earlier.
void CInstallFinishCommandExecutor::setApplicationOperations(
    const ApplicationOperations& operations) {
    s_operations = operations;
}

bool CInstallFinishCommandExecutor::isCommandAllowed() {
    return true;
}

// The checks run from the most specific case to the least: post-install step, queued update,
// deploy in state installing, then staged or scheduled. The first that applies decides the result,
// so moving one changes which path a deploy takes.
int CInstallFinishCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // Ends the command before any deploy state is read. A failed import or a missing marker
    // therefore never leads to a wait or a new deploy.
    if (m_postInstallInit && !performPostInstallInitialisation()) {
        return 1;
    }
    const int updateMode = m_metadataInterface->refreshQueuedUpdateState();
    ORQ_LOG(LogLevel::Info, QStringLiteral("update mode is detected as : %1").arg(updateMode));
    // A queued update takes over the rest of the deploy, and its own result becomes the command's.
    // Without the operation installed there is nothing to hand over to, hence 1.
    if (updateMode == MessageCode::BmxQueuedUpdateInProgress) {
        if (s_operations.runBMXQueuedUpdate == nullptr) {
            return 1;
        }
        return s_operations.runBMXQueuedUpdate(true, m_metadataInterface, m_tqsAdapter,
                                               m_tqsInterface, m_offlineMode, m_orqReturnCode);
    }

    // Read before the sync further down, so the on-demand test uses the value held locally before
    // it, while the mode in that same test is read after the sync.
    const QString startedVia = m_metadataInterface->getString(NS_SETTINGS, kStartedVia);
    const QString requestStatus =
        m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    if (isState(requestStatus, DEPLOY_STATE_INSTALLING)) {
        // the controller's copy may be newer than what the old agent left
        (void)m_metadataInterface->syncFromTQS(true, true, true, true);
        return waitForUpdateManager();
    }
    // Only a staged or scheduled deploy can still go on from here. In any other state the command
    // changes nothing more and ends with 0.
    if (!isState(requestStatus, DEPLOY_STATE_STAGED) &&
        !isState(requestStatus, DEPLOY_STATE_SCHEDULED)) {
        return 0;
    }
    // Staged alone is not enough, since an ordinary staged deploy looks the same.
    // completeSelfUpdate() later sets this status to completed, so running the finish a second
    // time on the same deploy stops here.
    if (!AsciiCase::equal(m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_SELF_UPDATE_STATUS),
                          SELF_UPDATE_IN_PROGRESS)) {
        displayMessage(kNoSelfUpdateText, true, true, MessageInformation, 0);
        return 1;
    }
    (void)m_metadataInterface->syncFromTQS(true, true, true, true);
    // Must come before the install command below, so that the follow-on deploy starts with the
    // self-update flag cleared and the agent's own result already handled.
    completeSelfUpdate();
    const bool onDemand =
        AsciiCase::equal(m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE),
                         kModeOnDemand) ||
        AsciiCase::equal(startedVia,
                         getMessageIdKey(MessageCode::DeployedInOnDemandBmxQueuedMode)) ||
        AsciiCase::equal(startedVia, getMessageIdKey(MessageCode::DeployedInOnDemandMode));
    // Any one of the three signs is enough: the current mode, or either of the two keys for how
    // the deploy was started. A mode of "OnDemand" matches "ondemand", as case is ignored.
    if (onDemand) {
        if (!m_installExecutor.isNull()) {
            // the deploy records its own outcome in the deploy state
            (void)m_installExecutor->execute();
        }
    } else {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Mode is not ondemand; so exiting"));
    }
    // The same value whether or not the follow-on deploy ran or succeeded, so callers cannot read
    // its outcome from here.
    return 1;
}

// Polls the manager's pid until the process is gone or the limit is reached, then passes the
// ending to the static helpers of CInstallCommandExecutor, whose result is returned. An invalid
// pid skips both helpers and gives 1, but the flags are still reset and logs may still be
// gathered.
int CInstallFinishCommandExecutor::waitForUpdateManager() {
    // Kept in a local because the stored flag is set to false before the log gathering asks for
    // it.
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE);
    const int pid = m_metadataInterface->getInteger(TOOL_NAMESPACE, kManagerPid);
    const QString stagingDirectory =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);
    // Settled once, before the wait, and used for both the timeout report and the log gathering.
    const bool managerIsVersion8 = CKXZAMAdapter::isZAMVersion8OrLater(stagingDirectory);
    const qint64 limit = m_offlineMode ? kOfflineWaitLimitMs : kWaitLimitMs;

    int result = 1;
    // 0 is also what this method stores at its end, so a pid that was already dealt with is
    // refused here.
    if (pid < 1) {
        displayMessage(QStringLiteral("Invalid ZAM pid found"), true, true, MessageError, 0);
    } else {
        const qint64 start = CClock::nowMs();
        ORQ_LOG(LogLevel::Info, QStringLiteral("Check for ZAM PID %1").arg(pid));
        // Tested once before the loop, so a manager that has already ended leads straight to the
        // finishing step with no pause and no progress text.
        bool alive = CGlobal::isProcessAlive(pid);
        if (alive) {
            displayMessage(QStringLiteral("Deployment in progress..."), false, false,
                           MessageInformation, 0);
        }
        // The limit is checked before each pause, so the wait can overrun it by about one tick.
        // With 10 s ticks that is at most 360 rounds offline (3600000 / 10000) and 2160 otherwise.
        while (alive && CClock::elapsedSince(start) < limit) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Waiting for ZAM to exit"));
            pause(kWaitTickMs);
            displayMessage(QStringLiteral("."), false, false, MessageInformation, 0);
            // Asked again after the pause, so the value tested below is newer than the last limit
            // check.
            alive = CGlobal::isProcessAlive(pid);
        }
        // a manager that ended in the last tick has finished, not timed out
        if (!alive) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("ZAM process finished"));
            // Done only once the manager has ended, and before the deploy is completed. After a
            // timeout the lock stays as it is.
            removeOldStagingDirectoryLock();
            result = CInstallCommandExecutor::completeDeployment(
                *this, m_metadataInterface, m_tqsAdapter, m_tqsInterface, m_offlineMode, m_autoMode,
                m_rebootAfterDeploy, m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
        } else {
            // Reached only while the process still exists, so the deploy is reported as timed out
            // and the completion step, with its register, verify and reboot commands, is not run.
            result = CInstallCommandExecutor::reportDeploymentTimeout(*this, managerIsVersion8);
        }
    }

    // the flags are written whatever the outcome: the deploy is over either way
    (void)m_metadataInterface->setBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE, false);
    (void)m_metadataInterface->setInteger(TOOL_NAMESPACE, kManagerPid, 0);
    const bool saveLogs = m_metadataInterface->getBool(NS_SETTINGS, MEMBER_SAVE_LOGS);
    // Read again instead of reusing the earlier value, so a change made while the deploy was being
    // completed is taken into account.
    const QString logStaging =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);
    // Logs are gathered only when the agent itself was updated and the setting asks for it. A
    // failure here leaves the result untouched.
    if (selfUpdate && saveLogs) {
        QString archivePath;
        // the gathering does not change how the deploy ended
        (void)CKXZAMAdapter::gatherlogs(kLogArchivePrefix, true, true, logStaging, archivePath,
                                        false, managerIsVersion8);
    }
    return result;
}

// Records the package result in the system inventory, then marks the self-update as ended and
// deletes the agent's package from the staging directory. The later steps run even when the
// inventory could not be read or written.
void CInstallFinishCommandExecutor::completeSelfUpdate() {
    // Asked afresh because the sync has run since execute() last checked, and because this public
    // method can also be called on its own.
    if (m_metadataInterface->refreshQueuedUpdateState() == MessageCode::BmxQueuedUpdateInProgress) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("ORQ is in ferrow mode, not setting self-update flag to false"));
    } else {
        // A working document: changes made to it by updateORQStatus() reach the stored inventory
        // only through setSystemInventory() below.
        CKXToolsSystemInventoryNS inventory;
        if (m_metadataInterface->getLocalSystemInventory(inventory) != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            bool numeric = false;
            const int code = m_orqReturnCode.toInt(&numeric, 10);
            // Both tests are needed, because toInt() gives 0 for text that is no number. "1"
            // counts as installed, while "0", "abc" and an empty code are all recorded as failed.
            if (numeric && code == kOwnPackageInstalled) {
                (void)m_metadataInterface->setBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE, false);
                (void)m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_SELF_UPDATE_STATUS,
                                                     SELF_UPDATE_COMPLETED);
                updateORQStatus(inventory, true);
            } else {
                updateORQStatus(inventory, false);
                ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ installation failed"));
            }
            const CKXToolsSystemInventoryNS copy(inventory);
            // Runs after success and failure alike, so a failed installation is stored too. An
            // error here is shown and logged but does not stop the steps below.
            if (m_metadataInterface->setSystemInventory(copy) != 0) {
                displayMessage(QStringLiteral("Failed to update deploy results"), true, true,
                               MessageInformation, 0);
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Failed to update the ORQ deployment result in System "
                                       "Inventory namespace"));
            }
        }
    }
    // ended in every case, so the next deploy does not wait for this one
    (void)m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_SELF_UPDATE_STATUS,
                                         SELF_UPDATE_COMPLETED);
    (void)m_metadataInterface->setBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE, false);
    const QString component = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_OWN_COMPONENT);
    const QString stagingDirectory =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);
    // an empty name would name the staging directory itself; one from the
    // controller with a path part would name a file outside it; nothing is
    // deleted in a directory the policy refuses
    QString staging;
    // The checks run left to right, and admit() supplies the directory that is then used. The
    // delete works on that path, not on the raw setting.
    if (!component.isEmpty() && CPlainFileName::accept(component, MEMBER_OWN_COMPONENT) &&
        CStagingDirectoryPolicy::admit(stagingDirectory, CStagingDirectoryPolicy::Use::Existing,
                                       &staging)) {
        (void)CGlobal::deleteFile(QDir(staging).filePath(component));
    }
}

// Changes only the document passed in; the caller has to store it. Example for a success:
// installed 1.0 and baseline 2.0 become previous 1.0, installed 2.0, result Success. After a
// failure the installed version is emptied and the previous one is left alone.
void CInstallFinishCommandExecutor::updateORQStatus(CKIntent& inventory, bool succeeded) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In CInstallFinishCommandExecutor::updateORQStatus()"));
    const KIntentList entries = inventory.getIntentList(kComponentInventory, nullptr);
    if (entries.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString component = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_OWN_COMPONENT);
    KIntentList updated;
    // The match is a case-sensitive substring test: a component "agent.bin" matches the file name
    // "repo/agent.bin" but not "Agent.bin". Every matching entry is updated, not just the first.
    for (const KSharedPtr& entry : entries) {
        // an empty name is in every file name: without one no entry is the agent's
        if (!entry.isNull() && !component.isEmpty() &&
            entry->getString(kComponentFileName, nullptr).contains(component)) {
            const QString installed = entry->getString(kInstalledVersion, nullptr);
            if (succeeded) {
                // The old version has to be saved before the next statement overwrites it. An
                // entry with no installed version gets the word NotInstalled instead of an empty
                // text.
                entry->setString(kPreviousInstalledVersion,
                                 installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
                entry->setString(kInstalledVersion, entry->getString(kVersionInBaseline, nullptr));
                entry->setString(kDeploymentResult, QStringLiteral("Success"));
            } else {
                entry->setString(kInstalledVersion, QString());
                entry->setString(kDeploymentResult, QStringLiteral("Failed"));
            }
        }
        // Null and unrelated entries are kept as well, because the list replaces the stored one.
        // Leaving them out would drop other components from the inventory.
        updated.append(entry);
    }
    ZamReportRecords::storeList(inventory, kComponentInventory, updated);
}

// Clears the immutable attribute through the whole old tree, since files carrying it can be
// neither changed nor deleted, even by root. The outcome is only logged, so a failure never holds
// up the deploy's end.
void CInstallFinishCommandExecutor::removeOldStagingDirectoryLock() {
    const QString directory = CPlatform::hostPath(kOldStagingDirectory);
    if (!QFileInfo(directory).isDir()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Old staging directory is not present"));
        return;
    }
    // an argument vector: no shell reads the path
    const QStringList arguments{QStringLiteral("-R"), QStringLiteral("-i"), directory};
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Removing the lock created on kxorq staging directory using %1")
                .arg(CGlobal::maskSecrets(QStringLiteral("chattr ") +
                                          arguments.join(QLatin1Char(' ')))));
    QByteArray output;
    // Starts as a failure value, so a run that sets no status cannot pass for a clean exit with 0.
    int status = -1;
    const CGlobal::ProcessEnd end = CGlobal::runProcessMerged(
        QString(), QStringLiteral("chattr"), arguments, output, status, kChattrLimitMs);
    ORQ_LOG(LogLevel::Info, QStringLiteral("chattr ended with status %1").arg(status));
    // Both parts count: the process must have ended by itself, not at the time limit, and must
    // have returned 0.
    if (end != CGlobal::ProcessEnd::Exited || status != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Could not remove kxorq staging directory lock"));
    } else {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("kxorq staging directory lock successfully removed"));
    }
}

// The order matters: provider registration, backup settings, mode, user settings, deletion of both
// files, and the marker last. A stop at any earlier step leaves the marker in place, so the work
// can be repeated.
bool CInstallFinishCommandExecutor::performPostInstallInitialisation() {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Performing the initialization related to installation"));
    if (!m_registerProviderExecutor.isNull()) {
        // the registration is repeated on the next cycle when it fails
        (void)m_registerProviderExecutor->execute();
    }

    const QString backupFile = CPlatform::hostPath(kBackupSettingsFile);
    const QString userFile = CPlatform::hostPath(kUserSettingsFile);
    // Starts at 0 so that a file that does not exist counts as imported and does not block the
    // step.
    int backupResult = 0;
    if (QFileInfo::exists(backupFile)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Importing backup config"));
        backupResult = importSettings(backupFile);
    }

    // Placed after the backup import so that the mode and service state read here are the restored
    // ones. An offline run, a missing adapter or a system without Redfish skips it.
    if (m_tqsAdapter != nullptr && m_tqsAdapter->isRedfish() && !m_offlineMode) {
        const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
        const QString serviceState = m_metadataInterface->getString(TOOL_NAMESPACE, kServiceState);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Current Mode is %1 current service state  is %2 \n")
                                    .arg(mode, serviceState));
        // Only the pair of autostage mode and a disabled service triggers the call. Either one
        // alone leaves the mode as it is.
        if (AsciiCase::equal(mode, kModeAutoStage) &&
            AsciiCase::equal(serviceState, kServiceDisabled) &&
            s_operations.setModeToAutoStage != nullptr) {
            s_operations.setModeToAutoStage(m_metadataInterface, m_tqsAdapter, m_tqsInterface,
                                            m_offlineMode, true);
        }
    } else {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Mode is offline or system is not Wex10 or above \n"));
    }

    int userResult = 0;
    if (QFileInfo::exists(userFile)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Importing user config"));
        userResult = importSettings(userFile);
    }

    // Both files stay until both imports succeeded: the marker makes the
    // next run repeat the backup first and the user settings over it, and a
    // user file deleted early would leave that retry with the backup alone.
    if (backupResult != 0 || userResult != 0) {
        return false;
    }
    // The results of these two deletions only decide what is logged. Whether the step succeeds now
    // depends on the marker.
    if (CGlobal::deleteFile(backupFile)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Backup config file successfully deleted after import"));
    }
    if (CGlobal::deleteFile(userFile)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("User config file successfully deleted after import"));
    }

    const QString marker = CPlatform::hostPath(RECOVERY_MARKER_PATH);
    if (!QFileInfo::exists(marker)) {
        // the agent's own installation leaves the marker: none, none under way
        displayMessage(kNoSelfUpdateText, true, true, MessageInformation, 0);
        return false;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Recovery file exists, removing it"));
    // A marker that cannot be removed fails the step, and execute() then stops with 1 before it
    // looks at the deploy state.
    if (!CGlobal::deleteFile(marker)) {
        return false;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Recovery file successfully deleted after initialisation"));
    return true;
}

// Returns 0 on success. A missing operation counts as a failed import, which keeps both settings
// files and the marker for another try. The final false asks for less than a full import.
int CInstallFinishCommandExecutor::importSettings(const QString& file) const {
    if (s_operations.importSettingsFromBackup == nullptr) {
        return 1;
    }
    return s_operations.importSettingsFromBackup(m_autoMode, m_metadataInterface, m_tqsAdapter,
                                                 m_tqsInterface, m_offlineMode, file, false);
}

// The installed sleep operation takes precedence over the clock's own, so whoever installs it
// controls the length of each wait tick.
void CInstallFinishCommandExecutor::pause(int ms) const {
    if (s_operations.msleep != nullptr) {
        s_operations.msleep(ms);
    } else {
        CClock::sleepMs(ms);
    }
}
