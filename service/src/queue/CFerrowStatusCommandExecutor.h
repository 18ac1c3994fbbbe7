#ifndef ORQ_CFERROWSTATUSCOMMANDEXECUTOR_H
#define ORQ_CFERROWSTATUSCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// STATUS while queued updates are active: reports the controller's update
// task queue and component repository. Only its constructor is here so far; the command itself
// comes with its own issue, and until then it fails closed.
class CFerrowStatusCommandExecutor : public CCommandExecutor {
public:
    CFerrowStatusCommandExecutor(bool autoMode, bool silent,
                                 CORQMetadataInterface* metadataInterface, bool offlineEnvironment,
                                 bool serverSettings);
    ~CFerrowStatusCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool serverSettings() const { return m_serverSettings; }

private:
    bool m_offlineEnvironment;
    bool m_serverSettings;
};

#endif  // ORQ_CFERROWSTATUSCOMMANDEXECUTOR_H
