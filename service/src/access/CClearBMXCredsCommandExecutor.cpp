#include "access/CClearBMXCredsCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CClearBMXCredsCommandExecutor::CClearBMXCredsCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CClearBMXCredsCommandExecutor::~CClearBMXCredsCommandExecutor() = default;

int CClearBMXCredsCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CClearBMXCredsCommandExecutor"));
}
