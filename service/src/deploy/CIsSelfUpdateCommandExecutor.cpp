#include "deploy/CIsSelfUpdateCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool autoMode, bool silent,
                                                           CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

int CIsSelfUpdateCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CIsSelfUpdateCommandExecutor"));
}
