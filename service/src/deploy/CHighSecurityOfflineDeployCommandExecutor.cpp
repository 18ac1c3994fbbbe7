#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, bool offline)
    : CCommandExecutor(autoMode, silent, metadataInterface), m_offline(offline) {}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

int CHighSecurityOfflineDeployCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CHighSecurityOfflineDeployCommandExecutor"));
}
