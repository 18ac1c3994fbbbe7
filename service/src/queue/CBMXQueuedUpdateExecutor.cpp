#include "queue/CBMXQueuedUpdateExecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "executor/CommandNotAvailable.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

const char* const kFileNameMember = "FileName";
const char* const kContentMember = "Content";
// a configuration file nobody had before
constexpr int kNewFileMode = 0644;

// the mode the file to replace has, when it is a plain file
int modeToKeep(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        return static_cast<int>(info.st_mode & 07777);
    }
    return kNewFileMode;
}

}  // namespace

CBMXQueuedUpdateExecutor::CBMXQueuedUpdateExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const CCommandExecutorSharedPtr& clearStagingExecutor,
    const CCommandExecutorSharedPtr& rebootExecutor,
    const QSharedPointer<CSecurityUtility>& securityUtility, bool rebootAllowed,
    bool skipOfflineCheck, const QString& returnCode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_clearStagingExecutor(clearStagingExecutor),
      m_rebootExecutor(rebootExecutor),
      m_securityUtility(securityUtility),
      m_rebootAllowed(rebootAllowed),
      m_skipOfflineCheck(skipOfflineCheck),
      m_returnCode(returnCode) {}

CBMXQueuedUpdateExecutor::~CBMXQueuedUpdateExecutor() = default;

int CBMXQueuedUpdateExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CBMXQueuedUpdateExecutor"));
}

bool CBMXQueuedUpdateExecutor::isQueuedRebootRequired() {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("CBMXQueuedUpdateExecutor: the update task queue cannot be read yet; "
                           "no queued reboot is pending"));
    return false;
}

bool CBMXQueuedUpdateExecutor::writeComponentConfigurationFile(const KSharedPtr& configuration) {
    if (configuration.isNull()) {
        return false;
    }
    bool ok = false;
    const QString fileName = configuration->getString(kFileNameMember, &ok);
    const QString content = configuration->getString(kContentMember, &ok);
    if (fileName.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to open component configuration file for edit %1.")
                    .arg(fileName));
        return false;
    }
    // a host path like every other (under the test root in tests); a
    // relative one is taken from the working directory
    const QString path = QFileInfo(CPlatform::hostPath(fileName)).absoluteFilePath();
    QString directory = QFileInfo(path).absolutePath();
    QDir base = QDir::current();
    if (!QFileInfo(directory).isDir() && !CGlobal::createAbsolutePath(base, directory)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral(
                    "Unable to create directory for generating component configuration files %1")
                    .arg(fileName));
        return false;
    }
    // written beside the old file and renamed over it, so a failed write
    // leaves the old file whole instead of appending to it
    if (!CGlobal::writeFileAtomically(path, content.toUtf8(), modeToKeep(path))) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to open component configuration file for edit %1.")
                    .arg(fileName));
        return false;
    }
    return true;
}
