#ifndef ORQ_CREGISTERPROVIDERCOMMANDEXECUTOR_H
#define ORQ_CREGISTERPROVIDERCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// The deploy chains' provider-registration step: registers the agent's
// provider, schemas and namespaces on the controller again.
class CRegisterProviderCommandExecutor : public CCommandExecutor {
public:
    CRegisterProviderCommandExecutor(bool autoMode, bool silent,
                                     CORQMetadataInterface* metadataInterface);
    ~CRegisterProviderCommandExecutor() override;

    // the registration's result, 0 registered
    int execute() override;
    bool isCommandAllowed() override;
};

#endif  // ORQ_CREGISTERPROVIDERCOMMANDEXECUTOR_H
