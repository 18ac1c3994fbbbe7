#ifndef ORQ_CREGISTERCOMMANDEXECUTOR_H
#define ORQ_CREGISTERCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

// REGISTER: installs the host service and runs the START executor it holds.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CRegisterCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error on a null service manager
    CRegisterCommandExecutor(bool autoMode, bool silent,
                             const CKXToolsServiceManagerSharedPtr& serviceManager,
                             const CCommandExecutorSharedPtr& startExecutor,
                             const QString& programPath, CORQMetadataInterface* metadataInterface,
                             bool firstFlag, bool secondFlag);
    ~CRegisterCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    const CCommandExecutorSharedPtr& startExecutor() const { return m_startExecutor; }
    const QString& programPath() const { return m_programPath; }
    bool firstFlag() const { return m_firstFlag; }
    bool secondFlag() const { return m_secondFlag; }

private:
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_startExecutor;
    QString m_programPath;
    bool m_firstFlag;
    bool m_secondFlag;
};

#endif  // ORQ_CREGISTERCOMMANDEXECUTOR_H
