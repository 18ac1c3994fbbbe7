#include "sync/CTQSInterface.h"

#include <stdexcept>

#include "adapter/CTQSAdapter.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"

namespace {

// the queued-update codes of a queue that holds work
constexpr int kQueuedUpdateFirstActive = 86;
constexpr int kQueuedUpdateLastActive = 89;

// the status the offline upload reports its logs under
const QString kOfflineLogsStatus = QStringLiteral("Error");

void uploadOfflineLogsToController(const QString& applicationDir, bool supportedPlatform,
                                   bool miniIsoMode, const QString& stagingPath) {
    CTQSAdapter adapter(applicationDir, true, supportedPlatform);
    CTQSInterface interface(&adapter, 1, miniIsoMode);
    // the gathering logs its own outcome; the upload at exit goes on either way
    interface.gatherOfflineLogs(stagingPath, kOfflineLogsStatus);
    // the interface goes before the adapter it was built on
}

}  // namespace

CTQSInterface::CTQSInterface(CTQSAdapter* adapter, int offlineFlag, bool miniIsoMode)
    : m_adapter(adapter), m_offlineFlag(offlineFlag), m_miniIsoMode(miniIsoMode) {}

CTQSInterface::~CTQSInterface() = default;

int CTQSInterface::gatherOfflineLogs(const QString& stagingPath, const QString& status) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    Q_UNUSED(stagingPath);
    Q_UNUSED(status);
    // the blob-store upload arrives with the namespace synchronisation; until
    // then nothing is sent
    ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to gatherlogs"));
    return 1;
}

KSharedPtr CTQSInterface::loadedDocument(const QString& namespaceId) const {
    // least form: nothing loads a namespace from the controller yet, so only
    // a document already held is found
    return m_loadedDocuments.value(namespaceId);
}

void CTQSInterface::setLoadedDocument(const QString& namespaceId, const KSharedPtr& document) {
    m_loadedDocuments.insert(namespaceId, document);
}

bool CTQSInterface::isQueuedUpdateActive() const {
    return m_queuedUpdateStatus >= kQueuedUpdateFirstActive &&
           m_queuedUpdateStatus <= kQueuedUpdateLastActive;
}

int CTQSInterface::writeString(const QString& namespaceId, const QString& member,
                               const QString& value, QString& message) {
    Q_UNUSED(message);
    const KSharedPtr document = loadedDocument(namespaceId);
    if (!document.isNull()) {
        document->setString(member, value);
    }
    // least form: the change cannot be sent, the adapter reaches no controller
    return 1;
}

int CTQSInterface::clearAdditionalMessageIds(bool alsoExternal) {
    Q_UNUSED(alsoExternal);
    // least form: the namespace documents arrive with the controller view
    return 1;
}

int CTQSInterface::syncToExternalManager(QString& etag, bool messageIdOnly, bool replaceDocument) {
    Q_UNUSED(etag);
    Q_UNUSED(messageIdOnly);
    Q_UNUSED(replaceDocument);
    // least form: the exchange with the external manager is not built
    return m_externalManagerReport;
}

bool CTQSInterface::hasForceOptionMembers() const {
    const KSharedPtr baseline = loadedDocument(NS_BASELINE_SETTINGS);
    if (!baseline.isNull() && baseline->hasAttribute(QStringLiteral("Downgrade")) &&
        baseline->hasAttribute(QStringLiteral("Rewrite"))) {
        return true;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Downgrade or Rewrite or both parameters are not members of QH"));
    return false;
}

KIntentList CTQSInterface::readRecordList(const QString& namespaceId, const QString& member,
                                          QString& message) const {
    Q_UNUSED(message);
    const KSharedPtr document = loadedDocument(namespaceId);
    return document.isNull() ? KIntentList() : document->getIntentList(member, nullptr);
}

QString CTQSInterface::readString(const QString& namespaceId, const QString& member,
                                  QString& message) {
    Q_UNUSED(message);
    const KSharedPtr document = loadedDocument(namespaceId);
    return document.isNull() ? QString() : document->getString(member, nullptr);
}

int CTQSInterface::readInteger(const QString& namespaceId, const QString& member,
                               QString& message) {
    Q_UNUSED(message);
    const KSharedPtr document = loadedDocument(namespaceId);
    if (document.isNull()) {
        return 0;
    }
    bool ok = false;
    const int value = document->getInt(member, &ok);
    if (!ok) {
        throw std::runtime_error(QStringLiteral("Unable to read %1 from %2 name space")
                                     .arg(member, namespaceId)
                                     .toStdString());
    }
    return value;
}

void CTQSInterface::registerOfflineLogUploader() {
    CGlobal::setOfflineLogUploader(&uploadOfflineLogsToController);
}
