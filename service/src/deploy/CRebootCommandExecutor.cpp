/*
 * Decides whether the host may go down now and, if so, has esxcli reboot it or power it off after
 * a short delay. execute passes a gate, a settings refresh, a check of the reboot options and a
 * possible prompt, while performHostPowerOff starts at the refresh. From there both take the same
 * path: record the activating state, write an audit entry, call the host, and let finishActivation
 * turn the answer into a message, a state and a return code. The setters feed the gate, so they
 * have to run before execute. m_updateStateFlag is worked out anew in each path before the state
 * helpers read it.
 */
#include "deploy/CRebootCommandExecutor.h"

#include <unistd.h>

#include <QDir>
#include <QFile>

#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/CRebootDetection.h"
#include "global/PrintableText.h"
#include "logger/CLogger.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"

namespace {

const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kSubOperationAllowed = QStringLiteral("UpdateSubOperationAllowed");
const QString kRebootOptions = QStringLiteral("RebootOptions");
const QString kMessageId = QStringLiteral("MessageID");
const QString kOsAdministrator = QStringLiteral("OS Administrator");
const QString kMiniIsoVariable = QStringLiteral("MINISOTALVAR");
const QString kMiniIsoEnabled = QStringLiteral("MINISOTALVAR flag is enabled\n");
// "No" too: the requestor's words that let the reboot go ahead
const QStringList kRebootActions = {QStringLiteral("Always"), QStringLiteral("IfNeeded"),
                                    QStringLiteral("Yes"), QStringLiteral("No")};
const QString kConfirmation = QStringLiteral("yes");
// log flags of the lines that also go to the system log
constexpr int kSystemLogFlags = 7;

// Looked up at the call: a constant at file level could read the table too early if another source
// file fills it, because C++ does not fix the order of such initialisation between source files.
QString installedPendingReboot() {
    return DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLED_PENDING_REBOOT);
}

}  // namespace

// This text itself reaches the host as the reason for a power-off; no setting is looked up under
// it.
const QString CRebootCommandExecutor::kShutdownReason = QStringLiteral("ShutdownMessage");
const QString CRebootCommandExecutor::kCommandLogFile = QStringLiteral("orqsystemreboot.log");

// queuedUpdateFlag stays fixed for the life of the object and steers two things: in
// isCommandAllowed it lets the task queue decide for its requestor, and in both run paths it turns
// off the writing of deploy states.
CRebootCommandExecutor::CRebootCommandExecutor(bool autoMode, bool silent,
                                               CORQMetadataInterface* metadataInterface,
                                               bool promptFlag, bool queuedUpdateFlag)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_promptFlag(promptFlag),
      m_queuedUpdateFlag(queuedUpdateFlag) {}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

// Once the flag is set, isCommandAllowed returns before it looks at the mode or the suboperation,
// so both values are logged here to show what was overridden. The flag also changes the audit text
// of the reboot and of the power-off.
void CRebootCommandExecutor::setResetServerOverride(bool override) {
    m_resetServerFlag = override;
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Overriding the present ORQ settings to perform reboot action due "
                                 "to reset server task"),
                  kSystemLogFlags);
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("The present ORQ mode value is (%1)")
                      .arg(m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE)),
                  kSystemLogFlags);
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("The present suboperation allowed value is (%1)")
                      .arg(m_metadataInterface->getString(NS_SETTINGS, kSubOperationAllowed)),
                  kSystemLogFlags);
}

// Read only when the requestor is the administrator in the queued-update mode. Until this is
// called the flag is true, so such a reboot is allowed by default.
void CRebootCommandExecutor::setQueuedRebootPending(bool pending) {
    m_queuedRebootFlag = pending;
}

// The order of the checks is the rule: override, queued updates, deploy status, reboot detection,
// then mode. An earlier answer hides the later ones, so moving a check changes who may reboot.
bool CRebootCommandExecutor::isCommandAllowed() {
    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    // Comes before the environment variable is read, so an overridden run does not switch on the
    // mini ISO mode either.
    if (m_resetServerFlag) {
        return true;
    }
    bool ok = false;
    // Only a value that parses as the number 1 counts: " 1 " passes after trimming, while "1x" or
    // an unset variable gives 0 with ok false.
    const bool miniIso =
        qEnvironmentVariable(qPrintable(kMiniIsoVariable)).trimmed().toInt(&ok, 10) == 1 && ok;
    if (miniIso) {
        // stays set for the rest of the process
        CGlobal::s_isMiniIsoMode = true;
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__, kMiniIsoEnabled, kSystemLogFlags);
    }
    const QString status =
        m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    const QString lastBoot = m_metadataInterface->getString(TOOL_NAMESPACE, kLastBootUptime);
    const QString subOperation = m_metadataInterface->getString(NS_SETTINGS, kSubOperationAllowed);
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);

    // the controller's update task queue alone decides for its requestor
    if (AsciiCase::equal(requestor, kOsAdministrator) && !miniIso && m_queuedUpdateFlag) {
        return m_queuedRebootFlag;
    }
    // Any other status means that no installed update waits for a reboot. The mini ISO mode passes
    // all the same, and it returns here, so neither the reboot detection nor the mode is looked
    // at. With the expected status even a mini ISO run goes through the checks below.
    if (!AsciiCase::equal(status, installedPendingReboot())) {
        if (miniIso) {
            CGlobal::log(LogLevel::Info, __FILE__, __LINE__, kMiniIsoEnabled, kSystemLogFlags);
            return true;
        }
        displayMessage(QStringLiteral("Current deploy status is %1. Activation cannot be "
                                      "performed.")
                           .arg(status),
                       true, true, MessageInformation, 0);
        return false;
    }
    // A host that has already restarted since the recorded boot must not be restarted again for
    // the same updates, so this outcome refuses and points to the next command.
    switch (CRebootDetection::compareWithHost(lastBoot)) {
        case CRebootDetection::Outcome::Rebooted:
            displayMessage(
                QStringLiteral(
                    "Reboot detected. Use -verify command to move the state to activated"),
                true, true, MessageInformation, kSystemLogFlags);
            return false;
        case CRebootDetection::Outcome::Unknown:
            // no proof of a reboot: the updates still wait for one
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral(
                        "Reboot detection not possible (last boot uptime %1): no reboot assumed")
                        .arg(lastBoot));
            break;
        default:
            break;
    }
    // An automatic mode needs "Reboot" twice, in the suboperation and in the mode. With "Auto" in
    // the mode and "Stage" as suboperation the answer is to wait for the manager; with
    // suboperation "Reboot" but no "Reboot" in the mode, a higher mode is asked for. A mode
    // without "Auto", or a suboperation with "Ignore", skips both tests. Each refusal writes the
    // status back unchanged and adds only the message.
    if (AsciiCase::contains(mode, QStringLiteral("Auto")) &&
        !AsciiCase::contains(subOperation, QStringLiteral("Ignore"))) {
        // the refusal stands whatever the state write gives
        if (!AsciiCase::contains(subOperation, QStringLiteral("Reboot"))) {
            (void)setStateAndMessage(status, MessageCode::WaitingForUpdateManagerInstruction);
            return false;
        }
        if (AsciiCase::contains(mode, QStringLiteral("Reboot"))) {
            return true;
        }
        (void)setStateAndMessage(status, MessageCode::HigherORQModeIsNeeded);
        return false;
    }
    return true;
}

// Anything but a readable "yes" counts as a refusal: if standard input cannot be opened or is at
// its end, the line stays empty and the reboot is aborted.
bool CRebootCommandExecutor::operatorConfirms() {
    displayMessage(
        QStringLiteral(
            "Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"),
        false, false, MessageConsoleOnly, 0);
    QFile input;
    QByteArray line;
    // A QFile opened on a descriptor does not close it by default, so standard input stays open
    // once this object is gone.
    if (input.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        line = input.readLine();
    }
    // Only the text before the first NUL byte counts: "no", a NUL and "yes" is read as "no".
    const int end = line.indexOf('\0');
    if (end >= 0) {
        line.truncate(end);
    }
    // The answer is searched, not compared as a whole, because readLine keeps the line end: "yes"
    // with its newline matches, a bare "y" does not.
    return AsciiCase::contains(QString::fromLocal8Bit(line), kConfirmation);
}

// Without a logger the entry is dropped and the reboot goes on. The flush follows at once because
// the next step may take the host down.
void CRebootCommandExecutor::auditRequest(const QString& text) {
    if (CGlobal::s_globalLogger == nullptr) {
        return;
    }
    CGlobal::s_globalLogger->logAuditEvent(text, 0, QString(), false, 3, 1);
    CGlobal::s_globalLogger->flushAuditLog();
}

int CRebootCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // a failed refresh leaves the local state as it was
    (void)m_metadataInterface->syncFromTQS(true, false, false, true);
    // Read after the refresh, so that options it brought in apply to this run.
    const KSharedPtr options = m_metadataInterface->getRecord(NS_SETTINGS, kRebootOptions);
    bool ok = false;
    // A missing record gives an empty action, which the list below does not hold. The run
    // therefore ends there, and options is not null where the message is read further down.
    const QString action =
        options == nullptr ? QString() : options->getString(QStringLiteral("Action"), &ok);
    m_updateStateFlag = !m_queuedUpdateFlag;
    // The comparison is case-sensitive: "IfNeeded" passes, "ifneeded" is refused as a manual
    // reboot.
    if (!kRebootActions.contains(action)) {
        displayMessage(QStringLiteral("Manual reboot is required as Operation requestor "
                                      "requested a manual reboot"),
                       true, true, MessageError, 0);
        return 1;
    }
    // The conditions are tested from left to right, so nobody is asked in automatic mode. An abort
    // here comes before recordActivating and leaves the deploy state alone.
    if (m_promptFlag && !m_autoMode && !operatorConfirms()) {
        displayMessage(QStringLiteral("Activate aborted"), true, true, MessageError, 0);
        return 1;
    }
    // The state has to be stored before the host is called, as there may be no time afterwards. If
    // the write fails, its result is returned and no reboot is requested.
    const int started = recordActivating();
    if (started != 0) {
        return started;
    }
    QString audit = QStringLiteral("ORQ is requesting system reboot");
    if (m_resetServerFlag) {
        audit += QStringLiteral(" in order to perform reset server task");
    }
    auditRequest(audit);
    // the reboot options' DelaySeconds does not apply to this reboot; the
    // message may be the controller's, and the host shows the reason to its
    // users and logs: its control characters go escaped
    const QString reason =
        PrintableText::of(options->getString(QStringLiteral("RebootMessage"), &ok));
    // The host call is an argument, so it has finished before finishActivation begins, and the
    // message reports an answer already given.
    return finishActivation(rebootServer(reason),
                            QStringLiteral("System is going to be rebooted in %1 seconds"),
                            QStringLiteral("Reboot Failed"), MessageCode::RebootError);
}

// Does not go through isCommandAllowed, the reboot options or the prompt: whoever calls it has
// made the decision.
int CRebootCommandExecutor::performHostPowerOff() {
    (void)m_metadataInterface->syncFromTQS(true, false, false, true);
    m_updateStateFlag = !m_queuedUpdateFlag;
    const int started = recordActivating();
    if (started != 0) {
        return started;
    }
    QString audit = QStringLiteral("ORQ is requesting system shutdown");
    if (m_resetServerFlag) {
        audit += QStringLiteral(" in order to perform host power off task");
    }
    auditRequest(audit);
    return finishActivation(shutdownServer(kShutdownReason),
                            QStringLiteral("System is going to be Shutdown in %1 seconds"),
                            QStringLiteral("Shutdown Failed"), MessageCode::ShutDownError);
}

int CRebootCommandExecutor::recordActivating() {
    if (!m_updateStateFlag) {
        return 0;
    }
    return setStateAndMessage(DEPLOY_STATE_NAMES.at(DEPLOY_STATE_ACTIVATING), MessageCode::Success);
}

// On acceptance the state stays "Activating", since the restart is still to come. With the delay
// of 10 the text reads "rebooted in 10 seconds".
int CRebootCommandExecutor::finishActivation(bool accepted, const QString& acceptedText,
                                             const QString& failedText, int failureCode) {
    if (accepted) {
        displayMessage(acceptedText.arg(kShutdownDelaySeconds), true, true, MessageInformation, 0);
        return MessageCode::Success;
    }
    if (m_updateStateFlag) {
        const int written =
            setStateAndMessage(DEPLOY_STATE_NAMES.at(DEPLOY_STATE_ACTIVATE_FAILED), failureCode);
        // A failed state write wins over failureCode: its result is returned and failedText is not
        // shown.
        if (written != 0) {
            return written;
        }
    }
    displayMessage(failedText, true, true, MessageError, 0);
    return failureCode;
}

// The progress status is set before the command, while the host is sure to be up.
bool CRebootCommandExecutor::rebootServer(const QString& reason) {
    setGranularStatus(MessageCode::RebootingSystem, QString(), true);
    return runRebootCommand(reason, kShutdownDelaySeconds);
}

bool CRebootCommandExecutor::shutdownServer(const QString& reason) {
    setGranularStatus(MessageCode::ShuttingDown, QString(), true);
    return runShutdownCommand(reason, kShutdownDelaySeconds);
}

bool CRebootCommandExecutor::runRebootCommand(const QString& reason, int delaySeconds) {
    return runHostShutdown(QStringLiteral("reboot"), QStringLiteral("Rebooting the system"), reason,
                           delaySeconds);
}

bool CRebootCommandExecutor::runShutdownCommand(const QString& reason, int delaySeconds) {
    return runHostShutdown(QStringLiteral("poweroff"), QStringLiteral("Shutting down the system"),
                           reason, delaySeconds);
}

// For a reboot the call is: esxcli system shutdown reboot -d 10 -r and the reason. True means only
// that esxcli accepted the request; the host goes down after the delay.
bool CRebootCommandExecutor::runHostShutdown(const QString& verb, const QString& verbText,
                                             const QString& reason, int delaySeconds) {
    // the agent's own directory, never the staging directory: that one is
    // named by others, and root would replace whatever its name reached
    const QString logDirectory = CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH);
    const QString logFile = QDir(logDirectory).filePath(kCommandLogFile);
    // the reason is a setting: one argument, the log opened here, so no
    // shell ever reads it
    const QStringList arguments = {
        QStringLiteral("system"),      QStringLiteral("shutdown"), verb,  QStringLiteral("-d"),
        QString::number(delaySeconds), QStringLiteral("-r"),       reason};
    // This quoted form is for the log alone; the process gets the plain argument list. The masking
    // covers the reason too, as it is part of the line.
    QStringList shown{QStringLiteral("esxcli")};
    for (const QString& argument : arguments) {
        shown << CPlatform::shellQuote(argument);
    }
    const QString commandLine =
        CGlobal::maskSecrets(shown.join(QLatin1Char(' ')) +
                             QStringLiteral(" > %1 2>&1").arg(CPlatform::shellQuote(logFile)));
    CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                 QStringLiteral("%1 using command (%2)").arg(verbText, commandLine),
                 kSystemLogFlags);
    // Starts at -1 so that a run that yields no exit code is not taken for a 0.
    int status = -1;
    QByteArray output;
    const CGlobal::ProcessEnd end =
        CGlobal::runProcessToFile(QString(), QStringLiteral("esxcli"), arguments, logFile, status,
                                  kHostCommandWaitMs, &output);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("System command completed with return code (%1)").arg(status));
    // Both parts are needed: the process must have ended by itself and with 0. A call stopped
    // after the 60000 ms wait counts as a failure.
    if (end == CGlobal::ProcessEnd::Exited && status == 0) {
        return true;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("%1 using command (%2) failed").arg(verbText, commandLine));
    if (end == CGlobal::ProcessEnd::Exited) {
        CGlobal::log(LogLevel::Info, __FILE__, __LINE__,
                     QStringLiteral("Console log content for the command is : [%1]")
                         .arg(QString::fromUtf8(output)),
                     kSystemLogFlags);
    }
    reportMaintenanceMode(logDirectory);
    return false;
}

// Only adds a hint for the external manager. The reboot has already failed, so a failed sync is
// logged and changes no result.
void CRebootCommandExecutor::reportMaintenanceMode(const QString& logDirectory) {
    // 0: the host is not in maintenance mode, which a reboot may need
    if (CGlobal::getMaintenanceMode(logDirectory) != 0) {
        return;
    }
    (void)m_metadataInterface->setString(NS_SETTINGS, kMessageId,
                                         getMessageIdKey(MessageCode::SystemNotInMaintenanceMode));
    if (m_metadataInterface->syncToExternalManager(true, false) != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to patch Maintenance mode information to QH"));
    }
}
