// The run of one configuration task's script. Until the run itself is built
// every pending task fails with "UnableToRunScript", so no task is ever
// reported configured without its script having run.
#include "config/CConfigureCommandExecutor.h"

int CConfigureCommandExecutor::runConfigureTask(const KSharedPtr& properties, int index) {
    Q_UNUSED(properties);
    updateTaskResult(index, QStringLiteral("UnableToRunScript"), kStateFailed);
    return 1;
}
