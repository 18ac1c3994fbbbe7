/*
 * Moves a scheduled deploy forward by one step per call of execute(). The step depends on the
 * stored schedule state, the deploy mode and the distance between the controller's clock and the
 * scheduled time: stage, deploy, keep waiting or give up. Progress is kept behind the metadata
 * interface and not in this object, so a waiting schedule needs execute() to be called again. The
 * time tests share m_controllerDateTime, which has to be filled before the first of them. The
 * result of a stage or deploy run then selects the next state.
 */
#include "config/CScheduleCommandExecutor.h"

#include <QDateTime>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "records/ORQSettingsDataMembers.h"
#include "records/QHDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/ScheduleState.h"

namespace {

using report::MEMBER_MODE;
using report::MEMBER_OPERATION_REQUESTOR;
using report::MEMBER_REQUEST_STATUS;

const QString& kIsSelfUpdate = report::MEMBER_IS_SELF_UPDATE;
const QString& kSelfUpdateStatus = report::MEMBER_SELF_UPDATE_STATUS;
// This is the name under the external manager's server settings; the agent's own baseline has a
// different constant. isBaselineChanged() compares the two values.
const QString kBaselineUri = QStringLiteral("BaselineUri");
const QString kState = QStringLiteral("State");

// These two options stage ahead of the scheduled time. Any other option text, an empty one
// included, makes handlePending() leave everything to the deploy at that time.
const QString kStageImmediately = QStringLiteral("StageImmediately");
const QString kStageAndRetry = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const QString kCompleted = QStringLiteral("Completed");
const QString kAutoDeploy = QStringLiteral("autodeploy");
const QString kAutoDeployReboot = QStringLiteral("autodeployreboot");

// the results of a handler that only gave up or keeps waiting, and of a run
// with nothing to do
constexpr int kHandled = 1;
constexpr int kNothingToDo = 0;
// the stage or deploy refused in the current deploy status
constexpr int kRefused = 15;

const QString kDeployRefusedText = QStringLiteral("Deploy not permitted at this moment.");
const QString kNotServedText = QStringLiteral(
    "Unable to honor the schedule request, it can happen if service is not running or the mode "
    "is not AutoDeploy/AutoDeployReboot at the schedule time.");

const QString& state(int index) {
    return DEPLOY_STATE_NAMES.at(index);
}

// A refusal leaves the schedule open: the callers keep or restore a waiting state so that a later
// call tries again. Other failures close the schedule or move it on.
bool isRefusal(int result) {
    return result == kRefused || result == MessageCode::ZamRunningInstanceFound;
}

void log(const QString& text) {
    ORQ_LOG(LogLevel::Info, text);
}

void logError(const QString& text) {
    ORQ_LOG(LogLevel::Error, text);
}

// the code's message key; the number where the table has none (15)
QString resultText(int result) {
    const QString key = getMessageIdKey(result);
    return key.isEmpty() ? QString::number(result) : key;
}

// An empty text or a plain word does not parse as an ISO date-time and is invalid.
bool isValidDateTime(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODate).isValid();
}

}  // namespace

// Both executors may be null; a run without one returns kHandled instead.
CScheduleCommandExecutor::CScheduleCommandExecutor(bool autoMode, bool silent,
                                                   CORQMetadataInterface* metadataInterface,
                                                   const CCommandExecutorSharedPtr& stageExecutor,
                                                   const CCommandExecutorSharedPtr& installExecutor)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_orqMetadataInterface(metadataInterface),
      m_stageExecutor(stageExecutor),
      m_installExecutor(installExecutor) {}

CScheduleCommandExecutor::~CScheduleCommandExecutor() {
    m_stageExecutor.reset();
    m_installExecutor.reset();
}

// execute() does not call this. The two waiting handlers ask it once the scheduled time has
// arrived, right before they deploy, and treat a refusal as the end of the schedule.
bool CScheduleCommandExecutor::isCommandAllowed() {
    const QString requestStatus =
        m_orqMetadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    for (const int allowed : {DEPLOY_STATE_PENDING, DEPLOY_STATE_SCHEDULED, DEPLOY_STATE_STAGED}) {
        if (AsciiCase::equal(requestStatus, state(allowed))) {
            return true;
        }
    }
    log(QStringLiteral("Command is not allowed when the request status is %1.").arg(requestStatus));
    return false;
}

// ---- the time rule ----------------------------------------------------------------------

bool CScheduleCommandExecutor::minutesToSchedule(const QString& controllerDateTime,
                                                 const QString& scheduledDateTime, int& minutes) {
    // Positive minutes are still to go, negative ones have gone by. The call fails only when the
    // controller's time cannot be parsed, and then leaves minutes unchanged.
    const ScheduleState::MinutesToSchedule result =
        ScheduleState::minutesToSchedule(controllerDateTime, scheduledDateTime);
    // a scheduled text that is no date-time counts as the schedule's time
    if ((result.unparsed & ScheduleState::MinutesToSchedule::kControllerTime) != 0) {
        return false;
    }
    minutes = int(result.minutes);
    return true;
}

// The scheduled time is read afresh, while the controller's time is the text cached by execute(),
// so both time tests of a step go by the same clock reading.
bool CScheduleCommandExecutor::getMinutesToSchedule(int& minutes) const {
    const QString scheduled = m_orqMetadataInterface->getScheduledDateTime();
    if (!minutesToSchedule(m_controllerDateTime, scheduled, minutes)) {
        log(QStringLiteral("BMX DateTime [%1] is not valid at this moment.")
                .arg(m_controllerDateTime));
        return false;
    }
    return true;
}

// Time falls into three zones. With a window of 5 minutes, say, 3 is too early, 0 down to -5 is
// reached, and -6 has passed. When the controller's time is unreadable, this test and
// isScheduleTimePassed() are both false, so the schedule neither deploys nor fails and simply
// waits.
bool CScheduleCommandExecutor::isScheduleTimeReached() const {
    int minutes = 0;
    if (!getMinutesToSchedule(minutes)) {
        return false;
    }
    if (minutes > 0) {
        log(QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutes));
        return false;
    }
    if (minutes >= -kScheduleWindowMinutes) {
        log(QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.")
                .arg(minutes));
        return true;
    }
    return false;
}

// The exact complement on the late side: the limit itself still counts as reached, so no minute
// belongs to both tests. The log turns the sign round, and -7 is shown as 7.
bool CScheduleCommandExecutor::isScheduleTimePassed() const {
    int minutes = 0;
    if (!getMinutesToSchedule(minutes) || minutes >= -kScheduleWindowMinutes) {
        return false;
    }
    log(QStringLiteral("Scheduled time passed by %1 minutes.").arg(-minutes));
    return true;
}

// ---- the state reads ----------------------------------------------------------------------

bool CScheduleCommandExecutor::isAutoDeployMode() const {
    const QString mode = m_orqMetadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
    return AsciiCase::equal(mode, kAutoDeploy) || AsciiCase::equal(mode, kAutoDeployReboot);
}

bool CScheduleCommandExecutor::isBaselineChanged() const {
    QString own = m_orqMetadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE);
    QString external = m_orqMetadataInterface->getString(NS_SERVER_SETTINGS, kBaselineUri);
    // Compared before the masking below, so two addresses that differ in their credentials alone
    // still count as changed. The masking then alters these local copies for the log.
    if (AsciiCase::equal(own, external)) {
        return false;
    }
    CGlobal::maskUriCredentials(own);
    CGlobal::maskUriCredentials(external);
    log(QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.")
            .arg(external, own));
    return true;
}

// Tells whether something other than this schedule has moved the request on. Missing install state
// counts as superseded, because nothing shows that the schedule still stands.
bool CScheduleCommandExecutor::isScheduleSuperseded() const {
    const COperatingSystemSettingsNS settings = m_orqMetadataInterface->getLocalServerSettings();
    bool ok = false;
    const KSharedPtr installState = settings.getChild(qhdata::MEMBER_INSTALL_STATE, &ok);
    if (installState.isNull()) {
        return true;
    }
    // the external manager's own words: compared exactly
    const QString current = installState->getString(kState, &ok);
    // "Pending" is settled before the baseline comparison, so a differing baseline does not end a
    // schedule in that state.
    if (current == QLatin1String("Pending")) {
        return false;
    }
    if (isBaselineChanged()) {
        return true;
    }
    // With an unchanged baseline these four words keep the schedule alive. "Staged" with a changed
    // baseline was already caught above, and a word outside the list means superseded.
    return current != QLatin1String("Scheduled") && current != QLatin1String("Staged") &&
           current != QLatin1String("Staging") && current != QLatin1String("StageFailed");
}

// ---- giving up ------------------------------------------------------------------------------

int CScheduleCommandExecutor::failSchedule(const QString& statusWord, int scheduleState,
                                           int messageCode, const QList<int>& messageCodes,
                                           const QList<QStringList>& argumentLists) {
    // Closing a schedule takes two records: the schedule state, which stops later calls from
    // acting on it, and the request status with its message. The callers here ignore the returned
    // value.
    m_orqMetadataInterface->setScheduleStatus(scheduleState);
    return setStateAndMessage(statusWord, messageCode, messageCodes, false, argumentLists);
}

// Use this when the schedule itself failed: the request status becomes the schedule-failed word.
// Compare markAsOvertaken().
void CScheduleCommandExecutor::failAsMissed() {
    failSchedule(state(DEPLOY_STATE_SCHEDULE_FAILED), ScheduleState::CouldNotHonor,
                 MessageCode::ScheduleMissed, {MessageCode::ScheduleMissed}, {});
}

// Leaves the request status alone, because it may now describe the stage or deploy that overtook
// the schedule; a failure word would hide that outcome.
void CScheduleCommandExecutor::markAsOvertaken() {
    m_orqMetadataInterface->setScheduleStatus(ScheduleState::CouldNotHonor);
    setAdditionalMessage({MessageCode::ScheduleMissed});
}

// Must come before the time tests in a handler. They treat an unreadable scheduled time as due, so
// without this check a broken text would start a deploy at once.
bool CScheduleCommandExecutor::failOnInvalidScheduleTime() {
    const QString scheduled = m_orqMetadataInterface->getScheduledDateTime();
    if (isValidDateTime(scheduled)) {
        return false;
    }
    log(QStringLiteral("Schedule time is not valid, can not accept the request."));
    failSchedule(state(DEPLOY_STATE_SCHEDULE_FAILED), ScheduleState::CouldNotHonor,
                 MessageCode::InvalidScheduleTime, {MessageCode::InvalidScheduleTime},
                 {QStringList{scheduled}});
    return true;
}

// A deploy that updates the agent itself is not finished when the install executor returns. The
// in-progress state is kept for it, and a later execute() completes the schedule from there.
void CScheduleCommandExecutor::applySelfUpdateRule() {
    if (m_orqMetadataInterface->getBool(TOOL_NAMESPACE, kIsSelfUpdate)) {
        log(QStringLiteral("This is self update case, deploy is in progress."));
        m_orqMetadataInterface->setScheduleStatus(ScheduleState::ScheduleDeployInProgress);
        return;
    }
    m_orqMetadataInterface->setScheduleStatus(ScheduleState::Completed);
}

// ---- the runs -------------------------------------------------------------------------------

int CScheduleCommandExecutor::runScheduledStage() {
    log(QStringLiteral("Performing schedule stage."));
    const int result = m_stageExecutor ? m_stageExecutor->execute() : kHandled;
    log(QStringLiteral("Schedule stage completed with return code : %1.").arg(resultText(result)));
    return result;
}

int CScheduleCommandExecutor::runScheduledDeploy() {
    log(QStringLiteral("Performing schedule deploy."));
    const int result = m_installExecutor ? m_installExecutor->execute() : kHandled;
    log(QStringLiteral("Schedule deploy completed with return code %1.").arg(resultText(result)));
    return result;
}

int CScheduleCommandExecutor::deployNow(int waitState, const QString& refusedText) {
    // Stored before the run, so a call of execute() that comes while the deploy is under way, or
    // after it was cut short, finds the in-progress state and does not start from the waiting
    // state again.
    m_orqMetadataInterface->setScheduleStatus(ScheduleState::ScheduleDeployInProgress);
    const int result = runScheduledDeploy();
    // A refusal such as 15 puts the schedule back into waitState. Any other result, a failed
    // deploy included, goes to the self-update rule and is not retried from here.
    if (isRefusal(result)) {
        log(refusedText);
        m_orqMetadataInterface->setScheduleStatus(waitState);
    } else {
        applySelfUpdateRule();
    }
    return result;
}

// The controller's time is read first because every path below that tests the time relies on it.
int CScheduleCommandExecutor::execute() {
    m_controllerDateTime = m_orqMetadataInterface->getControllerDateTime();
    const int scheduleState = m_orqMetadataInterface->getScheduleState();
    log(QStringLiteral("Schedule current State = %1.")
            .arg(CORQMetadataInterface::scheduleStateName(scheduleState)));
    log(QStringLiteral("Schedule Option = %1.").arg(m_orqMetadataInterface->getScheduleOptions()));
    const QString requestStatus =
        m_orqMetadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const QString selfUpdateStatus =
        m_orqMetadataInterface->getString(TOOL_NAMESPACE, kSelfUpdateStatus);

    // The mode is tested ahead of the schedule state, so outside the two automatic modes no
    // handler runs. The schedule state stays as it is until the window has passed, which lets a
    // return to an automatic mode in time still serve it.
    if (!isAutoDeployMode()) {
        if (isScheduleTimePassed()) {
            failAsMissed();
            logError(kNotServedText);
            return kNothingToDo;
        }
        setAdditionalMessage({MessageCode::UnsupportedModeForSchedule});
        log(
            QStringLiteral("Cannot process schedule request at this moment as the current mode "
                           "is not supported for schedule."));
        return kNothingToDo;
    }

    switch (scheduleState) {
        case ScheduleState::Pending:
            return handlePending();
        case ScheduleState::WaitingForStageAndDeploy:
        case ScheduleState::WaitingForRetryStageAndDeploy:
            return handleWaitingForStageAndDeploy();
        case ScheduleState::WaitingForDeploy:
            return handleWaitingForDeploy();
        case ScheduleState::ScheduleDeployInProgress:
            // Second half of a self-updating deploy: the agent has finished its own update and the
            // request is back at "Staged", so the remaining deploy runs now. The schedule is
            // completed whatever that run returns. While either condition is missing, the call
            // changes nothing.
            if (AsciiCase::equal(selfUpdateStatus, kCompleted) &&
                AsciiCase::equal(requestStatus, state(DEPLOY_STATE_STAGED))) {
                log(QStringLiteral("Self update completed."));
                const int result = runScheduledDeploy();
                m_orqMetadataInterface->setScheduleStatus(ScheduleState::Completed);
                return result;
            }
            log(QStringLiteral("Scheduled deploy in progress."));
            return kNothingToDo;
        default:
            log(QStringLiteral("Nothing to do... Schedule request completed or discarded."));
            return kNothingToDo;
    }
}

// ---- the handlers ----------------------------------------------------------------------------

int CScheduleCommandExecutor::handlePending() {
    // Checks the text first and the window second, before the option is acted on, so that no stage
    // is started for a schedule that can no longer be met.
    if (failOnInvalidScheduleTime()) {
        return kHandled;
    }
    const QString option = m_orqMetadataInterface->getScheduleOptions();
    if (isScheduleTimePassed()) {
        failAsMissed();
        logError(
            QStringLiteral("Unable to honor the schedule request, it can happen if schedule "
                           "time selected is already passed."));
        return kHandled;
    }
    const bool stageImmediately = AsciiCase::equal(option, kStageImmediately);
    if (!stageImmediately && !AsciiCase::equal(option, kStageAndRetry)) {
        // The state moves on before the time test, so a later call goes to the waiting handler. If
        // the time has already arrived, this same call deploys.
        m_orqMetadataInterface->setScheduleStatus(ScheduleState::WaitingForStageAndDeploy);
        if (!isScheduleTimeReached()) {
            return kHandled;
        }
        // a refused deploy waits in state 4, as one refused there does
        return deployNow(ScheduleState::WaitingForStageAndDeploy, kDeployRefusedText);
    }

    int result = runScheduledStage();
    if (result == MessageCode::Success) {
        const QString requestStatus =
            m_orqMetadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
        // A request that is "Activated" after the stage leaves nothing to deploy, so the schedule
        // ends without waiting for its time.
        if (AsciiCase::equal(requestStatus, state(DEPLOY_STATE_ACTIVATED))) {
            m_orqMetadataInterface->setScheduleStatus(ScheduleState::Completed);
            return result;
        }
        // a stage that ended after the scheduled time deploys at once
        m_controllerDateTime = m_orqMetadataInterface->getControllerDateTime();
        int minutes = 0;
        // There is no lower limit here, unlike in isScheduleTimeReached(): a stage that ended 40
        // minutes late still deploys, since the delay came from the stage itself. If the
        // controller's time is unreadable, the schedule waits for the deploy.
        if (getMinutesToSchedule(minutes) && minutes <= 0) {
            // a refused deploy waits in state 6, as one refused there does
            result = deployNow(ScheduleState::WaitingForDeploy, kDeployRefusedText);
        } else {
            m_orqMetadataInterface->setScheduleStatus(ScheduleState::WaitingForDeploy);
        }
        return result;
    }
    // The schedule state is still Pending at this point and is left so, which makes the next call
    // try the stage again.
    if (isRefusal(result)) {
        log(kDeployRefusedText);
        return result;
    }
    // The two options part here. One stage attempt is final for StageImmediately, and its result
    // becomes the message of the failure. The other option goes on waiting, and the deploy at the
    // scheduled time is its second chance.
    if (stageImmediately) {
        failSchedule(state(DEPLOY_STATE_SCHEDULE_FAILED), ScheduleState::CouldNotHonor, result,
                     {result}, {});
        log(QStringLiteral("Could not honor the schedule as schedule stage failed."));
    } else {
        m_orqMetadataInterface->setScheduleStatus(ScheduleState::WaitingForRetryStageAndDeploy);
    }
    return result;
}

int CScheduleCommandExecutor::keepWaitingOrGiveUp() {
    // Asked before the window test, because a schedule that was overtaken and is also late must
    // not write a failure over the other run's request status.
    if (isScheduleSuperseded()) {
        logError(QStringLiteral(
            "Unable to honor the schedule request as onDemand stage/deploy was executed."));
        markAsOvertaken();
        return kHandled;
    }
    if (isScheduleTimePassed()) {
        logError(kNotServedText);
        failAsMissed();
    }
    return kHandled;
}

int CScheduleCommandExecutor::handleWaitingForStageAndDeploy() {
    if (failOnInvalidScheduleTime()) {
        return kHandled;
    }
    // Not reached covers too early, too late and an unreadable clock; keepWaitingOrGiveUp() sorts
    // these out.
    if (!isScheduleTimeReached()) {
        return keepWaitingOrGiveUp();
    }
    // The status is judged only when the time has come, since an unsuitable status before then may
    // still change.
    if (!isCommandAllowed()) {
        logError(QStringLiteral("Unable to honor the schedule request as deploy not allowed in the "
                                "state %1")
                     .arg(m_orqMetadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS)));
        markAsOvertaken();
        return kHandled;
    }
    // The retry state comes through here too, so after a refusal both continue as
    // WaitingForStageAndDeploy. Later calls try again until the window closes.
    return deployNow(ScheduleState::WaitingForStageAndDeploy,
                     QStringLiteral("Stage/Deploy not permitted at this moment."));
}

int CScheduleCommandExecutor::handleWaitingForDeploy() {
    if (failOnInvalidScheduleTime()) {
        return kHandled;
    }
    if (!isScheduleTimeReached()) {
        return keepWaitingOrGiveUp();
    }
    if (!isCommandAllowed()) {
        markAsOvertaken();
        return kHandled;
    }
    const QString requestor =
        m_orqMetadataInterface->getString(TOOL_NAMESPACE, MEMBER_OPERATION_REQUESTOR);
    // The files were staged earlier, so a baseline changed since then ends the schedule as missed.
    // A request from the external manager skips this comparison.
    if (!AsciiCase::equal(requestor, REQUESTOR_EXTERNAL_MANAGER) && isBaselineChanged()) {
        logError(
            QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
        failAsMissed();
        return kHandled;
    }
    return deployNow(ScheduleState::WaitingForDeploy, kDeployRefusedText);
}
