#ifndef ORQ_CREBOOTCOMMANDEXECUTOR_H
#define ORQ_CREBOOTCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// ACTIVATE: reboots or shuts the host down as the reboot options say.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CRebootCommandExecutor : public CCommandExecutor {
public:
    CRebootCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                           bool promptFlag, bool queuedUpdateFlag);
    ~CRebootCommandExecutor() override;

    // 1: not available yet
    int execute() override;
    // keeps the flag: whether a reboot the update task queue wants is pending
    void setQueuedRebootPending(bool pending) override;
    bool queuedRebootPending() const { return m_queuedRebootPending; }

    bool promptFlag() const { return m_promptFlag; }
    bool queuedUpdateFlag() const { return m_queuedUpdateFlag; }

private:
    bool m_promptFlag;
    bool m_queuedUpdateFlag;
    bool m_queuedRebootPending = true;
};

#endif  // ORQ_CREBOOTCOMMANDEXECUTOR_H
