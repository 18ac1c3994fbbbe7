#ifndef ORQ_CRECOVERCOMMANDEXECUTOR_H
#define ORQ_CRECOVERCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// Repairs the deploy state after the agent was stopped in the middle of a
// stage or an install: "Staging" or "Installing" with no process left to
// finish it becomes the failed word of that operation (a stage that a
// waiting schedule will retry goes back to "Scheduled"), or, when the update
// manager already finished a self-update's install, the deploy finish runs.
// While another instance or the update manager may still be at work it
// changes nothing.
class CRecoverCommandExecutor : public CCommandExecutor {
public:
    // the result when nothing was changed
    static constexpr int kNothingChanged = 28;
    // the result of a refused run
    static constexpr int kRefused = 1;

    // the adapter is not owned; deployFinishExecutor is the chain's deploy
    // finish; keepImage leaves the baseline image mounted when a waiting
    // schedule takes the stage over
    CRecoverCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                            CTQSAdapter* tqsAdapter,
                            const CCommandExecutorSharedPtr& deployFinishExecutor,
                            bool keepImage = false);
    ~CRecoverCommandExecutor() override;

    // 57 a stage repaired, 58 an install repaired, 28 nothing changed (also
    // after the deploy finish ran), else a failed state write's result
    int execute() override;
    // always true
    bool isCommandAllowed() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CCommandExecutorSharedPtr& deployFinishExecutor() const { return m_deployFinishExecutor; }
    bool keepImage() const { return m_keepImage; }

protected:
    // whether an on-demand command holds its lock
    virtual bool isOnDemandLockHeld();

private:
    // another instance of the agent is at work
    bool anotherInstanceAtWork();
    int recoverStage();
    int recoverSelfUpdateInstall(const QString& stagingDirectory);
    // "InstallFailed" with 58: 0 written, else the write's result
    int markInstallFailed();
    void dismountImage();

    CORQMetadataInterface* m_orqMetadataInterface;
    CTQSAdapter* m_tqsAdapter;
    CCommandExecutorSharedPtr m_deployFinishExecutor;
    bool m_keepImage;
};

#endif  // ORQ_CRECOVERCOMMANDEXECUTOR_H
