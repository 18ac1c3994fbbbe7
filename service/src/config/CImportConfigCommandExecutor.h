#ifndef ORQ_CIMPORTCONFIGCOMMANDEXECUTOR_H
#define ORQ_CIMPORTCONFIGCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// IMPORTCONFIG: reads a settings file and applies it through the SET
// executor it holds. Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CImportConfigCommandExecutor : public CCommandExecutor {
public:
    CImportConfigCommandExecutor(bool autoMode, bool silent,
                                 CORQMetadataInterface* metadataInterface,
                                 const KIntentList& parameters,
                                 const CCommandExecutorSharedPtr& setExecutor,
                                 bool importEverything, bool talvarMode);
    ~CImportConfigCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const KIntentList& parameters() const { return m_parameters; }
    const CCommandExecutorSharedPtr& setExecutor() const { return m_setExecutor; }
    bool importEverything() const { return m_importEverything; }
    bool talvarMode() const { return m_talvarMode; }

private:
    KIntentList m_parameters;
    CCommandExecutorSharedPtr m_setExecutor;
    bool m_importEverything;
    bool m_talvarMode;
};

#endif  // ORQ_CIMPORTCONFIGCOMMANDEXECUTOR_H
