#ifndef ORQ_CREGISTERCOMMANDEXECUTOR_H
#define ORQ_CREGISTERCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

// The REGISTER command: makes the agent a registered host service, starts
// it through the chain's START executor, reports the outcome and makes sure
// the staging directory exists. A mode change of SET runs it too, and the
// deploy chains carry one that neither short-cuts on the mode nor starts.
class CRegisterCommandExecutor : public CCommandExecutor {
public:
    // throws std::runtime_error without a service manager; startExecutor:
    // the chain's START executor (sharing the manager); applicationPath:
    // the program's own file
    CRegisterCommandExecutor(bool autoMode, bool silent,
                             CKXToolsServiceManagerSharedPtr serviceManager,
                             CCommandExecutorSharedPtr startExecutor,
                             const QString& applicationPath,
                             CORQMetadataInterface* metadataInterface, bool skipModeCheck,
                             bool skipServiceStart);
    ~CRegisterCommandExecutor() override;

    // 0 registered, 15 refused, else the installation's or the start's
    // non-zero result
    int execute() override;
    // the deploy-state rule; true while the controller is not known to be
    // accessible (before execute, or when its check failed)
    bool isCommandAllowed() override;

    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    const CCommandExecutorSharedPtr& startExecutor() const { return m_startExecutor; }
    bool skipModeCheck() const { return m_skipModeCheck; }
    bool skipServiceStart() const { return m_skipServiceStart; }

    // after the installation request
    static constexpr int kInstallWaitMs = 5000;

protected:
    // the minimum-firmware check through the metadata interface, 0 when the
    // controller is accessible (apart, so that tests can choose the
    // controller)
    virtual int checkMinimumBMXVersion();

private:
    // a missing staging directory is created (a relative one under the
    // install root)
    void ensureStagingDirectory();

    CKXToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_startExecutor;
    QString m_applicationPath;
    bool m_isBMXAccessible = false;
    bool m_skipModeCheck;
    bool m_skipServiceStart;
};

#endif  // ORQ_CREGISTERCOMMANDEXECUTOR_H
