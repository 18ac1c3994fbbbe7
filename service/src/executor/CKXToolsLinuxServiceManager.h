#ifndef ORQ_CKXTOOLSLINUXSERVICEMANAGER_H
#define ORQ_CKXTOOLSLINUXSERVICEMANAGER_H

#include "executor/CKXToolsServiceManager.h"

class CTQSInterface;

// The service as this host runs it: installed when its start script is
// there, running while the service loop's pid file is there, started and
// stopped through the host's daemon control. It never waits for the service:
// a start or stop asked of this object shows as pending until the pid file
// follows.
class CKXToolsLinuxServiceManager : public CKXToolsServiceManager {
public:
    // the controller view is not owned
    explicit CKXToolsLinuxServiceManager(CTQSInterface* controllerView);
    ~CKXToolsLinuxServiceManager() override;

    int getServiceState() override;
    int startService() override;
    int stopService() override;
    // nothing to do: the installed package sets the service up
    int installService(const QString& programPath) override;
    int uninstallService() override;
    bool isSystemdDistribution() override;

    // the decision of isSystemdDistribution for a probed product name and
    // version text
    static bool isSystemdHost(const QString& product, const QString& version);

private:
    // launches "esxcli daemon control <action> -s orq" detached
    static bool launchDaemonControl(const QString& action);

    CTQSInterface* m_controllerView;
    bool m_startRequested = false;
    bool m_stopRequested = false;
};

#endif  // ORQ_CKXTOOLSLINUXSERVICEMANAGER_H
