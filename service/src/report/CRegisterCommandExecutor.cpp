/*
 * Registers the agent as a host service and, unless told otherwise, starts it. execute() first
 * finds out whether the controller is accessible, since the permission check, the mode test and
 * the staging directory step all depend on m_isBMXAccessible. One result value then runs through
 * installation and start and decides the message, the audit event and the return value. The
 * staging directory is seen to last and does not affect that result.
 */
#include "report/CRegisterCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "report/ServiceControl.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CStagingDirectoryPolicy.h"

using namespace servicecontrol;

namespace {

const QString kRefused =
    QStringLiteral("Current deploy status is %1. Register command is not allowed");
const QString kAlreadyRegistered = QStringLiteral("Service already registered");
const QString kRegistered = QStringLiteral("Registration successful");
const QString kRegisteredAudit = QStringLiteral("ORQ service is registered successfully");
const QString kRegistrationFailed = QStringLiteral("Registration failed");
const QString kRegistrationFailedAudit = QStringLiteral("ORQ service registration failed");

}  // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool autoMode, bool silent,
                                                   CKXToolsServiceManagerSharedPtr serviceManager,
                                                   CCommandExecutorSharedPtr startExecutor,
                                                   const QString& applicationPath,
                                                   CORQMetadataInterface* metadataInterface,
                                                   bool skipModeCheck, bool skipServiceStart)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(std::move(serviceManager)),
      m_startExecutor(std::move(startExecutor)),
      m_applicationPath(applicationPath),
      m_skipModeCheck(skipModeCheck),
      m_skipServiceStart(skipServiceStart) {
    // Checked at construction, so that execute() can use the manager without a test of its own.
    // The start executor may be null and is tested where it is used.
    requireServiceManager(m_serviceManager);
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

int CRegisterCommandExecutor::checkMinimumBMXVersion() {
    return m_metadataInterface->checkControllerMinimumVersion();
}

// Without an accessible controller there is no status to judge by, so the command is allowed.
// Otherwise a status that counts as in progress is refused, with two exceptions: "Pending", and
// "Installing" during a self-update. "Installing" with the self-update flag off gets no exception
// and depends on isInProgress() alone.
bool CRegisterCommandExecutor::isCommandAllowed() {
    if (!m_isBMXAccessible) {
        return true;
    }
    const QString status = m_metadataInterface->getString(NS_SETTINGS, MEMBER_REQUEST_STATUS);
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, MEMBER_IS_SELF_UPDATE);
    // unlike START, "Activating" is refused too
    if ((selfUpdate && AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING))) ||
        AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_PENDING)) ||
        !isInProgress(status)) {
        return true;
    }
    displayMessage(kRefused.arg(status), true, true, MessageInformation, 0);
    return false;
}

int CRegisterCommandExecutor::execute() {
    // Must be set before isCommandAllowed(), which would otherwise see the initial false and let
    // the command through in any deploy state.
    m_isBMXAccessible = checkMinimumBMXVersion() == 0;
    if (!isCommandAllowed()) {
        return RESULT_REFUSED;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("BMX Accessibility = %1").arg(m_isBMXAccessible ? 1 : 0));
    const QString mode =
        m_isBMXAccessible ? m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_MODE) : QString();

    // Stays 0 when nothing is installed or started, so the on-demand mode ends as a successful
    // registration.
    int result = 0;
    // the on-demand mode runs no service: registered as it is
    const bool onDemand =
        !m_skipModeCheck && m_isBMXAccessible && !AsciiCase::contains(mode, MODE_AUTO_PART);
    // An inaccessible controller never counts as on-demand, because its mode is unknown; the
    // service is then registered as usual.
    if (!onDemand) {
        bool start = !m_skipServiceStart;
        const int state = m_serviceManager->getServiceState();
        // Running or stopped, the service is already known to the host. Only the installation is
        // skipped; the start below is still attempted.
        if (state == ServiceRunning || state == ServiceNotRunning) {
            displayMessage(kAlreadyRegistered, true, true, MessageInformation, 0);
        } else {
            result = m_serviceManager->installService(m_applicationPath);
            // The pause follows a failed request too, and gives the host time to take in the new
            // service before it is started.
            CClock::sleepMs(kInstallWaitMs);
            CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                         QStringLiteral("installService status is = %1").arg(result), 7);
            // A failed installation rules out the start, which would otherwise overwrite its
            // result. If installService() returns 3, start becomes false and 3 is what gets
            // reported and returned.
            start = start && result == 0;
        }
        if (start) {
            // A missing start executor counts as a failed start, with result 1.
            result = m_startExecutor.isNull() ? 1 : m_startExecutor->execute();
            CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                         QStringLiteral("start command retCode is = %1").arg(result), 7);
        }
    }

    // Installation and start share this verdict, so a service that was registered but did not
    // start is also reported as a failed registration.
    if (result != 0) {
        displayMessage(kRegistrationFailed, true, true, MessageError, 7);
        recordAuditEvent(kRegistrationFailedAudit);
    } else {
        displayMessage(kRegistered, true, true, MessageInformation, 7);
        recordAuditEvent(kRegisteredAudit);
    }
    // whatever the outcome
    ensureStagingDirectory();
    return result;
}

// Needs the controller for the configured name; without access, or with an empty setting, nothing
// is created.
void CRegisterCommandExecutor::ensureStagingDirectory() {
    if (!m_isBMXAccessible) {
        return;
    }
    QString directory = m_metadataInterface->getString(TOOL_NAMESPACE, MEMBER_STAGING_DIRECTORY);
    if (directory.isEmpty()) {
        return;
    }
    QDir installRoot(CPlatform::hostPath(INSTALL_ROOT_PATH));
    // a relative name lies under the install root; made only where the
    // staging-directory policy allows (its refusal logged)
    const QString path = QDir::isAbsolutePath(directory)
                             ? directory
                             : QDir::cleanPath(installRoot.filePath(directory));
    // Also true when the path exists but is a plain file, so the policy is asked in that case as
    // well.
    if (!QFileInfo(CPlatform::hostPath(path)).isDir()) {
        // not checked: the registration stands without it
        (void)CStagingDirectoryPolicy::admit(path, CStagingDirectoryPolicy::Use::Create);
    }
}
