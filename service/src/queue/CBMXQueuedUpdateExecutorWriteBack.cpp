// What the queued-update executor writes back into the controller's task
// items, and how it judges the results it reads back from them.
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "queue/CInstall.h"
#include "queue/TaskPayload.h"
#include "sync/CORQMetadataInterface.h"

const QString CBMXQueuedUpdateExecutor::kOwnershipMarker = QStringLiteral("!ORQ!");
const QString CBMXQueuedUpdateExecutor::kResultSuccess = QStringLiteral("Success");
const QString CBMXQueuedUpdateExecutor::kResultUpdateFailed = TASK_RESULT_UPDATE_FAILED;
const QString CBMXQueuedUpdateExecutor::kResultNotApplicable =
    QStringLiteral("UpdateNotApplicable");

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
    if (!ok || result.isNull()) {
        return false;
    }
    messageId = result->getString(kMessageId, nullptr);
    return true;
}

}  // namespace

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

void CBMXQueuedUpdateExecutor::taskStateForResult(int result, QString& state) {
    state = result == QUEUED_TASK_FAILED ? kStateException : kStateComplete;
}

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

bool CBMXQueuedUpdateExecutor::isTaskResultFailed(const KSharedPtr& task) {
    QString messageId;
    return resultMessageId(task, messageId) && isFailedMessageId(messageId);
}

bool CBMXQueuedUpdateExecutor::isFailedMessageId(const QString& messageId) {
    for (const QString& word : kSuccessWords) {
        if (AsciiCase::contains(messageId, word)) {
            return false;
        }
    }
    return true;
}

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

int CBMXQueuedUpdateExecutor::recoverInterruptedTask(const KSharedPtr& task) {
    m_taskPayload->clear();
    const QString resultLog =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskResultLog, nullptr);
    if (!AsciiCase::startsWith(resultLog.trimmed(), kOwnershipMarker)) {
        return 1;
    }
    setTaskPayload(true, kStateException, QString(), kResultUpdateFailed);
    return QUEUED_TASK_FAILED;
}

int CBMXQueuedUpdateExecutor::completeSelfUpdateTask(const KSharedPtr& task) {
    m_taskPayload->clear();
    bool ok = false;
    const int returnCode = m_returnCodeText.toInt(&ok, 10);
    const int result = ok ? returnCode : 0;
    QString state;
    taskStateForResult(result, state);
    const QString log = CInstall::readComponentLog();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Updating taskqueue state to %1").arg(state));
    // a self-update that could not be carried out is no success
    setTaskPayload(true, state, makeResultLog(log),
                   result == QUEUED_TASK_FAILED ? kResultUpdateFailed : kResultSuccess);
    if (m_metadataInterface != nullptr) {
        (void)m_metadataInterface->setBool(TOOL_NAMESPACE, kIsSelfUpdate, false);
        (void)m_metadataInterface->setInteger(TOOL_NAMESPACE, kZamPid, 0);
    }
    const QString fileName =
        task.isNull() ? QString() : task->getString(CBMXUpdateTask::kTaskFilename, nullptr);
    if (CInstall::writeComponentLog(fileName, log) == 1) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    }
    if (m_metadataInterface != nullptr) {
        m_rebootAllowed = m_metadataInterface->getBool(NS_SETTINGS, kRebootAllowed);
    }
    return 0;
}
