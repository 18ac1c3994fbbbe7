#ifndef ORQ_CSETCOMMANDEXECUTOR_H
#define ORQ_CSETCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"

// SET: applies one setter per option key, registering or deregistering the
// service and exporting a settings backup where a setting needs it.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CSetCommandExecutor : public CCommandExecutor {
public:
    CSetCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                        const KIntentList& parameters,
                        const CCommandExecutorSharedPtr& registerExecutor,
                        const CCommandExecutorSharedPtr& deregisterExecutor,
                        const CCommandExecutorSharedPtr& backupExecutor, const QString& programPath,
                        bool importFlag);
    ~CSetCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const KIntentList& parameters() const { return m_parameters; }
    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& deregisterExecutor() const { return m_deregisterExecutor; }
    const CCommandExecutorSharedPtr& backupExecutor() const { return m_backupExecutor; }
    const QString& programPath() const { return m_programPath; }
    bool importFlag() const { return m_importFlag; }

private:
    KIntentList m_parameters;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_deregisterExecutor;
    CCommandExecutorSharedPtr m_backupExecutor;
    QString m_programPath;
    bool m_importFlag;
};

#endif  // ORQ_CSETCOMMANDEXECUTOR_H
