#ifndef ORQ_CSTOPCOMMANDEXECUTOR_H
#define ORQ_CSTOPCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

class CTQSAdapter;

// STOP: stops the host service. Only its constructor is here so far; the command itself comes with
// its own issue, and until then it fails closed.
class CStopCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error on a null service manager
    CStopCommandExecutor(bool autoMode, bool silent,
                         const CKXToolsServiceManagerSharedPtr& serviceManager,
                         CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface);
    ~CStopCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }

private:
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CTQSAdapter* m_tqsAdapter;
};

#endif  // ORQ_CSTOPCOMMANDEXECUTOR_H
