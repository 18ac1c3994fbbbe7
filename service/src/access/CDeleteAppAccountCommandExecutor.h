#ifndef ORQ_CDELETEAPPACCOUNTCOMMANDEXECUTOR_H
#define ORQ_CDELETEAPPACCOUNTCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// "appaccount delete": deletes the agent's app account on the controller.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CDeleteAppAccountCommandExecutor : public CCommandExecutor {
public:
    CDeleteAppAccountCommandExecutor(bool autoMode, bool silent,
                                     CORQMetadataInterface* metadataInterface);
    ~CDeleteAppAccountCommandExecutor() override;

    // 1: not available yet
    int execute() override;

private:
};

#endif  // ORQ_CDELETEAPPACCOUNTCOMMANDEXECUTOR_H
