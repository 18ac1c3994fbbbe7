#include "sync/CTQSInterface.h"

#include "adapter/CTQSAdapter.h"
#include "global/CGlobal.h"

namespace {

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

bool CTQSInterface::hasForceOptionMembers() const {
    // the baseline settings are read live from the controller, which the
    // least adapter never reaches
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Downgrade or Rewrite or both parameters are not members of QH"));
    return false;
}

QString CTQSInterface::readString(const QString& namespaceId, const QString& member,
                                  QString& message) {
    Q_UNUSED(namespaceId);
    Q_UNUSED(member);
    Q_UNUSED(message);
    // the namespace documents arrive with the controller view; no namespace
    // can be loaded before then
    return QString();
}

void CTQSInterface::registerOfflineLogUploader() {
    CGlobal::setOfflineLogUploader(&uploadOfflineLogsToController);
}
