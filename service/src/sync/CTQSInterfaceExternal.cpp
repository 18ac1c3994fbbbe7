// The exchange with the external manager: its request taken into the
// agent's "Settings", the agent's deploy state reported into its
// InstallState, and the refresh that decides who asked for the operation.

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "records/CORQInstallationOptions.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "records/QHDataMembers.h"
#include "sync/CDocumentChanges.h"
#include "sync/CJsonInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/ScheduleState.h"

namespace {

const QString kMessageId = QStringLiteral("MessageID");
const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");
const QString kViaMode = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kQueuedUpdates = QStringLiteral("EnableBMXQueuedUpdates");
const QString kSchedule = QStringLiteral("Schedule");
const QString kUriBaselineVersion = QStringLiteral("UriBaselineVersion");
const QString kNone = QStringLiteral("None");
const QString kFirmwareOnlyOffline = QStringLiteral("FirmwareOnlyOffline");
const QString kIgnore = QStringLiteral("Ignore");
const QString kFailedDependency = QStringLiteral("FailedDependencyComponent");
// the schedule options the table tells apart
const QString kStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");
const QString kStageImmediately = QStringLiteral("StageImmediately");
const QString kStageAndRetry = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const QString kReportSkipped =
    QStringLiteral("State in QH name space is pending/uninitialized; skipping update to QH\n");

// Qt meta type ids, compared with attributeType so that a member of another kind is not taken for
// a real value.
constexpr int kTypeBool = 1;
constexpr int kTypeString = 10;

bool is(const QString& text, const char* word) {
    return AsciiCase::equal(text, QString::fromLatin1(word));
}

bool isOneOf(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (is(text, word)) {
            return true;
        }
    }
    return false;
}

// the first failing write's code is the import's result: a later success
// must not hide it
void keepFirstFailure(int& first, int result) {
    // Results of 0, 5, 0 and 7 in turn leave 5.
    if (first == 0) {
        first = result;
    }
}

// nextScheduleState compares the via mode with this key, but the collected message ids with the
// form that fullMessageId gives.
QString messageKey(int code) {
    return getMessageIdKey(code);
}

QString fullMessageId(int code) {
    QString id;
    CGlobal::getFullMessageId(code, id);
    return id;
}

}  // namespace

// ---- import --------------------------------------------------------------------------

bool CTQSInterface::hasImportableRequest() const {
    // The same two conditions under which syncFromExternalManager goes to work; without either of
    // them it returns 1 and writes nothing.
    return m_baselineSettingsRead &&
           !m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr).isNull();
}

// Takes over the request if it is due, then the schedule and the sub-operation. These last two are
// synced even when the request is not taken, and a failed write does not stop the later ones.
int CTQSInterface::syncFromExternalManager(QString& etag, bool followAllStates) {
    if (!m_baselineSettingsRead) {
        return 1;
    }
    const KSharedPtr installState =
        m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    if (installState.isNull()) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Could not get Install state from QH namespace"));
        return 1;
    }
    const QString state = installState->getString(KEY_STATE, nullptr);
    // Has to be read before takeRequest, which overwrites this member with the new state.
    // shouldTakeRequest needs the old value to see whether the state was already taken.
    const QString requestStatus = readString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS, etag);
    int firstFailure = 0;
    // The test for "Uninitialized" comes first because shouldTakeRequest is more than a question:
    // it can write the queued-update flag into the settings.
    if (!is(state, "Uninitialized") &&
        shouldTakeRequest(state, requestStatus, followAllStates, firstFailure)) {
        keepFirstFailure(firstFailure, takeRequest(*installState, state, followAllStates, etag));
    }

    // A fresh record each time. syncScheduleFromQH sets its members and also moves
    // m_scheduleState, so the write belongs after it.
    const KSharedPtr schedule = KSharedPtr::create();
    syncScheduleFromQH(state, m_baselineSettings, *schedule, etag);
    keepFirstFailure(firstFailure, writeRecord(NS_SETTINGS, kSchedule, schedule, etag));
    const QString subOperation = installState->getString(kSubOperation, nullptr);
    // A missing, empty or non-string value leaves the sub-operation in the settings as it was.
    if (installState->attributeType(kSubOperation) == kTypeString && !subOperation.isEmpty()) {
        keepFirstFailure(firstFailure, writeString(NS_SETTINGS, kSubOperation, subOperation, etag));
    }
    return firstFailure;
}

// Passes the request through gates in turn: the install type against the mode, the state already
// recorded or the legacy rules, the queued-update flag, and last the state itself. A write that
// fails on the way goes into firstFailure and does not change the answer.
bool CTQSInterface::shouldTakeRequest(const QString& state, const QString& requestStatus,
                                      bool followAllStates, int& firstFailure) {
    const QString installType =
        m_baselineSettings.getString(QStringLiteral("InstallType"), nullptr);
    bool proceed = true;
    if (AsciiCase::equal(installType, kFirmwareOnlyOffline)) {
        // Binds only "FirmwareOnlyOffline", which needs the agent to be in offline mode. Other
        // install types pass in both modes.
        proceed = m_isOfflineMode;
        if (!proceed) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Not syncing the values from QH, as "
                                                    "Environment is Online but the request is "
                                                    "Offline"));
        }
    }
    bool queueGate = true;
    if (followAllStates) {
        // takeRequest records the state it took as the request status, so equal texts mean this
        // state was handled before. With "Staged" on both sides nothing is taken again.
        if (AsciiCase::equal(requestStatus, state)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Not syncing the values from QH, as the State "
                                                   "in ORQ Settings and QH namespace are same."));
            proceed = false;
        }
    } else if (m_adapter == nullptr || !m_adapter->isRedfish()) {
        // the legacy resource set has no queued-update flag to follow
        queueGate = false;
        // On this path the request must name an InstallType. A missing adapter counts as legacy
        // too, while followAllStates goes through the queue gate with either resource set.
        if (!proceed || !m_baselineSettings.hasAttribute(QStringLiteral("InstallType"))) {
            return false;
        }
    }
    if (queueGate) {
        // A flag that is missing or no boolean is told apart from one that is false: false is
        // logged as the reason, the other case is refused without a message further down.
        const bool flagRead = m_baselineSettings.attributeType(kQueuedUpdates) == kTypeBool;
        if (flagRead && !m_baselineSettings.getBool(kQueuedUpdates, nullptr)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Not syncing the values from QH, as enable bmx queued update "
                                   "value is false in Ferrow Mode in QH namespace."));
            return false;
        }
        // Tested before the write, so a request refused by an earlier gate does not carry its flag
        // into the settings.
        if (!proceed || !flagRead) {
            return false;
        }
        // The caller hands in no etag, so this write uses its own. The flag is copied before the
        // state is judged: with "Idle" it is written and the request still refused.
        QString etag;
        keepFirstFailure(firstFailure,
                         writeBool(NS_SETTINGS, kQueuedUpdates,
                                   m_baselineSettings.getBool(kQueuedUpdates, nullptr), etag));
    }
    // "Pending" is taken in both modes. "Staged" is taken when all states are followed and refused
    // otherwise.
    if (is(state, "Pending") || (followAllStates && !isOneOf(state, {"Uninitialized", "Idle"}))) {
        return true;
    }
    ORQ_LOG(LogLevel::Warn,
            QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(state));
    return false;
}

// Writes the request into NS_SETTINGS member by member, passing the caller's etag through each
// write. It does not judge the request itself: shouldTakeRequest has to have agreed first.
int CTQSInterface::takeRequest(const CKIntent& installState, const QString& state,
                               bool followAllStates, QString& etag) {
    int firstFailure = 0;
    // every write is attempted; a failure is logged and kept
    auto write = [&](int result, const QString& failure) {
        // An empty failure text means the write fails without a log entry; its code is still kept.
        if (result != 0 && !failure.isEmpty()) {
            ORQ_LOG(LogLevel::Error, failure.arg(result));
        }
        keepFirstFailure(firstFailure, result);
        return result;
    };
    if (write(writeString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS, state, etag),
              QStringLiteral("Setting requestStatus in ORQ settings failed and retCode = %1")) ==
        0) {
        ORQ_LOG_AUDIT(
            LogLevel::Info,
            QStringLiteral("Successfully set the requestStatus in ORQ settings to %1").arg(state),
            CGlobal::kAllOutputs);
    }
    write(writeBool(NS_SETTINGS, QStringLiteral("IgnoreWarnings"), true, etag),
          QStringLiteral("Setting ignoreWarnings in ORQ settings failed and retCode = %1"));
    if (followAllStates) {
        // When all states are followed no baseline is taken from the request: the URI becomes
        // "None" and the version empty, while the manager's message id is carried over.
        write(writeString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE, kNone, etag),
              QStringLiteral("Clearing UriBaseline in ORQ settings failed and retCode = %1"));
        write(
            writeString(NS_SETTINGS, kUriBaselineVersion, QString(), etag),
            QStringLiteral("Clearing UriBaselineVersion in ORQ settings failed and retCode = %1"));
        write(
            writeString(NS_SETTINGS, kMessageId, installState.getString(kMessageId, nullptr), etag),
            QStringLiteral("Syncing MessageID to ORQ settings failed and retCode = %1"));
        write(
            writeRecordList(NS_SETTINGS, kAdditionalMessageIds,
                            m_baselineSettings.getIntentList(kAdditionalMessageIds, nullptr), etag),
            QStringLiteral(
                "Syncing Additional MessageIDs to ORQ settings failed and retCode = %1"));
    } else {
        // A missing, empty or literal "null" URI is stored as "None", so the settings hold one
        // spelling for no baseline.
        QString baseline = m_baselineSettings.getString(QStringLiteral("BaselineUri"), nullptr);
        if (baseline.isEmpty() || is(baseline, "null")) {
            baseline = kNone;
        }
        write(writeString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE, baseline, etag),
              QStringLiteral("Setting UriBaseline in kxorq settings failed and retCode = %1"));
        write(
            writeString(NS_SETTINGS, kUriBaselineVersion, QString(), etag),
            QStringLiteral("Resetting UriBaselineVersion in ORQ settings failed and retCode = %1"));
        // mirrorDeployStateToQH reports the MessageID and the via mode found in the settings. Both
        // are emptied for a new request, or those of an earlier operation would go back to the
        // manager.
        write(writeString(NS_SETTINGS, kMessageId, QString(), etag),
              QStringLiteral("Resetting MessageID in ORQ settings failed and retCode = %1"));
        write(writeRecordList(NS_SETTINGS, kAdditionalMessageIds,
                              installState.getIntentList(kAdditionalMessageIds, nullptr), etag),
              QString());
        write(writeString(NS_SETTINGS, kViaMode, QString(), etag), QString());
    }
    const KSharedPtr options(new CORQInstallationOptions);
    // The result can be ignored, as copyInstallationOptions returns 0 on every path and sets all
    // four options of the new record.
    copyInstallationOptions(m_baselineSettings, *options);
    write(writeRecord(NS_SETTINGS, QStringLiteral("InstallationOptions"), options, etag),
          QStringLiteral("Setting InstallationOptions in ORQ settings failed and retCode = %1"));
    if (m_isOfflineMode) {
        const QString waitTime = QStringLiteral("WaitTimeInSeconds");
        // Tells a missing wait time from one of 0. A missing one is written as 0, so an older
        // value does not stay; if that write fails, the code is kept but nothing is logged.
        bool present = false;
        const int seconds = m_baselineSettings.getInt(waitTime, &present);
        const int result = writeInteger(NS_SETTINGS, waitTime, present ? seconds : 0, etag);
        if (result != 0 && present) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to set WAITTIMEINSECONDS in ORQ "
                                                    "settings"));
        }
        keepFirstFailure(firstFailure, result);
    }
    // Taken from the request and not from m_isOfflineMode: an agent in offline mode that gets
    // "FirmwareOnly" records "Online".
    const bool offline = is(m_baselineSettings.getString(QStringLiteral("InstallType"), nullptr),
                            "FirmwareOnlyOffline");
    const QString mode = offline ? QStringLiteral("Offline") : QStringLiteral("Online");
    // The first arg fills %1 with the mode, which leaves %2 as the lowest placeholder for the
    // result code that the lambda adds.
    write(writeString(NS_SETTINGS, QStringLiteral("OperationMode"), mode, etag),
          QStringLiteral("Setting OperationMode to %1 in ORQ settings failed and retCode = %2")
              .arg(mode.toLower()));
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("BMX Interface : Set the Operation mode to %1").arg(mode),
                  CGlobal::kAllOutputs);
    return firstFailure;
}

// ---- schedule ------------------------------------------------------------------------

void CTQSInterface::syncScheduleFromQH(const QString& state, const CKIntent& document,
                                       CKIntent& target, QString& etag) {
    // A document without InstallState gives an empty via mode and no ids, which match none of the
    // message tests in nextScheduleState.
    const KSharedPtr installState = document.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    const QString via =
        installState.isNull() ? QString() : installState->getString(kViaMode, nullptr);
    const QStringList ids =
        installState.isNull()
            ? QStringList()
            : collectMessageIds(installState->getIntentList(kAdditionalMessageIds, nullptr));
    const KSharedPtr schedule = document.getChild(QStringLiteral("InstallSchedule"), nullptr);
    const QString dateTimeMember = QStringLiteral("DateTime");
    QString dateTime;
    QString options;
    // The presence of DateTime decides. A schedule that has only ScheduleOptions counts as none,
    // and its options are not taken over.
    if (!schedule.isNull() && schedule->hasAttribute(dateTimeMember)) {
        dateTime = schedule->getString(dateTimeMember, nullptr);
        options = schedule->getString(QStringLiteral("ScheduleOptions"), nullptr);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                    .arg(dateTime, options));
        // nextScheduleState answers some states with the present m_scheduleState, so it must be
        // evaluated before the new state is set.
        setScheduleState(nextScheduleState(state, via, ids, dateTime, options, etag), etag);
    } else {
        m_scheduleState = ScheduleState::Idle;
        ORQ_LOG(LogLevel::Info, QStringLiteral("Schedule State reset to  Idle"));
    }
    // All six members are set on both paths. Without a schedule the date and the options are
    // written empty, which clears what the settings held before.
    target.setString(dateTimeMember, dateTime);
    target.setString(QStringLiteral("ScheduleOptions"), options);
    target.setString(QStringLiteral("ScheduleType"), QString());
    target.setInt(QStringLiteral("Recurrence"), 1);
    target.setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    // Asked last: the text has to follow the schedule state set by the branches above.
    target.setString(QStringLiteral("ScheduleStatus"), getScheduleStatusText());
}

// A decision table: the manager's state picks the row, then the via mode, the message ids and the
// schedule options pick the result. Within a row the order of the tests is their priority. It
// changes no schedule state itself; that is left to the caller.
int CTQSInterface::nextScheduleState(const QString& state, const QString& via,
                                     const QStringList& ids, const QString& dateTime,
                                     const QString& options, QString& etag) {
    const bool stagedAuto = AsciiCase::equal(via, messageKey(MessageCode::StagedInAutoMode));
    const bool deployedAuto = AsciiCase::equal(via, messageKey(MessageCode::DeployedInAutoMode));
    // Both ids can be in the list at once. The rows below ask for the missed schedule first, so it
    // wins over a retry.
    const bool missed = AsciiCase::listContains(ids, fullMessageId(MessageCode::ScheduleMissed));
    const bool retry =
        AsciiCase::listContains(ids, fullMessageId(MessageCode::RetryStageAtScheduleTime));
    const bool alongWithDeploy = AsciiCase::equal(options, kStageAlongWithDeploy);
    // asked only where a row needs it: the clock may take retries, the
    // self-update flag throws when missing
    auto selfUpdate = [&] {
        return readBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"), etag);
    };
    auto passed = [&] {
        // a text that is no date-time has not passed
        const ScheduleState::MinutesToSchedule minutes =
            ScheduleState::minutesToSchedule(getBMXDateTime(etag), dateTime);
        // The minutes run from the controller's time to the schedule: -5 means it passed five
        // minutes ago, while 0 is not yet passed.
        return minutes.unparsed == ScheduleState::MinutesToSchedule::kNone && minutes.minutes < 0;
    };

    if (is(state, "Pending")) {
        return alongWithDeploy ? ScheduleState::WaitingForStageAndDeploy : ScheduleState::Pending;
    }
    if (isOneOf(state, {"Staging", "Staged"})) {
        if (stagedAuto) {
            // The order keeps the clock from being read unless the retry option is set. With that
            // option, a stage in auto mode and a schedule five minutes ago, the deploy is in
            // progress; five minutes ahead it falls through to WaitingForDeploy.
            if (alongWithDeploy || (AsciiCase::equal(options, kStageAndRetry) && passed())) {
                return ScheduleState::ScheduleDeployInProgress;
            }
            return ScheduleState::WaitingForDeploy;
        }
        return alongWithDeploy ? ScheduleState::WaitingForStageAndDeploy
                               : ScheduleState::WaitingForDeploy;
    }
    if (is(state, "StageFailed")) {
        if (stagedAuto) {
            // A failed automatic stage breaks the promise only of "StageImmediately". With other
            // options the schedule counts as completed.
            return AsciiCase::equal(options, kStageImmediately) ? ScheduleState::CouldNotHonor
                                                                : ScheduleState::Completed;
        }
        // A stage that did not run in auto mode says nothing about the schedule, so its state
        // stays.
        return m_scheduleState;
    }
    if (is(state, "Scheduled")) {
        return missed ? ScheduleState::CouldNotHonor
                      : (retry ? ScheduleState::WaitingForRetryStageAndDeploy
                               : ScheduleState::WaitingForDeploy);
    }
    if (is(state, "Installing")) {
        // The || binds before the ?:, so either condition selects the deploy in progress. The
        // self-update flag is read only if the via mode has not already settled it.
        return deployedAuto || selfUpdate() ? ScheduleState::ScheduleDeployInProgress
                                            : m_scheduleState;
    }
    if (isOneOf(state, {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated",
                        "ActivateFailed"})) {
        // Stands before the message ids: an "Activated" that was deployed in auto mode is
        // Completed even when the list also holds the missed-schedule id.
        if (deployedAuto || selfUpdate()) {
            return ScheduleState::Completed;
        }
        if (missed) {
            return ScheduleState::CouldNotHonor;
        }
        if (retry) {
            return ScheduleState::WaitingForRetryStageAndDeploy;
        }
        // The installation did not come from the schedule, which therefore still waits.
        // "InstallFailed" with no matching ids and "StageAlongWithDeploy" gives
        // WaitingForStageAndDeploy.
        return alongWithDeploy ? ScheduleState::WaitingForStageAndDeploy
                               : ScheduleState::WaitingForDeploy;
    }
    // States with no row of their own, such as "Uninitialized" and "NotFound", end in Idle.
    return is(state, "ScheduleFailed") ? ScheduleState::CouldNotHonor : ScheduleState::Idle;
}

// ---- report ----------------------------------------------------------------------------

int CTQSInterface::syncToExternalManager(QString& etag, bool messageIdOnly, bool replaceDocument) {
    // the load results do not matter: an unloaded document names no requestor
    loadNamespace(NS_SETTINGS, etag, false);
    // Kept for the mismatch below, where it tells which phase the agent was in when the manager
    // changed its request.
    const QString requestStatus =
        m_toolsSettings.getString(orqsettings::MEMBER_REQUEST_STATUS, nullptr);
    loadNamespace(TOOL_NAMESPACE, etag, false);
    bool present = false;
    const QString requestor = m_tools.getString(orqdata::MEMBER_OPERATION_REQUESTOR, &present);
    // Operations of another requestor are not reported. That is a normal outcome, so the result is
    // 0, and a missing requestor is treated the same way.
    if (!present || !AsciiCase::equal(requestor, REQUESTOR_EXTERNAL_MANAGER)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Operation requestor is not QH; skipping update to QH namespace"));
        return 0;
    }
    // Read into its own object, because m_baselineSettings must keep the copy taken earlier: only
    // the difference between the two shows that the manager changed something.
    COperatingSystemSettingsNS fresh;
    if (m_adapter == nullptr || m_adapter->getBaselineSettings(fresh, etag) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to read OS Settings name space"));
        return 1;
    }
    if (compareInstallState(fresh, m_baselineSettings) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("State mismatch in QH detected"));
        QString failed;
        // Turns the running phase into its failure: "Installing" becomes "InstallFailed". A status
        // outside the three groups, such as "Pending", leaves the text empty and the settings
        // untouched.
        if (isOneOf(requestStatus, {"staging", "staged"})) {
            failed = QStringLiteral("StageFailed");
        } else if (isOneOf(requestStatus, {"installing", "installedpendingreboot"})) {
            failed = QStringLiteral("InstallFailed");
        } else if (isOneOf(requestStatus, {"activating", "activated"})) {
            failed = QStringLiteral("ActivateFailed");
        }
        if (!failed.isEmpty()) {
            const int written =
                writeString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS, failed, etag);
            if (written == 0) {
                ORQ_LOG_AUDIT(
                    LogLevel::Info,
                    QStringLiteral("Successfully set the requestStatus in ORQ settings to %1")
                        .arg(failed),
                    CGlobal::kAllOutputs);
            }
            // Tried even if the status could not be written. Its own failure does not reach the
            // result, it only leaves out the log entry.
            if (writeString(NS_SETTINGS, kSubOperation, kIgnore, etag) == 0) {
                ORQ_LOG_AUDIT(LogLevel::Info,
                              QStringLiteral("Successfully set the Update sub Operation allowed "
                                             "in ORQ settings to %1")
                                  .arg(kIgnore),
                              CGlobal::kAllOutputs);
            }
            // A status that could not be stored ends the call here, before anything is reported to
            // the manager.
            if (written != 0) {
                return written;
            }
        }
        // the manager changed its request: that is the news, whatever the mirror did
        mirrorDeployStateToQH(fresh, false, replaceDocument);
        return MessageCode::StateChangedInServerSettings;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("No state mismatch in QH"));
    // With queued updates active, or on request, only the MessageID is sent and the State is left
    // out of the body. The result of either mirror is not passed on.
    if (isQueuedUpdateActive() || messageIdOnly) {
        mirrorMessageIdToQH(fresh);
    } else {
        mirrorDeployStateToQH(fresh, false, replaceDocument);
    }
    return 0;
}

// Sends a body with the MessageID alone. Returns 1 without sending when the manager's state does
// not allow a report or the settings hold no readable MessageID.
int CTQSInterface::mirrorMessageIdToQH(const CKIntent& fresh) {
    if (!shouldUpdateQHInstallState(fresh, m_baselineSettings)) {
        ORQ_LOG(LogLevel::Warn, kReportSkipped);
        return 1;
    }
    const KSharedPtr body(new CKIntent);
    if (m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr).isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("InstallState is NUll\n"));
    }
    bool ok = false;
    const QString messageId = m_toolsSettings.getString(kMessageId, &ok);
    // An unreadable id is not replaced by an empty text, which would be sent to the manager as its
    // new MessageID.
    if (!ok) {
        return 1;
    }
    body->setString(kMessageId, messageId);
    QString etag;
    return writeRecord(NS_SERVER_SETTINGS, qhdata::MEMBER_INSTALL_STATE, body, etag);
}

// Builds a new InstallState from the agent's settings and sends it in one of two ways: as a record
// of its own, or put into the manager's whole document when replaceDocument is set. A result of 1
// can mean that nothing was sent on purpose.
int CTQSInterface::mirrorDeployStateToQH(const CKIntent& fresh, bool skipStateCheck,
                                         bool replaceDocument) {
    QStringList failedNames;
    const KSharedPtr inventory = CJsonInterface::loadRecord(QStringLiteral("CSystemInventory"));
    // The names are gathered only if the inventory has a ComponentInventory. Null entries and
    // those without a file name are passed over.
    if (!inventory.isNull() && inventory->hasAttribute(QStringLiteral("ComponentInventory"))) {
        for (const KSharedPtr& component :
             inventory->getIntentList(QStringLiteral("FailedDependencyComponents"), nullptr)) {
            bool named = false;
            const QString name =
                component.isNull()
                    ? QString()
                    : component->getString(QStringLiteral("ComponentFileName"), &named);
            if (named) {
                failedNames.append(name);
            }
        }
    }
    // The first of two checks. This one judges the copy the caller read; with replaceDocument the
    // same question is asked again about a newer copy at the write.
    if (!skipStateCheck && !shouldUpdateQHInstallState(fresh, m_baselineSettings)) {
        ORQ_LOG(LogLevel::Info, kReportSkipped);
        return 1;
    }
    const KSharedPtr body(new CKIntent);
    const KSharedPtr managerState =
        m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    if (managerState.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("InstallState is NUll\n"));
    }
    KIntentList messages = m_toolsSettings.getIntentList(kAdditionalMessageIds, nullptr);
    const QString via = m_toolsSettings.getString(kViaMode, nullptr);
    const QString requestStatus =
        m_toolsSettings.getString(orqsettings::MEMBER_REQUEST_STATUS, nullptr);
    bool ok = false;
    const QString messageId = m_toolsSettings.getString(kMessageId, &ok);
    if (!ok) {
        return 1;
    }
    body->setString(KEY_STATE, requestStatus);
    body->setString(kMessageId, messageId);
    // State and MessageID go into the body in any case, the other two only where the manager's own
    // InstallState has them, so the report adds no member it does not know.
    if (!managerState.isNull()) {
        if (managerState->hasAttribute(kAdditionalMessageIds)) {
            // An activation with failed dependencies is reported as a failed installation. One
            // failed name "a" turns "Activated" into "InstallFailed", with
            // FailedDependencyComponent as the MessageID and an added entry whose MessageArgs hold
            // "a".
            if (!failedNames.isEmpty() && is(requestStatus, "Activated")) {
                const KSharedPtr entry(new CKIntent);
                entry->setString(kMessageId, kFailedDependency);
                entry->setStringList(QStringLiteral("MessageArgs"), failedNames);
                messages.append(entry);
                // Replaces the values set further up, so it has to stay after them.
                body->setString(kMessageId, kFailedDependency);
                body->setString(KEY_STATE, QStringLiteral("InstallFailed"));
            }
            body->setIntentList(kAdditionalMessageIds, messages, true);
        }
        if (managerState->hasAttribute(kViaMode)) {
            body->setString(kViaMode, via);
        }
    }
    QString etag;
    if (!replaceDocument) {
        return writeRecord(NS_SERVER_SETTINGS, qhdata::MEMBER_INSTALL_STATE, body, etag);
    }
    if (m_adapter == nullptr) {
        return 1;
    }
    const QString path =
        m_adapter->namespacePath(NS_SERVER_SETTINGS.toLower(), NS_BASELINE_SETTINGS, true);
    KSharedPtr document;
    // This read also fills the etag that goes with the document into putResourceAtVersion, so no
    // other request should use that etag in between.
    const int read = m_adapter->getResource(path, document, etag);
    if (read != 0 || document.isNull()) {
        // without the manager's document there is nothing to put the state into:
        // a document never read is never sent
        return read != 0 ? read : 1;
    }
    // A copy, because the document as read is the base against which CDocumentChanges::between
    // works out what the report changed.
    CKIntent reported(*document);
    reported.removeAttribute(qhdata::MEMBER_INSTALL_STATE);
    reported.setChild(qhdata::MEMBER_INSTALL_STATE, body, true);
    // what the report changed of the InstallState read goes over the
    // manager's newer copy, never the whole InstallState: what the manager
    // wrote meanwhile stays, and no copy that holds a request no longer to
    // be reported into is written at all
    return putResourceAtVersion(
        path, reported, etag, CDocumentChanges::between(*document, reported),
        [&](const CKIntent& newer) {
            // The newer copy may hold another request than the one checked above, so it is judged
            // again. Returning false gives up the write; skipStateCheck switches off both checks.
            if (skipStateCheck || shouldUpdateQHInstallState(newer, m_baselineSettings)) {
                return true;
            }
            ORQ_LOG(LogLevel::Info, kReportSkipped);
            return false;
        });
}

// ---- refresh -----------------------------------------------------------------------------

int CTQSInterface::refreshFromController(bool toolsAndSettings, bool serverSettings, bool taskQueue,
                                         bool requestor, QString& etag) {
    // Holds the code of the latest task or queue read. A namespace that fails to load returns at
    // once, and the later parts, the requestor among them, are then not refreshed.
    int result = 0;
    if (toolsAndSettings) {
        for (const QString& id : {TOOL_NAMESPACE, NS_SETTINGS}) {
            // Dropped first, so that the load does not settle for a copy already held.
            invalidateNamespace(id);
            const int load = loadNamespace(id, etag, false);
            if (load != 0) {
                return load;
            }
        }
        if (m_isOfflineMode && m_adapter != nullptr) {
            result = m_adapter->getTaskSettings(m_taskSettings, etag);
            // Having no task settings is no error and the refresh goes on. The code stays in
            // result, though, so it is what the caller gets if no later read replaces it.
            if (result != 0 && result != CRedfishLib::kCodeNoContent) {
                return result;
            }
        }
    }
    if (serverSettings) {
        // Comes before the requestor part, which decides by the InstallState in this document.
        invalidateNamespace(NS_SERVER_SETTINGS);
        const int load = loadNamespace(NS_SERVER_SETTINGS, etag, false);
        if (load != 0) {
            return load;
        }
        if (m_isOfflineMode && m_adapter != nullptr) {
            result = m_adapter->getQHTaskSettings(m_qhTaskSettings, etag);
            if (result != 0 && result != CRedfishLib::kCodeNoContent) {
                return result;
            }
        }
    }
    if (taskQueue && m_adapter != nullptr) {
        // the queue is read again at every use; this read warms it, and its
        // outcome is the refresh's
        result = m_adapter->getTaskQueue(m_taskQueue, etag);
    }
    if (requestor) {
        // A failure here is logged but does not enter the result, and the two operation times are
        // set either way.
        if (updateOperationRequestor(etag) != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to set the operation requestor"));
        } else {
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("Successfully set the Operation Requestor to %1")
                    .arg(readString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR, etag)));
        }
        setLastOperationTime(etag);
        setBMXLastOperationTime(etag);
    }
    return result;
}

// Decides by the manager's state who owns the operation: "Pending" gives it to the manager,
// "Uninitialized" gives it back to the administrator, and other states depend on the queued-update
// flag. Returns 0 when nothing has to be written.
int CTQSInterface::updateOperationRequestor(QString& etag) {
    const QString requestor = readString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR, etag);
    const bool byManager = AsciiCase::equal(requestor, REQUESTOR_EXTERNAL_MANAGER);
    // The order of the two operands matters: the call loads the manager's document, which the code
    // below reads. With byManager first the load would be skipped for other requestors. If the
    // document cannot be read, an operation held by the manager goes back to the administrator.
    if (!isBaselineSettingsRead() && byManager) {
        return writeString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR,
                           REQUESTOR_OS_ADMINISTRATOR, etag);
    }
    const KSharedPtr installState =
        m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
    if (installState.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to read from kxserversettings"));
        return 0;
    }
    const bool queued = m_baselineSettings.getBool(kQueuedUpdates, nullptr);
    const QString state = installState->getString(KEY_STATE, nullptr);
    ORQ_LOG(LogLevel::Info, QStringLiteral("state is  %1").arg(state));
    // Comes before the queued flag is used: a pending request makes the manager the requestor
    // whatever that flag says.
    if (is(state, "Pending")) {
        return writeString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR,
                           REQUESTOR_EXTERNAL_MANAGER, etag);
    }
    if (is(state, "Uninitialized")) {
        // Nothing to hand back. Without this return the administrator's own request would be reset
        // below.
        if (!byManager) {
            return 0;
        }
        const int result = writeString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR,
                                       REQUESTOR_OS_ADMINISTRATOR, etag);
        // the request goes back to the administrator; its reset does not change the result
        resetRequest(etag);
        return result;
    }
    // For a state such as "Staged" the manager becomes the requestor only with queued updates
    // enabled. Otherwise the present requestor stays.
    return queued ? writeString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR,
                                REQUESTOR_EXTERNAL_MANAGER, etag)
                  : 0;
}

// Not a plain getter: it loads the namespace first and so can change m_baselineSettings. The
// answer comes from the flag, not from the load's code.
bool CTQSInterface::isBaselineSettingsRead() {
    QString etag;
    loadNamespace(NS_SERVER_SETTINGS, etag, false);
    return m_baselineSettingsRead;
}

// The index is only tested against the list, and the whole list is written. With three tasks an
// index of 2 copies all three, while 3 or -1 copies nothing and returns the code of the read.
int CTQSInterface::copyTaskSettingsToQH(int index) {
    CTaskSettingsNS copy;
    QString etag;
    const int read = getTaskSettingsDocument(copy, etag);
    bool listed = false;
    const KIntentList tasks = copy.getIntentList(QStringLiteral("TaskSettings"), &listed);
    if (listed && index >= 0 && index < tasks.size()) {
        return writeRecordList(NS_QH_TASK_SETTINGS, QStringLiteral("TaskSettings"), tasks, etag);
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Nothing to sync"));
    return read;
}
