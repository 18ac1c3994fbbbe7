#ifndef ORQ_CISSELFUPDATECOMMANDEXECUTOR_H
#define ORQ_CISSELFUPDATECOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// ISSELFUPDATE: prints "yes" while the agent is updating itself, else "no".
// The answer is the printed word alone; the result is always 1.
class CIsSelfUpdateCommandExecutor : public CCommandExecutor {
public:
    CIsSelfUpdateCommandExecutor(bool autoMode, bool silent,
                                 CORQMetadataInterface* metadataInterface);
    ~CIsSelfUpdateCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;
};

#endif  // ORQ_CISSELFUPDATECOMMANDEXECUTOR_H
