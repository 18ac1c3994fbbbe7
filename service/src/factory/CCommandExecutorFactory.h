#ifndef ORQ_CCOMMANDEXECUTORFACTORY_H
#define ORQ_CCOMMANDEXECUTORFACTORY_H

#include <QSharedPointer>
#include <QString>

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"
#include "kintent/CKIntent.h"

class CTQSAdapter;
class CTQSInterface;
class CSecurityUtilityLinux;

// the text of the failure for an index no executor is built for
inline const char* const UNSUPPORTED_COMMAND_ERROR =
    "Failed to initialize command execution object; unsupported command";

// Turns a command index and its parameter records into a ready-to-run
// executor, or an outer executor holding the inner ones it runs itself. It
// builds and wires but runs nothing. Each request builds its own factory;
// nothing is kept between calls, and within one call all executors that
// take a service manager or a package-verification utility share one.
class CCommandExecutorFactory {
public:
    // quiet and innerQuiet become every executor's first and second quiet
    // flag; queuedUpdateMode selects the queued-update shapes of the deploy
    // family. The three interfaces are not owned.
    CCommandExecutorFactory(CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
                            CTQSInterface* tqsInterface, bool quiet, bool talvarMode,
                            bool innerQuiet, bool queuedUpdateMode);

    // True with the executor in result (what it held is released); false
    // with nothing stored (index 25 outside queued-update mode, CREATE
    // without a password). Throws std::runtime_error UNSUPPORTED_COMMAND_ERROR
    // for an index without an executor. deleteLockFiles is used by
    // DEREGISTER only.
    bool createCommandExecutor(int commandIndex, const KIntentList& parameters,
                               CCommandExecutorSharedPtr& result, bool deleteLockFiles);

    // A settings export that prints nothing: "backup_cfg.dat" goes to the
    // vital directory, any other name to the log directory.
    static CCommandExecutorSharedPtr createBackupExportExecutor(
        bool quiet, bool internalUse, const QString& fileName,
        CORQMetadataInterface* metadataInterface, bool includeInternalState);

    // "-u" and "-p" of "appaccount create", trimmed; true once a "-p" was seen
    static bool readAppAccountParameters(const KIntentList& parameters, QString& userName,
                                         QString& password);
    // sets (never clears) the two flags for parameters named "noautoverify"
    // and "offlinehighsecurity"
    static void readDeployOptions(const KIntentList& parameters, bool& noAutoVerify,
                                  bool& offlineHighSecurity);

    // IMPORTCONFIG of a backup the agent made (FILENAME names it): as the
    // command, but what the backup names adopts no directory
    CCommandExecutorSharedPtr createBackupImportExecutor(const KIntentList& parameters);

    // the queued-update and the baseline shape of DEPLOY
    CCommandExecutorSharedPtr createQueuedUpdateExecutor();
    CCommandExecutorSharedPtr createDeployExecutor();

private:
    // the queued-update executor on its own security utility, clear-staging
    // step and reboot step (which never asks)
    CCommandExecutorSharedPtr createQueuedUpdateChain(bool rebootQueuedFlag, bool rebootAllowed,
                                                      bool talvarMode, const QString& returnCode);
    // start, stop, register and deregister on one new service manager;
    // verify only in the activation chains
    struct ServiceControl {
        CKXToolsServiceManagerSharedPtr serviceManager;
        CCommandExecutorSharedPtr registerExecutor;
        CCommandExecutorSharedPtr deregisterExecutor;
        CCommandExecutorSharedPtr verifyExecutor;
    };
    // register with both its flags at registerFlags, deregister with (false, false)
    ServiceControl createServiceControl(bool registerFlags);
    // administratorFile: an import of the file the administrator named
    CCommandExecutorSharedPtr createSetExecutor(const KIntentList& parameters, bool importFlag,
                                                bool administratorFile);
    CCommandExecutorSharedPtr createImport(const KIntentList& parameters, bool administratorFile);

    CCommandExecutorSharedPtr createDeploy(const KIntentList& parameters);
    CCommandExecutorSharedPtr createDeployReboot(const KIntentList& parameters);
    CCommandExecutorSharedPtr createActivate(const KIntentList& parameters);
    CCommandExecutorSharedPtr createDeployFinish(const KIntentList& parameters);

    // the inner executors of the baseline chains, in the order they are built
    CCommandExecutorSharedPtr createClearStaging();
    CCommandExecutorSharedPtr createStage(const CCommandExecutorSharedPtr& clearStaging,
                                          const QSharedPointer<CSecurityUtilityLinux>& security,
                                          bool talvarMode);
    CCommandExecutorSharedPtr createReboot(bool promptFlag, bool queuedUpdateFlag);
    CCommandExecutorSharedPtr createQueuedUpdate(
        const CCommandExecutorSharedPtr& clearStaging, const CCommandExecutorSharedPtr& reboot,
        const QSharedPointer<CSecurityUtilityLinux>& security, bool rebootAllowed, bool talvarMode,
        const QString& returnCode);
    // the service control with register (true, true) and verify (true, false)
    ServiceControl createActivationChain();
    CCommandExecutorSharedPtr createStart(const CKXToolsServiceManagerSharedPtr& serviceManager);
    CCommandExecutorSharedPtr createStop(const CKXToolsServiceManagerSharedPtr& serviceManager);
    CCommandExecutorSharedPtr createRegister(const CKXToolsServiceManagerSharedPtr& serviceManager,
                                             const CCommandExecutorSharedPtr& start, bool first,
                                             bool second);
    CCommandExecutorSharedPtr createDeregister(
        const CKXToolsServiceManagerSharedPtr& serviceManager,
        const CCommandExecutorSharedPtr& stop, bool removeProvider, bool deleteLockFiles);
    CKXToolsServiceManagerSharedPtr createServiceManager() const;
    // writes "Verify" of the agent's namespace through the controller view
    void writeVerifyToController(const QString& value);

    CTQSAdapter* m_tqsAdapter;
    CTQSInterface* m_tqsInterface;
    CORQMetadataInterface* m_metadataInterface;
    bool m_quiet;
    bool m_talvarMode;
    // IMPORTCONFIGFROMBPK turns it on for the whole of its chain
    bool m_innerQuiet;
    bool m_queuedUpdateMode;
};

#endif  // ORQ_CCOMMANDEXECUTORFACTORY_H
