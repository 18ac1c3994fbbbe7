#ifndef ORQ_CCLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H
#define ORQ_CCLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// Empties the staging directory: the CLEARSTAGING command itself, and a step
// of the stage and queued-update chains. A staging directory still in the
// legacy install location is moved to the agent's temporary directory first.
class CClearStagingDirectoryCommandExecutor : public CCommandExecutor {
public:
    // inChain: a step of another command's chain; ignoreDeployState: built
    // by the service's automatic mode, which tolerates in-progress states
    CClearStagingDirectoryCommandExecutor(bool autoMode, bool silent,
                                          CORQMetadataInterface* metadataInterface, bool inChain,
                                          bool ignoreDeployState);
    ~CClearStagingDirectoryCommandExecutor() override;

    // 0 cleared or not there; 1 refused by the state rule or not cleared
    int execute() override;
    // the deploy-state rule; a refusal is displayed
    bool isCommandAllowed() override;

    // the legacy location and its replacement (host paths)
    static QString legacyStagingDirectory();
    static QString replacementStagingDirectory();

    bool inChain() const { return m_inChain; }
    bool ignoreDeployState() const { return m_ignoreDeployState; }

private:
    bool m_inChain;
    bool m_ignoreDeployState;
};

#endif  // ORQ_CCLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H
