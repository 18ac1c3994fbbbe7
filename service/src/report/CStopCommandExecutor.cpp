#include "report/CStopCommandExecutor.h"

#include "executor/CommandNotAvailable.h"
#include "executor/ServiceManagerCheck.h"

CStopCommandExecutor::CStopCommandExecutor(bool autoMode, bool silent,
                                           const CKXToolsServiceManagerSharedPtr& serviceManager,
                                           CTQSAdapter* tqsAdapter,
                                           CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(requireServiceManager(serviceManager)),
      m_tqsAdapter(tqsAdapter) {}

CStopCommandExecutor::~CStopCommandExecutor() = default;

int CStopCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CStopCommandExecutor"));
}
