#include "access/CDeleteAppAccountCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CDeleteAppAccountCommandExecutor::CDeleteAppAccountCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CDeleteAppAccountCommandExecutor::~CDeleteAppAccountCommandExecutor() = default;

int CDeleteAppAccountCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CDeleteAppAccountCommandExecutor"));
}
