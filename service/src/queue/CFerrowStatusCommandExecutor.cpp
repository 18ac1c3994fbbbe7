#include "queue/CFerrowStatusCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CFerrowStatusCommandExecutor::CFerrowStatusCommandExecutor(bool autoMode, bool silent,
                                                           CORQMetadataInterface* metadataInterface,
                                                           bool offlineEnvironment,
                                                           bool serverSettings)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings) {}

CFerrowStatusCommandExecutor::~CFerrowStatusCommandExecutor() = default;

int CFerrowStatusCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CFerrowStatusCommandExecutor"));
}
