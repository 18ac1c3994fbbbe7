/*
 * Keeps process-wide state of CGlobal and the helpers a starting or stopping tool uses: version
 * comparison, marker stripping, a pid file, instance locks and directory setup. The lock and the
 * version backup directory are both placed beside the application directory, so s_applicationDir
 * has to be set before either is requested. Lock descriptors and the upload callback live in
 * file-local variables that persist between calls. Return conventions differ from method to
 * method: some use true for success, the lock attempt uses true for failure, and the backup
 * directory gives 0 for success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "constants/BaseConstants.h"
#include "constants/VersionConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

bool CGlobal::s_isServiceMode = false;
bool CGlobal::s_isESXi700 = false;
bool CGlobal::s_isMiniIsoMode = false;
bool CGlobal::s_gatherLogsAtExit = false;
bool CGlobal::s_componentBuildChecked = false;
bool CGlobal::s_newerComponentBuildAvailable = false;
bool CGlobal::s_isSupportedPlatform = true;

namespace {

const QString kAuditFeederGuid = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kBrandedInstallRoot = QStringLiteral("/opt/kx");
const QString kBrandedInstallEntry = QStringLiteral("kxorq");

// held for the life of the process: closing any descriptor of the file
// would drop the process's lock
int s_onDemandLockFd = -1;
// -1 means this process does not hold the lock; the on-demand and service locks are tracked
// separately.
int s_serviceLockFd = -1;

// Null until a callback is registered, and uploadOfflineLogs does nothing while it is null.
CGlobal::OfflineLogUploader s_offlineLogUploader = nullptr;

struct ToolVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// "6.2.1-12" -> 6, 2, 1; a field that is not a number counts as 0
ToolVersion splitVersion(const QString& version) {
    // Missing fields also become 0, so "7" gives 7, 0, 0. The "-" suffix is cut from the third
    // field only: in "6.2-1" the second field is "2-1", which is not a number and counts as 0.
    const QChar dot = QLatin1Char('.');
    ToolVersion parts;
    parts.major = version.section(dot, 0, 0).toInt();
    parts.minor = version.section(dot, 1, 1).toInt();
    parts.patch = version.section(dot, 2, 2).section(QLatin1Char('-'), 0, 0).toInt();
    return parts;
}

// Without a directory the bare name is returned, which then resolves against the current working
// directory.
QString inDir(const QDir& dir, bool found, const QString& name) {
    return found ? dir.filePath(name) : name;
}

// the edit of removeMarkers, on a copy
QString withoutMarkers(const QString& text, const QString& beginMarker, const QString& endMarker) {
    QString result = text;
    // The last end marker and the first begin marker are taken, so further copies between them
    // stay in the text. Both positions are found before anything is removed, and an empty marker
    // is treated as absent.
    const int end = endMarker.isEmpty() ? -1 : result.lastIndexOf(endMarker);
    const int begin = beginMarker.isEmpty() ? -1 : result.indexOf(beginMarker);
    if (end >= 0) {
        result.remove(end, endMarker.size());
    }
    if (begin >= 0) {
        // A begin marker wholly before the end marker keeps its position after the removal above.
        if (end < 0 || begin + beginMarker.size() <= end) {
            result.remove(begin, beginMarker.size());
        } else if (begin >= end + endMarker.size()) {
            // The end marker stood in front, so the begin marker has moved left by its length.
            // With "<E>ab<B>", begin is 5; removing "<E>" leaves "ab<B>", where it is at 5 - 3 =
            // 2.
            result.remove(begin - endMarker.size(), beginMarker.size());
        }
        // a begin marker overlapping the end marker went with it
    }
    return result.trimmed();
}

}  // namespace

bool CGlobal::isServiceMode() {
    return s_isServiceMode;
}

void CGlobal::resetComponentBuildFlags() {
    s_componentBuildChecked = false;
    s_newerComponentBuildAvailable = false;
}

// Returns true only when the given version is newer than this build; an equal one gives false. The
// first differing field decides, so later fields matter only while the earlier ones are equal.
bool CGlobal::parseVersion(const QString& version) {
    const ToolVersion parts = splitVersion(version);
    ORQ_LOG(LogLevel::Info, QStringLiteral("major = %1 minor=%2 submajor=%3 ")
                                .arg(parts.major)
                                .arg(parts.minor)
                                .arg(parts.patch));
    if (parts.major != TOOL_VERSION_MAJOR) {
        return parts.major > TOOL_VERSION_MAJOR;
    }
    if (parts.minor != TOOL_VERSION_MINOR) {
        return parts.minor > TOOL_VERSION_MINOR;
    }
    return parts.patch > TOOL_VERSION_PATCH;
}

// The suffix after "-" is not compared, so different builds of the same three numbers count as
// current.
bool CGlobal::isCurrentToolVersion(const QString& version) {
    const ToolVersion parts = splitVersion(version);
    return parts.major == TOOL_VERSION_MAJOR && parts.minor == TOOL_VERSION_MINOR &&
           parts.patch == TOOL_VERSION_PATCH;
}

// The text is replaced even when the result is false, which means nothing but markers and
// whitespace was there.
bool CGlobal::removeMarkers(QString& text, const QString& beginMarker, const QString& endMarker) {
    text = withoutMarkers(text, beginMarker, endMarker);
    return !text.isEmpty();
}

// Moves the content out: the caller's text is empty afterwards, whether or not a marker was found.
QString CGlobal::extractWithoutMarkers(QString& text, const QString& beginMarker,
                                       const QString& endMarker) {
    const QString result = withoutMarkers(text, beginMarker, endMarker);
    text.clear();
    return result;
}

bool CGlobal::writeLinuxServicePidToFile() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("KXTools: writeLinuxServicePidToFile\n"));
    QFile file(CPlatform::hostPath(SERVICE_PID_FILE_PATH));
    // truncated: a shorter pid must not leave digits of an older one behind
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid()));
    // The write is buffered, so the flush is what brings a failure such as a full disk into the
    // result.
    return file.write(pid) == pid.size() && file.flush();
}

// True says only that the file could be opened. Empty or non-numeric content sets pid to 0, and a
// failed open leaves pid as the caller had it.
bool CGlobal::readLinuxServicePidFromFile(int& pid) {
    QFile file(CPlatform::hostPath(SERVICE_PID_FILE_PATH));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    pid = QString::fromLatin1(file.readLine()).trimmed().toInt();
    return true;
}

void CGlobal::deleteLinuxServicePidFile() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("KXTools: deleteLinuxServicePidFile\n"));
    QFile::remove(CPlatform::hostPath(SERVICE_PID_FILE_PATH));
}

bool CGlobal::applicationParentDir(QDir& dir) {
    dir = s_applicationDir;
    if (dir.cdUp()) {
        return true;
    }
    dir = QDir(QString());
    return false;
}

// Returns false when this process holds the lock, including from an earlier call, and true when
// the file could not be opened or locked.
bool CGlobal::lockFileForConcurrency(bool onDemand) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In lockFileForConcurrency\n"));
    // A reference, so the assignment after locking reaches the variable of the chosen mode.
    int& lockFd = onDemand ? s_onDemandLockFd : s_serviceLockFd;
    QDir dir;
    const bool found = applicationParentDir(dir);
    if (!found) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to get temp path"));
    }
    const QString path =
        inDir(dir, found, onDemand ? ON_DEMAND_LOCK_FILE_NAME : SERVICE_LOCK_FILE_NAME);
    ORQ_LOG(LogLevel::Info, QStringLiteral("lockFile = [%1]").arg(path));
    if (onDemand) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Inside the Ondemand lock attempt"));
    }
    if (lockFd >= 0) {
        // this process holds it already; a second descriptor would lose it
        // when closed
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (fd < 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create %1 file").arg(path));
        return true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 from offset 0 covers the whole file, however far it grows. F_SETLK fails at once
    // instead of waiting for another holder.
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        ORQ_LOG(LogLevel::Error, (onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                                           : QStringLiteral("Could not lock service lock file=%1"))
                                     .arg(path));
        return true;
    }
    // Stored only after locking succeeded, and left open because the lock lasts as long as the
    // descriptor.
    lockFd = fd;
    ORQ_LOG(LogLevel::Info, (onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                                      : QStringLiteral("Locked the service file lock=%1"))
                                .arg(path));
    return false;
}

bool CGlobal::isOnDemandLockHeld() {
    return false;
}

bool CGlobal::isAnotherInstanceRunning(bool onDemand) {
    Q_UNUSED(onDemand);
    return false;
}

int CGlobal::releaseConcurrencyLock(bool onDemand) {
    Q_UNUSED(onDemand);
    return 0;
}

bool CGlobal::unlockApplicationDir() {
    return true;
}

// Returns 0 when the directory exists afterwards, even if it was there before, and 1 otherwise.
// Dots in the version become underscores, as in "6.2.1" to "6_2_1".
int CGlobal::createVersionBackupDirectory() {
    QDir dir;
    const bool found = applicationParentDir(dir);
    QString name = TOOL_VERSION_TEXT;
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = inDir(dir, found, name);
    if (QDir().mkpath(path) && QFileInfo(path).isDir()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Dir created"));
        return 0;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Dir not created"));
    return 1;
}

QString CGlobal::getAuditFeederGuid() {
    return kAuditFeederGuid;
}

// Bytes are written without zero padding: 0x0a, 0xff gives "a ff ". Null data or a length of 0 or
// less logs an empty line.
void CGlobal::hexDumpToLog(const unsigned char* data, int length) {
    QString line;
    if (data != nullptr) {
        for (int i = 0; i < length; ++i) {
            line += QStringLiteral("%1 ").arg(static_cast<uint>(data[i]), 0, 16);
        }
    }
    ORQ_LOG(LogLevel::Info, line);
}

// Replaces any earlier callback; passing null switches the upload off.
void CGlobal::setOfflineLogUploader(OfflineLogUploader uploader) {
    s_offlineLogUploader = uploader;
}

CGlobal::OfflineLogUploader CGlobal::offlineLogUploader() {
    return s_offlineLogUploader;
}

void CGlobal::uploadOfflineLogs(const QString& applicationDir, bool talvarMode,
                                bool supportedPlatform, bool miniIsoMode) {
    if (!talvarMode || s_offlineLogUploader == nullptr) {
        return;
    }
    // the gathering logs its own outcome; nothing here examines it
    s_offlineLogUploader(applicationDir, supportedPlatform, miniIsoMode,
                         s_logDir.filePath(STAGING_DIRECTORY_NAME));
}

bool CGlobal::initBrandedInstallDirectory() {
    s_brandedInstallDir = QDir(CPlatform::hostPath(kBrandedInstallRoot));
    // The argument is built from the root before setPath replaces it, so the entry is appended to
    // the mapped root. Nothing checks that the directory exists.
    s_brandedInstallDir.setPath(s_brandedInstallDir.filePath(kBrandedInstallEntry));
    return true;
}
