#ifndef ORQ_CKXTOOLSSERVICEMANAGER_H
#define ORQ_CKXTOOLSSERVICEMANAGER_H

// The agent's view of its own background service as the host sees it:
// installed or not, running or not, and the host commands that start and
// stop it. One object is shared by the executors of one chain.

#include <QSharedPointer>
#include <QString>
#include <stdexcept>

// what getServiceState reports (12 is never reported)
enum ServiceStateCode : int {
    ServiceRunning = 9,
    ServiceNotRunning = 10,
    ServiceNotInstalled = 11,
    ServiceStartPending = 13,
    ServiceStopPending = 14,
};

class CKXToolsServiceManager {
public:
    CKXToolsServiceManager() = default;
    CKXToolsServiceManager(const CKXToolsServiceManager&) = delete;
    CKXToolsServiceManager& operator=(const CKXToolsServiceManager&) = delete;

    // ---- virtual operations, in slot order ----------------------------------
    // a ServiceStateCode
    virtual int getServiceState() = 0;
    // 0 when the start was launched, 1 when it could not be
    virtual int startService() = 0;
    // 0 when the stop was launched, 1 when it could not be
    virtual int stopService() = 0;
    virtual int installService(const QString& programPath) = 0;
    virtual int uninstallService() = 0;
    virtual ~CKXToolsServiceManager() = default;
    // whether the host keeps its service scripts in the systemd scripts directory
    virtual bool isSystemdDistribution() = 0;
};

using CKXToolsServiceManagerSharedPtr = QSharedPointer<CKXToolsServiceManager>;

// The executors that control the service are never built without a manager.
inline void requireServiceManager(const CKXToolsServiceManagerSharedPtr& manager) {
    if (manager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CKXToolsServiceManagerSharedPtr");
    }
}

#endif  // ORQ_CKXTOOLSSERVICEMANAGER_H
