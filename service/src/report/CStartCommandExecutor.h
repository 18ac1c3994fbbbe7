#ifndef ORQ_CSTARTCOMMANDEXECUTOR_H
#define ORQ_CSTARTCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// START: starts the host service. Only its constructor is here so far; the command itself comes
// with its own issue, and until then it fails closed.
class CStartCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error on a null service manager
    CStartCommandExecutor(bool autoMode, bool silent,
                          const CKXToolsServiceManagerSharedPtr& serviceManager,
                          CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
                          bool queuedUpdateFlag);
    ~CStartCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    bool queuedUpdateFlag() const { return m_queuedUpdateFlag; }

private:
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CTQSAdapter* m_tqsAdapter;
    bool m_queuedUpdateFlag;
};

#endif  // ORQ_CSTARTCOMMANDEXECUTOR_H
