#include "executor/CDeregisterCommandExecutor.h"

#include "executor/CommandNotAvailable.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"

namespace {

const QString kNotRunning = QStringLiteral("ORQ is not running as a service");
const QString kStopFailed = QStringLiteral("Failed to stop service. Service deregistration failed");
const QString kStopFailedAudit =
    QStringLiteral("ORQ failed to stop its service. Service deregistration failed");
const QString kUninstallFailed = QStringLiteral("Service deregistration failed");
const QString kUninstallFailedAudit = QStringLiteral("ORQ service deregistration failed");
const QString kDeregistered = QStringLiteral("Service deregistration successful");
const QString kDeregisteredAudit = QStringLiteral("ORQ service deregistration successful");

constexpr int kAllOutputs = 7;

}  // namespace

CDeregisterCommandExecutor::CDeregisterCommandExecutor(
    bool autoMode, bool silent, const CKXToolsServiceManagerSharedPtr& serviceManager,
    const CCommandExecutorSharedPtr& stopExecutor, CTQSAdapter* tqsAdapter,
    CORQMetadataInterface* metadataInterface, bool removeProvider, bool deleteLockFiles)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(serviceManager),
      m_stopExecutor(stopExecutor),
      m_tqsAdapter(tqsAdapter),
      m_removeProvider(removeProvider),
      m_deleteLockFiles(deleteLockFiles) {
    requireServiceManager(m_serviceManager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

int CDeregisterCommandExecutor::execute() {
    // the provider removal of the DEREGISTER command is not built yet
    if (m_removeProvider) {
        return commandNotAvailable(QStringLiteral("CDeregisterCommandExecutor"));
    }
    int result = 0;
    QString shown;
    QString audit;
    bool launched = true;
    if (m_serviceManager->getServiceState() == ServiceRunning) {
        result = m_serviceManager->stopService();
        launched = result == 0;
        if (!launched) {
            shown = kStopFailed;
            audit = kStopFailedAudit;
        }
    } else {
        displayMessage(kNotRunning, true, true, MessageInformation, 0);
    }
    if (launched) {
        // the host's daemon control stops the service on its own time
        CClock::sleepMs(kStopWaitMs);
        result = m_serviceManager->uninstallService();
        shown = result == 0 ? kDeregistered : kUninstallFailed;
        audit = result == 0 ? kDeregisteredAudit : kUninstallFailedAudit;
    }
    displayMessage(shown, true, true, MessageInformation, kAllOutputs);
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->logAuditEvent(audit, 0, QString(), false, 3, 1);
    }
    return result;
}
