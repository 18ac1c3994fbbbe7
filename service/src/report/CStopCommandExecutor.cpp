/*
 * Stops the background service and follows it until it is down or a time limit passes. execute
 * reads the mode first, lets isCommandAllowed weigh the queued update and the deploy state, and
 * then sends the request while holding the adapter's REST lock. The result rests on the service
 * states read afterwards, not on what the stop request returned. Both paths that find the service
 * not running end in finishStopped, which writes the state for the mode and the audit event; a
 * service that is still stopping or failed to stop gets neither.
 */
#include "report/CStopCommandExecutor.h"

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "platform/CClock.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"

using namespace servicecontrol;

namespace {

const QString kServiceStopped = QStringLiteral("Stopped");
const QString kServiceDisabled = QStringLiteral("Disabled");
const QString kQueuedUpdateRefusal =
    QStringLiteral("Stop command is not allowed when BMX queued update is in progress");
const QString kRefused = QStringLiteral("Current deploy status is %1. stop command is not allowed");
const QString kScheduledNotice = QStringLiteral(
    "A deploy request has been Scheduled at %1. Scheduled deploy request will not be processed "
    "when the service is stopped.");
const QString kAccepted = QStringLiteral("ORQ Service accepted the stop request successfully");
const QString kNotRunning = QStringLiteral("ORQ is not running as a service");
const QString kStopping = QStringLiteral("ORQ Service is running; stopping it");
const QString kStopped = QStringLiteral("ORQ Service stopped successfully");
const QString kWaiting = QStringLiteral("Waiting for ORQ Service to stop");
const QString kStillBusy = QStringLiteral(
    "ORQ Service is performing an operation, Check the service status after the operation is "
    "completed");
const QString kNotStopped = QStringLiteral("ORQ Service could not be stopped");

// The controller's queued update takes over the deploy state while it is
// pending, waits for a reboot or has completed; 1, 84 and 85 are no queued
// update, and one in progress (88) keeps the deploy state's refusal.
bool queuedUpdateTakesOver(int code) {
    return code == MessageCode::BmxQueuedUpdatePending ||
           code == MessageCode::BmxQueuedUpdateRebootRequired ||
           code == MessageCode::BmxQueuedUpdateCompleted;
}

}  // namespace

CStopCommandExecutor::CStopCommandExecutor(bool autoMode, bool silent,
                                           CKXToolsServiceManagerSharedPtr serviceManager,
                                           CTQSAdapter* tqsAdapter,
                                           CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(std::move(serviceManager)),
      m_tqsAdapter(tqsAdapter) {
    // Tests the member, since the parameter was emptied by the move above.
    requireServiceManager(m_serviceManager);
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

int CStopCommandExecutor::checkMinimumBMXVersion() {
    // Without an adapter the controller counts as inaccessible, and the stop rules are then
    // skipped.
    return m_tqsAdapter == nullptr ? 1 : m_tqsAdapter->checkMinimumBMXVersion();
}

bool CStopCommandExecutor::hasToolsNamespace() {
    if (m_tqsAdapter == nullptr) {
        return false;
    }
    // The probe needs somewhere to put the etag; only its yes or no is used here.
    QString etag;
    return m_tqsAdapter->hasToolsNamespace(etag);
}

bool CStopCommandExecutor::isCommandAllowed() {
    // asked whatever the controller's accessibility
    const bool namespaceReadable = hasToolsNamespace();
    // Either condition alone lifts all the rules below, and the stop then goes ahead without the
    // acceptance message.
    if (!namespaceReadable || !m_isBMXAccessible) {
        return true;
    }
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const int queuedUpdate = m_metadataInterface->getQueuedUpdateStatus();
    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_OPERATION_REQUESTOR);
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE);

    // Comes before the deploy-state rule and settles the matter alone: with this requestor a
    // running queued update is refused even in a deploy state that would allow a stop. A
    // self-update passes without the scheduled notice or the acceptance message. With another
    // requestor the deploy state decides.
    if (queuedUpdate == MessageCode::BmxQueuedUpdateInProgress &&
        AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR)) {
        if (selfUpdate) {
            return true;
        }
        displayMessage(kQueuedUpdateRefusal, true, true, MessageInformation, 0);
        return false;
    }
    bool allowed = allowsStartOrStop(status);
    // Two exceptions to a refusing deploy state: a self-update excuses only the installing state,
    // while a queued update that is pending, awaits a reboot or has completed excuses any state.
    if (!allowed) {
        allowed = (AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING)) &&
                   selfUpdate) ||
                  queuedUpdateTakesOver(queuedUpdate);
    }
    if (!allowed) {
        displayMessage(kRefused.arg(status), true, true, MessageInformation, 0);
        return false;
    }
    // Only a notice: a scheduled deploy that passed the rules above does not hold up the stop.
    if (AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_SCHEDULED))) {
        displayMessage(kScheduledNotice.arg(m_metadataInterface->getScheduledDateTime()), true,
                       true, MessageInformation, 0);
    }
    // before the service state is known
    displayMessage(kAccepted, true, true, MessageInformation, 0);
    return true;
}

int CStopCommandExecutor::execute() {
    // Has to be set before isCommandAllowed, which applies no rule while it is false.
    m_isBMXAccessible = checkMinimumBMXVersion() == 0;
    // Read once, before the stop, and handed to finishStopped, so the recorded state follows the
    // mode in force when the command began.
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE);
    if (!isCommandAllowed()) {
        return RESULT_REFUSED;
    }
    // Only a running service gets a stop request. One that is already starting or stopping falls
    // to the default and gives 1, with a message only in the on-demand mode.
    switch (m_serviceManager->getServiceState()) {
        case ServiceRunning:
            break;
        case ServiceNotRunning:
            displayMessage(kNotRunning, true, true, MessageInformation, 0);
            return finishStopped(mode);
        case ServiceNotInstalled:
            ORQ_LOG(LogLevel::Warn, TEXT_NOT_REGISTERED + QLatin1Char('\n'));
            [[fallthrough]];
        default:
            if (AsciiCase::contains(mode, MODE_ON_DEMAND_PART)) {
                displayMessage(TEXT_ON_DEMAND_REFUSAL, true, true, MessageInformation, 0);
            }
            return 1;
    }

    // the request waits for any controller request another instance has in
    // flight; neither result changes what follows
    if (m_tqsAdapter != nullptr) {
        // The lock covers the stop request alone and is released before the long wait. An exit
        // added between the two calls would have to release it too.
        m_tqsAdapter->lockRestFile();
    }
    displayMessage(kStopping, true, true, MessageInformation, 0);
    m_serviceManager->stopService();
    if (m_tqsAdapter != nullptr) {
        m_tqsAdapter->unlockRestFile();
    }

    CClock::sleepMs(kStopWaitMs);
    // A service already down after the first 20 seconds skips the polling.
    int state = m_serviceManager->getServiceState();
    if (state == ServiceStopPending) {
        // The clock starts after the first wait, so those 20 seconds are not part of the limit.
        const qint64 start = CClock::nowMs();
        displayMessage(kWaiting, true, true, MessageInformation, 0);
        // Sleeps before each look, and the limit is tested after it. After 29 polls about 290000
        // ms have passed and the loop goes on; the 30th brings it to at least 300000, above
        // 299999, and ends it. With the first wait that is a little over 320 seconds at most,
        // apart from the time the calls take.
        do {
            CClock::sleepMs(kStopPollMs);
            state = m_serviceManager->getServiceState();
        } while (state == ServiceStopPending && CClock::elapsedSince(start) <= kStopPollLimitMs);
        if (state == ServiceStopPending) {
            // the service has not stopped: nothing is recorded as stopped
            displayMessage(kStillBusy, true, true, MessageInformation, 0);
            return 0;
        }
    }
    // Catches a service that is still running, for instance because the request failed, as well as
    // one that left the stopping state for anything but not running.
    if (state != ServiceNotRunning) {
        displayMessage(kNotStopped, true, true, MessageInformation, 0);
        return 1;
    }
    displayMessage(kStopped, true, true, MessageInformation, 0);
    return finishStopped(mode);
}

// Called for a service that was already down as well as for one just stopped, so both leave the
// same log entry and audit event. A mode containing the on-demand part is recorded as "Disabled",
// any other, including an empty one, as "Stopped".
int CStopCommandExecutor::finishStopped(const QString& mode) {
    // not checked: the service is down whatever the record says
    m_metadataInterface->setString(
        TOOL_NAMESPACE, MEMBER_SERVICE_STATE,
        AsciiCase::contains(mode, MODE_ON_DEMAND_PART) ? kServiceDisabled : kServiceStopped);
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__, kStopped, 7);
    recordAuditEvent(kStopped);
    return 0;
}
