#include <unzip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <memory>
#include <vector>

#include "global/CGlobal.h"

namespace {

// entries are copied through a buffer of this size, so memory use does not
// grow with the size of an entry
constexpr qint64 kZipChunkBytes = 256 * 1024;

struct CUnzipCloser {
    void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};
using CUnzipFile = std::unique_ptr<void, CUnzipCloser>;

// An entry name that could land outside the destination: absolute, holding a
// ".." part or a NUL. Such an entry is refused, never rewritten.
bool isUnsafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0))) {
        return true;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

// Copies the open entry into the file, chunk by chunk. Returns the count
// read; *written receives the count written, *readFailed is set on a read
// error of the archive.
qint64 copyEntry(unzFile zip, QFile& out, qint64* written, bool* readFailed) {
    std::vector<char> buffer(static_cast<size_t>(kZipChunkBytes));
    qint64 total = 0;
    *written = 0;
    *readFailed = false;
    for (;;) {
        const int count =
            unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count == 0) {
            return total;
        }
        if (count < 0) {
            *readFailed = true;
            return total;
        }
        total += count;
        const qint64 put = out.write(buffer.data(), count);
        if (put > 0) {
            *written += put;
        }
        if (put != count) {
            return total;
        }
    }
}

}  // namespace

int CGlobal::extractZipFile(const QString& zipPath, const QString& destinationDir) {
    CUnzipFile zip(unzOpen64(zipPath.toUtf8().constData()));
    if (!zip) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to open the zip file %1").arg(zipPath));
        return 1;
    }
    unzFile handle = static_cast<unzFile>(zip.get());
    // Entry paths are joined to the destination as text: QDir takes a name
    // that begins with ":" for a resource path and leaves it unjoined, so
    // such an entry landed in the working directory.
    const QString destinationPrefix = QDir(destinationDir).path() + QLatin1Char('/');

    for (int step = unzGoToFirstFile(handle); step != UNZ_END_OF_LIST_OF_FILE;
         step = unzGoToNextFile(handle)) {
        if (step != UNZ_OK) {
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("Unable to read the next entry of the zip file %1").arg(zipPath));
            return 1;
        }
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            return 1;
        }
        // the name buffer is sized from the entry itself, so a long name is
        // neither cut nor read past its end
        QByteArray rawName(static_cast<int>(info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(handle, &info, rawName.data(),
                                    static_cast<uLong>(rawName.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            return 1;
        }
        const QString name = QString::fromUtf8(rawName);
        const qint64 size = static_cast<qint64>(info.uncompressed_size);

        if (isUnsafeEntryName(name)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Refusing the zip entry [%1]: its path leaves the directory %2")
                        .arg(name, destinationDir));
            return 1;
        }

        if (name.endsWith(QLatin1Char('/'))) {
            const QString subDir = name.left(name.size() - 1);
            if (!QDir().mkpath(destinationPrefix + subDir)) {
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Failed to create sub directory [%1] inside %2")
                            .arg(subDir, destinationDir));
                return 1;
            }
            continue;
        }

        if (unzOpenCurrentFile(handle) != UNZ_OK) {
            return 1;
        }
        bool entryOpen = true;
        auto closeEntry = qScopeGuard([&] {
            if (entryOpen) {
                unzCloseCurrentFile(handle);
            }
        });

        const QString fullPath = destinationPrefix + name;
        const QString parent = fullPath.left(fullPath.lastIndexOf(QLatin1Char('/')));
        if (!parent.isEmpty() && !QFileInfo::exists(parent) && !QDir().mkpath(parent)) {
            // opening the file below fails and reports it
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to create directory with absolute path %1").arg(parent));
        }
        QFile out(fullPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to open %1 for writing").arg(fullPath));
            return 1;
        }
        qint64 written = 0;
        bool readFailed = false;
        const qint64 read = copyEntry(handle, out, &written, &readFailed);
        if (readFailed || read != size) {
            // a damaged entry must not stay behind looking extracted
            out.remove();
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                        .arg(read)
                        .arg(name)
                        .arg(size));
            return 1;
        }
        if (written != size || !out.flush()) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                        .arg(written)
                        .arg(name)
                        .arg(size));
            return 1;
        }
        out.close();
        entryOpen = false;
        // minizip checks the CRC when the entry is closed after a full read
        const int closed = unzCloseCurrentFile(handle);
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
