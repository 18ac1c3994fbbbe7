#include "report/CStartCommandExecutor.h"

#include "executor/CommandNotAvailable.h"
#include "executor/ServiceManagerCheck.h"

CStartCommandExecutor::CStartCommandExecutor(bool autoMode, bool silent,
                                             const CKXToolsServiceManagerSharedPtr& serviceManager,
                                             CORQMetadataInterface* metadataInterface,
                                             CTQSAdapter* tqsAdapter, bool queuedUpdateFlag)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(requireServiceManager(serviceManager)),
      m_tqsAdapter(tqsAdapter),
      m_queuedUpdateFlag(queuedUpdateFlag) {}

CStartCommandExecutor::~CStartCommandExecutor() = default;

int CStartCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CStartCommandExecutor"));
}
