/*
 * Holds the gate of the stage command and the code that turns a stage's outcome into a stored
 * deploy state. isCommandAllowed compares the settings with the environment, then looks at the
 * deploy status, a running update manager and the mode. setStageState may turn an outcome into
 * "Scheduled", gathers the detail messages and writes all of it in one call; failStage is its
 * short form for failures. Failed dependencies have to be set on the object before that call to
 * appear in the record. The static helpers at the end use no object state.
 */
#include "deploy/CStageCommandExecutor.h"

#include <QDir>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CISOMounter.h"
#include "global/CGlobal.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/ScheduleState.h"
#include "update/CKXZAMAdapter.h"

namespace {

const QString kStageFailed = QStringLiteral("StageFailed");
const QString kScheduled = QStringLiteral("Scheduled");
const QString kActivated = QStringLiteral("Activated");
const QString kRetryAtDeployTime = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const QString kOffline = QStringLiteral("Offline");

// Compares whole texts without regard to case; spaces count, so "Staged " does not equal "staged".
bool sameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Both are defined here and not in the header because the struct owns a CISOMounter and a
// CKXZAMAdapter through unique_ptr. Deleting them needs the complete types, which the header only
// declares and this file includes.
CStageCommandExecutor::StageRun::StageRun() = default;
CStageCommandExecutor::StageRun::~StageRun() = default;

// The adapter is a plain pointer that this class does not delete, so it has to outlive the
// executor.
CStageCommandExecutor::CStageCommandExecutor(
    bool autoMode, bool silent, CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface,
    const CCommandExecutorSharedPtr& clearStagingExecutor,
    const QSharedPointer<CSecurityUtility>& securityUtility, bool offlineEnvironment,
    bool queuedUpdatesEnabled)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_clearStagingExecutor(clearStagingExecutor),
      m_securityUtility(securityUtility),
      m_offlineEnvironment(offlineEnvironment),
      m_queuedUpdatesEnabled(queuedUpdatesEnabled) {}

CStageCommandExecutor::~CStageCommandExecutor() = default;

void CStageCommandExecutor::show(const QString& message, int kind) {
    displayMessage(message, true, true, kind, 0);
}

bool CStageCommandExecutor::isCommandAllowed() {
    const QString requestStatus =
        m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    const QString operationMode = m_metadataInterface->getString(NS_SETTINGS, "OperationMode");
    // Mode and environment must agree. An empty mode counts as online: it passes in an online
    // environment and is refused in an offline one.
    if (m_offlineEnvironment) {
        if (!sameText(operationMode, kOffline)) {
            show(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command "
                                "will not proceed"),
                 MessageError);
            return false;
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Stage Command, Mode is recognised as Offline"));
    } else if (sameText(operationMode, kOffline)) {
        show(QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command "
                            "will not proceed"),
             MessageError);
        return false;
    }
    // "Scheduled" has to be in this list because setStageState stores it for a failed stage that
    // waits for its schedule; without it the later retry would be refused.
    if (!sameText(requestStatus, QStringLiteral("Pending")) &&
        !sameText(requestStatus, QStringLiteral("Staged")) &&
        !sameText(requestStatus, kScheduled)) {
        show(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(requestStatus));
        return false;
    }
    if (CGlobal::isZAMServiceRunning()) {
        show(QStringLiteral("An instance of ZAM is already running. Staging not allowed"));
        return false;
    }
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);
    const QString subOperation =
        m_metadataInterface->getString(NS_SETTINGS, "UpdateSubOperationAllowed");
    // A mode without "Auto" may stage whatever the suboperation says. With "Auto", a suboperation
    // of "Stage" or "Ignore" passes, while "Reboot" alone is refused and the status is written
    // back unchanged with a waiting message.
    if (!mode.contains(QStringLiteral("Auto"), Qt::CaseInsensitive) ||
        subOperation.contains(QStringLiteral("Ignore"), Qt::CaseInsensitive) ||
        subOperation.contains(QStringLiteral("Stage"), Qt::CaseInsensitive)) {
        return true;
    }
    // an automatic mode whose manager did not ask for a stage: recorded, not shown
    setStateAndMessage(requestStatus, MessageCode::WaitingForUpdateManagerInstruction);
    return false;
}

int CStageCommandExecutor::setStageState(QString& state, const QString& message, int messageCode,
                                         bool flag, int additionalMessageId,
                                         const QStringList& additionalArguments,
                                         const QString& text) {
    QList<int> ids;
    QList<QStringList> argumentLists;
    const bool scheduleWaits =
        m_metadataInterface->isSchedulePending() &&
        sameText(m_metadataInterface->getScheduleStatusText(), ScheduleState::TEXT_WAITING);
    // "Activated" is kept because nothing is left for the schedule to do. Other states,
    // "StageFailed" among them, become "Scheduled", and the caller sees this through the
    // reference.
    if (scheduleWaits && state != kActivated) {
        // Has to look at the state before it is overwritten below, or the failure could no longer
        // be told.
        if (sameText(m_metadataInterface->getScheduleOptions(), kRetryAtDeployTime) &&
            sameText(state, kStageFailed)) {
            ids.append(MessageCode::RetryStageAtScheduleTime);
            // Ids and argument lists run in parallel. The empty list holds the place of the retry
            // id, so that the arguments added further down stay with the second id.
            if (additionalMessageId != NO_ADDITIONAL_MESSAGE) {
                argumentLists.append(QStringList());
            }
        }
        state = kScheduled;
    }
    // Reached with "StageFailed" only if no schedule waits, since the block above has otherwise
    // changed the state.
    if (m_hasFailedDependencies && sameText(state, kStageFailed)) {
        QString names;
        for (const KSharedPtr& component : m_failedDependencyComponents) {
            // Each name gets a comma in front, the first one too: a.zip and b.zip give
            // ",a.zip,b.zip". A null record leaves an empty entry.
            names += QLatin1Char(',') +
                     (component.isNull()
                          ? QString()
                          : component->getString(QStringLiteral("ComponentFileName"), nullptr));
        }
        ids.append(MessageCode::FailedDependencyComponent);
        argumentLists.append(QStringList{names});
    }
    if (additionalMessageId != NO_ADDITIONAL_MESSAGE) {
        ids.append(additionalMessageId);
        argumentLists.append(additionalArguments);
    }
    // The message is shown only after the state is stored; a failed write returns its own result
    // instead of messageCode.
    const int written = setStateAndMessage(state, messageCode, ids, flag, argumentLists, text);
    if (written != 0) {
        return written;
    }
    show(message);
    return messageCode;
}

// The state is a local copy, so a change to "Scheduled" is stored but not visible to the caller,
// who still gets messageCode.
int CStageCommandExecutor::failStage(const QString& message, int messageCode,
                                     int additionalMessageId,
                                     const QStringList& additionalArguments) {
    QString state = kStageFailed;
    return setStageState(state, message, messageCode, false, additionalMessageId,
                         additionalArguments, QString());
}

// The text must end in ".iso", so an image name followed by a query such as "?v=1" is refused.
bool CStageCommandExecutor::isAcceptedBaselineUri(const QString& uri) {
    return (uri.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}

// An empty result means that no mount point holds packages, or that the list was empty.
QString CStageCommandExecutor::findPackageDirectory(const QStringList& mountPoints) {
    for (const QString& mountPoint : mountPoints) {
        const QString packages = CISOMounter::packageDirectoryOf(mountPoint);
        if (!packages.isEmpty()) {
            return packages;
        }
    }
    return QString();
}
