// The deploy command: its preconditions, the stage it may need first, the
// checks of what was staged, and the update manager's install run, or the
// hand-over to the agent's own package when the baseline carries a newer
// agent.

#include "deploy/CInstallCommandExecutor.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "config/CExportConfigCommandExecutor.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

using report::MEMBER_ADDITIONAL_MESSAGE_IDS;
using report::MEMBER_DIRECT_DEPLOY;
using report::MEMBER_IS_SELF_UPDATE;
using report::MEMBER_MODE;
using report::MEMBER_OPERATION_MODE;
using report::MEMBER_OWN_COMPONENT;
using report::MEMBER_REQUEST_STATUS;
using report::MEMBER_SAVE_LOGS;
using report::MEMBER_SELF_UPDATE_STATUS;
using report::MEMBER_STAGING_DIRECTORY;
using report::MEMBER_VERIFY;
using report::SELF_UPDATE_COMPLETED;
using report::SELF_UPDATE_IN_PROGRESS;
using report::SELF_UPDATE_PENDING;

// Read by isCommandAllowed() and again by execute(). It is searched for words rather than compared
// whole, so one value can permit several steps.
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kBaselineVersion = QStringLiteral("UriBaselineVersion");

// Unlike the words below, which are searched for inside a setting, this one must match the whole
// operation mode.
const QString kOffline = QStringLiteral("Offline");
const QString kNoVerify = QStringLiteral("noVerify");
const QString kAuto = QStringLiteral("Auto");
const QString kIgnore = QStringLiteral("Ignore");
const QString kDeploy = QStringLiteral("Deploy");
const QString kStage = QStringLiteral("Stage");

// the name prefix of the deploy's log archives
const QString kLogArchivePrefix = QStringLiteral("Deploy");
// the manager's database in the baseline: its journal files go before a run
const QString kBaselineDatabase = QStringLiteral("db/BaselineDB.pdb");

// handleSelfUpdate: the agent's own package failed its signature check
constexpr int kOwnPackageUnverified = 33;
// the result of a failed stage that gave no code of its own
constexpr int kStageFailedWithoutCode = 1;
// a refused deploy without a closer reason
constexpr int kRefused = 15;
// the failure result handed on when an old install-details report stays:
// any run result but "components failed" (7)
constexpr int kStaleInstallDetails = 112;

// The index has to be one of the DEPLOY_STATE_ constants. The reference points into the shared
// name table, so nothing is copied.
const QString& state(int index) {
    return DEPLOY_STATE_NAMES.at(index);
}

// Success also stands for "no stage was needed", which stageIfPending() returns, so execute() can
// treat both cases alike.
bool isStageSuccess(int result) {
    return result == CKXZAMAdapter::kRunSuccess ||
           result == CKXZAMAdapter::kRunSuccessRebootRequired ||
           result == CKXZAMAdapter::kRunUpToDate || result == MessageCode::Success;
}

}  // namespace

// The metadata interface and both adapters are plain pointers that this class never deletes, so
// they must outlive it. The executors and the security utility are shared, and a null reboot,
// stage or security pointer is handled where it is used.
CInstallCommandExecutor::CInstallCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    CTQSInterface* tqsInterface, const CCommandExecutorSharedPtr& stageExecutor,
    const CCommandExecutorSharedPtr& rebootExecutor,
    const CCommandExecutorSharedPtr& registerExecutor,
    const CCommandExecutorSharedPtr& verifyExecutor,
    const QSharedPointer<CSecurityUtilityLinux>& securityUtility, bool rebootAfterDeploy,
    bool talvarMode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_tqsInterface(tqsInterface),
      m_stageExecutor(stageExecutor),
      m_rebootExecutor(rebootExecutor),
      m_registerExecutor(registerExecutor),
      m_verifyExecutor(verifyExecutor),
      m_securityUtility(securityUtility),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_offlineMode(talvarMode) {}

// Each reset gives up only this object's share; an executor that is also held elsewhere lives on.
CInstallCommandExecutor::~CInstallCommandExecutor() {
    // the reverse of the chain's order
    m_securityUtility.reset();
    m_verifyExecutor.reset();
    m_registerExecutor.reset();
    m_rebootExecutor.reset();
    m_stageExecutor.reset();
}

// Runs the gates in a fixed order: environment against operation mode, request state, a running
// manager, then the automatic mode's permissions. It is more than a query: it can write the verify
// setting and, on a refusal in an automatic mode, a message for the request.
bool CInstallCommandExecutor::isCommandAllowed() {
    // the offline words are compared exactly: an "offline" online is no
    // offline mode
    const QString operationMode =
        m_metadataInterface->getString(NS_SETTINGS, MEMBER_OPERATION_MODE);
    if (m_offlineMode) {
        if (operationMode != kOffline) {
            displayMessage(QStringLiteral("Mode is recognised as Online but Environment is "
                                          "Offline. Command will not proceed"),
                           true, true, MessageError, 0);
            return false;
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // A failed write does not refuse the command; only the success line is missing from the
        // log then.
        if (m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_VERIFY, kNoVerify) == 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("successfully set verify field to noverify\n"));
        }
    } else if (operationMode == kOffline) {
        displayMessage(QStringLiteral("Mode is recognised as Offline, but the Environment is "
                                      "Online. Command will not proceed"),
                       true, true, MessageError, 0);
        return false;
    }

    // Pending, staged and scheduled requests may go on. A request that waits for its reboot is
    // accepted only when this command was created to reboot, since execute() then does nothing but
    // that.
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const bool allowed = AsciiCase::equal(status, state(DEPLOY_STATE_PENDING)) ||
                         AsciiCase::equal(status, state(DEPLOY_STATE_STAGED)) ||
                         AsciiCase::equal(status, state(DEPLOY_STATE_SCHEDULED)) ||
                         (m_rebootAfterDeploy &&
                          AsciiCase::equal(status, state(DEPLOY_STATE_INSTALLED_PENDING_REBOOT)));
    if (!allowed) {
        displayMessage(
            QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(status), true,
            true, MessageInformation, 0);
        return false;
    }

    // Checked before the mode, so a running manager blocks manual and automatic deploys alike.
    if (CGlobal::isZAMServiceRunning()) {
        displayMessage(QStringLiteral("An instance of ZAM is already running. Deployment not "
                                      "allowed"),
                       true, true, MessageInformation, 0);
        return false;
    }

    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
    const QString subOperation = m_metadataInterface->getString(NS_SETTINGS, kSubOperation);
    // A manual mode needs no permission from the sub-operation, and "Ignore" lifts the restriction
    // for automatic modes too. All that follows concerns automatic modes without "Ignore".
    if (!AsciiCase::contains(mode, kAuto) || AsciiCase::contains(subOperation, kIgnore)) {
        return true;
    }
    // the refusals of the automatic modes are recorded, whatever the write gives
    if (AsciiCase::contains(subOperation, kDeploy) || AsciiCase::contains(subOperation, kStage)) {
        // A sub-operation of "Stage" alone passes here when the mode contains "Deploy": execute()
        // may then stage, but stops before the install because the sub-operation lacks "Deploy".
        if (AsciiCase::contains(mode, kDeploy)) {
            return true;
        }
        (void)setStateAndMessage(status, MessageCode::HigherORQModeIsNeeded);
        // The request state is written back unchanged; only the message that explains the refusal
        // is new.
        return false;
    }
    (void)setStateAndMessage(status, MessageCode::WaitingForUpdateManagerInstruction);
    return false;
}

// Asks for the running manager afresh instead of being told which gate refused. Without one the
// result is 15; with one it is the manager's message code, or 1 when that message could not be
// recorded.
int CInstallCommandExecutor::refusalResult() {
    if (!CGlobal::isZAMServiceRunning()) {
        return kRefused;
    }
    return setAdditionalMessage({MessageCode::ZamRunningInstanceFound}) == 0
               ? MessageCode::ZamRunningInstanceFound
               : 1;
}

// Leads one request through reboot, stage, self-update or install, whichever its state calls for.
// The state is read again after the stage because staging changes it. Where a failure is recorded
// first, a failed write hands back the write's own code instead of the failure's.
int CInstallCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return refusalResult();
    }
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    // Collected before anything is staged, since stageIfPending() has to see the messages the
    // request arrived with.
    const QStringList messageIds = CORQMetadataInterface::collectMessageIds(
        m_metadataInterface->getRecordList(NS_SETTINGS, MEMBER_ADDITIONAL_MESSAGE_IDS));
    const QString stagingDirectory =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);

    // The install is already done, so only the reboot is left. Without a reboot executor the
    // result is 1.
    if (AsciiCase::equal(status, state(DEPLOY_STATE_INSTALLED_PENDING_REBOOT))) {
        const int result =
            m_rebootAfterDeploy && !m_rebootExecutor.isNull() ? m_rebootExecutor->execute() : 1;
        gatherDeployLogs(false);
        return result;
    }

    // Returns at once with Success when the request is already staged, so such a request goes
    // straight on to the checks below.
    const int stageResult = stageIfPending(status, messageIds);
    if (!isStageSuccess(stageResult)) {
        displayMessage(QStringLiteral("Staging failed; could not proceed to deploy"), true, true,
                       MessageError, 0);
        gatherDeployLogs(false);
        // a stage that answered 0 has still failed: its 0 would leave the
        // command with a success status
        return stageResult == 0 ? kStageFailedWithoutCode : stageResult;
    }

    {
        // The inventory is read, given the start time and written back whole. If reading fails, a
        // fresh object is written instead; a failed write is logged and the deploy goes on.
        CKXToolsSystemInventoryNS inventory;
        // no inventory yet: the start time is recorded all the same
        (void)m_metadataInterface->getLocalSystemInventory(inventory);
        const QString start = CClock::currentDateTime().toString(kDeployTimeFormat);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Deploy Start time - %1").arg(start));
        inventory.setString(kDeployStartTime, start);
        if (m_metadataInterface->setSystemInventory(inventory) != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Updating inventory results to systeminventory failed"));
        }
    }

    // A stage can succeed and still leave the request in another state. There is nothing to
    // install then, and the stage's success code is the result.
    const QString stagedStatus = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    if (!AsciiCase::equal(stagedStatus, state(DEPLOY_STATE_STAGED)) &&
        !AsciiCase::equal(stagedStatus, state(DEPLOY_STATE_SCHEDULED))) {
        gatherDeployLogs(false);
        return stageResult;
    }

    const QString subOperation = m_metadataInterface->getString(NS_SETTINGS, kSubOperation);
    // This also applies to manual runs, which isCommandAllowed() lets pass without looking at the
    // sub-operation. The request keeps its state and gets a message that it is waiting.
    if (!AsciiCase::contains(subOperation, kIgnore) &&
        !AsciiCase::contains(subOperation, kDeploy)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Deploy is not performed since the updatesuboperationallowed is %1")
                    .arg(subOperation));
        (void)setStateAndMessage(stagedStatus, MessageCode::WaitingForUpdateManagerInstruction);
        return stageResult;
    }

    // Only a notice for on-demand runs; nothing is changed in the schedule here.
    if (!m_autoMode && m_metadataInterface->isSchedulePending()) {
        displayMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be "
                                      "ignored and OnDemand deploy will start."),
                       true, true, MessageInformation, 0);
    }

    // A self-update never reaches the manager's install below: this branch returns in every case.
    if (m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE)) {
        int result = handleSelfUpdate(stagingDirectory);
        // 33 is internal to the self-update functions. It is turned into the recorded message code
        // here, or into the write's error when the state could not be stored.
        if (result == kOwnPackageUnverified) {
            result = setStateAndMessage(state(DEPLOY_STATE_INSTALL_FAILED),
                                        MessageCode::CompSecurityVerficationFailed);
            if (result == 0) {
                displayMessage(
                    QStringLiteral("Signature verification of components failed; Staging Failed"),
                    true, true, MessageError, 0);
                result = MessageCode::CompSecurityVerficationFailed;
            }
        }
        gatherDeployLogs(false);
        return result;
    }

    // Written before the checks so that others see the deploy running. From here on each failing
    // check has to replace this state, or the request would stay marked as installing. If the
    // write itself fails, nothing is started.
    const int installing = setStateAndMessage(state(DEPLOY_STATE_INSTALLING), MessageCode::Success);
    if (installing != 0) {
        gatherDeployLogs(false);
        return installing;
    }
    displayMessage(QStringLiteral("Deploying using baseline %1")
                       .arg(m_metadataInterface->getString(NS_SETTINGS, kBaselineVersion)),
                   true, true, MessageInformation, 0);

    const bool managerIsVersion8 = CKXZAMAdapter::isZAMVersion8OrLater(stagingDirectory);
    // nothing runs from a directory the policy refuses (an empty path would
    // name the working directory)
    const CStagingDirectoryPolicy::Verdict staging =
        CStagingDirectoryPolicy::check(stagingDirectory, CStagingDirectoryPolicy::Use::Existing);
    if (staging != CStagingDirectoryPolicy::Verdict::Usable) {
        // The path goes along as the argument of the detail message, so the record names the
        // directory that was refused.
        int result = setStateAndMessage(
            state(DEPLOY_STATE_INSTALL_FAILED), MessageCode::StagingDirectoryValidationFailed,
            {MessageCode::StagingDirectoryValidationFailedDetail}, false, {{stagingDirectory}});
        if (result == 0) {
            displayMessage(QStringLiteral("Staging directory does not exists; deploy failed"), true,
                           true, MessageError, 0);
            result = MessageCode::StagingDirectoryValidationFailed;
        }
        // the logs of a refused directory are not gathered from it either
        if (staging == CStagingDirectoryPolicy::Verdict::Missing) {
            gatherDeployLogs(managerIsVersion8);
        }
        return result;
    }

    // Created only after the directory was accepted, as the adapter works in it.
    auto adapter = std::make_unique<CKXZAMAdapter>(
        stagingDirectory, stagingDirectory, m_metadataInterface, m_offlineMode, managerIsVersion8);
    // File check before version check: a missing file is reported as such and not as a manager
    // that cannot be executed.
    if (!checkStagedFiles(*adapter)) {
        int result = setStateAndMessage(state(DEPLOY_STATE_INSTALL_FAILED),
                                        MessageCode::InstallFailedDueToMissingFiles);
        if (result == 0) {
            displayMessage(QStringLiteral("Deployment failed due to missing ZAM files/components "
                                          "in the staging directory"),
                           true, true, MessageError, 0);
            result = MessageCode::InstallFailedDueToMissingFiles;
        }
        gatherDeployLogs(managerIsVersion8);
        return result;
    }

    // Any result but 0 blocks the install; failOnZAMVersion() records it and chooses the text.
    const int gate = adapter->checkZAMVersion();
    if (gate != 0) {
        const int result = failOnZAMVersion(gate);
        gatherDeployLogs(managerIsVersion8);
        return result;
    }

    // The value 1 means failure here. Leftover execution details are only logged, while the
    // leftover install report below ends the deploy.
    if (CKXZAMAdapter::removeExecutionDetailsFiles() == 1) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to remove ZAM_Execution_Details.xml from path %1\n")
                    .arg(ZAM_EXECUTION_DETAILS_DIR));
    }
    // True means the file is still there, the reverse of what the name may suggest.
    if (CKXZAMAdapter::removeInstallDetailsFile(managerIsVersion8)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to remove %1\n")
                    .arg(CKXZAMAdapter::getInstallDetailsFilePath(managerIsVersion8)));
        // an old report would be read as this run's outcome
        const int result =
            failDeployment(*this, managerIsVersion8, kStaleInstallDetails, QStringList());
        gatherDeployLogs(managerIsVersion8);
        return result;
    }

    // Done after the last check that can stop the deploy, so a refused run leaves the manager's
    // database directory untouched.
    removeBaselineDatabaseFiles(stagingDirectory, *adapter);

    // the finishing step imports the file again; a failed export goes unnoticed
    {
        CExportConfigCommandExecutor backup(m_autoMode, true, BACKUP_CONFIG_INSTALLING_FILE,
                                            m_metadataInterface, true);
        (void)backup.execute();
    }

    const int result = runInstall(*adapter, managerIsVersion8);
    // The adapter is released before the logs are gathered, as nothing after the install needs it.
    adapter.reset();
    gatherDeployLogs(managerIsVersion8);
    return result;
}

// Stages a pending request, and a scheduled one only if it carries the message that the stage is
// to be retried at its scheduled time. A scheduled request without that message was staged earlier
// and gets Success without any work.
int CInstallCommandExecutor::stageIfPending(const QString& requestStatus,
                                            const QStringList& messageIds) {
    QString retryStage;
    CGlobal::getFullMessageId(MessageCode::RetryStageAtScheduleTime, retryStage);
    // The message id is compared without regard to case, because the stored ids and the built one
    // need not be spelled alike.
    const bool due = AsciiCase::equal(requestStatus, state(DEPLOY_STATE_PENDING)) ||
                     (AsciiCase::equal(requestStatus, state(DEPLOY_STATE_SCHEDULED)) &&
                      messageIds.contains(retryStage, Qt::CaseInsensitive));
    if (!due) {
        return MessageCode::Success;
    }
    // The progress is written before the stage starts, so a long stage already shows that the
    // request was accepted.
    setGranularStatus(MessageCode::PendingRequestAccepted, QString(), true);
    // every deploy chain brings its stage executor
    const int result = m_stageExecutor.isNull() ? 1 : m_stageExecutor->execute();
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1")
                .arg(result));
    return result;
}

// Checks the manager's own files first and then the components the inventory names. False stands
// for a missing file as well as for an inventory that cannot be read.
bool CInstallCommandExecutor::checkStagedFiles(CKXZAMAdapter& adapter) {
    setGranularStatus(MessageCode::VerifyStagedFiles, QString(), true);
    if (adapter.compareKXZAMFiles() != 0) {
        return false;
    }
    // A direct deploy is not compared with the inventory, so the manager's files alone decide.
    if (m_metadataInterface->getBool(NS_SETTINGS, MEMBER_DIRECT_DEPLOY)) {
        return true;
    }
    CKXToolsSystemInventoryNS inventory;
    // Without an inventory there is nothing to compare with, so this counts as failed, unlike in
    // execute(), where only the start time is stored.
    if (m_metadataInterface->getLocalSystemInventory(inventory) != 0) {
        return false;
    }
    // a completed self-update has removed the agent's own package
    QStringList skip;
    // Without this exception the package removed by the self-update would be reported as missing
    // and the deploy would fail.
    if (AsciiCase::equal(m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_SELF_UPDATE_STATUS),
                         SELF_UPDATE_COMPLETED)) {
        skip << m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_OWN_COMPONENT);
    }
    return adapter.compareComponents(inventory, skip) == 0;
}

// The gate's code serves three purposes: it selects the text, is recorded as the message code and
// becomes the result. Codes without a case of their own are reported as a manager that could not
// be run.
int CInstallCommandExecutor::failOnZAMVersion(int code) {
    QString text;
    switch (code) {
        case CKXZAMAdapter::kGateVersionMismatch:
            text = QStringLiteral(
                "Version of ZAM in the baseline ISO is lower than 7.4; Deploy "
                "Failed");
            break;
        case CKXZAMAdapter::kGateHighSecurityMismatch:
            text = QStringLiteral(
                "Version of ZAM in the baseline ISO is lower than 8.1.0; in higher security "
                "modes, the minimum required version of ZAM is 8.1.0; Deploy Failed");
            break;
        default:
            text = QStringLiteral("Unable to execute ZAM to verify ZAM version; Deploy Failed");
            break;
    }
    // The text is shown only once the state is stored; otherwise the caller gets the write's
    // error.
    const int written = setStateAndMessage(state(DEPLOY_STATE_INSTALL_FAILED), code);
    if (written != 0) {
        return written;
    }
    displayMessage(text, true, true, MessageError, 0);
    return code;
}

// Only the pending state starts something. Any other state returns 0, so a repeated deploy command
// does not start the same self-update twice.
int CInstallCommandExecutor::handleSelfUpdate(const QString& stagingDirectory) {
    if (AsciiCase::equal(m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_SELF_UPDATE_STATUS),
                         SELF_UPDATE_PENDING)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Self-update is Pending; Running ORQ component for self-update"));
        return startSelfUpdate(stagingDirectory);
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Self-update is in progress; doing nothing"));
    return 0;
}

int CInstallCommandExecutor::startSelfUpdate(const QString& stagingDirectory) {
    const QString fileName = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_OWN_COMPONENT);
    // Only puts the path together; the name and the directory are checked before anything uses it.
    const QString package = QDir(stagingDirectory).filePath(fileName);
    // without a verification utility nothing is proven; a name that leaves
    // the staging directory is no package of it, and nothing is taken from a
    // staging directory the policy refuses
    if (!CPlainFileName::accept(fileName, MEMBER_OWN_COMPONENT) || m_securityUtility.isNull() ||
        !CStagingDirectoryPolicy::admit(stagingDirectory, CStagingDirectoryPolicy::Use::Existing) ||
        m_securityUtility->verifyPackageSignature(package) != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Component verification failed for %1").arg(fileName));
        return kOwnPackageUnverified;
    }
    CGlobal::resetComponentBuildFlags();
    // Comes after the verification, so a rejected package leaves the state pending and a later
    // deploy can try again. Once it is stored, handleSelfUpdate() takes the branch that does
    // nothing.
    ORQ_LOG(LogLevel::Info, QStringLiteral("Setting SelfUpdateStatus to InProgress"));
    (void)m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_SELF_UPDATE_STATUS,
                                         SELF_UPDATE_IN_PROGRESS);
    displayMessage(QStringLiteral("Another version of ORQ is about to get deployed. ORQ will now "
                                  "exit for self-update. Use status command after sometime to "
                                  "know the deployment status"),
                   false, true, MessageInformation, 0);
    return 0;
}

void CInstallCommandExecutor::removeBaselineDatabaseFiles(const QString& stagingDirectory,
                                                          CKXZAMAdapter& adapter) {
    // A baseline without its own database leaves the manager's directory alone.
    if (!QFileInfo::exists(QDir(stagingDirectory).filePath(kBaselineDatabase))) {
        return;
    }
    QString directory;
    // The directory has to be found first, since the removal works on that path. If either step
    // fails it is logged and the install still runs.
    if (!adapter.getZAMDatabaseDirectory(false, directory) ||
        !CKXZAMAdapter::removeDatabaseJournalFiles(directory)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to remove .db and .shm files\n"));
    }
}

// Runs the manager and leaves the evaluation to completeDeployment(), which gets the executors for
// the steps that may follow, such as registering, verifying and rebooting.
int CInstallCommandExecutor::runInstall(CKXZAMAdapter& adapter, bool managerIsVersion8) {
    Q_UNUSED(managerIsVersion8);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Calling install() in kxzam adapter\n"));
    setGranularStatus(MessageCode::LaunchZAMInstall, QString(), true);
    // the outcome is read from the manager's install details
    const int code = adapter.install();
    ORQ_LOG(LogLevel::Info, QStringLiteral("install() returned retCode=%1\n").arg(code));
    return completeDeployment(*this, m_metadataInterface, m_tqsAdapter, m_tqsInterface,
                              m_offlineMode, m_autoMode, m_rebootAfterDeploy, m_registerExecutor,
                              m_rebootExecutor, m_verifyExecutor);
}

// Does nothing unless log saving is switched on, and nothing during a self-update or in the
// offline mode, so execute() can call it on its exits without testing these itself. The result of
// the gathering is dropped: a failed archive never changes the outcome of the deploy.
void CInstallCommandExecutor::gatherDeployLogs(bool managerIsVersion8) {
    if (!m_metadataInterface->getBool(NS_SETTINGS, MEMBER_SAVE_LOGS) ||
        m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE) || m_offlineMode) {
        return;
    }
    QString archivePath;
    (void)CKXZAMAdapter::gatherlogs(
        kLogArchivePrefix, true, true,
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY), archivePath,
        false, managerIsVersion8);
}
