#include "deploy/CInstallFinishCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    CTQSInterface* tqsInterface, const CCommandExecutorSharedPtr& rebootExecutor,
    const CCommandExecutorSharedPtr& registerExecutor,
    const CCommandExecutorSharedPtr& verifyExecutor,
    const CCommandExecutorSharedPtr& registerProviderExecutor,
    const CCommandExecutorSharedPtr& deployExecutor, const QString& returnCode, bool firstFlag,
    bool secondFlag, bool thirdFlag)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_tqsInterface(tqsInterface),
      m_rebootExecutor(rebootExecutor),
      m_registerExecutor(registerExecutor),
      m_verifyExecutor(verifyExecutor),
      m_registerProviderExecutor(registerProviderExecutor),
      m_deployExecutor(deployExecutor),
      m_returnCode(returnCode),
      m_firstFlag(firstFlag),
      m_secondFlag(secondFlag),
      m_thirdFlag(thirdFlag) {}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

int CInstallFinishCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CInstallFinishCommandExecutor"));
}
