// Files and directories.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QRegularExpression>
#include <QTextStream>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "constants/BaseConstants.h"
#include "constants/MessageCode.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"

namespace {

// attempts of one file copy, and the pause between them in copyFile
constexpr int kCopyAttempts = 3;
constexpr int kCopyRetryPauseMs = 2000;
// copyDirectory looks at the clock every this many files or sub-directories
constexpr int kCopyTimeCheckInterval = 10;
// what copyDirectory moves per call in the kernel, and its buffer where the
// kernel cannot copy between the two files
constexpr qint64 kSendfileChunkBytes = 64LL * 1024 * 1024;
constexpr size_t kCopyBufferBytes = 1024 * 1024;
// the update manager names its build file kxzam<version>_b<build>.txt;
// from this version on its files and reports carry new names
constexpr int kZamDebrandedMinimumVersion = 800;

// the characters mkostemp puts in place of "XXXXXX"
constexpr int kTemporarySuffixLength = 6;
// temporary files made for one atomic write before giving up, when another
// process's clean-up takes each one away
constexpr int kTemporaryAttempts = 3;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

QFileInfoList listSubDirectories(const QString& directory) {
    return QDir(directory).entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::NoSort);
}

// One file copy, in the kernel and without the flush to disk
// per file that QFile::copy makes (which made a staging copy of a baseline
// ten times slower than cp): a copy cut short is made again by its caller,
// never trusted. The destination must not exist yet; it gets the source's
// permissions, and a part-written one is removed.
bool copyPlainFile(const QString& source, const QString& destination) {
    const CFileDescriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const QByteArray target = QFile::encodeName(destination);
    const mode_t mode = status.st_mode & 07777;
    CFileDescriptor out(
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.get() < 0) {
        return false;
    }
    bool copied = true;
    bool inKernel = true;
    std::unique_ptr<char[]> buffer;
    for (qint64 left = status.st_size; copied && left > 0;) {
        ssize_t moved = -1;
        if (inKernel) {
            moved = ::sendfile(out.get(), in.get(), nullptr,
                               static_cast<size_t>(qMin<qint64>(left, kSendfileChunkBytes)));
            if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
                inKernel = false;
                continue;
            }
        } else {
            if (!buffer) {
                buffer.reset(new char[kCopyBufferBytes]);
            }
            moved = ::read(in.get(), buffer.get(), kCopyBufferBytes);
            if (moved > 0 && !CFileDescriptor::writeAll(out.get(), buffer.get(), moved)) {
                moved = -1;
            }
        }
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        // a source that shrank meanwhile ends the copy early, as a read would
        copied = moved >= 0;
        left = moved > 0 ? left - moved : 0;
    }
    copied = copied && ::fchmod(out.get(), mode) == 0;
    copied = ::close(out.release()) == 0 && copied;
    if (!copied) {
        ::unlink(target.constData());
    }
    return copied;
}

bool copyWithRetries(const QString& source, const QString& destination) {
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (copyPlainFile(source, destination)) {
            return true;
        }
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("File : %1 copy failed. Retrying the operation").arg(source));
    }
    return false;
}

}  // namespace

CGlobal::CStageTimer CGlobal::s_stageTimer;

void CGlobal::CStageTimer::start() {
    m_startMs = CClock::nowMs();
}

qint64 CGlobal::CStageTimer::elapsed() const {
    return isValid() ? CClock::elapsedSince(m_startMs) : 0;
}

bool CGlobal::readTextFile(QString& content, const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream stream(&file);
    content = stream.readAll();
    return true;
}

bool CGlobal::readRegularFile(const QString& path, qint64 maxBytes, QByteArray& content,
                              QString* reason, uint* owner, uint* mode) {
    const auto fail = [reason](const QString& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const CFileDescriptor fd(
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat link;
        // what O_NOFOLLOW answers for a link in the last place
        if (error == ELOOP && ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return fail(QStringLiteral("it is a link"));
        }
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(QStringLiteral("it is not a regular file"));
    }
    const QString tooLarge = QStringLiteral("it holds more than %1 bytes").arg(maxBytes);
    if (maxBytes < 0 || maxBytes >= INT_MAX || info.st_size > maxBytes) {
        return fail(tooLarge);
    }
    // one byte beyond the bound tells a file that grew since the fstat
    QByteArray data(int(maxBytes) + 1, Qt::Uninitialized);
    const qint64 got = CFileDescriptor::readUpTo(fd.get(), data.data(), data.size());
    if (got < 0) {
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (got > maxBytes) {
        return fail(tooLarge);
    }
    data.truncate(int(got));
    content = data;
    if (owner != nullptr) {
        *owner = info.st_uid;
    }
    if (mode != nullptr) {
        *mode = info.st_mode;
    }
    return true;
}

bool CGlobal::writeTextFile(const QString& text, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    const int nul = text.indexOf(QChar(0));
    const QByteArray data = (nul < 0 ? text : text.left(nul)).toUtf8();
    // a short or failed write is a failure, not a success
    const bool written = file.write(data) == data.size();
    const bool flushed = file.flush();
    file.close();
    return written && flushed && file.error() == QFileDevice::NoError;
}

int CGlobal::readBinaryFile(const QString& path, void** buffer, int* length) {
    // the file system's encoding, so that names beyond Latin-1 open the
    // right file
    std::unique_ptr<FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
    if (!file) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed during fseek to the end of the file"));
        return 1;
    }
    const long size = std::ftell(file.get());
    // the length is handed out as an int
    if (size < 1 || size >= INT_MAX) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed during ftell while determining the length of the file"));
        return 1;
    }
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (data == nullptr) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Error in allocating memory"));
        return 1;
    }
    std::memset(data, 0, static_cast<size_t>(size));
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        std::free(data);
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed during fseek to the start of the file"));
        return 1;
    }
    const size_t count = std::fread(data, 1, static_cast<size_t>(size), file.get());
    *length = static_cast<int>(count);
    if (count != static_cast<size_t>(size)) {
        std::free(data);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Length of the file read is : %1").arg(count));
        return 1;
    }
    *buffer = data;
    return 0;
}

int CGlobal::readTextFileLines(const QString& path, QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return 1;
    }
    QTextStream stream(&file);
    // read until a read gives nothing: kernel files under /proc report size 0,
    // so the stream would claim to be at its end before the first line
    QString raw;
    while (stream.readLineInto(&raw)) {
        const QString line = raw.simplified();
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    if (lines.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return 1;
    }
    return 0;
}

bool CGlobal::copyFile(const QString& source, const QString& destination, bool overwrite) {
    if (!QFileInfo::exists(source)) {
        return false;
    }
    if (overwrite) {
        // a destination that cannot be removed makes the copies fail below
        QFile::remove(destination);
    }
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (copyPlainFile(source, destination)) {
            return true;
        }
        if (attempt < kCopyAttempts) {
            CClock::sleepMs(kCopyRetryPauseMs);
        }
    }
    return false;
}

bool CGlobal::copyDirectory(const QString& sourceDir, const QString& destinationDir,
                            const QStringList& nameFilters, bool recursive, bool makeExecutable,
                            bool removeSource, const QStringList& exclusions, int timeLimitMs) {
    QDir source(sourceDir);
    source.setNameFilters(nameFilters);
    if (!source.exists()) {
        return false;
    }
    if (!QFileInfo::exists(destinationDir) && !QDir().mkdir(destinationDir)) {
        return false;
    }
    // true when the time limit has run out; looked at every tenth step
    int steps = 0;
    const auto outOfTime = [&steps, timeLimitMs]() {
        if (timeLimitMs <= 0) {
            return false;
        }
        if (++steps < kCopyTimeCheckInterval) {
            return false;
        }
        const qint64 elapsed = s_stageTimer.elapsed();
        ORQ_LOG(LogLevel::Info, QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3")
                                    .arg(kCopyTimeCheckInterval)
                                    .arg(elapsed)
                                    .arg(timeLimitMs));
        steps = 0;
        return timeLimitMs < elapsed;
    };

    for (const QString& name : source.entryList(QDir::Files, QDir::NoSort)) {
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
        } else {
            const QString from = sourceDir + QLatin1Char('/') + name;
            const QString to = destinationDir + QLatin1Char('/') + name;
            ORQ_LOG(LogLevel::Info, QStringLiteral("copying file: %1").arg(from));
            if (!copyWithRetries(from, to)) {
                return false;
            }
            ORQ_LOG(LogLevel::Info, QStringLiteral("file succesfully copied"));
            if (removeSource) {
                // the copy is made; a source that stays is no failure
                QFile::remove(from);
            }
            if (makeExecutable) {
                QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            }
        }
        // a copy cut short by the time limit is not a complete copy
        if (outOfTime()) {
            return false;
        }
    }
    if (!recursive) {
        return true;
    }
    steps = 0;
    for (const QFileInfo& entry : listSubDirectories(sourceDir)) {
        if (entry.isSymLink()) {
            // a linked directory may lead outside the tree or back into it
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Not following linked directory: %1").arg(entry.filePath()));
            continue;
        }
        const QString name = entry.fileName();
        if (!copyDirectory(sourceDir + QLatin1Char('/') + name,
                           destinationDir + QLatin1Char('/') + name, nameFilters, true,
                           makeExecutable, removeSource, QStringList(), 0)) {
            return false;
        }
        if (outOfTime()) {
            return false;
        }
    }
    return true;
}

bool CGlobal::createAbsolutePath(QDir& base, QString& path) {
    const QString basePath = base.absolutePath();
    const QString given = path;
    if (path == basePath) {
        path = QStringLiteral(".");
        return QDir().mkpath(basePath);
    }
    if (path.startsWith(INSTALL_ROOT_PATH, Qt::CaseInsensitive)) {
        path.remove(INSTALL_ROOT_PATH, Qt::CaseInsensitive);
    }
    // an absolute path is created where it names, without changing the
    // process's working directory
    if (QDir::isAbsolutePath(given)) {
        return QDir().mkpath(given);
    }
    return base.mkpath(given);
}

void CGlobal::listFilesRecursively(const QString& directory, const QStringList& nameFilters,
                                   qint64* total) {
    QDir dir(directory);
    if (!dir.exists()) {
        return;
    }
    dir.setNameFilters(nameFilters);
    for (const QFileInfo& entry : dir.entryInfoList()) {
        *total += entry.size();
    }
    for (const QFileInfo& entry : listSubDirectories(directory)) {
        // a linked directory could lead back into the tree without end
        if (entry.isSymLink()) {
            continue;
        }
        listFilesRecursively(directory + QLatin1Char('/') + entry.fileName(), nameFilters, total);
    }
}

bool CGlobal::isTrustedDirectory(const QString& path) {
    // a trailing "/" would make lstat follow a link
    const QString clean = QDir::cleanPath(path);
    struct stat info;
    return !clean.isEmpty() && ::lstat(QFile::encodeName(clean).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CGlobal::makePrivateDirectory(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty()) {
        return false;
    }
    // a link in its place makes mkdir fail with EEXIST and the check refuse it
    if (::mkdir(QFile::encodeName(clean).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create the directory %1: %2")
                                     .arg(clean, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!isTrustedDirectory(clean)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The directory %1 is not a directory owned by root and closed to "
                               "others; nothing is written in it")
                    .arg(clean));
        return false;
    }
    return true;
}

QString CGlobal::applicationDirPath() {
    // an unset QDir names the working directory ("."), never the program's
    const QString setDir = s_applicationDir.path();
    return QDir::isAbsolutePath(setDir) ? setDir : QCoreApplication::applicationDirPath();
}

QString CGlobal::dataFilePath(const QString& name) {
    return QDir::cleanPath(applicationDirPath() + QLatin1Char('/') + DATA_DIRECTORY + name);
}

QString CGlobal::splitPath(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
}

int CGlobal::findSingleZqexeFile(const QString& directory, QString& fileName) {
    const QStringList files = QDir(directory).entryList(
        {QStringLiteral("*.zqexe"), QStringLiteral("*.ZQEXE")}, QDir::Files, QDir::NoSort);
    if (files.size() != 1) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("One zqexe file is expected in path %1, but %2 number zqexe files "
                               "found")
                    .arg(directory)
                    .arg(files.size()));
        return 1;
    }
    fileName = files.first();
    return 0;
}

int CGlobal::readZAMVersion(const QString& stagingDirectory, QStringList& versions) {
    const QStringList files = QDir(stagingDirectory)
                                  .entryList({QStringLiteral("*zam???_b*.txt")}, QDir::Files,
                                             QDir::Name | QDir::IgnoreCase);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Staging directory: %1 and fileList is [%2]")
                                .arg(stagingDirectory, files.join(QStringLiteral("||"))));
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Number of build files available are: %1 ").arg(files.size()));
    QStringList found;
    for (const QString& name : files) {
        if (!name.contains(QLatin1Char('_'))) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The ZAM build filename is not correctly formatted at "
                                   "stagingDirectory=[%1].")
                        .arg(stagingDirectory));
            continue;
        }
        const QStringList parts =
            name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("zam"), Qt::KeepEmptyParts);
        if (parts.size() >= 2) {
            found.append(parts.at(1));
        }
    }
    versions = found;
    int result = MessageCode::ZAMPreviousVersion;
    for (const QString& text : found) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Version value is: %1 ").arg(text));
        bool ok = false;
        const int version = text.toInt(&ok, 10);
        if (ok && version >= kZamDebrandedMinimumVersion) {
            result = MessageCode::ZAMDebrandedVersion;
            break;
        }
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("RetCode from readZAMVersion is: %1 ").arg(result));
    return result;
}

void CGlobal::maskUriCredentials(QString& uri) {
    const QRegExp withCredentials(URL_WITH_CREDENTIALS_REGEX);
    if (withCredentials.indexIn(uri) < 0) {
        return;
    }
    const bool https = uri.contains(QLatin1String("https")) || !uri.contains(QLatin1String("http"));
    const QString prefix = https ? QStringLiteral("https://") : QStringLiteral("http://");
    uri = prefix + CREDENTIAL_MASK + uri.mid(uri.lastIndexOf(QLatin1Char('@')) + 1);
    ORQ_LOG(LogLevel::Info, QStringLiteral("the masked uri is : %1").arg(uri));
}

QString CGlobal::maskedUri(const QString& uri) {
    QString masked = uri;
    maskUriCredentials(masked);
    // the helper above knows only "http"/"https" in lower case; a refused URI
    // of another scheme or case is still shown and recorded, never its password
    static const QRegularExpression userInfo(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@"));
    masked.replace(userInfo, QStringLiteral("\\1") + CREDENTIAL_MASK);
    return masked;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every writer keeps its temporary file locked until the rename. A
// temporary of the same file that nobody holds was left by a writer that
// was killed: it goes. Links and other non-regular entries are left alone.
void removeStaleTemporaries(const QString& directory, const QString& fileName) {
    const QString prefix = QLatin1Char('.') + fileName + QLatin1Char('.');
    const QStringList entries =
        QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& entry : entries) {
        if (entry.size() != prefix.size() + kTemporarySuffixLength || !entry.startsWith(prefix)) {
            continue;
        }
        const QByteArray name = QFile::encodeName(directory + QLatin1Char('/') + entry);
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.constData(), &named) == 0 &&
            sameFile(held, named)) {
            ::unlink(name.constData());
        }
        ::close(fd);
    }
}

// A temporary file beside path, created exclusively (mode 0600) and locked;
// -1 when none could be made. A clean-up of another process may take a new
// file away before it is locked: then another one is made.
int makeLockedTemporary(const QString& directory, const QString& fileName, QByteArray* temporary) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        *temporary =
            QFile::encodeName(directory + QStringLiteral("/.") + fileName + QLatin1Char('.') +
                              QString(kTemporarySuffixLength, QLatin1Char('X')));
        const int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        struct stat held;
        struct stat named;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(temporary->constData(), &named) == 0 && sameFile(held, named)) {
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool CGlobal::writeFileAtomically(const QString& path, const QByteArray& data, int mode) {
    const QFileInfo target(path);
    const QString directory = target.absolutePath();
    removeStaleTemporaries(directory, target.fileName());
    QByteArray temporary;
    const int fd = makeLockedTemporary(directory, target.fileName(), &temporary);
    if (fd < 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create a temporary file for %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to write %1 (%2): %3")
                                     .arg(path, QString::fromLatin1(what),
                                          QString::fromLocal8Bit(std::strerror(error))));
        return false;
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        return fail("chmod");
    }
    if (!CFileDescriptor::writeAll(fd, data.constData(), data.size())) {
        return fail("write");
    }
    if (::fsync(fd) != 0) {
        return fail("fsync");
    }
    // renamed while still locked, so no clean-up takes it for a leftover
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        ::close(fd);
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to replace %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    // the data reached the disk with the fsync above
    ::close(fd);
    // the rename itself reaches the disk with the directory
    const int dirFd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        if (::fsync(dirFd) != 0) {
            ORQ_LOG(LogLevel::Warn, QStringLiteral("Unable to flush directory %1").arg(directory));
        }
        ::close(dirFd);
    }
    return true;
}
