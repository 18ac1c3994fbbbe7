/*
 * Turns a deploy state left behind as "Staging" or "Installing" into one the agent can go on from.
 * execute() reads the stored status, leaves if no operation was open or another process may own
 * it, and then hands over to the stage, self-update or plain install repair. The repairs write the
 * new state and its message together through setStateAndMessage(), and a failed write's result
 * takes the place of the usual recovery code.
 */
#include "report/CRecoverCommandExecutor.h"

#include <QFileInfo>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CISOMounter.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/ScheduleState.h"
#include "update/CKXZAMAdapter.h"

using namespace servicecontrol;

namespace {

const QString kMediaType = QStringLiteral("DVD");
const QString kRetryAtDeployTime = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");

// the same text whichever word the stage's repair wrote
const QString kStageRecovered =
    QStringLiteral("Successfully recovered from staging; state set to StageFailed");
const QString kInstallRecovered =
    QStringLiteral("Successfully recovered from installing; state set to InstallFailed");

void log(const QString& text) {
    ORQ_LOG(LogLevel::Info, text);
}

}  // namespace

CRecoverCommandExecutor::CRecoverCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const CCommandExecutorSharedPtr& deployFinishExecutor, bool keepImage)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_orqMetadataInterface(metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_deployFinishExecutor(deployFinishExecutor),
      m_keepImage(keepImage) {}

CRecoverCommandExecutor::~CRecoverCommandExecutor() {
    m_deployFinishExecutor.reset();
}

bool CRecoverCommandExecutor::isCommandAllowed() {
    return true;
}

bool CRecoverCommandExecutor::isOnDemandLockHeld() {
    return CGlobal::isOnDemandLockHeld();
}

// m_autoMode tells which side this run is on, so it looks for the other side and does not mistake
// itself for a second instance.
bool CRecoverCommandExecutor::anotherInstanceAtWork() {
    // the service's own run asks for an on-demand command; a command asks
    // for the service
    return m_autoMode ? isOnDemandLockHeld() : CGlobal::isServiceProcessRunning();
}

int CRecoverCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return kRefused;
    }
    const QString requestStatus =
        m_orqMetadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const bool selfUpdate = m_orqMetadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE);
    const QString stagingDirectory =
        m_orqMetadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);

    const bool staging =
        AsciiCase::equal(requestStatus, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_STAGING));
    const bool installing =
        AsciiCase::equal(requestStatus, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING));
    // Any other status, an empty one included, ends here before a lock or process is looked at.
    if (!staging && !installing) {
        return kNothingChanged;
    }
    // Has to come before the repairs: they overwrite the state, which a stage or install still
    // running elsewhere would be relying on.
    if (anotherInstanceAtWork()) {
        return kNothingChanged;
    }
    if (staging) {
        return recoverStage();
    }
    if (selfUpdate) {
        return recoverSelfUpdateInstall(stagingDirectory);
    }
    // A plain install has no update manager to wait for, so it is marked as failed at once.
    const int written = markInstallFailed();
    return written != 0 ? written : MessageCode::RecoveryDeployFailed;
}

// Starts from "StageFailed" and departs from it only for a pending schedule that is not in
// progress. Such a schedule that is waiting and has the retry option gives "Scheduled"; one that
// is waiting without that option, or has another status text, gives "ScheduleFailed" with the
// missed message. The return value is 57 in all three cases, so a caller has to read the state to
// tell them apart.
int CRecoverCommandExecutor::recoverStage() {
    QString state = DEPLOY_STATE_NAMES.at(DEPLOY_STATE_STAGE_FAILED);
    QList<int> additional;
    const QString statusText = m_orqMetadataInterface->getScheduleStatusText();
    if (m_orqMetadataInterface->isSchedulePending() &&
        !AsciiCase::equal(statusText, ScheduleState::TEXT_IN_PROGRESS)) {
        if (AsciiCase::equal(statusText, ScheduleState::TEXT_WAITING) &&
            AsciiCase::equal(m_orqMetadataInterface->getScheduleOptions(), kRetryAtDeployTime)) {
            // the schedule stages again at its time
            state = DEPLOY_STATE_NAMES.at(DEPLOY_STATE_SCHEDULED);
            additional << MessageCode::RetryStageAtScheduleTime;
            if (!m_keepImage) {
                dismountImage();
            }
        } else {
            state = DEPLOY_STATE_NAMES.at(DEPLOY_STATE_SCHEDULE_FAILED);
            additional << MessageCode::ScheduleMissed;
        }
    }
    // The log line below follows only a successful write, so that the log does not claim a repair
    // that was not stored.
    const int written = setStateAndMessage(state, MessageCode::RecoveryStageFailed, additional);
    if (written != 0) {
        return written;
    }
    log(kStageRecovered);
    return MessageCode::RecoveryStageFailed;
}

// A failed dismount is only logged; recoverStage() still goes on to write the "Scheduled" state.
void CRecoverCommandExecutor::dismountImage() {
    CISOMounter mounter(m_tqsAdapter);
    if (mounter.dismount(kMediaType) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Dismounting ISO failed\n"));
    } else {
        log(QStringLiteral("Dismounting ISO Success\n"));
    }
}

int CRecoverCommandExecutor::recoverSelfUpdateInstall(const QString& stagingDirectory) {
    // The staging directory's version decides under which name the install details file is looked
    // for.
    const bool newFileNames = CKXZAMAdapter::isZAMVersion8OrLater(stagingDirectory);
    // Looked at before the service check, because a finished install needs its deploy finish even
    // while the manager's service is still running.
    if (QFileInfo::exists(CKXZAMAdapter::getInstallDetailsFilePath(newFileNames))) {
        // the manager finished the install: the deploy finish takes the
        // state from here, whatever it answers
        log(QStringLiteral(
            "ZAM_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
        if (m_deployFinishExecutor) {
            m_deployFinishExecutor->execute();
        }
        return kNothingChanged;
    }
    // With the service running and no details file yet, the install may still be going on, so
    // "Installing" is left in place.
    if (CGlobal::isZAMServiceRunning()) {
        log(QStringLiteral("ZAM is running; no recovery needed\n"));
        return kNothingChanged;
    }
    const int written = markInstallFailed();
    if (written != 0) {
        return written;
    }
    // Cleared only once "InstallFailed" is stored. If that write fails, both the status and the
    // flag stay as they were and a further run takes this same path. Failing to clear the flag is
    // logged but does not change the result.
    if (m_orqMetadataInterface->setBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE, false) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to clear IsSelfUpdate after the recovery"));
    }
    return MessageCode::RecoveryDeployFailed;
}

int CRecoverCommandExecutor::markInstallFailed() {
    const int written = setStateAndMessage(DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALL_FAILED),
                                           MessageCode::RecoveryDeployFailed);
    if (written == 0) {
        log(kInstallRecovered);
    }
    return written;
}
