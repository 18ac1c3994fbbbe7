#ifndef ORQ_CBMXUPDATETASK_H
#define ORQ_CBMXUPDATETASK_H

#include <QString>

#include "kintent/CKIntent.h"

class CTQSAdapter;

// Reads the items of the controller's update task queue and the entries of
// its component repository into records with fixed keys (the task record,
// with the component record as its child "component"), writes task items
// back and downloads component packages, all through the namespace adapter.
class CBMXUpdateTask {
public:
    enum State { StateUnknown = 0, Pending, InProgress, Complete, Expired, Exception };
    enum Activates {
        ActivatesUnknown = 0,
        Immediately,
        AfterReboot,
        AfterDeviceReset,
        AfterHardPowerCycle
    };
    enum Criticality { CriticalityUnknown = 0, Optional, Recommended, Critical };

    // reads of a component before its task goes without one, and the pause
    // between two of them
    static constexpr int kComponentReadAttempts = 5;
    static constexpr int kComponentRetryPauseMs = 5000;

    // keys of the task record
    static const QString kTaskId;
    static const QString kTaskName;
    static const QString kTaskFilename;
    static const QString kTaskTimeoutMinutes;
    static const QString kTaskState;
    static const QString kUpdatableBy;
    static const QString kTaskCommand;
    static const QString kTaskUri;
    static const QString kTaskResultLog;
    static const QString kTaskResult;
    static const QString kTaskStartAfter;
    static const QString kTaskExpire;
    static const QString kTaskComponent;
    // whole seconds as text, from the item's "WaitTimeSeconds"
    static const QString kTaskWaitSeconds;
    static const QString kItemWaitSeconds;
    // the longest wait whose milliseconds fit a signed 32-bit count
    static constexpr int kMaxWaitSeconds = 2147483;
    // keys of the component record
    static const QString kComponentFilename;
    static const QString kComponentVersion;
    static const QString kComponentSizeBytes;
    static const QString kComponentExecutionParameters;
    static const QString kComponentConfiguration;
    // the agent's word in an updatable-by list of a component record
    static const QString kAgentUpdater;

    // the adapter is the process's: not owned
    explicit CBMXUpdateTask(CTQSAdapter* adapter);
    ~CBMXUpdateTask();
    CBMXUpdateTask(const CBMXUpdateTask&) = delete;
    CBMXUpdateTask& operator=(const CBMXUpdateTask&) = delete;

    // the words compared without regard to case; 0 for any other
    static int stateFromString(const QString& word);
    // "Unknown" for a number outside 1 to 5
    static QString stateToString(int state);
    static int activatesFromString(const QString& word);
    static int criticalityFromString(const QString& word);

    // task becomes a new record of the item at path; 0 read, else the
    // adapter's code (task empty) or the last failed component read's code
    int readTask(const QString& path, KSharedPtr& task);
    // fills component from the repository entry at path (a null one is
    // made); 0 read, else the adapter's code and component untouched
    int readComponent(const QString& path, KSharedPtr& component);
    // a Wait task's seconds as milliseconds: 0 for a text that is no
    // base-10 integer or is negative, at most kMaxWaitSeconds
    static int waitMilliseconds(const QString& seconds);
    // the record rules alone: a task record from a queue item (without its
    // component), a component record from a repository entry
    static void fillTaskRecord(const CKIntent& item, CKIntent& task);
    static void fillComponentRecord(const CKIntent& entry, CKIntent& component);
    // a task or component record as JSON for the log: a non-empty execution
    // parameters text masked and the configuration left out, in the record
    // and in its component (both may hold passwords)
    static QString loggedJson(const CKIntent* record);
    // the record as the JSON body of a PATCH of the item; the adapter's code
    int patchTask(const QString& path, const KSharedPtr& record);
    // 1 without a request when either text is empty; else the adapter's
    // code, 0 with the package written to destination
    // (sizeBytes: the component's size as the controller gives it, 0 for none)
    int downloadComponent(const QString& fileName, const QString& destination,
                          qint64 sizeBytes = 0);

private:
    // the JSON object at path; 0, the adapter's code, or 1 for no object
    int readResource(const QString& path, KSharedPtr& resource);

    CTQSAdapter* m_adapter;
    bool m_ownsAdapter;
};

#endif  // ORQ_CBMXUPDATETASK_H
