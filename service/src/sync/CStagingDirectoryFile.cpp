/*
 * Replaces, reads and empties entries of a staging directory through descriptors instead of full
 * paths. Each public method first has the entry's name accepted, then gets a directory descriptor
 * from openDirectory, which asks the policy and judges the opened directory once more, and from
 * there works with calls relative to that descriptor. A swap of the directory's path after the
 * open therefore cannot redirect a later step. The descriptors are the only state, held in locals
 * that close them on every return, and failures come back as an Outcome, with the system's reason
 * logged where errno gives one.
 */
#include "sync/CStagingDirectoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

using Outcome = CStagingDirectoryFile::Outcome;

// what root writes there is root's alone
constexpr mode_t kFileMode = 0600;
// names tried for the new file before the write gives up
constexpr int kTemporaryAttempts = 8;
// With 36 possible letters, eight places give 36^8, about 2.8 million million names, so a clash is
// rare and a few attempts suffice.
constexpr int kTemporarySuffixLength = 8;

// Root's entries count as the agent's own even when the process runs under another effective user.
bool isOurs(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

QString reasonOf(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The directory as the policy admits it now, opened; outcome says why not.
// The descriptor is judged again (the policy's last word on the directory
// came from its name): still a directory, the agent's, closed to others.
int openDirectory(const QString& directory, Outcome& outcome) {
    // The policy fills this with the resolved path; that one is opened below, not the name the
    // caller gave, which may run through links.
    QString real;
    switch (
        CStagingDirectoryPolicy::check(directory, CStagingDirectoryPolicy::Use::Existing, &real)) {
        case CStagingDirectoryPolicy::Verdict::Usable:
            break;
        case CStagingDirectoryPolicy::Verdict::Missing:
            outcome = Outcome::NoDirectory;
            return -1;
        // Both verdicts end as Refused, so a caller cannot tell them apart by the outcome.
        case CStagingDirectoryPolicy::Verdict::NotAdopted:
        case CStagingDirectoryPolicy::Verdict::Refused:
            outcome = Outcome::Refused;
            return -1;
    }
    CFileDescriptor fd(::open(QFile::encodeName(real).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    // The order matters: info is filled only once the open and fstat have succeeded. A mode of
    // 0775 is refused, as 0775 & 0022 leaves 0020, while 0755 passes.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !isOurs(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Staging directory %1 changed after it was checked").arg(directory));
        outcome = Outcome::Refused;
        return -1;
    }
    outcome = Outcome::Done;
    // Ownership passes to the caller, who has to close the descriptor; on the refusals above it
    // closes here.
    return fd.release();
}

// a new file beside name, created exclusively; -1 when none could be made
int createTemporary(int directoryFd, const QString& name, QByteArray& temporary) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        QByteArray suffix;
        for (int i = 0; i < kTemporarySuffixLength; ++i) {
            // sizeof counts the closing NUL, so it is 37 and bounded(36) yields 0 to 35: the NUL
            // is never picked.
            suffix += kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters)) - 1)];
        }
        // For "list.xml" this gives something like ".list.xml.k3x9q0ab". It lies in the same
        // directory, so the later rename stays within one file system and replaces the old file in
        // one step.
        temporary = QByteArray(".") + QFile::encodeName(name) + '.' + suffix;
        const int fd = ::openat(directoryFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        // Only a name already taken is worth another try; any other error returns -1 at once with
        // errno intact for the caller's log.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    // Set again because freeing the byte arrays after the last attempt may have changed errno,
    // which the caller reports.
    errno = EEXIST;
    return -1;
}

}  // namespace

CStagingDirectoryFile::Outcome CStagingDirectoryFile::write(const QString& directory,
                                                            const QString& name,
                                                            const QByteArray& data) {
    // Checked before anything is opened, since openat and renameat would take a name with a slash
    // or ".." out of the directory.
    if (!CPlainFileName::accept(name, QStringLiteral("a staging directory file"))) {
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Done;
    const CFileDescriptor dir(openDirectory(directory, outcome));
    if (dir.get() < 0) {
        return outcome;
    }
    QByteArray temporary;
    CFileDescriptor file(createTemporary(dir.get(), name, temporary));
    if (file.get() < 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create a file for %1 in %2: %3")
                                     .arg(name, directory, reasonOf(errno)));
        return Outcome::Failed;
    }
    int error = 0;
    const bool written =
        CFileDescriptor::writeAll(file.get(), data.constData(), data.size(), &error);
    // The data must be on disk before the rename, or a crash could leave the final name pointing
    // at an incomplete file.
    if (written && ::fsync(file.get()) != 0) {
        error = errno;
    }
    // The rename is reached only after a full write and flush. If error is still 0 inside, the
    // rename failed and errno holds its reason, saved before unlinkat can overwrite it.
    if (!written || error != 0 ||
        ::renameat(dir.get(), temporary.constData(), dir.get(),
                   QFile::encodeName(name).constData()) != 0) {
        if (error == 0) {
            error = errno;
        }
        (void)::unlinkat(dir.get(), temporary.constData(), 0);
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Unable to write %1 in %2: %3").arg(name, directory, reasonOf(error)));
        return Outcome::Failed;
    }
    // the rename reaches the disk with the directory
    if (::fsync(dir.get()) != 0) {
        // Only a warning: the new content is already in place under its name, so the outcome
        // remains Done.
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Unable to flush directory %1").arg(directory));
    }
    return Outcome::Done;
}

CStagingDirectoryFile::Outcome CStagingDirectoryFile::read(const QString& directory,
                                                           const QString& name,
                                                           QByteArray& content) {
    if (!CPlainFileName::accept(name, QStringLiteral("a staging directory file"))) {
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Done;
    const CFileDescriptor dir(openDirectory(directory, outcome));
    if (dir.get() < 0) {
        return outcome;
    }
    // no link, and a fifo never holds the open
    const CFileDescriptor file(::openat(dir.get(), QFile::encodeName(name).constData(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        // Only absence is NoFile; a link in the file's place makes the open fail with ELOOP and
        // ends as Failed.
        if (errno == ENOENT) {
            return Outcome::NoFile;
        }
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Unable to open %1 in %2: %3").arg(name, directory, reasonOf(errno)));
        return Outcome::Failed;
    }
    struct stat info;
    // The non-blocking open succeeds on a fifo, so the type is judged here, on the opened file
    // itself, before any byte is read.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !isOurs(info.st_uid)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("%1 in %2 is not a plain file of the agent").arg(name, directory));
        return Outcome::Failed;
    }
    if (!CFileDescriptor::readAll(file.get(), content)) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Unable to read %1 in %2: %3").arg(name, directory, reasonOf(errno)));
        return Outcome::Failed;
    }
    return Outcome::Done;
}

CStagingDirectoryFile::Outcome CStagingDirectoryFile::emptySubdirectory(const QString& directory,
                                                                        const QString& name) {
    if (!CPlainFileName::accept(name, QStringLiteral("a staging directory folder"))) {
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Done;
    const CFileDescriptor dir(openDirectory(directory, outcome));
    if (dir.get() < 0) {
        return outcome;
    }
    const QByteArray entry = QFile::encodeName(name);
    // An existing entry is accepted for now, whatever it is; the open and fstat below decide
    // whether it is a folder that may be emptied.
    if (::mkdirat(dir.get(), entry.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Unable to create %1 in %2: %3").arg(name, directory, reasonOf(errno)));
        return Outcome::Failed;
    }
    const CFileDescriptor folder(
        ::openat(dir.get(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !isOurs(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("%1 in %2 is not a private folder of the agent").arg(name, directory));
        return Outcome::Failed;
    }
    // Emptying starts from the descriptor just judged, so a folder put under the same name
    // meanwhile is not the one that loses its content.
    if (!CGlobal::emptyDirectoryAt(folder.get(), QByteArray())) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to empty %1 in %2").arg(name, directory));
        return Outcome::Failed;
    }
    return Outcome::Done;
}
