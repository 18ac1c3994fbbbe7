// What the queued-update executor writes back into the controller's task
// items, and how it judges the results it reads back from them.
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "queue/CInstall.h"
#include "queue/TaskPayload.h"
#include "records/CQueuedTaskOutcome.h"
#include "sync/CORQMetadataInterface.h"

// Opens the result log of an item that ORQ has taken over; recoverInterruptedTask looks for it to
// tell such an item from an untouched one.
const QString CBMXQueuedUpdateExecutor::kOwnershipMarker = QStringLiteral("!ORQ!");
const QString CBMXQueuedUpdateExecutor::kResultSuccess = QStringLiteral("Success");
const QString CBMXQueuedUpdateExecutor::kResultUpdateFailed = TASK_RESULT_UPDATE_FAILED;
const QString CBMXQueuedUpdateExecutor::kResultNotApplicable =
    QStringLiteral("UpdateNotApplicable");
const QString CBMXQueuedUpdateExecutor::kOutcomeNotTaken =
    QStringLiteral("The BMX did not take the outcome of the task %1");
const QString CBMXQueuedUpdateExecutor::kTakeOverNotTaken =
    QStringLiteral("The BMX did not let ORQ take over the task %1");
const QString CBMXQueuedUpdateExecutor::kKeptOutcomeNotRemoved = QStringLiteral(
    "The outcome kept for an earlier task at %1 could not be removed, the task is not taken");

namespace {

using namespace TaskPayload;
const QString kZamPid = QStringLiteral("KXZAMPID");
const QString kRebootAllowed = QStringLiteral("RebootAllowed");
const QString kSystemResetRequired = QStringLiteral("SystemResetRequired");
// the words that mark an item's result as not failed, found anywhere in it
const QStringList kSuccessWords = {QStringLiteral("Success"),
                                   QStringLiteral("SuccessFeedback"),
                                   QStringLiteral("SystemResetRequired"),
                                   QStringLiteral("DeviceResetRequired"),
                                   QStringLiteral("AlreadyUpToDate"),
                                   QStringLiteral("ResetRequired"),
                                   QStringLiteral("FWFlashTPMOverrideEnabled")};

// the item's "MessageId" (logged with the record); false without a result
bool resultMessageId(const KSharedPtr& task, QString& messageId) {
    if (task.isNull()) {
        return false;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Task Queue Item Contents : [%1]").arg(CKIntent::toJson(task.data())));
    bool ok = false;
    const KSharedPtr result = task->getChild(CBMXUpdateTask::kTaskResult, &ok);
    // Both tests are needed, because the callers read false as "no verdict": an item without a
    // result is neither failed nor in need of a reset.
    if (!ok || result.isNull()) {
        return false;
    }
    messageId = result->getString(kMessageId, nullptr);
    return true;
}

bool isTextMember(const CKIntent& record, const QString& member) {
    return record.attributeType(member) == QMetaType::QString;
}

// The kept outcome; null when there is none or it is damaged (a member
// missing or not a text, a state the deploy never writes, no item).
KSharedPtr loadKeptOutcome() {
    const KSharedPtr kept = CKIntent::loadFromJsonFile(CQueuedTaskOutcome::kRecordName, nullptr);
    if (kept.isNull()) {
        return kept;
    }
    for (const QString& member :
         {CQueuedTaskOutcome::kItem, CQueuedTaskOutcome::kState, CQueuedTaskOutcome::kMessageId,
          CQueuedTaskOutcome::kComponentLog}) {
        // Only the type is checked here. An empty message id or component log is valid in a kept
        // record, while an empty item is turned down below.
        if (!isTextMember(*kept, member)) {
            return KSharedPtr();
        }
    }
    const QString state = kept->getString(CQueuedTaskOutcome::kState, nullptr);
    if (kept->getString(CQueuedTaskOutcome::kItem, nullptr).isEmpty() ||
        (state != kStateComplete && state != kStateException)) {
        return KSharedPtr();
    }
    return kept;
}

// false, logged, when the record stays
bool removeKeptOutcome() {
    // A record that does not exist counts as removed, so false means that a stale outcome is still
    // on disk.
    if (QFileInfo::exists(CKIntent::jsonFilePath(CQueuedTaskOutcome::kRecordName)) &&
        !CKIntent::deleteJsonFile(CQueuedTaskOutcome::kRecordName)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The kept outcome of a task could not be removed"));
        return false;
    }
    return true;
}

}  // namespace

// Empty arguments leave their member as it is, they do not blank it. With fromEmpty the payload
// then holds just what was passed: a state and a message id with an empty log give a payload
// without a result log.
void CBMXQueuedUpdateExecutor::setTaskPayload(bool fromEmpty, const QString& state,
                                              const QString& resultLog, const QString& messageId) {
    if (fromEmpty) {
        m_taskPayload->clear();
    }
    if (!state.isEmpty()) {
        m_taskPayload->setString(kState, state);
    }
    if (!resultLog.isEmpty()) {
        m_taskPayload->setString(kResultLog, resultLog);
    }
    if (!messageId.isEmpty()) {
        setResult(*m_taskPayload, messageId);
    }
}

// Only QUEUED_TASK_FAILED becomes an Exception; every other code, nonzero ones included, is
// written as Complete.
void CBMXQueuedUpdateExecutor::taskStateForResult(int result, QString& state) {
    state = result == QUEUED_TASK_FAILED ? kStateException : kStateComplete;
}

// Keeps the end of the log, where the latest lines are: with a cap of 4 bytes, "abcdef" would
// become "cdef". The cut comes before the search for a zero byte, so a zero in the dropped part
// has no effect, and one in the kept part ends the text there.
QString CBMXQueuedUpdateExecutor::makeResultLog(const QString& logText) {
    QByteArray bytes = logText.toLatin1();
    if (bytes.size() > kResultLogBytes) {
        bytes = bytes.right(kResultLogBytes);
    }
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    return QString::fromUtf8(bytes);
}

// Needs a result to fail: an item that carries none is reported as not failed.
bool CBMXQueuedUpdateExecutor::isTaskResultFailed(const KSharedPtr& task) {
    QString messageId;
    return resultMessageId(task, messageId) && isFailedMessageId(messageId);
}

// One success word anywhere in the id is enough, so "Update.1.0.Success" passes. An id that holds
// none of them is a failure, and so is an empty one.
bool CBMXQueuedUpdateExecutor::isFailedMessageId(const QString& messageId) {
    for (const QString& word : kSuccessWords) {
        if (AsciiCase::contains(messageId, word)) {
            return false;
        }
    }
    return true;
}

// Notes a failed result in m_failedResultSent before the payload goes out, whatever the adapter
// then answers. A payload without a result, such as one that sets only the state, leaves the flag
// alone.
int CBMXQueuedUpdateExecutor::sendTaskPayload(const QString& itemPath) {
    const KSharedPtr result = m_taskPayload->getChild(kResult, nullptr);
    if (!result.isNull() && isFailedMessageId(result->getString(kMessageId, nullptr))) {
        m_failedResultSent = true;
    }
    return m_taskAccess->patchTask(itemPath, m_taskPayload);
}

bool CBMXQueuedUpdateExecutor::isSystemResetRequired(const KSharedPtr& task) {
    QString messageId;
    return resultMessageId(task, messageId) && AsciiCase::contains(messageId, kSystemResetRequired);
}

bool CBMXQueuedUpdateExecutor::isSelfUpdate() const {
    return m_metadataInterface != nullptr &&
           m_metadataInterface->getBool(TOOL_NAMESPACE, kIsSelfUpdate);
}

// Prepares the payload for an item that an earlier run left behind, but does not send it. Returns
// 1 with an empty payload when the result log lacks the ownership marker. Otherwise the payload is
// filled, and the return value tells whether its state is Exception (QUEUED_TASK_FAILED) or
// Complete (0).
int CBMXQueuedUpdateExecutor::recoverInterruptedTask(const KSharedPtr& task) {
    m_taskPayload->clear();
    const QString resultLog =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskResultLog, nullptr);
    if (!AsciiCase::startsWith(resultLog.trimmed(), kOwnershipMarker)) {
        return 1;
    }
    // the item was installed and its write-back lost: what the deploy
    // decided is sent, not a failure
    const QString item = itemOf(task);
    const KSharedPtr kept = loadKeptOutcome();
    // The record is trusted only for the very item it names. Without that match nobody knows how
    // the install ended, so the item is closed as failed.
    if (kept.isNull() || item.isEmpty() ||
        kept->getString(CQueuedTaskOutcome::kItem, nullptr) != item) {
        // another item's outcome (or a damaged record) is of no use to any
        (void)removeKeptOutcome();
        setTaskPayload(true, kStateException, QString(), kResultUpdateFailed);
        return QUEUED_TASK_FAILED;
    }
    const QString state = kept->getString(CQueuedTaskOutcome::kState, nullptr);
    const QString messageId = kept->getString(CQueuedTaskOutcome::kMessageId, nullptr);
    const QString package = kept->getString(CQueuedTaskOutcome::kComponentLog, nullptr);
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Sending the kept outcome of %1: %2 with %3").arg(item, state, messageId));
    // The members are set one by one instead of through setTaskPayload, which would skip an empty
    // message id; here that id has to be sent as well.
    m_taskPayload->setString(kState, state);
    if (!package.isEmpty()) {
        QString log;
        // A log that cannot be read costs only the result log, the state and the message id are
        // still sent.
        if (CInstall::readSavedComponentLog(package, log)) {
            m_taskPayload->setString(kResultLog, makeResultLog(log));
        } else {
            ORQ_LOG(LogLevel::Warn,
                    QStringLiteral("The component log of %1 could not be read").arg(package));
        }
    }
    // an empty word is what the installer gave when it could not unpack
    setResult(*m_taskPayload, messageId);
    // The reset need has to be raised again from the kept id, since this run did not install the
    // item itself.
    foldResetNeed(messageId);
    return state == kStateException ? QUEUED_TASK_FAILED : 0;
}

// Only ever raises the flag, so an item that needs no reset cannot cancel the need of an earlier
// one.
void CBMXQueuedUpdateExecutor::foldResetNeed(const QString& messageId) {
    if (!m_cumulativeReboot && AsciiCase::contains(messageId, kSystemResetRequired)) {
        m_cumulativeReboot = true;
    }
}

// The uri is the item's identity in the kept outcome: keepTaskOutcome stores it,
// recoverInterruptedTask and dropKeptOutcome compare against it.
QString CBMXQueuedUpdateExecutor::itemOf(const KSharedPtr& task) {
    return task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskUri, nullptr);
}

// Saves what the payload says now, so it has to run after the payload is filled and before it is
// sent. If the write-back is then lost, recoverInterruptedTask rebuilds the payload from this
// record. False means nothing was kept, either because the item has no uri or because the file
// could not be written.
bool CBMXQueuedUpdateExecutor::keepTaskOutcome(const KSharedPtr& task) {
    const QString item = itemOf(task);
    if (item.isEmpty()) {
        return false;
    }
    const KSharedPtr result = m_taskPayload->getChild(kResult, nullptr);
    KSharedPtr kept(new CQueuedTaskOutcome());
    kept->setString(CQueuedTaskOutcome::kItem, item);
    kept->setString(CQueuedTaskOutcome::kState, m_taskPayload->getString(kState, nullptr));
    // A missing result is stored as an empty text, because loadKeptOutcome rejects a record in
    // which one of the four members is not a text.
    kept->setString(CQueuedTaskOutcome::kMessageId,
                    result.isNull() ? QString() : result->getString(kMessageId, nullptr));
    // Names the saved log rather than holding its text; recovery reads the log again under this
    // name.
    kept->setString(CQueuedTaskOutcome::kComponentLog, m_savedComponentLog);
    bool saved = false;
    CKIntent::saveToJsonFile(kept, CQueuedTaskOutcome::kRecordName, &saved);
    if (!saved) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The outcome of %1 could not be kept before it is sent").arg(item));
    }
    return saved;
}

// False only when a record that had to go is still there. A sound record that names another item
// stays in place and also gives true.
bool CBMXQueuedUpdateExecutor::dropKeptOutcome(const QString& item) {
    if (item.isEmpty() ||
        !QFileInfo::exists(CKIntent::jsonFilePath(CQueuedTaskOutcome::kRecordName))) {
        return true;
    }
    // a damaged record names nothing and goes too
    const KSharedPtr kept = loadKeptOutcome();
    if (kept.isNull() || kept->getString(CQueuedTaskOutcome::kItem, nullptr) == item) {
        return removeKeptOutcome();
    }
    return true;
}

// The line needs a %1, which takes the item's path. The failure is remembered in m_runFailed,
// apart from the m_cumulativeFailure that judges the items' own results.
void CBMXQueuedUpdateExecutor::reportRunFailure(const QString& line, const QString& itemPath) {
    m_runFailed = true;
    displayMessage(line.arg(itemPath), true, true, MessageError, 0);
}

// Builds the payload for the item that updated ORQ itself, from the return code text of that
// update, and leaves the sending to the caller. Text that is not a decimal number counts as 0 and
// so gives Complete with Success.
int CBMXQueuedUpdateExecutor::completeSelfUpdateTask(const KSharedPtr& task) {
    m_taskPayload->clear();
    bool ok = false;
    const int returnCode = m_returnCodeText.toInt(&ok, 10);
    const int result = ok ? returnCode : 0;
    QString state;
    taskStateForResult(result, state);
    // Read once and used twice: shortened for the payload, and in full for the component's own log
    // file below.
    const QString log = CInstall::readComponentLog();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Updating taskqueue state to %1").arg(state));
    // a self-update that could not be carried out is no success
    setTaskPayload(true, state, makeResultLog(log),
                   result == QUEUED_TASK_FAILED ? kResultUpdateFailed : kResultSuccess);
    // The stored flag is what isSelfUpdate reads, so clearing it keeps the next item from being
    // taken for a self-update.
    if (m_metadataInterface != nullptr) {
        (void)m_metadataInterface->setBool(TOOL_NAMESPACE, kIsSelfUpdate, false);
        (void)m_metadataInterface->setInteger(TOOL_NAMESPACE, kZamPid, 0);
    }
    const QString fileName =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskFilename, nullptr);
    // A failed write is only logged; the outcome in the payload stands and the return value stays
    // 0.
    if (CInstall::writeComponentLog(fileName, log) == 1) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    }
    // Without the metadata interface m_rebootAllowed keeps the value it had.
    if (m_metadataInterface != nullptr) {
        m_rebootAllowed = m_metadataInterface->getBool(NS_SETTINGS, kRebootAllowed);
    }
    return 0;
}
