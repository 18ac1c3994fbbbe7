// The service's poll and its periodic cycle: the credential hand-shake with
// command-line runs, the self-update wait, the interval between cycles, and
// the cycle's own work (service state, host facts, synchronisation, the
// queued-update states).
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include "adapter/CTQSAdapter.h"
#include "app/CKXTOOLSApplication.h"
#include "constants/BaseConstants.h"
#include "constants/BmxDetailsConstants.h"
#include "constants/Constants.h"
#include "global/CFileLock.h"
#include "global/CGlobal.h"
#include "global/COperationLock.h"
#include "logger/CLogger.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CJsonInterface.h"
#include "sync/CTQSInterface.h"

namespace {
const QString kServiceIdentity = QStringLiteral("orqservice");
const QString kModeOnDemand = QStringLiteral("ondemand");
const QString kStateRunning = QStringLiteral("Running");
const QString kStateDisabled = QStringLiteral("Disabled");
const QString kStateStopped = QStringLiteral("Stopped");
const QString kMemberServiceState = QStringLiteral("ServiceState");
const QString kMemberRebootOptions = QStringLiteral("RebootOptions");
const QString kRebootActionIfNeeded = QStringLiteral("IfNeeded");
const QString kRebootActionNo = QStringLiteral("No");
const QString kRebootMessage = QStringLiteral("Rebooting this server");
// the controller's update task queue count (a Redfish collection)
const QString kMemberTaskQueueCount = QStringLiteral("Members@odata.count");
const QString kFirewallLogName = QStringLiteral("orqfirewallstatus.log");
// as long as the host's other queries may take
constexpr int kFirewallQueryWaitMs = 30000;

// the interval when it cannot be read
constexpr int kFallbackIntervalMinutes = 2;
// a pending scheduled deploy shortens intervals above this to 10 minutes
constexpr int kLongestIntervalWithSchedule = 14;
constexpr qint64 kScheduleLimitMs = 600000;
constexpr qint64 kMinuteMs = 60000;
// a self-update is waited for at most 6 hours, re-checked every 30 s
constexpr qint64 kSelfUpdateWaitMs = 21599999;
constexpr qint64 kSelfUpdateRecheckMs = 30000;
// the component log goes once it reaches 1 MiB
constexpr qint64 kComponentLogLimit = 1048575;
constexpr int kRebootDelaySeconds = 60;

bool sameWord(const QString& left, const QString& right) {
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Sets "isread" of the stored controller details under the record files'
// lock, so a command run's credentials saved meanwhile are neither lost
// nor marked read unseen. With reloadFirst only an unread record changes,
// after the adapter reloaded the credentials. True once it was saved.
bool markDetailsRead(bool read, CORQMetadataInterface* reloadFirst) {
    bool loaded = false;
    KSharedPtr record;
    if (reloadFirst != nullptr) {
        // every poll asks: a record read already needs neither lock nor save
        record = CJsonInterface::readRecordFile(BMX_DETAILS_CLASS, &loaded);
        if (!loaded || record.isNull() || record->getBool(KEY_BMX_IS_READ, nullptr)) {
            return false;
        }
    }
    const CFileLock lock(CTQSAdapter::detailsRecordLockPath());
    if (!lock.isLocked()) {
        return false;
    }
    record = CJsonInterface::readRecordFile(BMX_DETAILS_CLASS, &loaded);
    if (!loaded || record.isNull()) {
        return false;
    }
    if (reloadFirst != nullptr) {
        // only a record not read yet
        if (record->getBool(KEY_BMX_IS_READ, nullptr)) {
            return false;
        }
        reloadFirst->reloadStoredCredentials();
    }
    record->setBool(KEY_BMX_IS_READ, read);
    bool saved = false;
    CKIntent::saveToJsonFile(record, BMX_DETAILS_CLASS, &saved);
    return saved;
}

// a cycle skipped because another run held the lock: the next poll tries
// again, whatever the interval
bool s_cycleSkipped = false;

// The cycle, alone: while a command (or another service) stages, deploys or
// clears, it is skipped. The lock is only tried, never waited for, so the
// service sees its stop signal between polls as ever.
void runCycleAlone(const CKXTOOLSApplication::Context& context) {
    const COperationLock::Guard alone(0, &CKXTOOLSApplication::isStopRequested);
    s_cycleSkipped = alone.outcome() == COperationLock::Outcome::Held ||
                     alone.outcome() == COperationLock::Outcome::Stopped;
    if (s_cycleSkipped) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Another ORQ operation is running (process %1): the "
                                               "service cycle is skipped until the next poll")
                                    .arg(COperationLock::holderPid()));
        return;
    }
    CKXTOOLSApplication::runServiceCycle(context);
}

// a guarded region of the poll: every exception is logged and stays here
template <typename Region>
void guarded(Region region) {
    try {
        region();
    } catch (...) {
        CKXTOOLSApplication::logCurrentException();
    }
}

}  // namespace

void CKXTOOLSApplication::rewriteRebootOptions(CORQMetadataInterface* metadata) {
    // the one child record alone: a whole-document write would carry the
    // local copy of every other member over the controller's
    const KSharedPtr options = metadata->getRecord(NS_SETTINGS, kMemberRebootOptions);
    if (options.isNull()) {
        // nothing to rewrite: the settings hold no reboot options
        ORQ_LOG(LogLevel::Info, QStringLiteral("No reboot options to reset"));
        return;
    }
    const QString action = options->getString(QStringLiteral("Action"), nullptr);
    if (action == kRebootActionIfNeeded || action == kRebootActionNo) {
        return;
    }
    options->setString(QStringLiteral("Action"), kRebootActionIfNeeded);
    options->setInt(QStringLiteral("DelaySeconds"), kRebootDelaySeconds);
    options->setString(QStringLiteral("RebootMessage"), kRebootMessage);
    metadata->setRecord(NS_SETTINGS, kMemberRebootOptions, options);
}

qint64 CKXTOOLSApplication::s_pollElapsedMs = 0;
bool CKXTOOLSApplication::s_waitingForSelfUpdate = false;
qint64 CKXTOOLSApplication::s_pollStopwatchStartMs = 0;
qint64 CKXTOOLSApplication::s_selfUpdateStopwatchStartMs = 0;

void CKXTOOLSApplication::resetPollState() {
    s_cycleSkipped = false;
    s_pollElapsedMs = 0;
    s_waitingForSelfUpdate = false;
    s_pollStopwatchStartMs = 0;
    s_selfUpdateStopwatchStartMs = 0;
}

void CKXTOOLSApplication::pollOnce() {
    pollOnce(context());
}

int CKXTOOLSApplication::setServiceState(const QString& state) {
    return setServiceState(context(), state);
}

void CKXTOOLSApplication::pollOnce(const Context& context) {
    CORQMetadataInterface* metadata = context.metadata;
    if (markDetailsRead(true, metadata)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully set the isread flag to true"));
    }
    initialiseDatabase(context);

    int interval = kFallbackIntervalMinutes;
    // where the poll goes after region A: the start of the service, the
    // self-update skip at the start, or straight to the interval test
    enum class Next { Start, SkipStart, Interval } next = Next::Start;
    bool decided = false;
    guarded([&]() {
        interval = metadata->getInteger(TOOL_NAMESPACE, orqdata::MEMBER_POLLING_INTERVAL);
        const bool running = isSelfUpdateInProgress(context);
        bool checkFirst = false;
        if (!s_waitingForSelfUpdate) {
            if (running) {
                s_selfUpdateStopwatchStartMs = CClock::nowMs();
                s_waitingForSelfUpdate = true;
            } else {
                checkFirst = true;
            }
        } else if (!running ||
                   CClock::elapsedSince(s_selfUpdateStopwatchStartMs) > kSelfUpdateWaitMs) {
            s_waitingForSelfUpdate = false;
            checkFirst = true;
        } else if (s_pollElapsedMs >= kSelfUpdateRecheckMs) {
            metadata->syncFromTQS(true, false, false, false);
            if (isSelfUpdateInProgress(context)) {
                ORQ_LOG_AUDIT(LogLevel::Info,
                              QStringLiteral("Self update is in progress; waiting for completion "
                                             "before resuming normal auto mode execution.\n"),
                              CGlobal::kAllOutputs);
                s_pollStopwatchStartMs = CClock::nowMs();
                next = Next::Interval;
                decided = true;
                return;
            }
            ORQ_LOG_AUDIT(LogLevel::Info,
                          QStringLiteral("Self update process is completed and ORQ Service is "
                                         "going to resume the normal mode of operation"),
                          CGlobal::kAllOutputs);
            s_waitingForSelfUpdate = false;
            interval = 0;
            checkFirst = true;
        }
        if (checkFirst) {
            next = s_pollElapsedMs == 0 ? Next::Start : Next::Interval;
        } else {
            next = s_pollElapsedMs == 0 ? Next::SkipStart : Next::Interval;
        }
        decided = true;
    });
    if (!decided) {
        // after an exception in the region
        if (s_pollElapsedMs != 0) {
            next = Next::Interval;
        } else {
            next = s_waitingForSelfUpdate ? Next::SkipStart : Next::Start;
        }
    }

    if (next != Next::Interval) {
        guarded([&]() {
            if (next == Next::Start) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Running automode on service start\n"));
                printSystemDetails(context.adapter);
                runCycleAlone(context);
            } else {
                ORQ_LOG_AUDIT(
                    LogLevel::Info,
                    QStringLiteral("Self update is in progress; skipping automode execution\n"),
                    CGlobal::kAllOutputs);
            }
        });
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        s_pollStopwatchStartMs = CClock::nowMs();
    }

    qint64 limit = static_cast<qint64>(interval) * kMinuteMs;
    if (interval > kLongestIntervalWithSchedule && context.json != nullptr &&
        context.json->isSchedulePending()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Polling interval is %1 and there is a schedule "
                                               "deploy pending, sync will happen in every 10 "
                                               "minutes.")
                                    .arg(interval));
        limit = kScheduleLimitMs;
    }
    const bool reached = s_pollElapsedMs >= limit;
    // a skipped cycle is tried again at once, but never past a self-update
    if (reached || (s_cycleSkipped && !s_waitingForSelfUpdate)) {
        guarded([&]() {
            if (reached) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Polling interval reached\n"));
            }
            if (!s_waitingForSelfUpdate) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Running automode\n"));
                runCycleAlone(context);
            }
        });
        s_pollStopwatchStartMs = CClock::nowMs();
    }
    s_pollElapsedMs = CClock::elapsedSince(s_pollStopwatchStartMs) + 1;
}

void CKXTOOLSApplication::runServiceCycle(const Context& context) {
    CORQMetadataInterface* metadata = context.metadata;
    CTQSAdapter* adapter = context.adapter;
    // an old controller error must not head this cycle's messages
    g_lastBMXMessageId.clear();
    CGlobal::shutdownGlobalLogger();
    CGlobal::initGlobalLogger(kServiceIdentity);

    const QFileInfo componentLog(CPlatform::hostPath(COMPONENT_LOG_FILE));
    if (componentLog.exists() && componentLog.size() > kComponentLogLimit) {
        QFile::remove(componentLog.filePath());
    }

    const auto flush = []() {
        if (CGlobal::s_globalLogger != nullptr) {
            CGlobal::s_globalLogger->flushAuditLog();
        }
    };
    if (QFile::exists(CPlatform::hostPath(RECOVERY_MARKER_PATH)) &&
        recoverInitialisation(context) != 0) {
        flush();
        return;
    }
    if (adapter->isBMXTypeDetected(true) && adapter->isBMX7()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("ReadytoUse called."));
        adapter->initialiseRedfishLib();
    }
    migrateProvider(context, true);

    const QString mode = metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);
    setServiceState(context, sameWord(mode, kModeOnDemand) ? kStateDisabled : kStateRunning);
    if (sameWord(metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR),
                 REQUESTOR_OS_ADMINISTRATOR)) {
        metadata->validateStagingDirectory();
    }
    metadata->syncFromTQS(true, true, true, true);

    // the query's output goes to the agent's own temporary directory: the
    // staging directory is a setting and never decides where root writes
    if (CGlobal::getMaintenanceMode(CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH)) != 0) {
        metadata->setBool(TOOL_NAMESPACE, QStringLiteral("IsMaintenanceModeSet"), true);
    } else {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Setting IsMaintenanceModeSet flag to false"));
        metadata->setBool(TOOL_NAMESPACE, QStringLiteral("IsMaintenanceModeSet"), false);
    }

    bool loaded = false;
    bool enabled = false;
    readFirewallStatus(loaded, enabled);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Setting IsFirewallLoaded flag to %1").arg(boolText(loaded)));
    metadata->setBool(TOOL_NAMESPACE, QStringLiteral("IsFirewallLoaded"), loaded);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Setting IsFirewallEnabled flag to %1").arg(boolText(enabled)));
    metadata->setBool(TOOL_NAMESPACE, QStringLiteral("IsFirewallEnabled"), enabled);

    const int code = metadata->refreshQueuedUpdateState();
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("Mode of update is detected as %1.").arg(code),
                  CGlobal::kAllOutputs);
    if (context.talvarMode) {
        metadata->refreshQHTaskSettings();
    }
    switch (code) {
        case CTQSInterface::kQueueUnreadable:
            ORQ_LOG(LogLevel::Error, QStringLiteral("Not able to determine the update mode"));
            break;
        case CTQSInterface::kQueueNotInUse:
            metadata->syncFromExternalManager(true);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("No action needed, firmware deployment request is "
                                   "empty and BMX queue is empty."));
            break;
        case CTQSInterface::kQueueNotDetermined:
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("A legacy update is initiated on a VMWare system. "
                                   "Skipping the request"));
            break;
        case CTQSInterface::kQueuePending:
            metadata->syncFromExternalManager(true);
            if (sameWord(metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR),
                         REQUESTOR_OS_ADMINISTRATOR)) {
                metadata->resetRequest();
            }
            runAutoMode(context);
            break;
        case CTQSInterface::kQueueRebootRequired:
        case CTQSInterface::kQueueInProgress:
            metadata->syncFromExternalManager(true);
            runAutoMode(context);
            break;
        case CTQSInterface::kQueueCompleted:
            metadata->syncFromExternalManager(true);
            ORQ_LOG(LogLevel::Info, QStringLiteral("No action needed, BMX queued firmware/software "
                                                   "update is completed."));
            rewriteRebootOptions(metadata);
            break;
        default:
            break;
    }
    flush();
}

int CKXTOOLSApplication::setServiceState(const Context& context, const QString& state) {
    CORQMetadataInterface* metadata = context.metadata;
    metadata->reloadStoredCredentials();
    int result = 0;
    if (!sameWord(metadata->getString(TOOL_NAMESPACE, kMemberServiceState), state)) {
        result = metadata->setString(TOOL_NAMESPACE, kMemberServiceState, state);
    }
    // the next service start reloads the stored credentials
    if (state == kStateStopped && markDetailsRead(false, nullptr)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully set the isread flag to false"));
    }
    return result;
}

bool CKXTOOLSApplication::isSelfUpdateInProgress(const Context& context) {
    CORQMetadataInterface* metadata = context.metadata;
    const QString status = metadata->getString(TOOL_NAMESPACE, report::MEMBER_SELF_UPDATE_STATUS);
    if (!sameWord(status, QStringLiteral("None"))) {
        return sameWord(status, QStringLiteral("InProgress"));
    }
    if (!metadata->getBool(TOOL_NAMESPACE, report::MEMBER_IS_SELF_UPDATE)) {
        return false;
    }
    const QString requestor =
        metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    const auto managerAlive = [&]() {
        const int pid = metadata->getInteger(TOOL_NAMESPACE, QStringLiteral("KXZAMPID"));
        return pid > 0 && CGlobal::isProcessAlive(pid);
    };
    if (context.adapter->isRedfish() &&
        metadata->getInteger(NS_UPDATE_TASK_QUEUE, kMemberTaskQueueCount) > 0 &&
        sameWord(requestor, REQUESTOR_OS_ADMINISTRATOR)) {
        return managerAlive();
    }
    return sameWord(metadata->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS),
                    QStringLiteral("Installing")) &&
           managerAlive();
}

void CKXTOOLSApplication::readFirewallStatus(bool& loaded, bool& enabled) {
    const QString path =
        QDir(CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH)).filePath(kFirewallLogName);
    const QString command =
        QStringLiteral("esxcli network firewall get > %1 2>&1").arg(CPlatform::shellQuote(path));
    // run from its arguments into the file, as the maintenance-mode query:
    // each cycle asks, and a shell in between was a second program started
    int status = 0;
    const CGlobal::ProcessEnd end = CGlobal::runProcessToFile(
        QString(), QStringLiteral("esxcli"),
        {QStringLiteral("network"), QStringLiteral("firewall"), QStringLiteral("get")}, path,
        status, kFirewallQueryWaitMs);
    ORQ_LOG(LogLevel::Info, QStringLiteral("The command (%1) ended with %2 (status %3)")
                                .arg(command)
                                .arg(int(end))
                                .arg(status));
    QString content;
    if (!CGlobal::readTextFile(content, path)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to read file %1 ").arg(path));
        return;
    }
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Console log content for the command (%1) is : %2").arg(command, content));
    loaded = content.contains(QStringLiteral("Loaded: true"), Qt::CaseInsensitive);
    enabled = content.contains(QStringLiteral("Enabled: true"), Qt::CaseInsensitive);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Value set for isFirewallLoaded = %1 and "
                                           "isFirewallEnabled = %2 after running system command")
                                .arg(boolText(loaded), boolText(enabled)));
}
