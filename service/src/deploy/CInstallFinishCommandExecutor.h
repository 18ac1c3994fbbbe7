#ifndef ORQ_CINSTALLFINISHCOMMANDEXECUTOR_H
#define ORQ_CINSTALLFINISHCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"

class CTQSAdapter;
class CTQSInterface;
class CKIntent;

// DEPLOYFINISH: the new agent's end of a deploy that installed the agent
// itself. It restores the settings carried across the package installation
// (when asked to), then either waits for the update manager the old agent
// left running and finishes the deploy as the deploy command would have, or
// records the result of the agent's own package and, on demand, goes on
// with the deploy.
class CInstallFinishCommandExecutor : public CCommandExecutor {
public:
    CInstallFinishCommandExecutor(bool autoMode, bool silent,
                                  CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
                                  CTQSInterface* tqsInterface,
                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                  const CCommandExecutorSharedPtr& registerExecutor,
                                  const CCommandExecutorSharedPtr& verifyExecutor,
                                  const CCommandExecutorSharedPtr& registerProviderExecutor,
                                  const CCommandExecutorSharedPtr& installExecutor,
                                  const QString& orqReturnCode, bool postInstallInit,
                                  bool rebootAfterDeploy, bool offlineMode);
    ~CInstallFinishCommandExecutor() override;

    // 1 after a failed post-install step, a self-update or an invalid pid;
    // the queued-update run's result; the deploy's finishing or timeout
    // result; 0 for any other deploy state
    int execute() override;
    bool isCommandAllowed() override;

    // the wait for the update manager's pid, then the deploy's end
    int waitForUpdateManager();
    void completeSelfUpdate();
    // the agent's own entry of the document's component inventory
    void updateORQStatus(CKIntent& inventory, bool succeeded);
    void removeOldStagingDirectoryLock();
    // settings restored and the recovery marker removed; true only when
    // the marker existed and is gone
    bool performPostInstallInitialisation();

    // The application's operations this command runs. They live above this
    // layer, so the program installs them at start-up; without them an
    // import or a queued-update run fails (1), the mode stays as it is and a
    // pause only sleeps.
    struct ApplicationOperations {
        int (*importSettingsFromBackup)(bool quiet, CORQMetadataInterface* metadata,
                                        CTQSAdapter* adapter, CTQSInterface* stateInterface,
                                        bool offlineMode, const QString& file,
                                        bool importEverything) = nullptr;
        void (*setModeToAutoStage)(CORQMetadataInterface* metadata, CTQSAdapter* adapter,
                                   CTQSInterface* stateInterface, bool offlineMode,
                                   bool queuedUpdateMode) = nullptr;
        int (*runBMXQueuedUpdate)(bool queuedUpdateMode, CORQMetadataInterface* metadata,
                                  CTQSAdapter* adapter, CTQSInterface* stateInterface,
                                  bool offlineMode, const QString& returnCode) = nullptr;
        void (*msleep)(int ms) = nullptr;
    };
    // set before any command runs
    static void setApplicationOperations(const ApplicationOperations& operations);

    // the wait for the update manager: 6 hours, 1 hour offline, in 10 s ticks
    static constexpr qint64 kWaitLimitMs = 21600000;
    static constexpr qint64 kOfflineWaitLimitMs = 3600000;
    static constexpr int kWaitTickMs = 10000;
    // why a deploy finish found nothing to finish: no recovery marker, or
    // a staged deploy without the agent's own installation under way
    static const QString kNoSelfUpdateText;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    const CCommandExecutorSharedPtr& rebootExecutor() const { return m_rebootExecutor; }
    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& verifyExecutor() const { return m_verifyExecutor; }
    const CCommandExecutorSharedPtr& registerProviderExecutor() const {
        return m_registerProviderExecutor;
    }
    const CCommandExecutorSharedPtr& deployExecutor() const { return m_installExecutor; }
    const QString& returnCode() const { return m_orqReturnCode; }
    bool postInstallInit() const { return m_postInstallInit; }
    bool rebootAfterDeploy() const { return m_rebootAfterDeploy; }
    bool offlineMode() const { return m_offlineMode; }

private:
    int importSettings(const QString& file) const;
    void pause(int ms) const;

    CTQSAdapter* m_tqsAdapter;
    CTQSInterface* m_tqsInterface;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerProviderExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_installExecutor;
    QString m_orqReturnCode;
    bool m_postInstallInit;
    bool m_rebootAfterDeploy;
    bool m_offlineMode;
};

#endif  // ORQ_CINSTALLFINISHCOMMANDEXECUTOR_H
