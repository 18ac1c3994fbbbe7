// The schedule of a staged or deployed baseline, the controller's queued
// updates, a few controller facts and the controller credentials.
#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {

// ScheduleState codes 1 to 8, in order
const QStringList kScheduleStateNames = {
    QStringLiteral("Idle"),
    QStringLiteral("Pending"),
    QStringLiteral("CouldNotHonor"),
    QStringLiteral("WaitingForStageAndDeploy"),
    QStringLiteral("WaitingForRetryStageAndDeploy"),
    QStringLiteral("WaitingForDeploy"),
    QStringLiteral("ScheduleDeployInProgress"),
    QStringLiteral("Completed"),
};

// what a missing controller answers
constexpr int kNoController = 1;

}  // namespace

// Codes count from 1 and the list from 0, so code 4 reads index 3, "WaitingForStageAndDeploy". The
// range check keeps at() within its bounds: a code such as 0 or 9 gives "Idle" instead.
QString CORQMetadataInterface::scheduleStateName(int code) {
    return code >= 1 && code <= kScheduleStateNames.size() ? kScheduleStateNames.at(code - 1)
                                                           : kScheduleStateNames.first();
}

void CORQMetadataInterface::setScheduleStatus(int code) {
    // The local state is set first and does not depend on the controller, so it changes even when
    // there is no controller view or the request below fails.
    if (m_jsonInterface != nullptr) {
        m_jsonInterface->setScheduleState(code);
    }
    if (m_tqsInterface == nullptr) {
        return;
    }
    QString etag;
    // The request can run twice, the second time after a re-registration. Clearing the etag inside
    // it keeps a value from the first attempt from being stored as the answer of the second.
    withReregistration([&] {
        etag.clear();
        return m_tqsInterface->setScheduleState(code, etag);
    });
    // Reached whatever the request returned; an etag that is still empty makes this call change
    // nothing.
    updateLocalEtag(NS_SETTINGS, etag);
}

int CORQMetadataInterface::getScheduleState() const {
    // Here 1 is the code of "Idle", not a failure, so without a local view the code and
    // getScheduleStatusText agree.
    return m_jsonInterface == nullptr ? 1 : m_jsonInterface->getScheduleState();
}

bool CORQMetadataInterface::isSchedulePending() const {
    return m_jsonInterface != nullptr && m_jsonInterface->isSchedulePending();
}

QString CORQMetadataInterface::getScheduleStatusText() const {
    // The fallback goes through scheduleStateName so that the text stays tied to code 1, the
    // fallback of getScheduleState.
    return m_jsonInterface == nullptr ? scheduleStateName(1)
                                      : m_jsonInterface->getScheduleStatusText();
}

QString CORQMetadataInterface::getScheduleOptions() const {
    return m_jsonInterface == nullptr ? QStringLiteral("StageImmediatelyAndRetryAtDeployTime")
                                      : m_jsonInterface->getScheduleOptions();
}

QString CORQMetadataInterface::getScheduledDateTime() const {
    const QString dateTime =
        m_jsonInterface == nullptr ? QString() : m_jsonInterface->getScheduledDateTime();
    // A missing view and an empty stored value take the same path, so a caller sees only an empty
    // text and must test for it before using the date.
    if (dateTime.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to read scheduled date-time from DB"));
    }
    return dateTime;
}

QString CORQMetadataInterface::getControllerDateTime() const {
    QString etag;
    const QString now =
        m_tqsInterface == nullptr ? QString() : m_tqsInterface->getBMXDateTime(etag);
    // As with the scheduled time, no view and an empty answer are logged alike. The etag is only
    // there to satisfy the call and is dropped.
    if (now.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to query current BMX time from DB"));
    }
    return now;
}

int CORQMetadataInterface::refreshQueuedUpdateState() {
    // A missing controller is given the code of an unreadable queue, so the one check below logs
    // both cases.
    const int result = m_tqsInterface == nullptr ? CTQSInterface::kQueueUnreadable
                                                 : m_tqsInterface->refreshQueuedUpdateState();
    if (result == CTQSInterface::kQueueUnreadable) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to check update mode from TQS"));
    }
    return result;
}

int CORQMetadataInterface::getQueuedUpdateStatus() const {
    // Asks for the status without starting a refresh. The fallback constant differs from the one
    // refreshQueuedUpdateState uses, so a caller should not compare the two methods' answers as if
    // they shared it.
    return m_tqsInterface == nullptr ? CTQSInterface::kQueueNotDetermined
                                     : m_tqsInterface->getQueuedUpdateStatus();
}

bool CORQMetadataInterface::isQueuedUpdateActive() const {
    return m_tqsInterface != nullptr && m_tqsInterface->isQueuedUpdateActive();
}

bool CORQMetadataInterface::hasTaskQueueEntries() const {
    return m_tqsInterface != nullptr && m_tqsInterface->hasTaskQueueEntries();
}

QString CORQMetadataInterface::getOperationMode() const {
    QString mode;
    QString etag;
    // The call's own result is not looked at: the mode starts empty, stays so without a
    // controller, and is logged either way.
    if (m_tqsInterface != nullptr) {
        m_tqsInterface->getOperationMode(mode, etag);
    }
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("operation mode: %1").arg(mode),
                  CGlobal::kAllOutputs);
    return mode;
}

int CORQMetadataInterface::refreshQHTaskSettings() {
    return m_tqsInterface == nullptr ? kNoController : m_tqsInterface->refreshTaskSettingsFromQH();
}

int CORQMetadataInterface::validateBaselineSettings() {
    return m_tqsInterface == nullptr ? kNoController : m_tqsInterface->validateBaselineSettings();
}

int CORQMetadataInterface::gatherOfflineLogs(const QString& workDirectory, const QString& status) {
    return m_tqsInterface == nullptr ? kNoController
                                     : m_tqsInterface->gatherOfflineLogs(workDirectory, status);
}

// Without a controller, generation and version are left untouched, so the caller must check the
// result before using them.
int CORQMetadataInterface::getControllerFirmwareVersion(int& generation, float& version,
                                                        bool overChannel) {
    QString etag;
    return m_tqsInterface == nullptr
               ? kNoController
               : m_tqsInterface->getBMXFirmwareVersion(generation, version, etag, overChannel);
}

bool CORQMetadataInterface::isManagedByVTC() const {
    // False also covers a missing controller view, so it does not prove that the controller is
    // unmanaged.
    return m_tqsInterface != nullptr && m_tqsInterface->isManagedByVTC();
}

// Either a missing view or a view without an adapter gives 1. A caller that tests only for 25
// would therefore take an absent controller for one that is recent enough.
int CORQMetadataInterface::checkControllerMinimumVersion() const {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? kNoController : adapter->checkMinimumBMXVersion();
}

void CORQMetadataInterface::loginWithCredentials(const QString& userName, const QString& password) {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    // Without an adapter the credentials are dropped with no log entry and no result, whereas
    // importCredentials reports that case as 1.
    if (adapter != nullptr) {
        adapter->setBMXCredentials(userName, password);
    }
}

int CORQMetadataInterface::importCredentials(const QString& userName, const QString& password) {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? kNoController : adapter->importCredentials(userName, password);
}

int CORQMetadataInterface::reloadStoredCredentials() {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    return adapter == nullptr ? kNoController : adapter->reloadStoredCredentials();
}

int CORQMetadataInterface::removeStoredCredentials() {
    CTQSAdapter* adapter = m_tqsInterface == nullptr ? nullptr : m_tqsInterface->adapter();
    // With no adapter no removal is attempted, so 1 must not be read as the credentials being
    // gone.
    return adapter == nullptr ? kNoController : adapter->removeStoredCredentials();
}
