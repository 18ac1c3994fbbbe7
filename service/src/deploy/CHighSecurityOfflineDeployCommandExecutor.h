#ifndef ORQ_CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H
#define ORQ_CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// DEPLOY "offlinehighsecurity": deploys from an install set on mounted
// offline media. Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor {
public:
    CHighSecurityOfflineDeployCommandExecutor(bool autoMode, bool silent,
                                              CORQMetadataInterface* metadataInterface,
                                              bool offline);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    bool offline() const { return m_offline; }

private:
    bool m_offline;
};

#endif  // ORQ_CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H
