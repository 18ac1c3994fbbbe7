// The task commands of Pending and InProgress queue items. Their least
// form: the item is left as it is and the walk ends there, so the queue
// waits for the next run instead of acting on a task it cannot carry out.
#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"

namespace {

void logNotHandled(const QString& itemPath, int state) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Component state is %1 : task of %2 is left for a "
                                           "later run, further processing of the BMX queue is "
                                           "skipped")
                                .arg(CBMXUpdateTask::stateToString(state), itemPath));
}

}  // namespace

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::handlePendingTask(
    const QString& itemPath, const KSharedPtr& task, RunState& run) {
    (void)task;
    (void)run;
    logNotHandled(itemPath, CBMXUpdateTask::Pending);
    return WalkStep::End;
}

CBMXQueuedUpdateExecutor::WalkStep CBMXQueuedUpdateExecutor::handleInProgressTask(
    const QString& itemPath, const KSharedPtr& task, RunState& run) {
    (void)task;
    (void)run;
    logNotHandled(itemPath, CBMXUpdateTask::InProgress);
    return WalkStep::End;
}
