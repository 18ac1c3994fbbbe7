/*
 * Hands one deploy chain step to the metadata interface: execute() calls initialiseTQS(true) and
 * returns its result unchanged, without consulting isCommandAllowed(), which permits the step in
 * any deploy state.
 */
#include "report/CRegisterProviderCommandExecutor.h"

#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

bool CRegisterProviderCommandExecutor::isCommandAllowed() {
    return true;
}

int CRegisterProviderCommandExecutor::execute() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing provider registration"));
    return m_metadataInterface->initialiseTQS(true);
}
