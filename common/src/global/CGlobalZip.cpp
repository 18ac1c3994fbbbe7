/*
 * Unpacks zip archives through minizip and tar archives through the tar command, answering 0 for
 * success and 1 for failure. A zip is walked twice: once to hold its declared sizes against the
 * limits, then to write entry by entry, so files written before a failing entry stay in place. A
 * tar archive is listed and judged as a whole before tar may extract it. Both apply the same test
 * to entry names. Zip entries are created relative to directory descriptors rather than by full
 * path, which keeps links below the destination from redirecting a write.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "constants/PackageSignatureConstants.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "global/CTarListing.h"

namespace {

// entries are copied through a buffer of this size, so memory use does not
// grow with the size of an entry
constexpr qint64 kZipChunkBytes = 256 * 1024;
// tar's runs end when tar is done with the archive
constexpr int kTarNoTimeLimit = -1;

// unique_ptr calls its deleter only for a non-null pointer, so a failed unzOpen64() leads to no
// unzClose().
struct CUnzipCloser {
    void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};
using CUnzipFile = std::unique_ptr<void, CUnzipCloser>;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the directory of the given parts below the destination, creating
// the parts that are missing. Never through a link: a part that exists as a
// link (or as anything but a directory) fails, with *error from openat.
int openDirectory(int destination, const QStringList& parts, int* error) {
    // The walk owns a duplicate, so the caller's descriptor stays open and unchanged. Without
    // parts the duplicate itself is the result. Empty parts and "." are skipped: "a//./b" opens a,
    // then b.
    CFileDescriptor current(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        const QByteArray name = QFile::encodeName(part);
        // Creating first and accepting EEXIST leaves no gap between a test and the creation.
        // Whether the existing name is a real directory is decided by the openat() that follows.
        if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
            *error = errno;
            return -1;
        }
        const int next = ::openat(current.get(), name.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            *error = errno;
            return -1;
        }
        current.reset(next);
    }
    *error = current.get() < 0 ? errno : 0;
    // Ownership passes to the caller, which has to close the descriptor.
    return current.release();
}

enum class CopyResult { Done, ReadFailed, WriteFailed };

// Copies the open entry into the file, chunk by chunk. *read receives the
// count read, *error the error of a failed write.
CopyResult copyEntry(unzFile zip, int out, qint64* read, int* error) {
    std::vector<char> buffer(static_cast<size_t>(kZipChunkBytes));
    *read = 0;
    for (;;) {
        const int count =
            unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        // minizip returns 0 at the end of the entry and a negative code for a damaged stream or
        // failed read. A chunk is counted before it is written, so after WriteFailed the count
        // includes bytes that may not have reached the file.
        if (count == 0) {
            return CopyResult::Done;
        }
        if (count < 0) {
            return CopyResult::ReadFailed;
        }
        *read += count;
        if (!CFileDescriptor::writeAll(out, buffer.data(), count, error)) {
            return CopyResult::WriteFailed;
        }
    }
}

// Checks the archive's own account of itself before anything is written:
// the entry count, and the sizes its entries declare (minizip never reads
// more of an entry than it declares), so a bounded-out archive writes
// nothing at all. The refusal, or empty when within the bounds.
QString boundsRefusal(unzFile zip, const QString& zipPath) {
    qint64 total = 0;
    qint64 entries = 0;
    // the entries are counted as listed: the count the archive states is
    // only 16 bits wide in many writers
    for (int step = unzGoToFirstFile(zip); step != UNZ_END_OF_LIST_OF_FILE;
         step = unzGoToNextFile(zip)) {
        // Exactly kZipMaxEntries entries pass. The walk stops at the next one, so the message
        // names the limit plus one and not the archive's full count.
        if (++entries > CGlobal::kZipMaxEntries) {
            return QStringLiteral("The zip file %1 holds %2 entries, more than %3")
                .arg(zipPath)
                .arg(entries)
                .arg(CGlobal::kZipMaxEntries);
        }
        unz_file_info64 info;
        if (step != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            return QStringLiteral("Unable to read the directory of the zip file %1").arg(zipPath);
        }
        const quint64 size = info.uncompressed_size;
        // The first comparison is unsigned: a declared size of 2^63 or more would turn negative as
        // a qint64 and pass for a small one. Only a size within the limit is cast and added.
        if (size > static_cast<quint64>(CGlobal::kZipMaxTotalBytes) ||
            total + static_cast<qint64>(size) > CGlobal::kZipMaxTotalBytes) {
            return QStringLiteral("Extracting the zip file %1 would write more than %2 bytes")
                .arg(zipPath)
                .arg(CGlobal::kZipMaxTotalBytes);
        }
        total += static_cast<qint64>(size);
    }
    const qint64 archiveSize = QFileInfo(zipPath).size();
    // Comparing with a product avoids the rounding of a division: a total of exactly the ratio
    // times the archive size still passes. The size is that of the whole file, headers included,
    // and qMax() keeps a size of 0 from making the limit 0.
    if (total > CGlobal::kZipMaxExpansionRatio * qMax<qint64>(archiveSize, 1)) {
        return QStringLiteral(
                   "Extracting the zip file %1 would expand its %2 bytes to %3, more "
                   "than %4 times")
            .arg(zipPath)
            .arg(archiveSize)
            .arg(total)
            .arg(CGlobal::kZipMaxExpansionRatio);
    }
    return QString();
}

}  // namespace

int CGlobal::extractZipFile(const QString& zipPath, const QString& destinationDir) {
    CUnzipFile zip(unzOpen64(zipPath.toUtf8().constData()));
    if (!zip) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to open the zip file %1").arg(zipPath));
        return 1;
    }
    // Borrowed from zip, which closes the archive on each return; it must not be closed by hand.
    unzFile handle = static_cast<unzFile>(zip.get());
    // The check moves the archive's current entry, so the extraction loop has to start again from
    // the first one.
    const QString refusal = boundsRefusal(handle, zipPath);
    if (!refusal.isEmpty()) {
        ORQ_LOG(LogLevel::Error, refusal);
        return 1;
    }

    // The destination itself may be a link to a directory, since isDir() and the open() below
    // follow it. The rule against links starts with the parts beneath it.
    if (!QFileInfo(destinationDir).isDir() && !QDir().mkpath(destinationDir)) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Failed to create directory with absolute path %1").arg(destinationDir));
        return 1;
    }
    const CFileDescriptor destination(
        ::open(QFile::encodeName(destinationDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destination.get() < 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to open the directory %1: %2")
                                     .arg(destinationDir, errorText(errno)));
        return 1;
    }

    for (int step = unzGoToFirstFile(handle); step != UNZ_END_OF_LIST_OF_FILE;
         step = unzGoToNextFile(handle)) {
        if (step != UNZ_OK) {
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("Unable to read the next entry of the zip file %1").arg(zipPath));
            return 1;
        }
        unz_file_info64 info;
        // This call passes no name buffer and serves to learn size_filename; the second one
        // fetches the name.
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            return 1;
        }
        // the name buffer is sized from the entry itself, so a long name is
        // neither cut nor read past its end
        QByteArray rawName(static_cast<int>(info.size_filename), '\0');
        // The buffer has exactly the name's length. minizip adds a terminating zero only when
        // there is room for it, and QByteArray keeps one of its own behind the data.
        if (unzGetCurrentFileInfo64(handle, &info, rawName.data(),
                                    static_cast<uLong>(rawName.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            return 1;
        }
        const QString name = QString::fromUtf8(rawName);
        // boundsRefusal() lets through only sizes within the total limit, so the cast keeps the
        // value.
        const qint64 size = static_cast<qint64>(info.uncompressed_size);

        // openDirectory() would follow ".." like any other part, so the name must be tested before
        // the path is walked.
        if (CGlobal::isUnsafeArchiveEntryName(name)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Refusing the zip entry [%1]: its path leaves the directory %2")
                        .arg(name, destinationDir));
            return 1;
        }
        // Logs and yields 1, so that the callers can return its result directly.
        const auto refuseLink = [&](int error) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Refusing the zip entry [%1]: a part of its path in %2 is a "
                                   "link or no directory (%3)")
                        .arg(name, destinationDir, errorText(error)));
            return 1;
        };

        QStringList parts = name.split(QLatin1Char('/'));
        // A trailing slash marks a directory entry. "a/b/" splits into "a", "b" and an empty part,
        // which openDirectory() skips, so nothing has to be trimmed.
        if (name.endsWith(QLatin1Char('/'))) {
            int error = 0;
            const CFileDescriptor directory(openDirectory(destination.get(), parts, &error));
            if (directory.get() < 0) {
                // With O_DIRECTORY and O_NOFOLLOW combined, a link may be reported by either code.
                // Other errors, such as missing permission, are reported as a failed creation.
                if (error == ELOOP || error == ENOTDIR) {
                    return refuseLink(error);
                }
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Failed to create sub directory [%1] inside %2")
                            .arg(name.left(name.size() - 1), destinationDir));
                return 1;
            }
            continue;
        }

        // "a/b/c.txt" leaves a and b to walk and c.txt to create. A name without a slash leaves no
        // parts, and parent becomes a duplicate of the destination.
        const QString fileName = parts.takeLast();
        int error = 0;
        const CFileDescriptor parent(openDirectory(destination.get(), parts, &error));
        if (parent.get() < 0) {
            return refuseLink(error);
        }
        if (unzOpenCurrentFile(handle) != UNZ_OK) {
            return 1;
        }
        // The guard closes the entry on the early returns. The flag is cleared before the explicit
        // close further down, whose result is needed, so the entry is not closed twice.
        bool entryOpen = true;
        auto closeEntry = qScopeGuard([&] {
            if (entryOpen) {
                unzCloseCurrentFile(handle);
            }
        });

        // joined as text: QDir takes a name beginning with ":" for a resource path
        const QString fullPath = QDir(destinationDir).path() + QLatin1Char('/') + name;
        // an existing link is replaced by nothing: the file is never written
        // through it
        CFileDescriptor out(::openat(parent.get(), QFile::encodeName(fileName).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.get() < 0) {
            if (errno == ELOOP) {
                return refuseLink(errno);
            }
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to open %1 for writing").arg(fullPath));
            return 1;
        }
        qint64 read = 0;
        const CopyResult copied = copyEntry(handle, out.get(), &read, &error);
        if (copied == CopyResult::WriteFailed) {
            // a file cut short must not stay behind looking extracted
            out.reset();
            QFile::remove(fullPath);
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to write %1: %2").arg(fullPath, errorText(error)));
            return 1;
        }
        // A stream can end early without an error code, so the count is compared too: an entry
        // that declares 100 bytes and yields 90 is removed.
        if (copied == CopyResult::ReadFailed || read != size) {
            out.reset();
            QFile::remove(fullPath);
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                        .arg(read)
                        .arg(name)
                        .arg(size));
            return 1;
        }
        // Some file systems report a failed write only at close(), so its result counts. release()
        // gives up the descriptor first, or the destructor would close the same number again.
        if (::close(out.release()) != 0) {
            error = errno;
            QFile::remove(fullPath);
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to write %1: %2").arg(fullPath, errorText(error)));
            return 1;
        }
        entryOpen = false;
        // minizip checks the CRC when the entry is closed after a full read
        const int closed = unzCloseCurrentFile(handle);
        // The length has matched by now, so a CRC mismatch means the right number of wrong bytes;
        // the finished file is removed all the same.
        if (closed != UNZ_OK) {
            QFile::remove(fullPath);
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The zip entry %1 is damaged (%2)")
                        .arg(name, closed == UNZ_CRCERROR
                                       ? QStringLiteral("CRC mismatch")
                                       : QStringLiteral("read error %1").arg(closed)));
            return 1;
        }
    }
    return 0;
}

bool CGlobal::isUnsafeArchiveEntryName(const QString& name) {
    // An embedded zero would end the name early in the C calls that receive it, so they would act
    // on another path than the one tested here.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0))) {
        return true;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // Only a whole part counts: "a/../b" is refused, while "a..b" and "..." pass.
        if (part == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

int CGlobal::extractTarFile(const QString& archivePath, const QString& destinationDir) {
    // absolute, so that no archive name is ever read as an option
    const QString archive = QFileInfo(archivePath).absoluteFilePath();
    QByteArray listings[2];
    const QString listOptions[2] = {TAR_OPT_LIST, TAR_OPT_LIST_VERBOSE};
    for (int i = 0; i < 2; ++i) {
        QByteArray errors;
        int exitCode = 1;
        // The returned bool and the exit code are separate answers: a run that was carried out may
        // still end with an error from tar.
        if (!runProcessWithTimeout(destinationDir, TAR_COMMAND, {listOptions[i], archive},
                                   listings[i], errors, exitCode, kTarNoTimeLimit) ||
            exitCode != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The archive %1 could not be listed: %2")
                                         .arg(archive, QString::fromLocal8Bit(errors)));
            return 1;
        }
    }
    QList<CTarListing::Entry> entries;
    if (!CTarListing::parse(listings[0], listings[1], entries)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The listing of the archive %1 could not be read").arg(archive));
        return 1;
    }
    // One unfit entry anywhere stops the archive before anything is extracted. Leaving out links
    // also matters for the other entries, as a later one could otherwise be written through a link
    // unpacked before it.
    for (const CTarListing::Entry& entry : entries) {
        if (isUnsafeArchiveEntryName(entry.name) || !entry.isFileOrDirectory()) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The archive %1 holds the entry [%2] of type [%3], which is "
                                   "not unpacked: only files and directories below the "
                                   "destination are")
                        .arg(archive, maskSecrets(entry.name), QString(entry.type)));
            return 1;
        }
    }
    QByteArray output;
    QByteArray errors;
    int exitCode = 1;
    if (!runProcessWithTimeout(destinationDir, TAR_COMMAND, {TAR_OPT_EXTRACT, archive, OPT_TOUCH},
                               output, errors, exitCode, kTarNoTimeLimit)) {
        return 1;
    }
    // Other exit codes of tar, such as 2, are folded into 1, so both extractors answer with the
    // same two values.
    return exitCode == 0 ? 0 : 1;
}
