// The boot time the queued updates record when a reboot becomes necessary,
// the decisions built on it, and the reset and power-off requests handed to
// the reboot executor.
#include <limits>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/CRebootDetection.h"
#include "platform/CClock.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"

namespace {

const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kMessageId = QStringLiteral("MessageID");
// A stored word that counts as "no time recorded", just like an empty text.
const QString kNone = QStringLiteral("None");
// the management appliance's names for itself as a requestor
const QStringList kApplianceRequestors = {EXTERNAL_MANAGER_APPLIANCE_NAME,
                                          REQUESTOR_EXTERNAL_MANAGER, REQUESTOR_LUMEN_PACK};
constexpr int kSystemLogFlags = 7;
constexpr int kNoPreviousState = -1;
// a reset task whose reboot the host refused: its item gets "UpdateFailed"
const QString kResetNotRebootedText = QStringLiteral(
    "The host did not reboot; the ResetServer task is written back to the BMX task queue as "
    "failed");

// milliseconds since the epoch; an invalid time is the earliest there is
qint64 pointInTime(const QDateTime& time) {
    // As the smallest possible value, an unknown boot time can never be later than a recorded
    // time, so it never passes for a reboot.
    return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

QString installedPendingReboot() {
    return DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLED_PENDING_REBOOT);
}

}  // namespace

// The comparison is strict and includes the tolerance: a boot time equal to the recorded one, or
// later by no more than the margin, is still the same boot. An unreadable record is earlier than
// any known boot time and gives true; if both are unreadable, the two minimum values are equal and
// the answer is false.
bool CBMXQueuedUpdateExecutor::bootedSince(const QString& recorded, const QDateTime& bootTime) {
    const QDateTime stored = CRebootDetection::parse(recorded);
    const qint64 due = stored.isValid()
                           ? stored.addSecs(CRebootDetection::kToleranceSeconds).toMSecsSinceEpoch()
                           : std::numeric_limits<qint64>::min();
    return due < pointInTime(bootTime);
}

bool CBMXQueuedUpdateExecutor::isRequestedRebootPerformed() {
    // a boot time that cannot be read shows no reboot
    const QDateTime bootTime = CRebootDetection::hostBootTime();
    const QString recorded = m_metadataInterface->getString(TOOL_NAMESPACE, kLastBootUptime);
    // This test has to come before bootedSince, which takes unreadable text as the earliest time
    // and would report a reboot although none was ever recorded.
    if (recorded.isEmpty() || AsciiCase::equal(recorded, kNone)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
        return false;
    }
    if (!bootedSince(recorded, bootTime)) {
        return false;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Requested reboot is already performed"));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Recorded last boot time : %1").arg(recorded));
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Actual last boot time   : %1").arg(CRebootDetection::format(bootTime)));
    return true;
}

// The refreshed update state picks the question. In the reboot-required state only the boot time
// counts and the queue is not looked at; in other states the queue decides. Both answers of false
// also show the user a message.
bool CBMXQueuedUpdateExecutor::isQueuedRebootRequired() {
    const QString recorded = m_metadataInterface->getString(TOOL_NAMESPACE, kLastBootUptime);
    const int state = m_metadataInterface->refreshQueuedUpdateState();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Mode of update is detected as %1.").arg(state));
    if (state == MessageCode::BmxQueuedUpdateRebootRequired) {
        if (bootedSince(recorded, CRebootDetection::hostBootTime())) {
            displayMessage(
                QStringLiteral(
                    "Reboot detected. Use -verify command to move the state to activated"),
                true, true, MessageInformation, kSystemLogFlags);
            return false;
        }
        return true;
    }
    const KIntentList members =
        m_metadataInterface->getRecordList(NS_UPDATE_TASK_QUEUE, KEY_MEMBERS);
    // State of the last item that could be read. An unreadable item is passed over without
    // changing it, so Complete, unreadable, Pending with only Uefi still gives true.
    int previous = kNoPreviousState;
    for (int i = 0; i < members.size(); ++i) {
        const QString path =
            members.at(i).isNull() ? QString() : members.at(i)->getString(KEY_ODATA_ID, nullptr);
        KSharedPtr task;
        if (m_taskAccess->readTask(path, task) != 0) {
            continue;
        }
        const int taskState = task->getInt(CBMXUpdateTask::kTaskState, nullptr);
        // Only the item directly before counts. Complete followed by a Pending Uefi item gives
        // true, while two Pending items with Uefi second give false. If the first item cannot be
        // read, the second cannot take its place as head, because no previous state is known yet.
        if (taskState == CBMXUpdateTask::Pending && isUpdatableByUefiOnly(task) &&
            (i == 0 || previous == CBMXUpdateTask::Complete)) {
            return true;
        }
        previous = taskState;
    }
    displayMessage(
        QStringLiteral("Current deploy status is %1. Activation cannot be performed.")
            .arg(m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS)),
        true, true, MessageInformation, 0);
    return false;
}

// The value is written even when the boot time could not be read, which replaces an earlier record
// with empty text. Callers that need a usable time must test the return value.
bool CBMXQueuedUpdateExecutor::recordLastBootTime() {
    QDateTime bootTime;
    const bool read = CGlobal::getSystemBootTime(bootTime);
    (void)m_metadataInterface->setString(TOOL_NAMESPACE, kLastBootUptime,
                                         CRebootDetection::format(bootTime));
    return read;
}

// Passes four gates in turn: a readable boot time, the permission, the requestor's state and an
// existing reboot executor. override lifts only the permission; a request from the management
// appliance still has to be in InstalledPendingReboot.
int CBMXQueuedUpdateExecutor::requestServerReset(bool override) {
    // The boot time has to be stored before the reboot, as the later check compares it with the
    // new one. Without it a finished reboot could not be recognized, so nothing is requested.
    if (!recordLastBootTime()) {
        displayMessage(QStringLiteral("Reset server request is not processed by ORQ as server "
                                      "uptime is empty or cannot be read"),
                       true, true, MessageInformation, 0);
        return 1;
    }
    const QString rebootRequiredKey = getMessageIdKey(MessageCode::BmxQueuedUpdateRebootRequired);
    // A reboot that is not permitted remains due: the run's code and the stored message id both
    // change to reboot-required, although the method returns 1.
    if (!override && !m_rebootAllowed) {
        m_queuedUpdateCode = MessageCode::BmxQueuedUpdateRebootRequired;
        (void)m_metadataInterface->setString(NS_SETTINGS, kMessageId, rebootRequiredKey);
        (void)recordLastBootTime();
        displayMessage(QStringLiteral("Reset server request is not processed by ORQ"), true, true,
                       MessageInformation, 0);
        // after a reset task's failed reboot another mode would not help
        if (!m_resetRebootFailed) {
            displayMessage(QStringLiteral("Set the orq service mode to autodeployreboot using "
                                          "command orq -set mode=autodeployreboot or issue orq "
                                          "-deployreboot ondemand command"),
                           true, true, MessageInformation, 0);
        }
        return 1;
    }
    const QString requestor =
        m_metadataInterface->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    if (!AsciiCase::listContains(kApplianceRequestors, requestor)) {
        displayMessage(QStringLiteral("Processing reset server request"), true, true,
                       MessageInformation, 0);
        // Set before the executor is called, since a successful reboot may end this process before
        // anything else can be stored.
        m_queuedUpdateCode = MessageCode::BmxQueuedUpdateRebootRequired;
        (void)m_metadataInterface->setString(NS_SETTINGS, kMessageId, rebootRequiredKey);
    } else {
        QString status =
            m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
        // One wait, not a loop. The sleep comes before the two syncs so that they fetch what
        // changed during those 30 seconds, and the status is then read again for the test below.
        if (!AsciiCase::equal(status, installedPendingReboot())) {
            displayMessage(QStringLiteral("Current state is %1, ORQ will Wait for 30 seconds for "
                                          "the state to be moved to InstalledPendingReboot by "
                                          "Helmora.")
                               .arg(status),
                           true, true, MessageError, 0);
            CClock::sleepMs(kApplianceWaitMs);
            (void)m_metadataInterface->syncFromTQS(true, true, true, true);
            (void)m_metadataInterface->syncFromExternalManager(true);
            status =
                m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
        }
        // Tests the status as it is now: the first reading if it already matched, otherwise the
        // one taken after the wait. A mismatch ends the request before the reboot executor is
        // touched.
        if (!AsciiCase::equal(status, installedPendingReboot())) {
            displayMessage(QStringLiteral("Operation requestor is %1 and state is %2, could not "
                                          "honor the reset server request")
                               .arg(requestor, status),
                           true, true, MessageInformation, 0);
            displayMessage(QStringLiteral("Manually reboot the server or set the orq service mode "
                                          "to autodeployreboot using command orq -set "
                                          "mode=autodeployreboot or issue orq -deployreboot "
                                          "ondemand command once the state is changed to "
                                          "InstalledPendingReboot by Helmora"),
                           true, true, MessageInformation, 0);
            (void)setStateAndMessage(status, MessageCode::RebootCouldNotBeHonored);
            return 1;
        }
        displayMessage(QStringLiteral("Operation requestor is %1 and state is %2 continue "
                                      "processing reset server request")
                           .arg(requestor, status),
                       true, true, MessageInformation, 0);
    }
    // The reboot-required code and message id set above for a requestor other than the appliance
    // stay in place here.
    if (m_rebootExecutor.isNull()) {
        return 1;
    }
    // Has to be handed over before execute, which takes no argument that could carry it.
    if (override) {
        m_rebootExecutor->setResetServerOverride(true);
    }
    const int result = m_rebootExecutor->execute();
    // only a reset-server task overrides; the run's own request comes last
    if (override && result == MessageCode::Success) {
        m_powerActionStarted = true;
    } else if (override) {
        m_resetRebootFailed = true;
        displayMessage(kResetNotRebootedText, true, true, MessageError, 0);
    }
    return result;
}

// Unlike a reset, a power-off records no boot time and asks neither the permission nor the
// requestor. Without an executor the answer is 1 and powerActionStarted stays as it was.
int CBMXQueuedUpdateExecutor::requestHostPowerOff() {
    // the base's default does nothing and answers 1
    const int result = m_rebootExecutor.isNull() ? 1 : m_rebootExecutor->performHostPowerOff();
    if (result == MessageCode::Success) {
        m_powerActionStarted = true;
    }
    return result;
}
