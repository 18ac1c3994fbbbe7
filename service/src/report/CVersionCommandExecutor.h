#ifndef ORQ_CVERSIONCOMMANDEXECUTOR_H
#define ORQ_CVERSIONCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// The VERSION command: the product name and version, or the version alone
// in the short form. It reads and changes no state.
class CVersionCommandExecutor : public CCommandExecutor {
public:
    CVersionCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                            bool shortFormat);
    ~CVersionCommandExecutor() override;

    // always 0
    int execute() override;
    // always true
    bool isCommandAllowed() override;

    bool shortFormat() const { return m_shortFormat; }

private:
    bool m_shortFormat;
};

#endif  // ORQ_CVERSIONCOMMANDEXECUTOR_H
