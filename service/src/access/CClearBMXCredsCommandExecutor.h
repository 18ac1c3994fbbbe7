#ifndef ORQ_CCLEARBMXCREDSCOMMANDEXECUTOR_H
#define ORQ_CCLEARBMXCREDSCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// CLEARBMXCREDS: removes the stored controller credentials. Only its constructor is here so far;
// the command itself comes with its own issue, and until then it fails closed.
class CClearBMXCredsCommandExecutor : public CCommandExecutor {
public:
    CClearBMXCredsCommandExecutor(bool autoMode, bool silent,
                                  CORQMetadataInterface* metadataInterface);
    ~CClearBMXCredsCommandExecutor() override;

    // 1: not available yet
    int execute() override;

private:
};

#endif  // ORQ_CCLEARBMXCREDSCOMMANDEXECUTOR_H
