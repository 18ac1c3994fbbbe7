/*
 * Starts the background service and judges the outcome by asking the service manager twice, before
 * the request and after a fixed wait. execute first settles whether the controller is accessible,
 * because the deploy-state and mode rules read their metadata only when it is. A refusal ends the
 * run before the service is touched. A service seen running on the second look gets its state
 * written to the metadata, while a start still pending counts as success without that write.
 */
#include "report/CStartCommandExecutor.h"

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "platform/CClock.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"

using namespace servicecontrol;

namespace {

const QString kServiceRunning = QStringLiteral("Running");
const QString kRefused =
    QStringLiteral("Current deploy status is %1. start command is not allowed");
const QString kAlreadyRunning = QStringLiteral("ORQ Service is already running");
const QString kStartFailed = QStringLiteral("Failed to start ORQ Service");
const QString kStartFailedAudit = QStringLiteral("ORQ failed to start its service");
const QString kStarted = QStringLiteral("ORQ Service started successfully");
const QString kStartAccepted = QStringLiteral(
    "ORQ Service accepted the start request successfully\n"
    "Check the service status after some time");

}  // namespace

CStartCommandExecutor::CStartCommandExecutor(bool autoMode, bool silent,
                                             CKXToolsServiceManagerSharedPtr serviceManager,
                                             CORQMetadataInterface* metadataInterface,
                                             CTQSAdapter* tqsAdapter, bool ignoreDeployState)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(std::move(serviceManager)),
      m_tqsAdapter(tqsAdapter),
      m_ignoreDeployState(ignoreDeployState) {
    // Checks the member, because the parameter has been moved from by now.
    requireServiceManager(m_serviceManager);
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

int CStartCommandExecutor::checkMinimumBMXVersion() {
    // No adapter counts the same as a failed check, so execute goes on with the controller taken
    // as inaccessible.
    return m_tqsAdapter == nullptr ? 1 : m_tqsAdapter->checkMinimumBMXVersion();
}

bool CStartCommandExecutor::isCommandAllowed() {
    if (!m_isBMXAccessible) {
        return true;
    }
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE);
    if (allowsStartOrStop(status)) {
        return true;
    }
    // Reached only for a status that allowsStartOrStop turned down. The self-update flag excuses
    // the installing state alone, while m_ignoreDeployState excuses every status.
    if ((AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING)) && selfUpdate) ||
        m_ignoreDeployState) {
        return true;
    }
    displayMessage(kRefused.arg(status), true, true, MessageInformation, 0);
    return false;
}

int CStartCommandExecutor::execute() {
    // Must come before isCommandAllowed, which lets everything through while this flag is false.
    m_isBMXAccessible = checkMinimumBMXVersion() == 0;
    if (!isCommandAllowed()) {
        return 1;
    }
    // without the controller the mode cannot be read: the service state decides
    if (m_isBMXAccessible &&
        !AsciiCase::contains(m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE),
                             MODE_AUTO_PART)) {
        displayMessage(TEXT_ON_DEMAND_REFUSAL, true, true, MessageInformation, 0);
        return 1;
    }
    // Only ServiceNotRunning leads on to a start request. A service already running gives 0, so
    // repeating the command is no failure.
    switch (m_serviceManager->getServiceState()) {
        case ServiceRunning:
            displayMessage(kAlreadyRunning, true, true, MessageInformation, 0);
            return 0;
        case ServiceNotInstalled:
            displayMessage(TEXT_NOT_REGISTERED, true, true, MessageInformation, 0);
            return 1;
        case ServiceNotRunning:
            break;
        default:
            // a start or stop is already under way
            return 1;
    }
    if (m_serviceManager->startService() != 0) {
        displayMessage(kStartFailed, true, true, MessageError, 7);
        recordAuditEvent(kStartFailedAudit);
        return 1;
    }
    // A zero from startService is not taken as proof of a running service: the call blocks for 20
    // seconds, then the state is read again.
    CClock::sleepMs(kStartWaitMs);

    // Failure is the preset outcome, so a state without its own case below, such as
    // ServiceNotRunning after the wait, is audited as a failed start and returns 1.
    QString shown = kStartFailed;
    QString audit = kStartFailedAudit;
    int result = 1;
    switch (m_serviceManager->getServiceState()) {
        case ServiceRunning:
            // its result does not change the outcome
            m_metadataInterface->reloadStoredCredentials();
            // Compared without regard to case, so a stored "running" is not rewritten.
            if (!AsciiCase::equal(
                    m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_SERVICE_STATE),
                    kServiceRunning)) {
                // not checked: the service runs whatever the record says
                m_metadataInterface->setString(TOOL_NAMESPACE, MEMBER_SERVICE_STATE,
                                               kServiceRunning);
            }
            shown = audit = kStarted;
            result = 0;
            break;
        case ServiceStartPending:
            shown = audit = kStartAccepted;
            result = 0;
            break;
        default:
            break;
    }
    // not simplified: the acceptance text keeps its line break
    displayMessage(shown, false, true, MessageInformation, 7);
    recordAuditEvent(audit);
    return result;
}
