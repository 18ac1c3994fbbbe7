#include "deploy/CInstallCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CInstallCommandExecutor::CInstallCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    CTQSInterface* tqsInterface, const CCommandExecutorSharedPtr& stageExecutor,
    const CCommandExecutorSharedPtr& rebootExecutor,
    const CCommandExecutorSharedPtr& registerExecutor,
    const CCommandExecutorSharedPtr& verifyExecutor,
    const QSharedPointer<CSecurityUtilityLinux>& securityUtility, bool rebootAfterDeploy,
    bool talvarMode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_tqsInterface(tqsInterface),
      m_stageExecutor(stageExecutor),
      m_rebootExecutor(rebootExecutor),
      m_registerExecutor(registerExecutor),
      m_verifyExecutor(verifyExecutor),
      m_securityUtility(securityUtility),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_talvarMode(talvarMode) {}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

int CInstallCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CInstallCommandExecutor"));
}
