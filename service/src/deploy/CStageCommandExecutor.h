#ifndef ORQ_CSTAGECOMMANDEXECUTOR_H
#define ORQ_CSTAGECOMMANDEXECUTOR_H

#include <QSharedPointer>

#include "executor/CCommandExecutor.h"

class CTQSAdapter;
class CSecurityUtility;

// STAGE: copies the baseline's update manager and components to the staging
// directory and verifies them. Only its constructor is here so far; the command itself comes with
// its own issue, and until then it fails closed.
class CStageCommandExecutor : public CCommandExecutor {
public:
    CStageCommandExecutor(bool autoMode, bool silent, CTQSAdapter* tqsAdapter,
                          CORQMetadataInterface* metadataInterface,
                          const CCommandExecutorSharedPtr& clearStagingExecutor,
                          const QSharedPointer<CSecurityUtility>& securityUtility,
                          bool offlineEnvironment, bool queuedUpdatesEnabled);
    ~CStageCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CCommandExecutorSharedPtr& clearStagingExecutor() const { return m_clearStagingExecutor; }
    const QSharedPointer<CSecurityUtility>& securityUtility() const { return m_securityUtility; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool queuedUpdatesEnabled() const { return m_queuedUpdatesEnabled; }

private:
    CTQSAdapter* m_tqsAdapter;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    bool m_offlineEnvironment;
    bool m_queuedUpdatesEnabled;
};

#endif  // ORQ_CSTAGECOMMANDEXECUTOR_H
