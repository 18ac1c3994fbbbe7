/*
 * Produces the status report, on the console or in a results file. The constructor presets the
 * labels in m_summary, collectStatus() overwrites them with what the metadata interface and the
 * adapter deliver, and writeStatusSummary() prints them in a fixed order, so collecting has to
 * come before writing. writeReport() then uses the request status, kept in m_requestStatus by the
 * collecting step, to decide whether an inventory follows and with which flag it is loaded.
 */
#include "report/CReport.h"

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/CGlobal.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CTQSInterface.h"
#include "sync/ScheduleState.h"

using namespace report;

namespace {

// a schedule is still carried out this many minutes after its time
constexpr int kScheduleWindowMinutes = 15;

const QString kSystemUpdateManager = QStringLiteral("System Update Manager");
const QString kStagingDirectory = QStringLiteral("Staging Directory");
const QString kBaselineVersion = QStringLiteral("Baseline Version");
const QString kModeOfOperation = QStringLiteral("Mode of Operation");
const QString kPollingInterval = QStringLiteral("Polling Interval In Minutes");
const QString kOptionalComponents = QStringLiteral("Optional Components");
const QString kSchedule = QStringLiteral("Schedule");
const QString kScheduledTime = QStringLiteral("Scheduled Time in UTC");
const QString kControllerTime = QStringLiteral("Current BMX Time in UTC");
const QString kEnableQueuedUpdates = QStringLiteral("EnableBMXQueuedUpdates");
const QString kUserActionNeeded = QStringLiteral("User Action Needed");
const QString kCurrentOperationStatus = QStringLiteral("Current Operation Status");
const QString kCacAuthentication = QStringLiteral("BMX CAC Smartcard Authentication");
const QString kCacStrictMode = QStringLiteral("BMX CAC Strict Mode");

// the external manager as the summary names it
const QString kExternalManagerName = QStringLiteral("KDX Helmora");
const QString kWaitingForStaging = QStringLiteral("Waiting for staging");
const QString kOn = QStringLiteral("On");
const QString kOff = QStringLiteral("Off");
// the deploy states in which the current operation has a progress message
const QStringList kOperationStates = {QStringLiteral("Staging"), QStringLiteral("Installing"),
                                      QStringLiteral("Activating")};
// the key whose progress message keeps only its last three arguments
const QString kDeploymentInProgressKey = QStringLiteral("ComponentDeploymentInProgress");
constexpr int kDeploymentInProgressArguments = 3;

}  // namespace

CReport::CReport(CORQMetadataInterface* metadata, const QString& fileName, bool writeToFile)
    : m_metadata(metadata), m_fileName(fileName), m_writeToFile(writeToFile) {
    initSummary();
    if (m_writeToFile) {
        m_file.setFileName(m_fileName);
        // A failed open is logged and does not stop construction; writeLine() later drops its
        // lines because the file is not open.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to open %1 for writing").arg(m_fileName));
        }
    }
}

CReport::~CReport() {
    if (m_writeToFile && m_file.isOpen()) {
        m_file.close();
    }
}

// Writes the summary in any case and the inventory only where the state calls for it. "Staged",
// "Installing" and a "Scheduled" without the retry message load it with false; the idle, pending,
// staging and failed-stage or failed-schedule states have none; whatever remains, such as
// "Activating", loads it with true.
void CReport::writeReport(bool talvarFlag) {
    // Must run first: it sets m_requestStatus, which the state comparisons below read.
    collectStatus(talvarFlag);
    writeStatusSummary();
    if (m_metadata->isQueuedUpdateActive()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Ferrow Mode : Fetch BMX task queue directly"));
        return;
    }
    const QStringList ids = CORQMetadataInterface::collectMessageIds(
        m_metadata->getRecordList(TOOLS_SETTINGS_CLASS, MEMBER_ADDITIONAL_MESSAGE_IDS));
    QString retry;
    // The code is turned into its full message id, the form in which it is looked up among the
    // collected ids.
    CGlobal::getFullMessageId(MessageCode::RetryStageAtScheduleTime, retry);
    const auto stateIs = [this](const char* state) {
        return m_requestStatus.compare(QLatin1String(state), Qt::CaseInsensitive) == 0;
    };
    // "Scheduled" is split by the retry message. Without it the inventory is written here; with it
    // the stage still has to be repeated, so control reaches the next test, which returns without
    // an inventory.
    if (stateIs("Staged") || stateIs("Installing") ||
        (stateIs("Scheduled") && !ids.contains(retry, Qt::CaseInsensitive))) {
        if (loadInventory(false)) {
            writeInventoryReport(false);
        }
        return;
    }
    if (stateIs("Idle") || stateIs("Pending") || stateIs("Staging") || stateIs("StageFailed") ||
        stateIs("Scheduled") || stateIs("ScheduleFailed")) {
        return;
    }
    if (loadInventory(true)) {
        writeInventoryReport(true);
    }
}

// Presets the labels so that a value that is not delivered later prints as blank, or as "No" for
// the force options. Some labels are left out on purpose of the presets, such as the scheduled
// time and the current operation status: their absence is what hides their rows.
void CReport::initSummary() {
    m_summary = KSharedPtr(new CKIntent);
    for (const QString& label : {kSystemUpdateManager, LABEL_UPDATE_MANAGER_URL, LABEL_TASK_STATUS,
                                 LABEL_BASELINE_URI, kBaselineVersion, kModeOfOperation}) {
        m_summary->setString(label, QString());
    }
    m_summary->setString(LABEL_FORCE_DEPLOY, TEXT_NO);
    for (const QString& label :
         {kOptionalComponents, kSchedule, LABEL_SCHEDULED_STATUS, kControllerTime}) {
        m_summary->setString(label, QString());
    }
    if (hasForceOptionMembers()) {
        m_summary->setString(LABEL_DOWNGRADE, TEXT_NO);
        m_summary->setString(LABEL_REWRITE, TEXT_NO);
    }
}

// Tolerates a null metadata pointer because the constructor gets here through initSummary().
// Writing a report does need the pointer, since collectStatus() uses it directly.
bool CReport::hasForceOptionMembers() const {
    CTQSInterface* tqs = m_metadata == nullptr ? nullptr : m_metadata->tqsInterface();
    return tqs != nullptr && tqs->hasForceOptionMembers();
}

// Without the flag no task is read and both states stay empty, which gives "Bios:N/A;
// LocalStorage:N/A; ".
QString CReport::taskSummaryText(bool talvarFlag) const {
    QString biosState;
    QString storageState;
    if (talvarFlag) {
        readTaskStates(m_metadata->getRecordList(NS_TASK_SETTINGS, MEMBER_TASK_SETTINGS), biosState,
                       storageState);
    }
    return taskStatesText(biosState, storageState);
}

// Follows Properties to BaselineSettings for the type and to TaskResults for the state, and passes
// over a task that lacks one of these parts. If several tasks have the same type, the last
// complete one wins, even with an empty state. A type that does not occur leaves its output
// argument untouched.
void CReport::readTaskStates(const KIntentList& tasks, QString& biosState, QString& storageState) {
    for (const KSharedPtr& task : tasks) {
        if (task.isNull()) {
            continue;
        }
        const KSharedPtr properties = task->getChild(QStringLiteral("Properties"), nullptr);
        if (properties.isNull()) {
            continue;
        }
        const KSharedPtr baseline =
            properties->getChild(QStringLiteral("BaselineSettings"), nullptr);
        if (baseline.isNull()) {
            continue;
        }
        bool ok = false;
        const QString type = baseline->getString(QStringLiteral("Type"), &ok);
        if (!ok) {
            continue;
        }
        const KSharedPtr results = properties->getChild(QStringLiteral("TaskResults"), nullptr);
        if (results.isNull()) {
            continue;
        }
        const QString state = results->getString(QStringLiteral("TaskState"), nullptr);
        if (type.compare(QLatin1String("BIOS"), Qt::CaseInsensitive) == 0) {
            biosState = state;
        } else if (type.compare(QLatin1String("STORAGE"), Qt::CaseInsensitive) == 0) {
            storageState = state;
        }
    }
}

// The states "Completed" and "" give "Bios:Completed; LocalStorage:N/A; ". The trailing separator
// is needed because collectStatus() appends the "Deploy:" part directly.
QString CReport::taskStatesText(const QString& biosState, const QString& storageState) {
    const auto notAvailableOr = [](const QString& state) {
        return state.isEmpty() ? QStringLiteral("N/A") : state;
    };
    return QStringLiteral("Bios:%1; ").arg(notAvailableOr(biosState)) +
           QStringLiteral("LocalStorage:%1; ").arg(notAvailableOr(storageState));
}

// Padding only lengthens: a label or value wider than its column is kept whole and shifts the
// line. Both go into a single arg() call, so that a "%2" inside a label stays text and is not
// taken for a placeholder.
QString CReport::labelLine(const QString& label, const QString& value) {
    return QStringLiteral("%1: %2").arg(label.leftJustified(kLabelWidth, QLatin1Char('.')),
                                        value.leftJustified(kValueWidth, QLatin1Char(' ')));
}

// Gathers the summary values without printing anything. The request status is stored first,
// because the current operation step near the end depends on it.
void CReport::collectStatus(bool talvarFlag) {
    const QString taskSummary = taskSummaryText(talvarFlag);
    m_requestStatus = m_metadata->getString(TOOLS_SETTINGS_CLASS, MEMBER_REQUEST_STATUS);
    m_summary->setString(LABEL_TASK_STATUS,
                         taskSummary + QStringLiteral("Deploy:%1").arg(m_requestStatus));

    const QString requestor = m_metadata->getString(TOOLS_DATA_CLASS, MEMBER_OPERATION_REQUESTOR);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));
    // The name stored in this branch is what writeStatusSummary() compares later to decide whether
    // the URL and deploy type rows are printed, so both places have to use the same constant.
    if (requestor.compare(REQUESTOR_EXTERNAL_MANAGER, Qt::CaseInsensitive) == 0) {
        m_summary->setString(kSystemUpdateManager, kExternalManagerName);
        const QString applianceUri =
            m_metadata->getString(NS_SERVER_SETTINGS, QStringLiteral("ApplianceUri"));
        if (!applianceUri.isEmpty()) {
            // a password in the appliance's address reaches neither the
            // console nor the results file
            m_summary->setString(LABEL_UPDATE_MANAGER_URL, CGlobal::maskedUri(applianceUri));
        }
        m_summary->setString(
            LABEL_DEPLOY_TYPE,
            m_metadata->getString(NS_SERVER_SETTINGS, QStringLiteral("InstallType")));
    } else {
        m_summary->setString(kSystemUpdateManager, m_metadata->isManagedByVTC()
                                                       ? EXTERNAL_MANAGER_CLOUD_NAME
                                                       : requestor);
    }

    // the controller's text, shown on the console and in the results file
    m_summary->setString(kStagingDirectory, CPlainFileName::printable(m_metadata->getString(
                                                TOOLS_DATA_CLASS, MEMBER_STAGING_DIRECTORY)));
    QString baselineUri =
        m_metadata->getString(TOOLS_SETTINGS_CLASS, orqsettings::MEMBER_URI_BASELINE);
    // Masked in place before it enters the summary, because summary values go to the console or
    // the file as they are.
    CGlobal::maskUriCredentials(baselineUri);
    m_summary->setString(LABEL_BASELINE_URI, baselineUri);
    const QString baselineVersion =
        m_metadata->getString(TOOLS_SETTINGS_CLASS, QStringLiteral("UriBaselineVersion"));
    // No version is known until a stage has read the baseline, so an empty one is shown as
    // waiting.
    m_summary->setString(kBaselineVersion,
                         baselineVersion.isEmpty() ? kWaitingForStaging : baselineVersion);
    m_summary->setString(kModeOfOperation, m_metadata->getString(TOOLS_DATA_CLASS, MEMBER_MODE));
    m_summary->setInt(kPollingInterval,
                      m_metadata->getInteger(TOOLS_DATA_CLASS, orqdata::MEMBER_POLLING_INTERVAL));

    bool rewrite = false;
    bool downgrade = false;
    const KSharedPtr options =
        m_metadata->getRecord(TOOLS_SETTINGS_CLASS, MEMBER_INSTALLATION_OPTIONS);
    // Without an options record both flags stay false.
    if (!options.isNull()) {
        rewrite = options->getBool(MEMBER_REWRITE, nullptr);
        downgrade = options->getBool(MEMBER_DOWNGRADE, nullptr);
    }
    // Where the controller has separate members, the two options get rows of their own and the
    // force row stays "No"; elsewhere either option turns the force row to "Yes". With downgrade
    // set and rewrite not, the first case shows Downgrade "Yes", Rewrite "No" and Force "No", the
    // second only Force "Yes".
    if (hasForceOptionMembers()) {
        m_summary->setString(LABEL_DOWNGRADE, yesNo(downgrade));
        m_summary->setString(LABEL_REWRITE, yesNo(rewrite));
        m_summary->setString(LABEL_FORCE_DEPLOY, TEXT_NO);
    } else if (rewrite || downgrade) {
        m_summary->setString(LABEL_FORCE_DEPLOY, TEXT_YES);
    }

    const KSharedPtr optional =
        m_metadata->getRecord(TOOLS_SETTINGS_CLASS, QStringLiteral("OptionalComponents"));
    // A missing record leaves the row blank, while a record with nothing chosen shows "None". With
    // VBX and WBEM chosen the text is "VBX,WBEM".
    if (!optional.isNull()) {
        QStringList chosen;
        for (const char* name : {"VBX", "SNMP", "WBEM"}) {
            if (optional->getBool(QLatin1String(name), nullptr)) {
                chosen.append(QLatin1String(name));
            }
        }
        m_summary->setString(kOptionalComponents, chosen.isEmpty() ? QStringLiteral("None")
                                                                   : chosen.join(QLatin1Char(',')));
    }

    collectSchedule();
    const bool queued = m_metadata->getBool(TOOLS_SETTINGS_CLASS, kEnableQueuedUpdates);
    m_summary->setBool(kEnableQueuedUpdates, queued);
    collectUserAction(talvarFlag);
    if (!queued && !talvarFlag && kOperationStates.contains(m_requestStatus)) {
        collectCurrentOperationStatus();
    }
    collectSecurity();
}

// Without a record or a date the scheduled time stays unset, and writeStatusSummary() then leaves
// out all the schedule rows.
void CReport::collectSchedule() {
    const KSharedPtr schedule = m_metadata->getRecord(TOOLS_SETTINGS_CLASS, kSchedule);
    if (schedule.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Schedule is null"));
        return;
    }
    const QString dateTime = schedule->getString(QStringLiteral("DateTime"), nullptr);
    if (dateTime.isEmpty()) {
        return;
    }
    m_summary->setString(
        kScheduledTime,
        QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(dateTime));
    // One reading of the controller's clock serves both the time shown and the remaining minutes,
    // so the two rows agree with each other.
    const QString now = m_metadata->getControllerDateTime();
    m_summary->setString(kControllerTime, now);
    m_summary->setString(
        LABEL_SCHEDULED_STATUS,
        scheduledStatusText(schedule->getString(QStringLiteral("ScheduleStatus"), nullptr),
                            dateTime, now));
}

// Explains a waiting schedule by its distance from the controller's time; any other status is
// returned as it is. 10 minutes ahead gives "10 minutes remaining". At 0, and up to 15 minutes
// past, the next polling interval is announced. From 16 minutes past, the text for a missed
// schedule replaces the waiting one.
QString CReport::scheduledStatusText(const QString& status, const QString& scheduledTime,
                                     const QString& controllerTime) {
    if (status.compare(ScheduleState::TEXT_WAITING, Qt::CaseInsensitive) != 0) {
        return status;
    }
    // a text that is no date-time counts as the schedule's time (0 minutes)
    const qint64 minutes = ScheduleState::minutesToSchedule(controllerTime, scheduledTime).minutes;
    if (minutes > 0) {
        return QStringLiteral("%1 (%2 minutes remaining until deployment)")
            .arg(status)
            .arg(minutes);
    }
    // Zero or negative at this point, so the sign is turned to get the minutes that have passed.
    const qint64 passed = -minutes;
    if (passed <= kScheduleWindowMinutes) {
        return QStringLiteral(
                   "%1 (%2 minutes have passed since the scheduled time, schedule will be "
                   "executed in next polling interval)")
            .arg(status)
            .arg(passed);
    }
    // Only the displayed text says missed; the stored schedule is not changed here.
    return QStringLiteral(
               "%1 (More than 15 minutes have passed since the scheduled time, schedule could "
               "not be honored)")
        .arg(ScheduleState::TEXT_MISSED);
}

// A queued update status takes precedence over the user action derived from the deploy state. If
// userActionText() fails, the label stays unset and its row prints blank.
void CReport::collectUserAction(bool talvarFlag) {
    const int code = m_metadata->getQueuedUpdateStatus();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Update mode = %1").arg(code));
    // The test covers both ends and relies on the queued update codes lying next to each other, so
    // a new code of this group has to fall between these two.
    if (code >= MessageCode::BmxQueuedUpdatePending &&
        code <= MessageCode::BmxQueuedUpdateDisabled) {
        const QString key = getMessageIdKey(code);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Message code = %1").arg(key));
        m_summary->setString(kUserActionNeeded, resolveMessage(key, false, false));
        return;
    }
    QString text;
    if (userActionText(talvarFlag, text) == 0) {
        m_summary->setString(kUserActionNeeded, text);
    }
}

// Uses the first additional message only. Each early return leaves the label unset, and
// writeStatusSummary() then omits the row instead of printing it blank.
void CReport::collectCurrentOperationStatus() {
    const KIntentList records =
        m_metadata->getRecordList(NS_SETTINGS, MEMBER_ADDITIONAL_MESSAGE_IDS);
    if (records.isEmpty() || records.first().isNull()) {
        return;
    }
    const KSharedPtr& first = records.first();
    const QString id = first->getString(MEMBER_MESSAGE_ID, nullptr);
    if (id.isEmpty()) {
        return;
    }
    const CMessageIdParts parts = splitMessageId(id);
    // A success message says nothing about progress, so it is not shown as the current operation.
    if (parts.key == getMessageIdKey(MessageCode::Success)) {
        return;
    }
    bool argumentsRead = false;
    QStringList arguments = first->getStringList(MEMBER_MESSAGE_ARGS, &argumentsRead);
    // With five arguments mid(2) keeps the third to the fifth; three or fewer are left as they
    // are. The key is searched for the text, not compared with it, so longer keys that contain it
    // are covered too.
    if (parts.key.contains(kDeploymentInProgressKey) &&
        arguments.size() > kDeploymentInProgressArguments) {
        arguments = arguments.mid(arguments.size() - kDeploymentInProgressArguments);
    }
    QString text = resolveMessage(parts.key, true, !parts.own);
    // Filled only when arguments were read and are present; otherwise the resolved text is shown
    // unchanged.
    if (argumentsRead && !arguments.isEmpty()) {
        text = fillPlaceholders(text, arguments);
    }
    m_summary->setString(kCurrentOperationStatus, text);
}

// Asks the adapter directly and adds nothing when there is none. The two queries stand apart: a
// failure of one does not keep the other's values out of the summary.
void CReport::collectSecurity() {
    const CTQSInterface* tqs = m_metadata->tqsInterface();
    CTQSAdapter* adapter = tqs == nullptr ? nullptr : tqs->adapter();
    if (adapter == nullptr) {
        return;
    }
    QString state;
    if (adapter->getSecurityState(state) == 0) {
        m_summary->setString(LABEL_SECURITY_MODE, state);
    }
    bool certificateLogin = false;
    bool strictCac = false;
    // The flags are used only after a successful query. After a failed one the rows stay blank,
    // since "Off" would state something that was not read.
    if (adapter->getCertificateLoginFlags(certificateLogin, strictCac) == 0) {
        m_summary->setString(kCacAuthentication, certificateLogin ? kOn : kOff);
        m_summary->setString(kCacStrictMode, strictCac ? kOn : kOff);
    }
}

// The order of the calls is the order of the rows. Most rows are printed even when blank; those
// that depend on a manager, a mode, a schedule or a platform are left out entirely when that
// condition does not hold.
void CReport::writeStatusSummary() {
    writeField(kSystemUpdateManager);
    if (summaryText(kSystemUpdateManager).compare(kExternalManagerName, Qt::CaseInsensitive) == 0) {
        writeField(LABEL_UPDATE_MANAGER_URL);
        writeField(LABEL_DEPLOY_TYPE);
    }
    writeField(LABEL_TASK_STATUS);
    writeField(kStagingDirectory);
    // While a queued update is active the baseline rows are left out, just as writeReport() then
    // ends without an inventory.
    if (!m_metadata->isQueuedUpdateActive()) {
        writeField(LABEL_BASELINE_URI);
        writeField(kBaselineVersion);
    }
    writeField(kModeOfOperation);
    writeField(kPollingInterval);
    writeField(LABEL_FORCE_DEPLOY);
    if (hasForceOptionMembers()) {
        writeField(LABEL_DOWNGRADE);
        writeField(LABEL_REWRITE);
    }
    writeField(kOptionalComponents);
    if (!summaryText(kScheduledTime).isEmpty()) {
        writeField(LABEL_SCHEDULED_STATUS);
        writeField(kScheduledTime);
        if (!summaryText(kControllerTime).isEmpty()) {
            writeField(kControllerTime);
        }
    }
    writeField(kEnableQueuedUpdates);
    writeField(kUserActionNeeded);
    // Tests for presence, not for text: the label has no preset and exists only if
    // collectCurrentOperationStatus() found a message.
    if (m_summary->hasAttribute(kCurrentOperationStatus)) {
        writeField(kCurrentOperationStatus);
    }
    writeField(LABEL_SECURITY_MODE);
    if (CGlobal::s_isSupportedPlatform) {
        writeField(kCacAuthentication);
        writeField(kCacStrictMode);
    }
}

// A label that was never set reads as an empty text, so writeField() can be called without knowing
// whether the value was collected.
QString CReport::summaryText(const QString& label) const {
    return m_summary->hasAttribute(label) ? m_summary->getString(label, nullptr) : QString();
}

// Output goes to one target only. In file mode a file that could not be opened swallows the line,
// with no fallback to the console; the constructor has already logged the failure.
void CReport::writeLine(const QString& text) {
    if (!m_writeToFile) {
        CGlobal::printToConsole(text, true);
        return;
    }
    if (m_file.isOpen()) {
        m_file.write(text.toUtf8());
        m_file.write("\n");
    }
}

void CReport::writeField(const QString& label) {
    writeLabelValue(label, summaryText(label));
}

void CReport::writeLabelValue(const QString& label, const QString& value) {
    writeLine(labelLine(label, value));
}
