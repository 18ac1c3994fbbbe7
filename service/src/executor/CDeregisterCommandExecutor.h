#ifndef ORQ_CDEREGISTERCOMMANDEXECUTOR_H
#define ORQ_CDEREGISTERCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// DEREGISTER: stops the service through the STOP executor it holds and
// removes it. Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CDeregisterCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error on a null service manager
    CDeregisterCommandExecutor(bool autoMode, bool silent,
                               const CKXToolsServiceManagerSharedPtr& serviceManager,
                               const CCommandExecutorSharedPtr& stopExecutor,
                               CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface,
                               bool removeProvider, bool deleteLockFiles);
    ~CDeregisterCommandExecutor() override;

    // 1: not available yet
    int execute() override;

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
