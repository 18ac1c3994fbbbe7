#ifndef ORQ_CIMPORTCONFIGFROMBPKCOMMANDEXECUTOR_H
#define ORQ_CIMPORTCONFIGFROMBPKCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// IMPORTCONFIGFROMBPK: imports the settings file of a bundle image through
// the SET executor it holds. Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CImportConfigFromBPKCommandExecutor : public CCommandExecutor {
public:
    CImportConfigFromBPKCommandExecutor(bool autoMode, bool silent,
                                        CORQMetadataInterface* metadataInterface,
                                        CTQSAdapter* tqsAdapter,
                                        const CCommandExecutorSharedPtr& setExecutor);
    ~CImportConfigFromBPKCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CCommandExecutorSharedPtr& setExecutor() const { return m_setExecutor; }

private:
    CTQSAdapter* m_tqsAdapter;
    CCommandExecutorSharedPtr m_setExecutor;
};

#endif  // ORQ_CIMPORTCONFIGFROMBPKCOMMANDEXECUTOR_H
