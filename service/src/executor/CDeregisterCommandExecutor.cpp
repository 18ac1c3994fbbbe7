#include "executor/CDeregisterCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CDeregisterCommandExecutor::CDeregisterCommandExecutor(
    bool autoMode, bool silent, const CKXToolsServiceManagerSharedPtr& serviceManager,
    const CCommandExecutorSharedPtr& stopExecutor, CTQSAdapter* tqsAdapter,
    CORQMetadataInterface* metadataInterface, bool removeProvider, bool deleteLockFiles)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(serviceManager),
      m_stopExecutor(stopExecutor),
      m_tqsAdapter(tqsAdapter),
      m_removeProvider(removeProvider),
      m_deleteLockFiles(deleteLockFiles) {
    requireServiceManager(m_serviceManager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

int CDeregisterCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CDeregisterCommandExecutor"));
}
