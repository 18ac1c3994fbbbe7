// The reads of the controller that the command runner makes before a
// command runs. Least forms until the synchronisation over the controller
// is built: nothing is read from or written to the controller here.
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {
// the update-mode code of a controller state that cannot be read
constexpr int kUpdateModeUnreadable = 1;
}  // namespace

QString CORQMetadataInterface::getKXORQProviderType(QString& headers) const {
    Q_UNUSED(headers);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Inside getKXORQProviderType"));
    if (m_tqsInterface == nullptr) {
        return QString();
    }
    QString type;
    QString etag;
    m_tqsInterface->getKXORQProviderType(type, etag);
    return type;
}

bool CORQMetadataInterface::hasTaskQueueEntries() const {
    return m_tqsInterface != nullptr && m_tqsInterface->hasTaskQueueEntries();
}

// least form: the local record stands in for the live read
QString CORQMetadataInterface::getOperationMode() const {
    const QString mode = getString(NS_SETTINGS, QStringLiteral("OperationMode"));
    ORQ_LOG(LogLevel::Info, QStringLiteral("operation mode: %1").arg(mode));
    return mode;
}

// least form: nothing is copied from the controller
int CORQMetadataInterface::syncFromTQS(bool toolsAndSettings, bool serverSettings,
                                       bool readTaskQueue, bool updateRequestor) {
    Q_UNUSED(toolsAndSettings);
    Q_UNUSED(serverSettings);
    Q_UNUSED(readTaskQueue);
    Q_UNUSED(updateRequestor);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Inside syncFromTQS"));
    return 1;
}

// least form: the external manager's request is not read
int CORQMetadataInterface::syncFromExternalManager(bool force) {
    Q_UNUSED(force);
    return 1;
}

// least form: the controller's task queue is not read
int CORQMetadataInterface::refreshQueuedUpdateState() {
    ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to check update mode from TQS"));
    return kUpdateModeUnreadable;
}

// least form: only the local record is reset
int CORQMetadataInterface::resetRequest() {
    int result = setString(NS_SETTINGS, QStringLiteral("RequestStatus"), REQUEST_STATUS_IDLE);
    result |= setString(NS_SETTINGS, QStringLiteral("MessageID"), QStringLiteral("None"));
    for (const char* member : {"AdditionalMessageIDs", "UriBaseline", "UriBaselineVersion"}) {
        result |= setString(NS_SETTINGS, QString::fromLatin1(member), QString());
    }
    return result == 0 ? 0 : 1;
}

// least form: the task settings are not read
int CORQMetadataInterface::refreshQHTaskSettings() {
    return 1;
}
