#include "config/CImportConfigCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CImportConfigCommandExecutor::CImportConfigCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
    const KIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor,
    bool importEverything, bool talvarMode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_parameters(parameters),
      m_setExecutor(setExecutor),
      m_importEverything(importEverything),
      m_talvarMode(talvarMode) {}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

int CImportConfigCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CImportConfigCommandExecutor"));
}
