#ifndef ORQ_CISSELFUPDATECOMMANDEXECUTOR_H
#define ORQ_CISSELFUPDATECOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// ISSELFUPDATE: answers whether a self-update of the agent is pending.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CIsSelfUpdateCommandExecutor : public CCommandExecutor {
public:
    CIsSelfUpdateCommandExecutor(bool autoMode, bool silent,
                                 CORQMetadataInterface* metadataInterface);
    ~CIsSelfUpdateCommandExecutor() override;

    // 1: not available yet
    int execute() override;

private:
};

#endif  // ORQ_CISSELFUPDATECOMMANDEXECUTOR_H
