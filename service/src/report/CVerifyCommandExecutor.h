#ifndef ORQ_CVERIFYCOMMANDEXECUTOR_H
#define ORQ_CVERIFYCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

// VERIFY: checks the activation after the reboot and moves the deploy state
// to "Activated" or "ActivateFailed". Only its constructor is here so far; the command itself comes
// with its own issue, and until then it fails closed.
class CVerifyCommandExecutor : public CCommandExecutor {
public:
    CVerifyCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                           const CCommandExecutorSharedPtr& deregisterExecutor,
                           const CKXToolsServiceManagerSharedPtr& serviceManager, bool autoVerify,
                           bool force);
    ~CVerifyCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const CCommandExecutorSharedPtr& deregisterExecutor() const { return m_deregisterExecutor; }
    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    bool autoVerify() const { return m_autoVerify; }
    bool force() const { return m_force; }

private:
    CCommandExecutorSharedPtr m_deregisterExecutor;
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    bool m_autoVerify;
    bool m_force;
};

#endif  // ORQ_CVERIFYCOMMANDEXECUTOR_H
