// Removing files and directory trees. A tree is walked by descriptor: each
// directory is opened without following a link and its entries are reached
// through that descriptor, so a directory swapped for a link while the walk
// runs leads nowhere outside the tree.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <vector>

#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

// mode left on a file before it is removed: write for others alone
constexpr mode_t kRemovalMode = S_IWOTH;
// how a directory of the walk is opened: never through a link
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// the update manager's working directory
const QString kZamTempDirectory = QStringLiteral("/tmp/KXZAM");
// the buffer getpwuid_r fills when the system names no size
constexpr long kPasswordBufferBytes = 16384;

struct Entry {
    QByteArray name;
    bool directory;
};

bool isHidden(const QByteArray& name) {
    return name.startsWith('.');
}

// the entries of the directory open on fd, without "." and ".." (and
// without hidden ones unless asked); false when it cannot be listed
bool listEntries(int fd, bool withHidden, std::vector<Entry>& entries) {
    entries.clear();
    // the listing takes a descriptor of its own, which shares the offset
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const struct dirent* found = ::readdir(dir)) {
        const QByteArray name(found->d_name);
        if (name == "." || name == ".." || (!withHidden && isHidden(name))) {
            continue;
        }
        bool directory = found->d_type == DT_DIR;
        if (found->d_type == DT_UNKNOWN) {
            struct stat info;
            directory = ::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode);
        }
        entries.push_back({name, directory});
        errno = 0;
    }
    const bool listed = errno == 0;
    ::closedir(dir);
    return listed;
}

// true when the directory open on fd lists a (non-hidden) entry that is no
// directory
bool listsFiles(int fd) {
    std::vector<Entry> entries;
    if (!listEntries(fd, false, entries)) {
        return true;
    }
    for (const Entry& entry : entries) {
        if (!entry.directory) {
            return true;
        }
    }
    return false;
}

// Removes one entry that is no directory from the directory open on dirFd;
// a link goes as a link. A regular file with no other name gets the removal
// mode through a descriptor of its own first, and gets its old mode back
// when it is still there afterwards (the removal failed, or the name was
// another file's by then): a file that stays is never left writable by
// others.
bool removeEntryAt(int dirFd, const QByteArray& name) {
    struct stat entry;
    if (::fstatat(dirFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISREG(entry.st_mode)) {
        return ::unlinkat(dirFd, name.constData(), 0) == 0;
    }
    // only regular files are opened: opening a device or a pipe may act
    const CFileDescriptor file(
        ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    mode_t oldMode = 0;
    bool changed = false;
    // a file with more than one name keeps its mode: it is every other name's
    // too (a hard link planted in a shared directory could name any file)
    if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_nlink == 1) {
        oldMode = info.st_mode & 07777;
        // the removal does not need the mode, so a refusal changes nothing
        changed = ::fchmod(file.get(), kRemovalMode) == 0;
    }
    const bool removed = ::unlinkat(dirFd, name.constData(), 0) == 0;
    if (changed && (!removed || (::fstat(file.get(), &info) == 0 && info.st_nlink > 0))) {
        (void)::fchmod(file.get(), oldMode);
    }
    return removed;
}

bool removeContentsAt(int fd, bool withHidden);

// One sub-directory of the directory open on parentFd, opened without
// following a link: one swapped for a link (or a file) since the listing is
// removed as that. withHidden removes it whole; otherwise it goes as
// CGlobal::removeDirectoryRecursively takes a directory (hidden entries
// stay; files that appeared meanwhile keep it, which counts as done).
bool removeSubDirectoryAt(int parentFd, const QByteArray& name, bool withHidden) {
    const CFileDescriptor child(::openat(parentFd, name.constData(), kDirectoryOpenFlags));
    if (child.get() < 0) {
        return (errno == ELOOP || errno == ENOTDIR) && removeEntryAt(parentFd, name);
    }
    if (!removeContentsAt(child.get(), withHidden)) {
        return false;
    }
    if (!withHidden && listsFiles(child.get())) {
        return true;
    }
    // by name: a link put in its place meanwhile is no directory and stays
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0;
}

// the contents of the directory open on fd, files first, then
// sub-directories; stops at the first failure
bool removeContentsAt(int fd, bool withHidden) {
    std::vector<Entry> entries;
    if (!listEntries(fd, withHidden, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (!entry.directory && !removeEntryAt(fd, entry.name)) {
            return false;
        }
    }
    for (const Entry& entry : entries) {
        if (entry.directory && !removeSubDirectoryAt(fd, entry.name, withHidden)) {
            return false;
        }
    }
    return true;
}

// a trailing "/" would make the kernel follow a link in the last place
QByteArray withoutTrailingSlashes(const QString& path) {
    QByteArray name = QFile::encodeName(path);
    while (name.size() > 1 && name.endsWith('/')) {
        name.chop(1);
    }
    return name;
}

bool isLink(const QByteArray& name) {
    struct stat info;
    return ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isRealDirectory(const QByteArray& name) {
    struct stat info;
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "name (uid N)" of the entry's owner, or "unknown" when it cannot be read
QString ownerOf(const QByteArray& name) {
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        return QStringLiteral("unknown");
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : kPasswordBufferBytes));
    struct passwd entry;
    struct passwd* found = nullptr;
    const QString user =
        ::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
                found != nullptr
            ? QString::fromLocal8Bit(found->pw_name)
            : QStringLiteral("unknown");
    return QStringLiteral("%1 (uid %2)").arg(user).arg(info.st_uid);
}

}  // namespace

bool CGlobal::deleteFile(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const int slash = name.lastIndexOf('/');
    const QByteArray directory =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : name.left(slash));
    const QByteArray fileName = name.mid(slash + 1);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        return true;
    }
    // "dir/", "." or "..": no file name of a directory to remove
    if (fileName.isEmpty() || fileName == "." || fileName == "..") {
        return false;
    }
    const CFileDescriptor parent(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.get() >= 0 && removeEntryAt(parent.get(), fileName);
}

bool CGlobal::removeDirectoryRecursively(const QString& path) {
    const QByteArray name = withoutTrailingSlashes(path);
    if (isLink(name)) {
        // the link is what was given; what it points to stays
        return ::unlink(name.constData()) == 0;
    }
    if (!isRealDirectory(name)) {
        return false;
    }
    const CFileDescriptor directory(::open(name.constData(), kDirectoryOpenFlags));
    if (directory.get() < 0 || !removeContentsAt(directory.get(), false)) {
        return false;
    }
    if (listsFiles(directory.get())) {
        // files appeared meanwhile; the directory stays
        return true;
    }
    return ::rmdir(name.constData()) == 0;
}

bool CGlobal::recreateDirectory(const QString& path) {
    const QByteArray name = withoutTrailingSlashes(path);
    if (!isRealDirectory(name)) {
        return false;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Directory: %1 exists. Deleting it.").arg(path));
    {
        // the whole tree, hidden entries too; when that fails, what can go
        // of the visible entries goes
        const CFileDescriptor directory(::open(name.constData(), kDirectoryOpenFlags));
        if (directory.get() >= 0 &&
            !(removeContentsAt(directory.get(), true) && ::rmdir(name.constData()) == 0)) {
            removeContentsAt(directory.get(), false);
        }
    }
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Directory: %1 does not exists. Recreating it.").arg(path));
        QDir base(s_logDir);
        QString target = path;
        if (!createAbsolutePath(base, target)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Unable to create Directory path: %1 .").arg(path));
        }
    }
    // done only when an empty directory stands there: an entry that could
    // not be removed (hidden ones too) or a directory not made again is a
    // failure
    return isRealDirectory(name) && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
}

bool CGlobal::emptyDirectoryAt(int fd, const QByteArray& keep) {
    std::vector<Entry> entries;
    if (!listEntries(fd, true, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (entry.name != keep && !entry.directory && !removeEntryAt(fd, entry.name)) {
            return false;
        }
    }
    for (const Entry& entry : entries) {
        if (entry.name != keep && entry.directory && !removeSubDirectoryAt(fd, entry.name, true)) {
            return false;
        }
    }
    // done only when nothing but what was kept stands there now
    if (!listEntries(fd, true, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (entry.name != keep) {
            return false;
        }
    }
    return true;
}

bool CGlobal::removeZAMTempDirectories(bool useTempPath) {
    // both sources name the system's "/tmp"
    Q_UNUSED(useTempPath);
    const QString tempDir = CPlatform::hostPath(QStringLiteral("/tmp"));
    const QStringList found = QDir(tempDir).entryList(
        {QStringLiteral("KXZAM")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    if (found.isEmpty()) {
        return true;
    }
    // whoever owns it: its readers refuse one that is not root's, and a
    // directory left behind by someone else must not stay for the manager
    const QString directory = CPlatform::hostPath(kZamTempDirectory);
    if (removeDirectoryRecursively(directory)) {
        return true;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to remove %1, owned by %2")
                                 .arg(directory, ownerOf(QFile::encodeName(directory))));
    return false;
}
