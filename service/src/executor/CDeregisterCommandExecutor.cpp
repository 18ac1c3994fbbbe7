/*
 * Takes the agent's service off the host and, for the full command, its provider off the
 * controller. Control runs in a fixed order: stop, wait, uninstall, then provider removal, then
 * the bookkeeping on this side. Later stages still run after an earlier one fails, and the first
 * failure becomes the result. The service manager does the host work and the adapter talks to the
 * controller. What happens to the deregistration mark and the lock files depends on who asked for
 * the removal, which the two constructor flags tell.
 */
#include "executor/CDeregisterCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "adapter/CTQSAdapter.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "platform/CPlatform.h"
#include "sync/CDeregistrationMark.h"
#include "sync/CORQMetadataInterface.h"

namespace {

// what is shown, and what is recorded as the audit event
struct Outcome {
    QString shown;
    QString audited;
};

const Outcome kStopFailed = {
    QStringLiteral("Failed to stop service. Service deregistration failed"),
    QStringLiteral("ORQ failed to stop its service. Service deregistration failed")};
const Outcome kUninstallFailed = {QStringLiteral("Service deregistration failed"),
                                  QStringLiteral("ORQ service deregistration failed")};
const Outcome kDeregistered = {QStringLiteral("Service deregistration successful"),
                               QStringLiteral("ORQ service deregistration successful")};

const QString kNotRunning = QStringLiteral("ORQ is not running as a service");
const QString kProviderRemoved = QStringLiteral("Successfully removed ORQ TQS Provider");
const QString kProviderNotRemoved = QStringLiteral("Failed to remove the ORQ TQS Provider");

// a provider still registered is a failed deregistration
constexpr int kProviderRemovalFailed = 1;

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
    // Runs once the members are set; a null manager makes the construction throw, so
    // deregisterService can use the pointer without a test of its own.
    requireServiceManager(m_serviceManager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed() {
    return true;
}

int CDeregisterCommandExecutor::execute() {
    int result = deregisterService();
    // Chains that only need the service gone leave here, so they touch neither the provider, the
    // mark nor the lock files.
    if (!m_removeProvider) {
        return result;
    }
    // Return code 0 covers both a removed provider and none to remove; this flag tells the two
    // apart, and the mark below depends on it.
    bool removed = false;
    const int removal = removeToolsProvider(removed);
    // a removed provider does not hide a service that could not be stopped
    if (result == 0) {
        result = removal;
    }
    // The installer's run clears the mark and deletes the locks even when the provider removal
    // failed. An administrator's run sets the mark only when a provider was really removed; with
    // none to remove, or on a failure, the mark stays as it was.
    if (m_deleteLockFiles) {
        // the package goes: whatever is installed next registers by itself
        CDeregistrationMark::clear();
        deleteLocks();
    } else if (removed) {
        CDeregistrationMark::set();
    }
    // For example, a failed stop (1) with a removed provider gives 1, and a clean uninstall (0)
    // with a failed removal also gives 1.
    return result;
}

int CDeregisterCommandExecutor::deregisterService() {
    int result = 0;
    // Null means that no step has failed yet. It points at one of the constants above, so nothing
    // is copied or owned.
    const Outcome* outcome = nullptr;
    // Any other state, a pending start or stop included, takes the else branch and is shown as not
    // running.
    if (m_serviceManager->getServiceState() == ServiceRunning) {
        result = m_serviceManager->stopService();
        if (result != 0) {
            outcome = &kStopFailed;
        }
    } else {
        displayMessage(kNotRunning, true, true, MessageInformation, 0);
    }
    // Skipped only after a failed stop, so a service that could not be stopped is never
    // uninstalled. One that was not running still gets its uninstall.
    if (outcome == nullptr) {
        // the service ends on its own after the stop request; it is given
        // this long before it is uninstalled under it
        CGlobal::sleepMilliseconds(kStopWaitMs);
        result = m_serviceManager->uninstallService();
        outcome = result != 0 ? &kUninstallFailed : &kDeregistered;
    }
    // The pointer is set on each path by now: by the failed stop, or by the uninstall in the block
    // above.
    displayMessage(outcome->shown, true, true, MessageInformation, CGlobal::kAllOutputs);
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->logAuditEvent(outcome->audited, 0, QString(), false, 3, 1);
    }
    return result;
}

int CDeregisterCommandExecutor::removeToolsProvider(bool& removed) {
    removed = false;
    QString etag;
    // no namespace of the agent on the controller: no provider to remove
    if (m_tqsAdapter == nullptr || !m_tqsAdapter->hasToolsNamespace(etag)) {
        return 0;
    }
    // The etag that hasToolsNamespace was given goes on to the removal call, so the check has to
    // come first.
    if (m_tqsAdapter->deregisterProvider(etag) != 0) {
        displayMessage(kProviderNotRemoved, true, true, MessageError, 0);
        return kProviderRemovalFailed;
    }
    removed = true;
    displayMessage(kProviderRemoved, true, true, MessageInformation, 0);
    // Reached only after the controller took the removal; a failed one leaves the local namespaces
    // untouched.
    for (const QString& id : {TOOL_NAMESPACE, NS_SETTINGS, NS_SYSTEM_INVENTORY}) {
        m_metadataInterface->resetNamespace(id);
    }
    return 0;
}

void CDeregisterCommandExecutor::deleteLocks() {
    // each lock file where the code that creates it keeps it
    deleteLocksIn(CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH), true, {BMX_REST_LOCK_FILE_NAME});
    QDir parent;
    // When the parent cannot be found, the path worked out below serves the log line alone, since
    // deleteLocksIn returns at once on found being false.
    const bool found = CGlobal::applicationParentDir(parent);
    const QString parentPath =
        found ? parent.path()
              : QDir::cleanPath(CGlobal::s_applicationDir.absolutePath() + QStringLiteral("/.."));
    deleteLocksIn(parentPath, found, {ON_DEMAND_LOCK_FILE_NAME, SERVICE_LOCK_FILE_NAME});
}

void CDeregisterCommandExecutor::deleteLocksIn(const QString& directory, bool found,
                                               const QStringList& names) {
    if (!found || !QFileInfo(directory).isDir()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to access folder  %1").arg(directory));
        return;
    }
    for (const QString& name : names) {
        const QString path = QDir(directory).filePath(name);
        const QFileInfo file(path);
        // QFileInfo::exists follows links, so a link whose target is gone counts as missing; the
        // second test lets such a leftover be deleted too.
        if (!file.exists() && !file.isSymLink()) {
            continue;
        }
        // A lock that cannot be deleted is only logged: the loop goes on to the next name and the
        // command's result does not change.
        ORQ_LOG(LogLevel::Info, (CGlobal::deleteFile(path) ? QStringLiteral("Deleted %1")
                                                           : QStringLiteral("Failed to delete %1"))
                                    .arg(path));
    }
}
