#include "config/CConfigureCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CConfigureCommandExecutor::CConfigureCommandExecutor(bool autoMode, bool silent,
                                                     const KIntentList& parameters,
                                                     CORQMetadataInterface* metadataInterface,
                                                     CTQSInterface* tqsInterface,
                                                     CTQSAdapter* tqsAdapter, bool talvarMode,
                                                     bool serverSettings)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_parameters(parameters),
      m_tqsInterface(tqsInterface),
      m_tqsAdapter(tqsAdapter),
      m_talvarMode(talvarMode),
      m_serverSettings(serverSettings) {}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

int CConfigureCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CConfigureCommandExecutor"));
}
