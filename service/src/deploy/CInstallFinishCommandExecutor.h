#ifndef ORQ_CINSTALLFINISHCOMMANDEXECUTOR_H
#define ORQ_CINSTALLFINISHCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"

class CTQSAdapter;
class CTQSInterface;

// The deploy-finish executor: completes an installation the update manager
// ran. Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CInstallFinishCommandExecutor : public CCommandExecutor {
public:
    CInstallFinishCommandExecutor(bool autoMode, bool silent,
                                  CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
                                  CTQSInterface* tqsInterface,
                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                  const CCommandExecutorSharedPtr& registerExecutor,
                                  const CCommandExecutorSharedPtr& verifyExecutor,
                                  const CCommandExecutorSharedPtr& registerProviderExecutor,
                                  const CCommandExecutorSharedPtr& deployExecutor,
                                  const QString& returnCode, bool firstFlag, bool secondFlag,
                                  bool thirdFlag);
    ~CInstallFinishCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& verifyExecutor() const { return m_verifyExecutor; }
    const CCommandExecutorSharedPtr& registerProviderExecutor() const {
        return m_registerProviderExecutor;
    }
    const CCommandExecutorSharedPtr& deployExecutor() const { return m_deployExecutor; }
    const QString& returnCode() const { return m_returnCode; }
    bool firstFlag() const { return m_firstFlag; }
    bool secondFlag() const { return m_secondFlag; }
    bool thirdFlag() const { return m_thirdFlag; }

private:
    CTQSAdapter* m_tqsAdapter;
    CTQSInterface* m_tqsInterface;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    CCommandExecutorSharedPtr m_registerProviderExecutor;
    CCommandExecutorSharedPtr m_deployExecutor;
    QString m_returnCode;
    bool m_firstFlag;
    bool m_secondFlag;
    bool m_thirdFlag;
};

#endif  // ORQ_CINSTALLFINISHCOMMANDEXECUTOR_H
