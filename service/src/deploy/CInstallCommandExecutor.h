#ifndef ORQ_CINSTALLCOMMANDEXECUTOR_H
#define ORQ_CINSTALLCOMMANDEXECUTOR_H

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

class CTQSAdapter;
class CTQSInterface;
class CSecurityUtilityLinux;
class CKXZAMAdapter;

// The deploy executor: stages when needed, runs the update manager, records
// the results and activates and verifies through the executors it holds.
// A baseline that carries a newer agent is handed over to the agent's own
// package instead. The steps that end a deploy once the update manager has
// run (CInstallCommandExecutorCompletion.cpp) are shared with the deploy
// finish.
class CInstallCommandExecutor : public CCommandExecutor {
public:
    CInstallCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                            CTQSAdapter* tqsAdapter, CTQSInterface* tqsInterface,
                            const CCommandExecutorSharedPtr& stageExecutor,
                            const CCommandExecutorSharedPtr& rebootExecutor,
                            const CCommandExecutorSharedPtr& registerExecutor,
                            const CCommandExecutorSharedPtr& verifyExecutor,
                            const QSharedPointer<CSecurityUtilityLinux>& securityUtility,
                            bool rebootAfterDeploy, bool talvarMode);
    ~CInstallCommandExecutor() override;

    // 0 or 34 on success; 15 or 50 refused; else the step's message code,
    // a stage's result or a failed write's code
    int execute() override;
    // the preconditions; a refusal is shown (or, in the automatic modes,
    // recorded) here
    bool isCommandAllowed() override;

    // ---- the steps of a deploy ---------------------------------------------------
    // what execute gives after a refusal: 50 while the manager's service
    // runs (1 when its message could not be written), else 15
    int refusalResult();
    // 34 when no stage is due, else the stage's result
    int stageIfPending(const QString& requestStatus, const QStringList& messageIds);
    // every file the install needs lies in the staging directory
    bool checkStagedFiles(CKXZAMAdapter& adapter);
    // the failed version gate's state; its code, or a failed write's
    int failOnZAMVersion(int code);
    // 0, or 33 when the agent's own package failed its signature check
    int handleSelfUpdate(const QString& stagingDirectory);
    int startSelfUpdate(const QString& stagingDirectory);
    void removeBaselineDatabaseFiles(const QString& stagingDirectory, CKXZAMAdapter& adapter);
    int runInstall(CKXZAMAdapter& adapter, bool managerIsVersion8);
    void gatherDeployLogs(bool managerIsVersion8);

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    const CCommandExecutorSharedPtr& stageExecutor() const { return m_stageExecutor; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& verifyExecutor() const { return m_verifyExecutor; }
    const QSharedPointer<CSecurityUtilityLinux>& securityUtility() const {
        return m_securityUtility;
    }
    bool rebootAfterDeploy() const { return m_rebootAfterDeploy; }
    bool talvarMode() const { return m_offlineMode; }

    // ---- the end of a deploy (CInstallCommandExecutorCompletion.cpp) ----------
    // Restores the settings saved before the run, records the manager's
    // results and moves the deploy state by them: "Activated" (after the
    // verify executor online), "ActivateFailed", "InstalledPendingReboot"
    // (then the reboot executor when rebootAfterDeploy) or "InstallFailed".
    // 0 or 34 on success, else a message code or a failed write's code.
    static int completeDeployment(CCommandExecutor& executor, CORQMetadataInterface* metadata,
                                  CTQSAdapter* adapter, CTQSInterface* stateInterface,
                                  bool offlineMode, bool quiet, bool rebootAfterDeploy,
                                  const CCommandExecutorSharedPtr& registerExecutor,
                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                  const CCommandExecutorSharedPtr& verifyExecutor);
    // The install details and the run's times into the SystemInventory
    // namespace; the adapter's deploy-result code (2, 3, 4 success, 7
    // components failed, else a failure). FailedComponents is handed back
    // and never written.
    static int recordDeployResults(const QString& stagingDirectory, bool offlineMode,
                                   CORQMetadataInterface* metadata, QString& message,
                                   QStringList& failedComponents);
    static void recordActivationResults(const QString& stagingDirectory,
                                        CORQMetadataInterface* metadata, QString& message);
    // "InstallFailed" with 103 (48 before manager version 8); the message
    // code, or the failed write's code
    static int failDeployment(CCommandExecutor& executor, bool managerIsVersion8, int resultCode,
                              const QStringList& failedComponents);
    static int reportDeploymentTimeout(CCommandExecutor& executor, bool managerIsVersion8);
    // the status and inventory report into the deploy's results file
    static void writeDeployReport(CORQMetadataInterface* metadata, QString& message);
    static void registerForAutoVerify(CORQMetadataInterface* metadata, QString& message,
                                      const CCommandExecutorSharedPtr& registerExecutor,
                                      CTQSInterface* stateInterface);
    // gives the client WaitTimeInSeconds of the controller's settings to read
    // the inventory (offline)
    static void waitForClientRead(CTQSInterface* stateInterface);
    static void saveLastBootUptime(CORQMetadataInterface* metadata);
    // the deploy's results file
    static QString deployReportPath();

    // The application imports the settings saved before the run; it lives
    // above this layer, so the program installs it at start-up (without one
    // nothing is imported).
    using InstallingBackupImport = int (*)(bool quiet, CORQMetadataInterface* metadata,
                                           CTQSAdapter* adapter, CTQSInterface* stateInterface,
                                           bool offlineMode);
    static void setInstallingBackupImport(InstallingBackupImport import);

    // the text of DeployStartTime and DeployEndTime (local time)
    static inline const QString kDeployTimeFormat = QStringLiteral("yyyyMMddhhmmss");
    static inline const QString kDeployStartTime = QStringLiteral("DeployStartTime");

private:
    CTQSAdapter* m_tqsAdapter;
    CTQSInterface* m_tqsInterface;
    CCommandExecutorSharedPtr m_stageExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    bool m_rebootAfterDeploy;
    bool m_offlineMode;
};

#endif  // ORQ_CINSTALLCOMMANDEXECUTOR_H
