// The update mode: whether the controller's update task queue is in use and
// how far its work has come, and the offline log upload at exit.

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "records/ORQSettingsDataMembers.h"
#include "records/QHDataMembers.h"
#include "sync/CTQSInterface.h"

namespace {

// Looked up in the server settings or in the tool's own settings; refreshQueuedUpdateState picks
// which.
const QString kQueuedUpdates = QStringLiteral("EnableBMXQueuedUpdates");

// the status the offline upload reports its logs under
const QString kOfflineLogsStatus = QStringLiteral("Error");

// Everything the upload needs comes in as arguments, because this is registered as a plain
// function pointer and can carry no state of its own.
void uploadOfflineLogsToController(const QString& applicationDir, bool supportedPlatform,
                                   bool miniIsoMode, const QString& stagingPath) {
    CTQSAdapter adapter(applicationDir, true, supportedPlatform);
    CTQSInterface interface(&adapter, true, miniIsoMode);
    // the gathering logs its own outcome; the upload at exit goes on either way
    interface.gatherOfflineLogs(stagingPath, kOfflineLogsStatus);
    // the interface goes before the adapter it was built on
}

}  // namespace

// Judges the queue in two reads: the member count first, then the expanded tasks only if there is
// at least one. It uses m_adapter unchecked, so the caller has to rule out null, as
// refreshQueuedUpdateState does.
int CTQSInterface::readTaskQueueState() {
    QString etag;
    const int count = readInteger(NS_UPDATE_TASK_QUEUE, KEY_MEMBERS_COUNT, etag);
    // Stored ahead of the early return, so that the caller's later test of the count sees this
    // read even when the queue is empty.
    m_taskQueueCount = count;
    if (count < 1) {
        return 0;
    }
    KSharedPtr expanded = KSharedPtr::create();
    if (m_adapter->getResource(URI_UPDATE_TASK_QUEUE_EXPANDED, expanded, etag) != 0) {
        // the tasks are unknown: whatever the answer, the queue cannot be judged
        return kQueueUnreadable;
    }
    // The first task that is pending or in progress decides. With Completed, InProgress, Pending
    // the answer is kQueueInProgress. A null task or one in another state does not hold the queue
    // open, so a list of such tasks counts as completed.
    for (const KSharedPtr& task : expanded->getIntentList(QStringLiteral("Members"), nullptr)) {
        const QString state = task.isNull() ? QString() : task->getString(KEY_STATE, nullptr);
        if (AsciiCase::equal(state, QStringLiteral("Pending"))) {
            return kQueuePending;
        }
        if (AsciiCase::equal(state, QStringLiteral("InProgress"))) {
            return kQueueInProgress;
        }
    }
    return kQueueCompleted;
}

// Works out one status code and leaves it in m_queuedUpdateStatus as well as returning it. Without
// an adapter, or on a system that is not Redfish, nothing is read and the code stays
// kQueueNotDetermined.
int CTQSInterface::refreshQueuedUpdateState() {
    int code = kQueueNotDetermined;
    if (m_adapter != nullptr && m_adapter->isRedfish()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("This system generation is Wex10 or Higher."));
        const KSharedPtr installState =
            m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
        // Chooses the namespace for the reads below. Server settings are used only if the baseline
        // settings were read and hold an install state other than Uninitialized; otherwise the
        // tool's own settings are.
        const bool externalPath = m_baselineSettingsRead && !installState.isNull() &&
                                  !AsciiCase::equal(installState->getString(KEY_STATE, nullptr),
                                                    QStringLiteral("Uninitialized"));
        QString etag;
        const bool flag = externalPath ? readBool(NS_SERVER_SETTINGS, kQueuedUpdates, etag)
                                       : readBool(NS_SETTINGS, kQueuedUpdates, etag);
        const QString baseline =
            externalPath ? readString(NS_SERVER_SETTINGS, QStringLiteral("BaselineUri"), etag)
                         : readString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE, etag);
        // Goes into the log line only; the status code does not depend on it.
        const bool baselineEmpty =
            baseline.isEmpty() || AsciiCase::equal(baseline, QStringLiteral("None"));
        code = readTaskQueueState();
        // Finished tasks may still need a reboot. On the external path only InstalledPendingReboot
        // says so; on the other path every MessageID except BmxQueuedUpdateCompleted does, an
        // empty one included.
        if (code == kQueueCompleted) {
            if (externalPath) {
                const KSharedPtr state =
                    m_baselineSettings.getChild(qhdata::MEMBER_INSTALL_STATE, nullptr);
                if (!state.isNull() && AsciiCase::equal(state->getString(KEY_STATE, nullptr),
                                                        QStringLiteral("InstalledPendingReboot"))) {
                    code = kQueueRebootRequired;
                }
            } else if (!AsciiCase::equal(readString(NS_SETTINGS, QStringLiteral("MessageID"), etag),
                                         QStringLiteral("BmxQueuedUpdateCompleted"))) {
                code = kQueueRebootRequired;
            }
        }
        // Has to come before the flag test, which would otherwise turn an unreadable queue into
        // kQueueNotInUse.
        if (code == kQueueUnreadable) {
            m_queuedUpdateStatus = code;
            return code;
        }
        const QString entries =
            QStringLiteral("BMX Task Queue contains %1 number of entries.").arg(m_taskQueueCount);
        ORQ_LOG(LogLevel::Info, entries);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("BMX queued update flag is : %1.").arg(flag ? 1 : 0));
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Baseline URI empty is : %1.")
                    .arg(baselineEmpty ? QStringLiteral("true") : QStringLiteral("false")));
        // The flag outranks the tasks: three pending tasks with the flag off still give
        // kQueueNotInUse. With the flag on, an empty queue ends there too, replacing the 0 from
        // readTaskQueueState.
        if (!flag) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("BMX queued update flag is : %1 in ferrow mode.").arg(0));
            code = kQueueNotInUse;
        } else if (m_taskQueueCount > 0) {
            ORQ_LOG_AUDIT(LogLevel::Info, entries, CGlobal::kAllOutputs);
        } else {
            code = kQueueNotInUse;
        }
    }
    m_queuedUpdateStatus = code;
    return code;
}

// Only hands over the function pointer; no adapter is built and nothing is uploaded until it is
// called.
void CTQSInterface::registerOfflineLogUploader() {
    CGlobal::setOfflineLogUploader(&uploadOfflineLogsToController);
}
