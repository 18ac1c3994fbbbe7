/*
 * Turns a command index and its parameters into an executor that is ready to run, with the
 * executors it depends on built first and passed to its constructor. createCommandExecutor picks
 * the case, and the helpers below it assemble the longer chains for SET, deploy and activation.
 * The queued update mode sends DEPLOY, DEPLOYREBOOT and DEPLOYFINISH to a different chain.
 * Executors that control the service share one service manager within a chain, since it remembers
 * pending requests. Building can have effects of its own: DEPLOY and DEPLOYREBOOT may store the
 * verify setting before anything is executed.
 */
#include "factory/CCommandExecutorFactory.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <stdexcept>

#include "access/CAddCertificateCommandExecutor.h"
#include "access/CClearBMXCredsCommandExecutor.h"
#include "access/CCreateAppAccountCommandExecutor.h"
#include "access/CDeleteAppAccountCommandExecutor.h"
#include "access/CDeleteCertificateCommandExecutor.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "config/CClearStagingDirectoryCommandExecutor.h"
#include "config/CConfigureCommandExecutor.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CImportConfigCommandExecutor.h"
#include "config/CImportConfigFromBPKCommandExecutor.h"
#include "config/CSetCommandExecutor.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "deploy/CIsSelfUpdateCommandExecutor.h"
#include "deploy/CRebootCommandExecutor.h"
#include "deploy/CStageCommandExecutor.h"
#include "executor/CDeregisterCommandExecutor.h"
#include "executor/CHelpCommandExecutor.h"
#include "executor/CKXToolsLinuxServiceManager.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CFerrowStatusCommandExecutor.h"
#include "records/ORQDataMembers.h"
#include "report/CImportKeysCommandExecutor.h"
#include "report/CRegisterCommandExecutor.h"
#include "report/CRegisterProviderCommandExecutor.h"
#include "report/CStartCommandExecutor.h"
#include "report/CStatusCommandExecutor.h"
#include "report/CStopCommandExecutor.h"
#include "report/CVerifyCommandExecutor.h"
#include "report/CVersionCommandExecutor.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

const QString kServerSettingsParameter = QStringLiteral("serversettings");
const QString kShortParameter = QStringLiteral("short");
// These two are references, so setting them up reads no string from another file, and the order in
// which files initialize their constants does not matter here.
const QString& kVerifyMember = report::MEMBER_VERIFY;
const QString& kOperationRequestorMember = report::MEMBER_OPERATION_REQUESTOR;
const QString kNoAutoVerify = QStringLiteral("noAutoVerify");
// DEPLOYFINISH without a return code finishes as the update manager's failure
const QString kDefaultFinishReturnCode = QStringLiteral("1");

// A null list entry yields an empty text here and in parameterValue, so the loops over parameters
// need no null test.
QString parameterName(const KSharedPtr& parameter) {
    return parameter.isNull() ? QString() : parameter->getString(PARAMETER_NAME_ATTRIBUTE, nullptr);
}

QString parameterValue(const KSharedPtr& parameter) {
    return parameter.isNull() ? QString()
                              : parameter->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
}

// The position does not matter and neither does ASCII case; use this for options that may stand
// anywhere in the list.
bool anyParameterNamed(const KIntentList& parameters, const QString& name) {
    for (const KSharedPtr& parameter : parameters) {
        if (AsciiCase::equal(parameterName(parameter), name)) {
            return true;
        }
    }
    return false;
}

// Only the first entry counts. For ACTIVATE, "force" in first place turns the prompt off, while
// the same word in second place is not seen.
bool firstParameterNamed(const KIntentList& parameters, const QString& name) {
    return !parameters.isEmpty() && AsciiCase::equal(parameterName(parameters.first()), name);
}

// the trimmed value of a first parameter "orqreturncode", else the default
QString returnCodeText(const KIntentList& parameters, const QString& defaultText) {
    // A first parameter with the value " 0 " gives "0". One with an empty value gives an empty
    // text and not the default, which applies only when the parameter is not in first place.
    if (firstParameterNamed(parameters, PARAMETER_ORQRETURNCODE)) {
        return parameterValue(parameters.first()).trimmed();
    }
    return defaultText;
}

// the absolute path of the running program, taken afresh for each executor
QString programPath() {
    // Qt can tell the program's path only once an application object exists; without one the
    // executors get an empty path.
    return QCoreApplication::instance() == nullptr ? QString()
                                                   : QCoreApplication::applicationFilePath();
}

// The argument list selects the executor's constructor, so a change in number or type can pick
// another overload: the export executor is built in two forms in this file. The new object goes
// straight into the shared pointer that owns it.
template <typename Executor, typename... Arguments>
CCommandExecutorSharedPtr makeExecutor(Arguments&&... arguments) {
    return CCommandExecutorSharedPtr(new Executor(std::forward<Arguments>(arguments)...));
}

}  // namespace

// The interfaces are kept as plain pointers and handed on as such to executors and service
// managers, so they must outlive whatever this factory builds. The adapter, the controller
// interface and the metadata interface are each tested for null somewhere below.
CCommandExecutorFactory::CCommandExecutorFactory(CORQMetadataInterface* metadataInterface,
                                                 CTQSAdapter* tqsAdapter,
                                                 CTQSInterface* tqsInterface, bool quiet,
                                                 bool talvarMode, bool innerQuiet,
                                                 bool queuedUpdateMode)
    : m_tqsAdapter(tqsAdapter),
      m_tqsInterface(tqsInterface),
      m_metadataInterface(metadataInterface),
      m_quiet(quiet),
      m_talvarMode(talvarMode),
      m_innerQuiet(innerQuiet),
      m_queuedUpdateMode(queuedUpdateMode) {}

// Sets result only on success. It returns false, with result untouched, for BMXQUEUEDUPDATE
// outside the queued update mode and for CREATE without a password; an unknown index throws
// instead. Call it only when the command is really to be run, because some cases already write
// settings while they build.
bool CCommandExecutorFactory::createCommandExecutor(int commandIndex, const KIntentList& parameters,
                                                    CCommandExecutorSharedPtr& result,
                                                    bool deleteLockFiles) {
    const bool serverSettings = anyParameterNamed(parameters, kServerSettingsParameter);
    const bool q = m_innerQuiet;
    CORQMetadataInterface* const md = m_metadataInterface;
    CCommandExecutorSharedPtr built;
    switch (commandIndex) {
        case CommandIndex::HELP:
            built = makeExecutor<CHelpCommandExecutor>(m_quiet, q, md);
            break;
        case CommandIndex::STATUS:
            // The choice is made now, at build time: an update that becomes active later does not
            // change an executor already built. Without a controller interface the ordinary status
            // is used.
            if (m_tqsInterface != nullptr && m_tqsInterface->isQueuedUpdateActive()) {
                built = makeExecutor<CFerrowStatusCommandExecutor>(m_quiet, q, md, m_talvarMode,
                                                                   serverSettings);
            } else {
                built = makeExecutor<CStatusCommandExecutor>(m_quiet, q, md, m_talvarMode,
                                                             serverSettings);
            }
            break;
        case CommandIndex::STAGE: {
            const QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
            // Built here and not through createStage, because that helper passes false where this
            // call passes the queued update mode.
            built = makeExecutor<CStageCommandExecutor>(m_quiet, q, m_tqsAdapter, md,
                                                        createClearStaging(), security,
                                                        m_talvarMode, m_queuedUpdateMode);
            break;
        }
        case CommandIndex::DEPLOY:
            built = createDeploy(parameters);
            break;
        case CommandIndex::DEPLOYREBOOT:
            built = createDeployReboot(parameters);
            break;
        case CommandIndex::SET:
            built = createSetExecutor(parameters, false, false);
            break;
        case CommandIndex::IMPORTCONFIG:
            // the file the administrator names
            built = createImport(parameters, true);
            break;
        case CommandIndex::EXPORTCONFIG:
            built = makeExecutor<CExportConfigCommandExecutor>(m_quiet, q, false, md, parameters,
                                                               false);
            break;
        case CommandIndex::REGISTER: {
            // One manager goes to both the start and the register executor; with two, a start
            // requested through one would not show as pending in the other.
            const CKXToolsServiceManagerSharedPtr serviceManager = createServiceManager();
            built = createRegister(serviceManager, createStart(serviceManager), false, false);
            break;
        }
        case CommandIndex::DEREGISTER: {
            const CKXToolsServiceManagerSharedPtr serviceManager = createServiceManager();
            // The one place that asks for the provider's removal. The other deregister executors,
            // for VERIFY and the service control sets, run the service steps only.
            built =
                createDeregister(serviceManager, createStop(serviceManager), true, deleteLockFiles);
            break;
        }
        case CommandIndex::CLEARSTAGING:
            // Both flags are off for the command itself; the inner form from createClearStaging
            // passes true and the queued update mode instead.
            built =
                makeExecutor<CClearStagingDirectoryCommandExecutor>(m_quiet, q, md, false, false);
            break;
        case CommandIndex::ACTIVATE:
            built = createActivate(parameters);
            break;
        case CommandIndex::STOP:
            built = createStop(createServiceManager());
            break;
        case CommandIndex::START:
            built = createStart(createServiceManager());
            break;
        case CommandIndex::VERSION:
            built = makeExecutor<CVersionCommandExecutor>(
                m_quiet, q, md, firstParameterNamed(parameters, kShortParameter));
            break;
        case CommandIndex::DEPLOYFINISH:
            built = createDeployFinish(parameters);
            break;
        case CommandIndex::VERIFY: {
            const CKXToolsServiceManagerSharedPtr serviceManager = createServiceManager();
            // Both flags are false, so a deregistration started by the verification leaves the
            // provider and the lock files alone.
            const CCommandExecutorSharedPtr deregister =
                createDeregister(serviceManager, createStop(serviceManager), false, false);
            built = makeExecutor<CVerifyCommandExecutor>(
                m_quiet, q, md, deregister, serviceManager, false,
                anyParameterNamed(parameters, PARAMETER_FORCE));
            break;
        }
        case CommandIndex::ISSELFUPDATE:
            built = makeExecutor<CIsSelfUpdateCommandExecutor>(m_quiet, q, md);
            break;
        case CommandIndex::CONFIGURE:
            built =
                makeExecutor<CConfigureCommandExecutor>(m_quiet, q, parameters, md, m_tqsInterface,
                                                        m_tqsAdapter, m_talvarMode, serverSettings);
            break;
        case CommandIndex::IMPORTKEYS:
            built = makeExecutor<CImportKeysCommandExecutor>(
                m_quiet, q, md, m_tqsInterface,
                QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), parameters);
            break;
        case CommandIndex::IMPORTCONFIGFROMBPK: {
            // the whole chain runs with the second quiet flag on
            const QScopedValueRollback<bool> innerQuiet(m_innerQuiet, true);
            built = makeExecutor<CImportConfigFromBPKCommandExecutor>(
                m_quiet, m_innerQuiet, md, m_tqsAdapter,
                createSetExecutor(parameters, true, false));
            break;
        }
        case CommandIndex::BMXQUEUEDUPDATE: {
            const QString returnCode = returnCodeText(parameters, QString());
            // Refused before anything is built, so the caller's result pointer keeps what it held.
            if (!m_queuedUpdateMode) {
                return false;
            }
            built = createQueuedUpdateChain(m_queuedUpdateMode, false, false, returnCode);
            break;
        }
        case CommandIndex::CLEARBMXCREDS:
            built = makeExecutor<CClearBMXCredsCommandExecutor>(m_quiet, q, md);
            break;
        case CommandIndex::ADDCERTIFICATE:
            built = makeExecutor<CAddCertificateCommandExecutor>(m_quiet, q, md, m_tqsAdapter,
                                                                 parameters);
            break;
        case CommandIndex::CLEARCERTIFICATE:
            built = makeExecutor<CDeleteCertificateCommandExecutor>(m_quiet, q, md, m_tqsAdapter);
            break;
        case CommandIndex::DELETE:
            built = makeExecutor<CDeleteAppAccountCommandExecutor>(m_quiet, q, md);
            break;
        case CommandIndex::CREATE: {
            QString userName;
            QString password;
            if (!readAppAccountParameters(parameters, userName, password)) {
                return false;
            }
            built =
                makeExecutor<CCreateAppAccountCommandExecutor>(m_quiet, q, md, userName, password);
            break;
        }
        default:
            // Thrown before result is assigned; a new command index needs its own case here or it
            // ends in this error.
            throw std::runtime_error(UNSUPPORTED_COMMAND_ERROR);
    }
    result = built;
    return true;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createBackupExportExecutor(
    bool quiet, bool internalUse, const QString& fileName, CORQMetadataInterface* metadataInterface,
    bool includeInternalState) {
    // the backup form of the export builds the one FILENAME parameter by the
    // path rule and never prints
    return makeExecutor<CExportConfigCommandExecutor>(quiet, internalUse, fileName,
                                                      metadataInterface, includeInternalState);
}

// Both outputs are cleared first, so nothing from an earlier call remains. When a name is repeated
// the last value wins. Success depends on the password parameter being present, whatever its
// value; a missing user name still returns true with userName empty, and a user name alone returns
// false.
bool CCommandExecutorFactory::readAppAccountParameters(const KIntentList& parameters,
                                                       QString& userName, QString& password) {
    userName.clear();
    password.clear();
    bool havePassword = false;
    for (const KSharedPtr& parameter : parameters) {
        const QString name = parameterName(parameter);
        if (AsciiCase::equal(name, PARAMETER_APP_USER)) {
            userName = parameterValue(parameter).trimmed();
        } else if (AsciiCase::equal(name, PARAMETER_APP_PASSWORD)) {
            password = parameterValue(parameter).trimmed();
            havePassword = true;
        }
    }
    return havePassword;
}

// Flags are only ever raised, so the caller has to start them at false. Order and repetition make
// no difference, and unknown names are skipped.
void CCommandExecutorFactory::readDeployOptions(const KIntentList& parameters, bool& noAutoVerify,
                                                bool& offlineHighSecurity) {
    for (const KSharedPtr& parameter : parameters) {
        const QString name = parameterName(parameter);
        if (AsciiCase::equal(name, PARAMETER_NOAUTOVERIFY)) {
            noAutoVerify = true;
        } else if (AsciiCase::equal(name, PARAMETER_OFFLINEHIGHSECURITY)) {
            offlineHighSecurity = true;
        }
    }
}

// ---- the SET family ------------------------------------------------------------

CCommandExecutorFactory::ServiceControl CCommandExecutorFactory::createServiceControl(
    bool registerFlags) {
    // Builds the manager first and passes the same one to start, stop, register and deregister, so
    // that they agree on pending requests. verifyExecutor is not filled in here;
    // createActivationChain adds it. registerFlags goes to the register executor twice, as false
    // for SET and as true for activation.
    ServiceControl control;
    control.serviceManager = createServiceManager();
    const CCommandExecutorSharedPtr start = createStart(control.serviceManager);
    const CCommandExecutorSharedPtr stop = createStop(control.serviceManager);
    control.registerExecutor =
        createRegister(control.serviceManager, start, registerFlags, registerFlags);
    control.deregisterExecutor = createDeregister(control.serviceManager, stop, false, false);
    return control;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createSetExecutor(const KIntentList& parameters,
                                                                     bool importFlag,
                                                                     bool administratorFile) {
    // SET carries executors for both directions, register and deregister, over one service
    // manager, plus a backup export. The backup always gets true as its second quiet flag,
    // whatever m_innerQuiet holds.
    const ServiceControl control = createServiceControl(false);
    const CCommandExecutorSharedPtr backup =
        createBackupExportExecutor(m_quiet, true, BACKUP_CONFIG_FILE, m_metadataInterface, false);
    return makeExecutor<CSetCommandExecutor>(m_quiet, m_innerQuiet, m_metadataInterface, parameters,
                                             control.registerExecutor, control.deregisterExecutor,
                                             backup, programPath(), importFlag, administratorFile);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createImport(const KIntentList& parameters,
                                                                bool administratorFile) {
    // The same parameters go to the import executor and to the SET executor inside it.
    // administratorFile is true for the IMPORTCONFIG command and false when
    // createBackupImportExecutor calls.
    return makeExecutor<CImportConfigCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, parameters,
        createSetExecutor(parameters, true, administratorFile),
        anyParameterNamed(parameters, PARAMETER_IMPORTEVERYTHING), m_talvarMode);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createBackupImportExecutor(
    const KIntentList& parameters) {
    return createImport(parameters, false);
}

// ---- the deploy family ---------------------------------------------------------

CCommandExecutorSharedPtr CCommandExecutorFactory::createDeploy(const KIntentList& parameters) {
    bool noAutoVerify = false;
    bool offlineHighSecurity = false;
    readDeployOptions(parameters, noAutoVerify, offlineHighSecurity);
    // Tested before the verify setting is written, so with both options given the offline deploy
    // wins and noAutoVerify has no effect.
    if (offlineHighSecurity) {
        return makeExecutor<CHighSecurityOfflineDeployCommandExecutor>(
            m_quiet, m_innerQuiet, m_metadataInterface, m_talvarMode);
    }
    // Written while building, so the value is on the controller before the executor runs, in the
    // queued and the direct form alike.
    writeVerifyToController(noAutoVerify ? kNoAutoVerify : orqdata::VERIFY_AUTO);
    return m_queuedUpdateMode ? createQueuedUpdateExecutor() : createDeployExecutor();
}

void CCommandExecutorFactory::writeVerifyToController(const QString& value) {
    // Without a controller interface the setting is skipped and the deploy is still built.
    if (m_tqsInterface == nullptr) {
        return;
    }
    QString message;
    // a failed write does not stop the build: the deploy reads the value again
    if (m_tqsInterface->writeString(TOOL_NAMESPACE, kVerifyMember, value, message) == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("successfully set verify field to %1\n").arg(value));
    }
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createQueuedUpdateExecutor() {
    return createQueuedUpdateChain(true, false, m_talvarMode, QString());
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createDeployExecutor() {
    // The stage and the install executor share this one security object.
    const QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
    const CCommandExecutorSharedPtr stage =
        createStage(createClearStaging(), security, m_talvarMode);
    // DEPLOY is the form that may ask before the reboot; DEPLOYREBOOT and DEPLOYFINISH pass false
    // here.
    const CCommandExecutorSharedPtr reboot = createReboot(true, m_queuedUpdateMode);
    const ServiceControl chain = createActivationChain();
    return makeExecutor<CInstallCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, m_tqsAdapter, m_tqsInterface, stage, reboot,
        chain.registerExecutor, chain.verifyExecutor, security, false, m_talvarMode);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createDeployReboot(
    const KIntentList& parameters) {
    QString verify;
    // Three outcomes: no parameters stores the automatic setting, noAutoVerify in first place
    // stores that, and any other first parameter leaves verify empty, so the stored setting is
    // kept.
    if (parameters.isEmpty()) {
        verify = orqdata::VERIFY_AUTO;
    } else if (firstParameterNamed(parameters, PARAMETER_NOAUTOVERIFY)) {
        verify = kNoAutoVerify;
    }
    // Unlike DEPLOY, this goes through the metadata interface and not the controller interface. A
    // null interface or a failed write costs only the log line; the chain is built all the same.
    if (!verify.isEmpty() && m_metadataInterface != nullptr &&
        m_metadataInterface->setString(TOOL_NAMESPACE, kVerifyMember, verify) == 0) {
        // Lower case is for the log alone; the stored value keeps its case.
        const QString line =
            QStringLiteral("successfully set verify field to %1").arg(verify.toLower());
        ORQ_LOG(LogLevel::Info, m_queuedUpdateMode ? line + QLatin1Char('\n') : line);
    }
    if (m_queuedUpdateMode) {
        // The second argument allows the reboot, which is what sets this chain apart from the one
        // DEPLOY queues, where it is false.
        return createQueuedUpdateChain(m_queuedUpdateMode, true, false, QString());
    }
    const QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
    const CCommandExecutorSharedPtr clearStaging = createClearStaging();
    // DEPLOYREBOOT never asks and runs the stage as outside the TALVAR mode
    const CCommandExecutorSharedPtr stage = createStage(clearStaging, security, false);
    const CCommandExecutorSharedPtr reboot = createReboot(false, false);
    const ServiceControl chain = createActivationChain();
    return makeExecutor<CInstallCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, m_tqsAdapter, m_tqsInterface, stage, reboot,
        chain.registerExecutor, chain.verifyExecutor, security, true, false);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createActivate(const KIntentList& parameters) {
    // Forcing takes away the question, not the reboot.
    const bool promptFlag = !firstParameterNamed(parameters, PARAMETER_FORCE);
    // A null metadata interface gives an empty requestor, which leads to the plain reboot below.
    const QString requestor =
        m_metadataInterface == nullptr
            ? QString()
            : m_metadataInterface->getString(TOOL_NAMESPACE, kOperationRequestorMember);
    // Both conditions must hold for the longer path: the queued update mode, and the operating
    // system's administrator as the requestor. Otherwise nobody has to be asked about a queued
    // reboot.
    if (!m_queuedUpdateMode || !AsciiCase::equal(requestor, REQUESTOR_OS_ADMINISTRATOR)) {
        return createReboot(promptFlag, m_queuedUpdateMode);
    }
    const CCommandExecutorSharedPtr clearStaging = createClearStaging();
    const QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
    const CCommandExecutorSharedPtr reboot = createReboot(promptFlag, m_queuedUpdateMode);
    // built only to be asked; released when this returns
    const CCommandExecutorSharedPtr queuedUpdate =
        createQueuedUpdate(clearStaging, reboot, security, true, false, QString());
    // The answer has to be stored on the reboot executor before it is returned, because the queued
    // update executor that gave it is gone afterwards. The reboot itself lives on through the
    // returned pointer.
    reboot->setQueuedRebootPending(queuedUpdate->isQueuedRebootRequired());
    return reboot;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createDeployFinish(
    const KIntentList& parameters) {
    // Read before the mode is tested, so the default "1" applies to the queued chain too.
    // BMXQUEUEDUPDATE builds the same chain but falls back to an empty text.
    const QString returnCode = returnCodeText(parameters, kDefaultFinishReturnCode);
    if (m_queuedUpdateMode) {
        return createQueuedUpdateChain(m_queuedUpdateMode, false, false, returnCode);
    }
    const CCommandExecutorSharedPtr reboot = createReboot(false, m_queuedUpdateMode);
    const ServiceControl chain = createActivationChain();
    const CCommandExecutorSharedPtr registerProvider =
        makeExecutor<CRegisterProviderCommandExecutor>(m_quiet, m_innerQuiet, m_metadataInterface);
    const QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
    const CCommandExecutorSharedPtr stage = createStage(createClearStaging(), security, false);
    // A complete deploy executor is nested in the finish executor. It uses the same reboot,
    // register and verify executors as the finish step, so both act on one service manager.
    const CCommandExecutorSharedPtr deploy = makeExecutor<CInstallCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, m_tqsAdapter, m_tqsInterface, stage, reboot,
        chain.registerExecutor, chain.verifyExecutor, security, true, false);
    return makeExecutor<CInstallFinishCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, m_tqsAdapter, m_tqsInterface, reboot,
        chain.registerExecutor, chain.verifyExecutor, registerProvider, deploy, returnCode, true,
        false, false);
}

// ---- inner executors -----------------------------------------------------------

CCommandExecutorSharedPtr CCommandExecutorFactory::createClearStaging() {
    // The inner form used by stage and queued update chains; it follows the queued update mode,
    // which the CLEARSTAGING command does not.
    return makeExecutor<CClearStagingDirectoryCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, true, m_queuedUpdateMode);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createStage(
    const CCommandExecutorSharedPtr& clearStaging,
    const QSharedPointer<CSecurityUtilityLinux>& security, bool talvarMode) {
    // talvarMode is an argument and not read from the member, because DEPLOYREBOOT and
    // DEPLOYFINISH pass false whatever mode the factory was built with.
    return makeExecutor<CStageCommandExecutor>(m_quiet, m_innerQuiet, m_tqsAdapter,
                                               m_metadataInterface, clearStaging, security,
                                               talvarMode, false);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createReboot(bool promptFlag,
                                                                bool queuedUpdateFlag) {
    return makeExecutor<CRebootCommandExecutor>(m_quiet, m_innerQuiet, m_metadataInterface,
                                                promptFlag, queuedUpdateFlag);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createQueuedUpdate(
    const CCommandExecutorSharedPtr& clearStaging, const CCommandExecutorSharedPtr& reboot,
    const QSharedPointer<CSecurityUtilityLinux>& security, bool rebootAllowed, bool talvarMode,
    const QString& returnCode) {
    return makeExecutor<CBMXQueuedUpdateExecutor>(m_quiet, m_innerQuiet, m_metadataInterface,
                                                  m_tqsAdapter, clearStaging, reboot, security,
                                                  rebootAllowed, talvarMode, returnCode);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createQueuedUpdateChain(
    bool rebootQueuedFlag, bool rebootAllowed, bool talvarMode, const QString& returnCode) {
    // Each chain gets a security object, a staging cleanup and a reboot of its own. The reboot
    // never prompts here; rebootAllowed goes to the queued update executor and not to the reboot.
    const QSharedPointer<CSecurityUtilityLinux> security(new CSecurityUtilityLinux());
    const CCommandExecutorSharedPtr clearStaging = createClearStaging();
    const CCommandExecutorSharedPtr reboot = createReboot(false, rebootQueuedFlag);
    return createQueuedUpdate(clearStaging, reboot, security, rebootAllowed, talvarMode,
                              returnCode);
}

CCommandExecutorFactory::ServiceControl CCommandExecutorFactory::createActivationChain() {
    // The verify executor must get the deregister executor and the manager of this same set, so
    // the set is built first. Its last two arguments are true and false, where the VERIFY command
    // passes false and whether "force" was given.
    ServiceControl chain = createServiceControl(true);
    chain.verifyExecutor = makeExecutor<CVerifyCommandExecutor>(
        m_quiet, m_innerQuiet, m_metadataInterface, chain.deregisterExecutor, chain.serviceManager,
        true, false);
    return chain;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createStart(
    const CKXToolsServiceManagerSharedPtr& serviceManager) {
    return makeExecutor<CStartCommandExecutor>(m_quiet, m_innerQuiet, serviceManager,
                                               m_metadataInterface, m_tqsAdapter,
                                               m_queuedUpdateMode);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createStop(
    const CKXToolsServiceManagerSharedPtr& serviceManager) {
    return makeExecutor<CStopCommandExecutor>(m_quiet, m_innerQuiet, serviceManager, m_tqsAdapter,
                                              m_metadataInterface);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createRegister(
    const CKXToolsServiceManagerSharedPtr& serviceManager, const CCommandExecutorSharedPtr& start,
    bool first, bool second) {
    // The program path is fixed at this point and handed over as text; the two flags arrive
    // unchanged from the caller, both false for the REGISTER command.
    return makeExecutor<CRegisterCommandExecutor>(m_quiet, m_innerQuiet, serviceManager, start,
                                                  programPath(), m_metadataInterface, first,
                                                  second);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createDeregister(
    const CKXToolsServiceManagerSharedPtr& serviceManager, const CCommandExecutorSharedPtr& stop,
    bool removeProvider, bool deleteLockFiles) {
    return makeExecutor<CDeregisterCommandExecutor>(m_quiet, m_innerQuiet, serviceManager, stop,
                                                    m_tqsAdapter, m_metadataInterface,
                                                    removeProvider, deleteLockFiles);
}

CKXToolsServiceManagerSharedPtr CCommandExecutorFactory::createServiceManager() const {
    // Each call returns a fresh manager with no pending requests, so call it once per chain and
    // pass the result along. It also takes the controller interface, which may be null, as the
    // manager tests it before use.
    return CKXToolsServiceManagerSharedPtr(new CKXToolsLinuxServiceManager(m_tqsInterface));
}
