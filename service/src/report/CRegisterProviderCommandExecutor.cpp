#include "report/CRegisterProviderCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

int CRegisterProviderCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CRegisterProviderCommandExecutor"));
}
