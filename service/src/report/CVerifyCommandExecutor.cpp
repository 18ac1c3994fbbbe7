#include "report/CVerifyCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CVerifyCommandExecutor::CVerifyCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
    const CCommandExecutorSharedPtr& deregisterExecutor,
    const CKXToolsServiceManagerSharedPtr& serviceManager, bool autoVerify, bool force)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_deregisterExecutor(deregisterExecutor),
      m_serviceManager(serviceManager),
      m_autoVerify(autoVerify),
      m_force(force) {}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

int CVerifyCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CVerifyCommandExecutor"));
}
