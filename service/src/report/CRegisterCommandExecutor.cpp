#include "report/CRegisterCommandExecutor.h"

#include "executor/CommandNotAvailable.h"
#include "executor/ServiceManagerCheck.h"

CRegisterCommandExecutor::CRegisterCommandExecutor(
    bool autoMode, bool silent, const CKXToolsServiceManagerSharedPtr& serviceManager,
    const CCommandExecutorSharedPtr& startExecutor, const QString& programPath,
    CORQMetadataInterface* metadataInterface, bool firstFlag, bool secondFlag)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_serviceManager(requireServiceManager(serviceManager)),
      m_startExecutor(startExecutor),
      m_programPath(programPath),
      m_firstFlag(firstFlag),
      m_secondFlag(secondFlag) {}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

int CRegisterCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CRegisterCommandExecutor"));
}
