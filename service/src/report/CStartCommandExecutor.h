#ifndef ORQ_CSTARTCOMMANDEXECUTOR_H
#define ORQ_CSTARTCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// The START command: asks the host's service control to start the agent's
// background service, waits a fixed time, reports what the service does
// and records "ServiceState" "Running". The REGISTER command runs it too.
class CStartCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error without a service manager; the adapter is
    // not owned; ignoreDeployState: an in-progress deploy state does not
    // refuse the start (the service's own chains)
    CStartCommandExecutor(bool autoMode, bool silent,
                          CKXToolsServiceManagerSharedPtr serviceManager,
                          CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
                          bool ignoreDeployState);
    ~CStartCommandExecutor() override;

    // 0 running or the start accepted, 1 otherwise (refusals too)
    int execute() override;
    // the deploy-state rule; true while the controller is not known to be
    // accessible (before execute, or when its check failed)
    bool isCommandAllowed() override;

    // the process's namespace adapter (not owned)
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    bool ignoreDeployState() const { return m_ignoreDeployState; }

    // between the start request and the second look at the service
    static constexpr int kStartWaitMs = 20000;

protected:
    // the adapter's minimum-firmware check, 0 when the controller is
    // accessible (apart, so that tests can choose the controller)
    virtual int checkMinimumBMXVersion();

private:
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CTQSAdapter* m_tqsAdapter;
    bool m_isBMXAccessible = false;
    bool m_ignoreDeployState;
};

#endif  // ORQ_CSTARTCOMMANDEXECUTOR_H
