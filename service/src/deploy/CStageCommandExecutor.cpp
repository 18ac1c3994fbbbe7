#include "deploy/CStageCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CStageCommandExecutor::CStageCommandExecutor(
    bool autoMode, bool silent, CTQSAdapter* tqsAdapter, CORQMetadataInterface* metadataInterface,
    const CCommandExecutorSharedPtr& clearStagingExecutor,
    const QSharedPointer<CSecurityUtility>& securityUtility, bool offlineEnvironment,
    bool queuedUpdatesEnabled)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_clearStagingExecutor(clearStagingExecutor),
      m_securityUtility(securityUtility),
      m_offlineEnvironment(offlineEnvironment),
      m_queuedUpdatesEnabled(queuedUpdatesEnabled) {}

CStageCommandExecutor::~CStageCommandExecutor() = default;

int CStageCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CStageCommandExecutor"));
}
