// The components and the update manager's inventory. Least form: not built
// yet, so the stage fails rather than report a baseline as staged.
#include "constants/MessageCode.h"
#include "deploy/CStageCommandExecutor.h"
#include "executor/CommandNotAvailable.h"

int CStageCommandExecutor::stageComponents(StageRun& run) {
    Q_UNUSED(run);
    commandNotAvailable(QStringLiteral("CStageCommandExecutor::stageComponents"));
    return failStage(QStringLiteral("Staging the components is not available; Staging Failed"),
                     MessageCode::KXZAMExecutionError);
}
