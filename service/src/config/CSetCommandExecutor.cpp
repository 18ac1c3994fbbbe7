#include "config/CSetCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CSetCommandExecutor::CSetCommandExecutor(bool autoMode, bool silent,
                                         CORQMetadataInterface* metadataInterface,
                                         const KIntentList& parameters,
                                         const CCommandExecutorSharedPtr& registerExecutor,
                                         const CCommandExecutorSharedPtr& deregisterExecutor,
                                         const CCommandExecutorSharedPtr& backupExecutor,
                                         const QString& programPath, bool importFlag)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_parameters(parameters),
      m_registerExecutor(registerExecutor),
      m_deregisterExecutor(deregisterExecutor),
      m_backupExecutor(backupExecutor),
      m_programPath(programPath),
      m_importFlag(importFlag) {}

CSetCommandExecutor::~CSetCommandExecutor() = default;

int CSetCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CSetCommandExecutor"));
}
