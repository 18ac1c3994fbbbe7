/*
 * Works out the service's state from two files, the start script and the pid file, and asks the
 * host's daemon control to start or stop it. The requests return at once, so the object remembers
 * them in two flags, and getServiceState combines these with the files to report a pending state.
 * The flags live in the object: executors that must see each other's requests have to share one
 * manager.
 */
#include "executor/CKXToolsLinuxServiceManager.h"

#include <QFileInfo>

#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "global/CHostOutput.h"
#include "platform/CPlatform.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kStartScriptName = QStringLiteral("orqd.sh");
const QString kSystemdScriptDirectory = QStringLiteral("/usr/lib/systemd/scripts/");
const QString kServiceStateMember = QStringLiteral("ServiceState");
const QString kDaemonControlProgram = QStringLiteral("esxcli");
const QString kServiceName = QStringLiteral("orq");
const QString kRedHatProduct = QStringLiteral("Red Hat Linux");
const QString kSuseProduct = QStringLiteral("SUSE Linux");
// the last major versions that keep their scripts in the install directory
const int kRedHatLastInitVersion = 6;
const int kSuseLastInitVersion = 14;

}  // namespace

CKXToolsLinuxServiceManager::CKXToolsLinuxServiceManager(CTQSInterface* controllerView)
    : m_controllerView(controllerView) {}

CKXToolsLinuxServiceManager::~CKXToolsLinuxServiceManager() = default;

int CKXToolsLinuxServiceManager::getServiceState() {
    if (m_controllerView != nullptr) {
        // only for its effect: the read loads the namespace when this process
        // has not yet; a namespace without the member throws to the caller
        QString message;
        m_controllerView->readString(TOOL_NAMESPACE, kServiceStateMember, message);
    }
    const QString directory =
        isSystemdDistribution() ? kSystemdScriptDirectory : TOOL_BIN_DIRECTORY_PATH;
    // The script is tested before the pid file, so without a script the answer is
    // ServiceNotInstalled even if a pid file is there.
    const QString script = QStringLiteral("%1%2").arg(directory, kStartScriptName);
    if (!QFileInfo::exists(CPlatform::hostPath(script))) {
        return ServiceNotInstalled;
    }
    if (QFileInfo::exists(CPlatform::hostPath(SERVICE_PID_FILE_PATH))) {
        // Only the object that sent the stop reports 14 here; another manager looking at the same
        // pid file reports 9, running.
        if (m_stopRequested) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ Stop service request pending"));
            return ServiceStopPending;
        }
        return ServiceRunning;
    }
    if (m_startRequested) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ Start service request pending"));
        return ServiceStartPending;
    }
    return ServiceNotRunning;
}

bool CKXToolsLinuxServiceManager::launchDaemonControl(const QString& action) {
    const QStringList arguments = {QStringLiteral("daemon"), QStringLiteral("control"), action,
                                   QStringLiteral("-s"), kServiceName};
    // the process id is not kept: the pid file tells when the service follows
    qint64 pid = 0;
    // True tells only that the control program was launched, not that the service has started or
    // stopped.
    return CGlobal::startDetachedProcess(CPlatform::hostPath(TOOL_BIN_DIRECTORY_PATH),
                                         kDaemonControlProgram, arguments, &pid);
}

int CKXToolsLinuxServiceManager::startService() {
    if (!launchDaemonControl(QStringLiteral("start"))) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Starting ORQ service failed"));
        return 1;
    }
    m_startRequested = true;
    ORQ_LOG(LogLevel::Info, QStringLiteral("Starting ORQ service Succeeded"));
    return 0;
}

int CKXToolsLinuxServiceManager::stopService() {
    if (!launchDaemonControl(QStringLiteral("stop"))) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Stopping ORQ service failed \n"));
        return 1;
    }
    // Set only after a successful launch, so a failed request leaves the reported state unchanged.
    m_stopRequested = true;
    return 0;
}

int CKXToolsLinuxServiceManager::installService(const QString& programPath) {
    Q_UNUSED(programPath);
    return 0;
}

// With this manager the uninstall step of a deregistration cannot fail; the result then depends on
// the stop.
int CKXToolsLinuxServiceManager::uninstallService() {
    return 0;
}

bool CKXToolsLinuxServiceManager::isSystemdDistribution() {
    QString product;
    QString version;
    // A host that cannot be identified is taken as one with its script in the install directory.
    if (!CGlobal::getESXiVersion(product, version)) {
        return false;
    }
    return isSystemdHost(product, version);
}

bool CKXToolsLinuxServiceManager::isSystemdHost(const QString& product, const QString& version) {
    // the whole version text counts: a three-part version is no number
    const int major = CHostOutput::truncatedNumber(version);
    // The product name must match exactly, case included. Red Hat with major 6 gives false and 7
    // gives true; SUSE with 14 gives false and 15 true; other products give false.
    return (product == kRedHatProduct && major > kRedHatLastInitVersion) ||
           (product == kSuseProduct && major > kSuseLastInitVersion);
}
