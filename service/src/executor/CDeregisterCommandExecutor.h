#ifndef ORQ_CDEREGISTERCOMMANDEXECUTOR_H
#define ORQ_CDEREGISTERCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// Undoes the agent's registration as a host service: stops the service when
// it runs and uninstalls it. For the DEREGISTER command it also removes the
// agent's provider from the controller, forgets the agent's namespaces on
// this side and, when the installer runs it, deletes the lock files; inside
// other chains only the service steps run. The administrator's removal of
// the provider is remembered (CDeregistrationMark.h), so that nothing
// registers the agent again by itself; the installer's run leaves no such
// mark, so that a new install registers by itself.
class CDeregisterCommandExecutor : public CCommandExecutor {
public:
    // what the stopped service is given to end before it is uninstalled
    static constexpr int kStopWaitMs = 60000;

    // throws std::runtime_error on a null service manager
    CDeregisterCommandExecutor(bool autoMode, bool silent,
                               const CKXToolsServiceManagerSharedPtr& serviceManager,
                               const CCommandExecutorSharedPtr& stopExecutor,
                               CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface,
                               bool removeProvider, bool deleteLockFiles);
    ~CDeregisterCommandExecutor() override;

    // 0 deregistered; else the first failure of the service steps and the
    // provider removal (1)
    int execute() override;
    // never refused on account of the deploy state
    bool isCommandAllowed() override;

    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    const CCommandExecutorSharedPtr& stopExecutor() const { return m_stopExecutor; }
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    bool removeProvider() const { return m_removeProvider; }
    bool deleteLockFiles() const { return m_deleteLockFiles; }

private:
    // the stop (when the service runs), the wait and the uninstall; the
    // texts shown and audited; the first failure
    int deregisterService();
    // 0 removed (removed set) or nothing to remove (the agent's namespace
    // cannot be read), 1 when the removal failed
    int removeToolsProvider(bool& removed);
    void deleteLocks();
    // the names that exist in the directory, deleted in their order
    static void deleteLocksIn(const QString& directory, bool found, const QStringList& names);

    CKXToolsServiceManagerSharedPtr m_serviceManager;
    // built beside it by the factory; kept, not run
    CCommandExecutorSharedPtr m_stopExecutor;
    CTQSAdapter* m_tqsAdapter;
    bool m_removeProvider;
    bool m_deleteLockFiles;
};

#endif  // ORQ_CDEREGISTERCOMMANDEXECUTOR_H
