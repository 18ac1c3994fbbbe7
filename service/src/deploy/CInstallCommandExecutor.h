#ifndef ORQ_CINSTALLCOMMANDEXECUTOR_H
#define ORQ_CINSTALLCOMMANDEXECUTOR_H

#include <QSharedPointer>

#include "executor/CCommandExecutor.h"

class CTQSAdapter;
class CTQSInterface;
class CSecurityUtilityLinux;

// The deploy executor: stages when needed, runs the update manager, records
// the results and activates and verifies through the executors it holds.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CInstallCommandExecutor : public CCommandExecutor {
public:
    CInstallCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                            CTQSAdapter* tqsAdapter, CTQSInterface* tqsInterface,
                            const CCommandExecutorSharedPtr& stageExecutor,
                            const CCommandExecutorSharedPtr& rebootExecutor,
                            const CCommandExecutorSharedPtr& registerExecutor,
                            const CCommandExecutorSharedPtr& verifyExecutor,
                            const QSharedPointer<CSecurityUtilityLinux>& securityUtility,
                            bool rebootAfterDeploy, bool talvarMode);
    ~CInstallCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    const CCommandExecutorSharedPtr& stageExecutor() const { return m_stageExecutor; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& verifyExecutor() const { return m_verifyExecutor; }
    const QSharedPointer<CSecurityUtilityLinux>& securityUtility() const {
        return m_securityUtility;
    }
    bool rebootAfterDeploy() const { return m_rebootAfterDeploy; }
    bool talvarMode() const { return m_talvarMode; }

private:
    CTQSAdapter* m_tqsAdapter;
    CTQSInterface* m_tqsInterface;
    CCommandExecutorSharedPtr m_stageExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    bool m_rebootAfterDeploy;
    bool m_talvarMode;
};

#endif  // ORQ_CINSTALLCOMMANDEXECUTOR_H
