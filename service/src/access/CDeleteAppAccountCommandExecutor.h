#ifndef ORQ_CDELETEAPPACCOUNTCOMMANDEXECUTOR_H
#define ORQ_CDELETEAPPACCOUNTCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// "appaccount delete": removes the agent's application token from the
// local store (and its account from the controller when it answers), or,
// when the store holds none, this host's account from the controller under
// the stored user name and password; and stops the adapter's controller
// client using the token login.
class CDeleteAppAccountCommandExecutor : public CCommandExecutor {
public:
    CDeleteAppAccountCommandExecutor(bool autoMode, bool silent,
                                     CORQMetadataInterface* metadataInterface);
    ~CDeleteAppAccountCommandExecutor() override;

    // 0 deleted or not there, 1 refused or failed
    int execute() override;
    // the controller is the newest one (type 7); else the reason is shown
    bool isCommandAllowed() override;
};

#endif  // ORQ_CDELETEAPPACCOUNTCOMMANDEXECUTOR_H
