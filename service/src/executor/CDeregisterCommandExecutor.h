#ifndef ORQ_CDEREGISTERCOMMANDEXECUTOR_H
#define ORQ_CDEREGISTERCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// Undoes the agent's registration as a host service: stops the service when
// it runs and uninstalls it through the service manager. Inside other
// commands' chains only these steps run; the DEREGISTER command's removal of
// the provider (remove provider set) is not built yet and fails closed.
class CDeregisterCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error on a null service manager
    CDeregisterCommandExecutor(bool autoMode, bool silent,
                               const CKXToolsServiceManagerSharedPtr& serviceManager,
                               const CCommandExecutorSharedPtr& stopExecutor,
                               CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface,
                               bool removeProvider, bool deleteLockFiles);
    ~CDeregisterCommandExecutor() override;

    // 0, or the failing service step's code; 1 with remove provider set
    int execute() override;

    // the wait after a launched stop, before the service is uninstalled
    static constexpr int kStopWaitMs = 60000;

    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    const CCommandExecutorSharedPtr& stopExecutor() const { return m_stopExecutor; }
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    bool removeProvider() const { return m_removeProvider; }
    bool deleteLockFiles() const { return m_deleteLockFiles; }

private:
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_stopExecutor;
    CTQSAdapter* m_tqsAdapter;
    bool m_removeProvider;
    bool m_deleteLockFiles;
};

#endif  // ORQ_CDEREGISTERCOMMANDEXECUTOR_H
