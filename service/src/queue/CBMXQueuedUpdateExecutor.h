#ifndef ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
#define ORQ_CBMXQUEUEDUPDATEEXECUTOR_H

#include <QSharedPointer>
#include <QString>
#include <memory>

#include "executor/CCommandExecutor.h"
#include "kintent/CKIntent.h"

class CTQSAdapter;
class CSecurityUtility;
class CBMXUpdateTask;
class CInstall;

// Works through the controller's update task queue. Built here: the
// executor with its members, its preconditions, the task command words and
// the task selection rules, and the writing of a component's configuration
// file; the run itself and its reboot question still fail closed.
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

    // 1: not available yet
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
    // Whether the queue waits for a reboot that has not happened yet. Until
    // the queue can be read this is never so (logged), and no reboot is
    // claimed pending.
    bool isQueuedRebootRequired() override;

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
};

#endif  // ORQ_CBMXQUEUEDUPDATEEXECUTOR_H
