#ifndef ORQ_CREGISTERPROVIDERCOMMANDEXECUTOR_H
#define ORQ_CREGISTERPROVIDERCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// The provider-registration step of DEPLOYFINISH. Only its constructor is here so far; the command
// itself comes with its own issue, and until then it fails closed.
class CRegisterProviderCommandExecutor : public CCommandExecutor {
public:
    CRegisterProviderCommandExecutor(bool autoMode, bool silent,
                                     CORQMetadataInterface* metadataInterface);
    ~CRegisterProviderCommandExecutor() override;

    // 1: not available yet
    int execute() override;

private:
};

#endif  // ORQ_CREGISTERPROVIDERCOMMANDEXECUTOR_H
