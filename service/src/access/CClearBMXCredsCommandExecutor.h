#ifndef ORQ_CCLEARBMXCREDSCOMMANDEXECUTOR_H
#define ORQ_CCLEARBMXCREDSCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// CLEARBMXCREDS: removes the stored controller user name and password
// (what the running process holds stays).
class CClearBMXCredsCommandExecutor : public CCommandExecutor {
public:
    CClearBMXCredsCommandExecutor(bool autoMode, bool silent,
                                  CORQMetadataInterface* metadataInterface);
    ~CClearBMXCredsCommandExecutor() override;

    // 0 removed, 1 refused or failed (nothing stored counts as failed)
    int execute() override;
    // no deploy is staging, installing or activating
    bool isCommandAllowed() override;
};

#endif  // ORQ_CCLEARBMXCREDSCOMMANDEXECUTOR_H
