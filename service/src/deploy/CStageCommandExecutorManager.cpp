// The update manager's copy into the staging directory and its checks. Least
// form: not built yet, so the stage fails here rather than go on without a
// verified update manager.
#include "constants/MessageCode.h"
#include "deploy/CStageCommandExecutor.h"
#include "executor/CommandNotAvailable.h"

int CStageCommandExecutor::stageUpdateManager(StageRun& run) {
    Q_UNUSED(run);
    commandNotAvailable(QStringLiteral("CStageCommandExecutor::stageUpdateManager"));
    return failStage(QStringLiteral("Staging the update manager is not available; Staging Failed"),
                     MessageCode::KXZAMExecutionError);
}
