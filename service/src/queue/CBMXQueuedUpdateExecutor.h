#ifndef ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
#define ORQ_CBMXQUEUEDUPDATEEXECUTOR_H

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <functional>
#include <memory>

#include "executor/CCommandExecutor.h"
#include "kintent/CKIntent.h"

class CTQSAdapter;
class CSecurityUtility;
class CBMXUpdateTask;
class CInstall;

// Works through the controller's update task queue: the run over the queue
// (CBMXQueuedUpdateExecutorRun.cpp), the task commands of Pending and
// InProgress items (CBMXQueuedUpdateExecutorTasks.cpp), the deploy of one
// component (CBMXQueuedUpdateExecutorDeploy.cpp), the write-back, the wait
// for an item and the reboot bookkeeping; here the executor with its
// members, its preconditions, the task command words, the task selection
// rules and the writing of a component's configuration file.
class CBMXQueuedUpdateExecutor : public CCommandExecutor {
public:
    // the controller's task command words, by number
    enum TaskCommand {
        ApplyUpdate = 0,
        ResetServer = 1,
        HostPoweroff = 2,
        ResetBmc = 3,
        HardPowerCycle = 4,
        Wait = 5,
        UnknownCommand = 6
    };
    // what checkTaskSchedule answers
    static constexpr int QUEUED_TASK_EXPIRED = 93;
    static constexpr int QUEUED_TASK_DUE = 94;
    static constexpr int QUEUED_TASK_NOT_DUE = 95;
    // a run the preconditions refused (no update manager running)
    static constexpr int kRefusedRunCode = 15;
    // the queued-update code before a run decided one
    static constexpr int kInitialQueuedUpdateCode = 1;

    // rebootAllowed: the starting value of the reboot permission;
    // skipOfflineCheck: the TALVAR flag; returnCode: the update manager's
    // return-code text of a deploy finish
    CBMXQueuedUpdateExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                             CTQSAdapter* tqsAdapter,
                             const CCommandExecutorSharedPtr& clearStagingExecutor,
                             const CCommandExecutorSharedPtr& rebootExecutor,
                             const QSharedPointer<CSecurityUtility>& securityUtility,
                             bool rebootAllowed, bool skipOfflineCheck, const QString& returnCode);
    ~CBMXQueuedUpdateExecutor() override;

    // what one item tells the walk over the queue
    enum class WalkStep { Continue, End, Stop };
    // the state of one run that its steps share
    struct RunState {
        // the result of the last command, wait or recovery step
        int result = 0;
        bool firstAgentTaskSeen = false;
        bool rebootSeen = false;
    };
    // the agent's own package, by its component name (any case)
    static const QString kOwnPackageName;
    // the installed version a self-update is compared against
    static const QString kInstalledToolVersion;

    // One pass over the controller's task queue: 15 or 50 refused, the
    // clear-staging code, 0 for an empty queue, else the last step's
    // result (1 instead of a success when a task of the run failed).
    int execute() override;
    // MINISOTALVAR, the Offline mode, a running update manager, and the
    // requestor or deploy state; only the process-wide mini-ISO flag is
    // written
    bool isCommandAllowed() override;

    // the table above, the word compared without regard to case
    static int taskCommandFromString(const QString& command);
    // "RuntimeAgent" or "ZAM/ORQ" among the record's updaters (whole
    // words, any case); false for a null record
    static bool isUpdatableByAgent(const KSharedPtr& record);
    // the record's only updater is "Uefi" (any case)
    static bool isUpdatableByUefiOnly(const KSharedPtr& record);
    // 93 expired, 95 not yet due, 94 due, against the controller's time;
    // expiry is decided first, and an unreadable time (or schedule text)
    // counts as the earliest time there is
    int checkTaskSchedule(const KSharedPtr& task);
    // newer in the first three "."-separated parts (a missing or
    // non-numeric part counts 0); equal ones clear the component-build flags
    static bool isNewerVersion(const QString& available, const QString& installed);

    // ---- the run (CBMXQueuedUpdateExecutorRun.cpp) --------------------------
    // Waits for an item someone else carries out: End when the wait failed
    // or the item ended in Exception.
    WalkStep waitStep(const QString& itemPath, const KSharedPtr& task, RunState& run);

    // ---- task commands (CBMXQueuedUpdateExecutorTasks.cpp) ------------------
    // (virtual so that a test can stand in for a command)
    virtual WalkStep handlePendingTask(const QString& itemPath, const KSharedPtr& task,
                                       RunState& run);
    virtual WalkStep handleInProgressTask(const QString& itemPath, const KSharedPtr& task,
                                          RunState& run);

    // ---- one component (CBMXQueuedUpdateExecutorDeploy.cpp) ----------------
    // Downloads the task's component into the staging directory and
    // installs it; the outcome lands in m_taskPayload and the flags. 96
    // refused or not carried out, 0 for the agent's own package when it is
    // not newer, else the installer's result.
    int deployQueuedComponent(const KSharedPtr& task);
    // ---- write-back (CBMXQueuedUpdateExecutorWriteBack.cpp) ----------------
    // what the agent writes as ResultLog of an item it takes
    static const QString kOwnershipMarker;
    // the result words the agent writes
    static const QString kResultSuccess;
    static const QString kResultUpdateFailed;
    static const QString kResultNotApplicable;
    // the bytes of a component log that fit an item's ResultLog
    static constexpr int kResultLogBytes = 2048;
    // the installer's result when a package could not be carried out
    static constexpr int QUEUED_TASK_FAILED = 96;
    // the result of a reset or power-off task whose item could not be
    // written finished, so that nothing was requested
    static constexpr int kPowerTaskNotFinished = 1;

    // One write-back body: fromEmpty clears the payload first; an empty
    // text leaves its member as the earlier body of the item left it.
    void setTaskPayload(bool fromEmpty, const QString& state, const QString& resultLog,
                        const QString& messageId);
    // "Exception" for 96, "Complete" for every other result
    static void taskStateForResult(int result, QString& state);
    // the last 2048 Latin-1 bytes of the log, up to a zero byte, as UTF-8
    static QString makeResultLog(const QString& logText);
    // the item's result names no success word (a record without one never)
    static bool isTaskResultFailed(const KSharedPtr& task);
    // a result word that holds none of the success words
    static bool isFailedMessageId(const QString& messageId);
    // Sends m_taskPayload to the item; the adapter's code. A result word
    // without a success word is remembered for the run's return code.
    int sendTaskPayload(const QString& itemPath);
    bool failedResultSent() const { return m_failedResultSent; }
    static bool isSystemResetRequired(const KSharedPtr& task);
    // "IsSelfUpdate" of "KXORQ"
    bool isSelfUpdate() const;
    // For an item this agent had taken: the outcome kept for it when its
    // write-back was lost (0, or 96 for an Exception), else the failure body
    // and 96; 1 for an item it had not taken.
    int recoverInterruptedTask(const KSharedPtr& task);
    // the body for the item of the agent's own update; 0
    int completeSelfUpdateTask(const KSharedPtr& task);
    // the line of a run whose outcome the controller did not take (the
    // item's path)
    static const QString kOutcomeNotTaken;
    // the line of a run whose take-over of an item the controller refused
    static const QString kTakeOverNotTaken;
    // the line of a run that left an item untaken because the outcome kept
    // for an earlier item at its path could not be removed
    static const QString kKeptOutcomeNotRemoved;
    // Keeps the outcome m_taskPayload holds for the item before it is sent
    // (CQueuedTaskOutcome); false, logged, when it could not be written.
    bool keepTaskOutcome(const KSharedPtr& task);
    // Removes the kept outcome when it names the item (or is damaged);
    // false when such a record stays because it could not be removed.
    bool dropKeptOutcome(const QString& item);
    // the item a task record reads from ("@odata.id")
    static QString itemOf(const KSharedPtr& task);
    bool runFailed() const { return m_runFailed; }

    // ---- waiting for an item (CBMXQueuedUpdateExecutorWait.cpp) -------------
    static constexpr int kWaitPollMs = 30000;
    static constexpr qint64 kWaitLimitMs = 3600000;
    // after the first not-found answer
    static constexpr qint64 kWaitGraceMs = 300000;
    static constexpr int kWaitProgressPolls = 20;
    // 0 the item finished (its result folded into the flags), 1 the limit
    // passed; lastRead: the last record read
    int waitForTask(const QString& itemPath, KSharedPtr& lastRead);

    // ---- reboot bookkeeping (CBMXQueuedUpdateExecutorReboot.cpp) ------------
    static constexpr int kApplianceWaitMs = 30000;
    // the host has booted since "LastBootUptime"
    bool isRequestedRebootPerformed();
    // Whether the queue waits for a reboot that has not happened yet: in
    // the reboot-required state until the host rebooted, otherwise while a
    // UEFI-only item is pending at the head of what is left.
    bool isQueuedRebootRequired() override;
    // the recorded time (an unreadable one the earliest) plus the margin
    // lies before the boot time (an unknown one the earliest)
    static bool bootedSince(const QString& recorded, const QDateTime& bootTime);
    // 1 not carried out, else the reboot executor's result
    int requestServerReset(bool override);
    // the reboot executor's power-off result
    int requestHostPowerOff();
    // a reset-server task's reboot or a power-off was started in this run
    bool powerActionStarted() const { return m_powerActionStarted; }
    // the host's boot time into "LastBootUptime" (empty when it cannot be
    // read); whether it was read
    bool recordLastBootTime();

    // the run sets it from "StagingDirectory" of "KXORQ"
    const QString& stagingDirectory() const { return m_stagingDirectory; }
    void setStagingDirectory(const QString& directory) { m_stagingDirectory = directory; }
    CTQSAdapter* tqsAdapter() const { return m_adapter; }
    const CCommandExecutorSharedPtr& clearStagingExecutor() const { return m_clearStagingExecutor; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    const QSharedPointer<CSecurityUtility>& securityUtility() const { return m_securityUtility; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool skipOfflineCheck() const { return m_skipOfflineCheck; }
    const QString& returnCode() const { return m_returnCodeText; }
    CBMXUpdateTask* taskAccess() const { return m_taskAccess.get(); }
    CInstall* install() const { return m_install.get(); }
    const KSharedPtr& taskPayload() const { return m_taskPayload; }
    int queuedUpdateCode() const { return m_queuedUpdateCode; }
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }
    void setCumulativeFlags(bool reboot, bool failure) {
        m_cumulativeReboot = reboot;
        m_cumulativeFailure = failure;
    }

    // Writes the record's "Content" at the path its "FileName" names (that
    // is the feature: both come from the controller), creating missing
    // directories. The file is replaced whole or not at all; false for a
    // null record and on any failure.
    static bool writeComponentConfigurationFile(const KSharedPtr& configuration);

private:
    CTQSAdapter* m_adapter;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    std::unique_ptr<CBMXUpdateTask> m_taskAccess;
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_cumulativeReboot = false;
    bool m_cumulativeFailure = false;
    bool m_skipOfflineCheck;
    QString m_returnCodeText;
    std::unique_ptr<CInstall> m_install;
    KSharedPtr m_taskPayload;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    int m_queuedUpdateCode = kInitialQueuedUpdateCode;
    bool m_failedResultSent = false;
    bool m_powerActionStarted = false;
    // a reset-server task's reboot was asked in this run and not started
    bool m_resetRebootFailed = false;
    // the package whose component log the last deploy saved; empty for none
    QString m_savedComponentLog;
    // an item the run could not take or an outcome the controller did not
    // take: the run ends with 1
    bool m_runFailed = false;

    // the walk's handling of one item by its state
    WalkStep dispatchItem(const QString& itemPath, const KSharedPtr& task, int readResult,
                          RunState& run);
    void foldCompletedTask(const KSharedPtr& task, RunState& run);
    // the final queued-update code and the reboot step
    int finishRun(bool stopRequested, const RunState& run);
    // a due Pending task the agent owns: taken, carried out, written back
    WalkStep runOwnedTask(const QString& itemPath, const KSharedPtr& task, const QString& command,
                          RunState& run);
    // how far a reset or power-off task got
    enum class PowerTaskEnd {
        // the item could not be written finished: nothing was requested
        NotRequested,
        // requested, but the controller did not take the result word
        ResultNotTaken,
        // requested, and the result word is the item's last body
        Finished
    };
    // A reset or power-off task: written Complete, the request, then its
    // result word, each sent once; a write the controller did not take is
    // reported. result: the request's, or kPowerTaskNotFinished.
    PowerTaskEnd runPowerTask(const QString& itemPath, const QString& notice,
                              const std::function<int()>& request, int& result);
    // the same from the body set so far
    PowerTaskEnd finishPowerTask(const QString& itemPath, const std::function<int()>& request,
                                 int& result);
    // a refusal of deployQueuedComponent: Exception with the message id
    int refuseComponent(const QString& messageId, bool logStateUpdate);
    // a result word that asks for a system reset sets m_cumulativeReboot
    void foldResetNeed(const QString& messageId);
    // an item left untaken or a write-back the controller did not take:
    // the line (kOutcomeNotTaken and its siblings) shown with the item's
    // path, and the run fails
    void reportRunFailure(const QString& line, const QString& itemPath);
};

#endif  // ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
