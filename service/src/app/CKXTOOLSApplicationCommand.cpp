// The command run: one command per process, from the argument vector to the
// executor, with the preconditions each command needs.
#include <QFile>
#include <QHash>
#include <optional>

#include "app/CKXTOOLSApplication.h"
#include "command/CCommand.h"
#include "command/CCommandLineParser.h"
#include "command/CommandIndex.h"
#include "constants/CommandConstants.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "constants/OptionId.h"
#include "factory/CCommandExecutorFactory.h"
#include "global/CGlobal.h"
#include "global/COperationLock.h"
#include "logger/CLogger.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CDeregistrationMark.h"
#include "sync/CTQSInterface.h"

namespace {
const QString kInvalidCommandText = QStringLiteral(
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.");
const QString kNotAllowedText = QStringLiteral("Command not allowed.");
const QString kNotSupportedText = QStringLiteral("Command not supported");
const QString kServiceArgument = QStringLiteral("/svc");
const QString kSilentArgument = QStringLiteral("--silent");
const QString kInstallerArgument = QStringLiteral("-installer");
const QString kOperationRequestorAdministrator = QStringLiteral("OS Administrator");
const QString kNotRegisteredText = QStringLiteral(
    "ORQ is not registered: it was deregistered. Use orq -register to register it again.");
const QString kAnotherRunText = QStringLiteral(
    "Another ORQ operation is running (process %1), please retry the command later.");
const QString kAnotherRunUnknownText =
    QStringLiteral("Another ORQ operation is running, please retry the command later.");

// the result of a path whose command ran no executor
constexpr int kDefaultResult = 1;
constexpr int kDefaultStartupResult = 28;

bool holds(const QStringList& list, const QString& word) {
    return list.contains(word, Qt::CaseInsensitive);
}

bool holdsAny(const QStringList& list, const QStringList& words) {
    for (const QString& word : words) {
        if (holds(list, word)) {
            return true;
        }
    }
    return false;
}

void report(const QString& text) {
    CGlobal::printToConsole(text);
    ORQ_LOG(LogLevel::Info, text);
}

// The commands that work on the staging directory or the task queue: one
// of them, or a service cycle, at a time.
bool runsAlone(int index) {
    return index == CommandIndex::STAGE || index == CommandIndex::DEPLOY ||
           index == CommandIndex::DEPLOYREBOOT || index == CommandIndex::DEPLOYFINISH ||
           index == CommandIndex::CLEARSTAGING || index == CommandIndex::ACTIVATE ||
           index == CommandIndex::CONFIGURE;
}

// A SET that names this key or member (matched without regard to case).
bool setsKey(int index, const KIntentList& parameters, const QString& key) {
    if (index != CommandIndex::SET || key.isEmpty()) {
        return false;
    }
    for (const KSharedPtr& parameter : parameters) {
        if (!parameter.isNull() && parameter->getString(PARAMETER_NAME_ATTRIBUTE, nullptr)
                                           .compare(key, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// a SET that names a mode
bool setsMode(int index, const KIntentList& parameters) {
    QHash<QString, int> settable;
    QHash<QString, int> internal;
    CCommand::getOptionId(settable, internal);
    return setsKey(index, parameters, settable.key(OptionId::MODE));
}

bool isDeployFamily(int index) {
    return index == CommandIndex::STAGE || index == CommandIndex::DEPLOY ||
           index == CommandIndex::DEPLOYREBOOT;
}
// a baseline image named in the agent's settings ("None" names none)
bool hasBaselineRequest(const CORQMetadataInterface& metadata) {
    const QString baseline = metadata.getString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE);
    return !baseline.trimmed().isEmpty() &&
           baseline.compare(QStringLiteral("None"), Qt::CaseInsensitive) != 0;
}
}  // namespace

int CKXTOOLSApplication::runCommand() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(&m_metadata);
    QStringList arguments;
    getArguments(arguments);

    if (holds(arguments, kServiceArgument) && !m_talvarMode &&
        m_metadata.getOperationMode().compare(QStringLiteral("Offline"), Qt::CaseInsensitive) ==
            0) {
        migrateProvider(false);
    }
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    // the quiet switch is taken off and changes nothing else
    if (holds(arguments, kSilentArgument)) {
        arguments.removeOne(kSilentArgument);
    }
    bool installer = false;
    if (holds(arguments, kInstallerArgument)) {
        installer = true;
        arguments.removeAll(kInstallerArgument);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Detected Installer parameter, truncating it to %1")
                                    .arg(CGlobal::maskSecrets(arguments)));
    }

    int commandIndex = CommandIndex::NONE;
    int result = kDefaultResult;
    // a deploy or configure run on a channel controller leaves its logs for
    // the upload at exit; which controller it is shows only once the run
    // has asked it something (the adapter makes its client on first need)
    bool gatherLogs = false;
    bool configured = false;
    // where a path ends: before the mini-ISO step, or at the closing steps
    enum class End { OfflineStep, Close };
    // held to the end of the run, its closing steps included
    std::optional<COperationLock::Guard> runAlone;

    const auto run = [&]() -> End {
        if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
            const bool startWord =
                CGlobal::s_isESXi700 && holdsAny(arguments, {"/start", "-start", "/stop", "-stop",
                                                             "/register", "-register"});
            report(startWord ? kNotAllowedText : kInvalidCommandText);
            if (!startWord && !parser.refusalReason().isEmpty()) {
                report(parser.refusalReason());
            }
            return End::Close;
        }
        const KSharedPtr command = parser.getCommands();
        if (command.isNull()) {
            report(kNotSupportedText);
            return End::Close;
        }
        bool valid = false;
        const int index = command->getInt(COMMAND_INDEX_ATTRIBUTE, &valid);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Executing command %1").arg(index));
        if (!valid) {
            CGlobal::printToConsole(kNotSupportedText);
            ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to retrieve command index"));
            return End::Close;
        }
        commandIndex = index;
        KIntentList parameters;
        const KSharedPtr children = command->getChild(COMMAND_PARAMETERS_ATTRIBUTE, nullptr);
        if (!children.isNull()) {
            parameters = children->getIntentList(PARAMETER_LIST_ATTRIBUTE, nullptr);
        }

        // One run at a time, taken before the run changes anything or asks
        // the controller anything. Without the file the run goes on as it
        // always has (the failure is logged).
        if (runsAlone(index)) {
            runAlone.emplace(COperationLock::kCommandWaitMs, &CKXTOOLSApplication::isStopRequested);
            if (runAlone->outcome() == COperationLock::Outcome::Held ||
                runAlone->outcome() == COperationLock::Outcome::Stopped) {
                const qint64 holder = COperationLock::holderPid();
                report(holder > 0 ? kAnotherRunText.arg(holder) : kAnotherRunUnknownText);
                result = kDefaultResult;
                return End::Close;
            }
        }

        // credentials
        gatherLogs = index == CommandIndex::DEPLOY || index == CommandIndex::CONFIGURE;
        // a SET whose user name and password were not stored, or a credential
        // value the run does not use, fails the command: a SET still applies
        // its other settings, any other command does not run
        bool credentialsRefused = false;
        if (index != CommandIndex::DELETE && index != CommandIndex::CREATE) {
            credentialsRefused = !handleBMXCredentials(index, parameters);
        }
        if (credentialsRefused && (parameters.isEmpty() || index != CommandIndex::SET)) {
            result = kDefaultResult;
            return End::OfflineStep;
        }

        // Reachability of the controller's namespaces. The commands that
        // put in or take out what the controller is reached with run
        // without it: they are what the hint for a controller that cannot
        // be reached names.
        const bool exemptFromReachability =
            index == CommandIndex::HELP || index == CommandIndex::VERSION ||
            index == CommandIndex::DELETE || index == CommandIndex::CREATE ||
            index == CommandIndex::CLEARBMXCREDS || index == CommandIndex::ADDCERTIFICATE ||
            index == CommandIndex::CLEARCERTIFICATE;
        const QString joined = arguments.join(QString());
        const bool credentialsGiven =
            index == CommandIndex::SET &&
            joined.contains(QStringLiteral("bmxusername"), Qt::CaseInsensitive) &&
            joined.contains(QStringLiteral("bmxpassword"), Qt::CaseInsensitive);
        // the administrator's own ways back undo a deregistration first
        if (index == CommandIndex::REGISTER || index == CommandIndex::START ||
            setsMode(index, parameters)) {
            CDeregistrationMark::clear();
        }
        if (m_supportedPlatform && !m_talvarMode && !m_miniIsoMode && !installer &&
            !exemptFromReachability && !credentialsGiven && !holds(arguments, kServiceArgument)) {
            QString headers;
            if (CDeregistrationMark::isSet()) {
                // Deregistered on purpose: nothing is asked of the controller,
                // which would register the agent again. A second
                // deregistration goes on.
                if (index != CommandIndex::DEREGISTER) {
                    report(kNotRegisteredText);
                    result = kDefaultResult;
                    return End::Close;
                }
            } else if (m_metadata.getKXORQProviderType(headers).isEmpty() &&
                       !setsKey(index, parameters, m_adapter.invalidToolsMember())) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Command %1 execution will not proceed as TQS is not "
                                       "accessible.")
                            .arg(index));
                result = kDefaultResult;
                return End::Close;
            }
        }

        const bool offlineOrServerSettings =
            holdsAny(arguments, {"offlinehighsecurity", "serversettings"});
        bool startupWork = false;
        if (index != CommandIndex::HELP && index != CommandIndex::DEPLOYFINISH) {
            // an interrupted installation is finished first
            if (index != CommandIndex::VERSION && index < CommandIndex::CLEARBMXCREDS &&
                !offlineOrServerSettings &&
                QFile::exists(CPlatform::hostPath(RECOVERY_MARKER_PATH))) {
                if (CGlobal::isServiceProcessRunning()) {
                    CGlobal::printToConsole(QStringLiteral(
                        "ORQ initialization is in progress, please retry the command later."));
                    result = kDefaultResult;
                    return End::OfflineStep;
                }
                if (recoverInitialisation() != 0) {
                    result = kDefaultResult;
                    return End::OfflineStep;
                }
            }
            const bool direct =
                index == CommandIndex::REGISTER || index == CommandIndex::DEREGISTER ||
                index == CommandIndex::VERSION || index >= CommandIndex::CLEARBMXCREDS;
            startupWork = !direct && !offlineOrServerSettings;
        }

        bool queuedUpdateMode = false;
        if (startupWork) {
            result = kDefaultStartupResult;
            importInstallingBackup(false, &m_metadata, &m_adapter, &m_tqs, m_talvarMode);
            migrateProvider(false);
            m_metadata.syncFromTQS(true, true, true, true);
            if (m_supportedPlatform && !m_talvarMode && !m_miniIsoMode) {
                const QString mode = m_metadata.getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);
                const QString state =
                    m_metadata.getString(TOOL_NAMESPACE, QStringLiteral("ServiceState"));
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("current Mode is %1 current ServiceState  is %2 \n")
                            .arg(mode, state));
                if (mode.contains(QStringLiteral("auto"), Qt::CaseInsensitive) &&
                    state.compare(QStringLiteral("Disabled"), Qt::CaseInsensitive) == 0 &&
                    index != CommandIndex::SET && index != CommandIndex::STOP &&
                    index != CommandIndex::START) {
                    setModeToAutoStage(&m_metadata, &m_adapter, &m_tqs, m_talvarMode, false);
                }
            }
            printSystemDetails();
            const int updateMode = m_metadata.refreshQueuedUpdateState();
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Mode of update is detected as %1.").arg(updateMode));
            if (updateMode >= CTQSInterface::kQueuePending &&
                updateMode < CTQSInterface::kQueueCompleted) {
                m_metadata.syncFromExternalManager(true);
                const QString requestor =
                    m_metadata.getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
                if (updateMode == CTQSInterface::kQueuePending &&
                    requestor.compare(kOperationRequestorAdministrator, Qt::CaseInsensitive) == 0) {
                    m_metadata.resetRequest();
                }
                queuedUpdateMode = true;
            } else if (updateMode == CTQSInterface::kQueueCompleted) {
                m_metadata.syncFromExternalManager(true);
                queuedUpdateMode = true;
            } else if (updateMode == CTQSInterface::kQueueNotInUse &&
                       (isDeployFamily(index) || index == CommandIndex::ACTIVATE) &&
                       hasBaselineRequest(m_metadata)) {
                // the controller queue is not in use, which leaves the legacy
                // baseline in force: its request is carried out, not refused,
                // and its activation follows the deploy's state, not the
                // empty queue's
                m_metadata.syncFromExternalManager(true);
            } else if (updateMode == CTQSInterface::kQueueNotDetermined ||
                       updateMode == CTQSInterface::kQueueNotInUse) {
                if (isDeployFamily(index)) {
                    if (updateMode == CTQSInterface::kQueueNotDetermined) {
                        ORQ_LOG(LogLevel::Info,
                                QStringLiteral("A legacy update is initiated on a VMWare system. "
                                               "Skipping the request"));
                        CGlobal::printToConsole(
                            QStringLiteral("Firmware update request is not supported"));
                    } else {
                        report(
                            QStringLiteral("No action needed, firmware deployment request "
                                           "and BMX task queue both are empty."));
                    }
                    if (m_talvarMode) {
                        m_metadata.refreshQHTaskSettings();
                    }
                    return End::OfflineStep;
                }
                m_metadata.syncFromExternalManager(updateMode == CTQSInterface::kQueueNotInUse);
                queuedUpdateMode = updateMode == CTQSInterface::kQueueNotInUse;
            }
            if (m_talvarMode) {
                m_metadata.refreshQHTaskSettings();
            }
        }

        CCommandExecutorFactory factory(&m_metadata, &m_adapter, &m_tqs, false, m_talvarMode, false,
                                        queuedUpdateMode);
        CCommandExecutorSharedPtr executor;
        if (!factory.createCommandExecutor(index, parameters, executor, installer)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Object creation failed for command command %1").arg(index));
            return End::OfflineStep;
        }
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Object creation successfull, executing the command %1").arg(index));
        result = executor->execute();
        configured = index == CommandIndex::CONFIGURE && result == 0;
        if (credentialsRefused && (result == 0 || result == MessageCode::Success)) {
            result = kDefaultResult;
        }
        return End::OfflineStep;
    };

    const End end = run();
    // a configure that succeeded leaves nothing to gather
    if (gatherLogs && !configured && m_adapter.isBMXTypeDetected(false) && !m_adapter.isBMX7()) {
        CGlobal::s_gatherLogsAtExit = true;
    }
    if (end == End::OfflineStep && m_miniIsoMode && commandIndex != CommandIndex::DEREGISTER) {
        ORQ_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Setting operation mode to offline after command completion "
                                     "in MINI ISO"),
                      CGlobal::kAllOutputs);
        m_metadata.setString(NS_SETTINGS, QStringLiteral("OperationMode"),
                             QStringLiteral("Offline"));
    }
    // every path closes the run, the reachability refusal included: pending
    // audit events are written and the controller session is not left open
    if (CGlobal::s_globalLogger != nullptr) {
        CGlobal::s_globalLogger->flushAuditLog();
    }
    if (commandIndex != CommandIndex::HELP && commandIndex != CommandIndex::VERSION &&
        commandIndex != CommandIndex::CLEARBMXCREDS) {
        releaseControllerSession();
    }
    return result;
}
