#include "config/CImportConfigFromBPKCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CImportConfigFromBPKCommandExecutor::CImportConfigFromBPKCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const CCommandExecutorSharedPtr& setExecutor)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_setExecutor(setExecutor) {}

CImportConfigFromBPKCommandExecutor::~CImportConfigFromBPKCommandExecutor() = default;

int CImportConfigFromBPKCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CImportConfigFromBPKCommandExecutor"));
}
