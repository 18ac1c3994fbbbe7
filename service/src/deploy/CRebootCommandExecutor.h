#ifndef ORQ_CREBOOTCOMMANDEXECUTOR_H
#define ORQ_CREBOOTCOMMANDEXECUTOR_H

#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

// ACTIVATE: reboots the host once installed updates wait for it, and shuts
// the host down for the controller's power-off task. Outside the queued
// updates it records "Activating", and "ActivateFailed" when the host
// refuses.
class CRebootCommandExecutor : public CCommandExecutor {
public:
    CRebootCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                           bool promptFlag, bool queuedUpdateFlag);
    ~CRebootCommandExecutor() override;

    // 34 when the host accepted the reboot; 1 refused; 56 the reboot failed;
    // or the failed state write's result
    int execute() override;
    // 34 accepted, 129 failed, or the failed state write's result
    int performHostPowerOff() override;
    // a controller task (reset server) asks: the deploy-state checks are
    // skipped
    void setResetServerOverride(bool override) override;
    // whether a reboot the update task queue wants is pending
    void setQueuedRebootPending(bool pending) override;
    bool isCommandAllowed() override;

    bool queuedRebootPending() const { return m_queuedRebootFlag; }
    bool promptFlag() const { return m_promptFlag; }
    bool queuedUpdateFlag() const { return m_queuedUpdateFlag; }

    // the host's delay before it reboots or powers off
    static constexpr int kShutdownDelaySeconds = 10;
    // how long one esxcli call may take before it is stopped
    static constexpr int kHostCommandWaitMs = 60000;
    // the reason the power-off gives the host
    static const QString kShutdownReason;
    // in the agent's temporary directory: the output of the reboot or
    // power-off call
    static const QString kCommandLogFile;

private:
    bool rebootServer(const QString& reason);
    bool shutdownServer(const QString& reason);
    bool runRebootCommand(const QString& reason, int delaySeconds);
    bool runShutdownCommand(const QString& reason, int delaySeconds);
    // esxcli system shutdown <verb>; verbText: the log's wording
    bool runHostShutdown(const QString& verb, const QString& verbText, const QString& reason,
                         int delaySeconds);
    // after a refused call: tells the external manager when the host is not
    // in maintenance mode (the query's log goes to logDirectory)
    void reportMaintenanceMode(const QString& logDirectory);
    // "Activating" when the run keeps the deploy state; 0 or the write's result
    int recordActivating();
    // the outcome shown, and "ActivateFailed" with failureCode recorded on
    // a refusal; acceptedText takes the delay
    int finishActivation(bool accepted, const QString& acceptedText, const QString& failedText,
                         int failureCode);
    bool operatorConfirms();
    void auditRequest(const QString& text);

    bool m_promptFlag;
    bool m_queuedUpdateFlag;
    bool m_queuedRebootFlag = true;
    bool m_resetServerFlag = false;
    bool m_updateStateFlag = true;
};

#endif  // ORQ_CREBOOTCOMMANDEXECUTOR_H
