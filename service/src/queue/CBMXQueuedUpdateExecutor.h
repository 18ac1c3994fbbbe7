#ifndef ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
#define ORQ_CBMXQUEUEDUPDATEEXECUTOR_H

#include "executor/CCommandExecutor.h"
#include "kintent/CKIntent.h"

// Works through the controller's update task queue. Only the writing of a
// component's configuration file is here so far; the run itself comes with
// the queue's own issue.
class CBMXQueuedUpdateExecutor : public CCommandExecutor {
public:
    // Writes the record's "Content" at the path its "FileName" names (that
    // is the feature: both come from the controller), creating missing
    // directories. The file is replaced whole or not at all; false for a
    // null record and on any failure.
    static bool writeComponentConfigurationFile(const KSharedPtr& configuration);
};

#endif  // ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
