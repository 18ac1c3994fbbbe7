#include "deploy/CRebootCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CRebootCommandExecutor::CRebootCommandExecutor(bool autoMode, bool silent,
                                               CORQMetadataInterface* metadataInterface,
                                               bool promptFlag, bool queuedUpdateFlag)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_promptFlag(promptFlag),
      m_queuedUpdateFlag(queuedUpdateFlag) {}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

int CRebootCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CRebootCommandExecutor"));
}

void CRebootCommandExecutor::setQueuedRebootPending(bool pending) {
    m_queuedRebootPending = pending;
}
