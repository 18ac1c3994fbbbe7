// The offline log upload: the update manager's log archive cut into chunks
// in the controller's blob store, with the chunk count beside them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "adapter/CTQSAdapter.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kCountKey = QStringLiteral("FWU_KXZAMDETAILLOG_NCHUNKS");
const QString kChunkKey = QStringLiteral("FWU_KXZAMDETAILLOG_CHUNK");
const QString kBlobNamespace = QStringLiteral("tmp");
// the file each chunk is handed to the blob write in, and the count file,
// both in the agent's own temporary directory
const QString kChunkFileName = QStringLiteral("temp.txt");
const QString kCountFileName = QStringLiteral("chunknumber");

CTQSInterface::LogGatherer s_logGatherer = nullptr;

QString ownTempFilePath(const QString& name) {
    return CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH) + QLatin1Char('/') + name;
}

QString countFilePath() {
    return ownTempFilePath(kCountFileName);
}

// The count and chunk files are written by root in a directory of its own:
// the directory must be the agent's (not a link, not writable by others)
// and the file is made anew without following a link in its place.
bool writeOwnTempFile(const QString& name, const QByteArray& bytes) {
    if (!CGlobal::makePrivateDirectory(CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH))) {
        return false;
    }
    const QByteArray path = QFile::encodeName(ownTempFilePath(name));
    ::unlink(path.constData());
    CFileDescriptor file(::open(
        path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    const bool written =
        file.get() >= 0 && CFileDescriptor::writeAll(file.get(), bytes.constData(), bytes.size());
    // a write the file system only refuses at close is no write either
    return file.get() >= 0 && ::close(file.release()) == 0 && written;
}

bool writeCountFile(const QString& text) {
    return writeOwnTempFile(kCountFileName, text.toLatin1());
}

}  // namespace

void CTQSInterface::setLogGatherer(LogGatherer gatherer) {
    s_logGatherer = gatherer;
}

int CTQSInterface::blobCommand(BlobOperation operation, const QString& key, const QString& file,
                               QByteArray* listing) {
    if (m_adapter == nullptr) {
        return 1;
    }
    // the values travel apart, so a path holding blanks is one path
    BlobCommand command;
    command.operation = operation;
    command.nameSpace = kBlobNamespace;
    command.key = key;
    command.file = file;
    QByteArray response;
    const int result = m_adapter->performBlobCommand(command, response);
    if (listing != nullptr) {
        *listing = response;
    }
    return result;
}

int CTQSInterface::blobWrite(const QString& key, const QString& file) {
    if (file.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to hand %1 to the blob store").arg(file));
        return 1;
    }
    return blobCommand(BlobOperation::Write, key, file);
}

int CTQSInterface::gatherOfflineLogs(const QString& stagingPath, const QString& status) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    QString archive;
    // the gathering works in the directory and the chunks pass through it
    if (!CStagingDirectoryPolicy::admit(stagingPath, CStagingDirectoryPolicy::Use::Create) ||
        s_logGatherer == nullptr || !s_logGatherer(status, stagingPath, archive)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to gatherlogs"));
        return 1;
    }
    const qint64 size = QFileInfo(archive).size();
    if (size <= 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The gatherlogs were not correctly zipped. There "
                                                "will not be any logs in the blob."));
        QFile::remove(archive);
        return kLogsArchiveEmpty;
    }
    const int chunks = int(size / kLogChunkBytes) + 1;
    ORQ_LOG(LogLevel::Info, QStringLiteral("The Number of chunks to be written is %1").arg(chunks));
    const QString countFile = countFilePath();
    if (!writeCountFile(QString::number(chunks))) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to create %1 file. There will not be any "
                                                "logs in the blob.")
                                     .arg(countFile));
        QFile::remove(archive);
        return kLogsCountFileFailed;
    }

    QStringList keys;
    QByteArray listing;
    if (blobCommand(BlobOperation::List, QString(), QString(), &listing) == 0) {
        keys = QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        if (AsciiCase::listContains(keys, kCountKey)) {
            const int deleted = blobCommand(BlobOperation::Delete, kCountKey);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Deleted %1, return code=%2").arg(kCountKey).arg(deleted));
        }
    }
    // any failure counts: a count the store did not take points at no chunks
    if (blobWrite(kCountKey, countFile) != 0) {
        revertChunkCount();
        return 1;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Written the number of chunks %1 to %2").arg(chunks).arg(kCountKey));

    int result = 0;
    if (writeLogChunks(chunks, stagingPath, archive, keys) == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The Logs have been correctly written onto the "
                                               "blob. Gatherlogs successful."));
    } else {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs "
                                                "will not have correct details."));
        result = kLogsChunkFailed;
    }
    QFile::remove(countFile);
    QFile::remove(archive);
    return result;
}

int CTQSInterface::writeLogChunks(int chunks, const QString& stagingPath, const QString& archive,
                                  const QStringList& keys) {
    if (chunks <= 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Number of chunks is Zero. Gatherlogs will not be "
                                                "written onto the blob"));
        return 1;
    }
    if (chunks == 1) {
        // the archive itself is the one chunk
        const int result = blobWrite(kChunkKey + QString::number(0), archive);
        if (result != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The write operation has failed. Reverting "
                                                    "changes, Gatherlogs operation failed"));
            revertChunkCount();
        }
        return result;
    }
    QFile source(archive);
    if (!source.open(QIODevice::ReadOnly)) {
        revertChunkCount();
        return 1;
    }
    // the chunks go through the agent's own temporary directory, never the
    // work directory, where a link planted between two chunks would make
    // root write into any file
    Q_UNUSED(stagingPath);
    const QString chunkPath = ownTempFilePath(kChunkFileName);
    for (int index = 0; index < chunks; ++index) {
        // a chunk that cannot be staged is a chunk missing from the store
        if (!source.seek(qint64(index) * kLogChunkBytes)) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The write operation numbered %1 has failed. "
                                                    "Reverting changes, Gatherlogs operation "
                                                    "failed")
                                         .arg(index));
            revertChunkCount();
            return 1;
        }
        const QByteArray bytes = source.read(kLogChunkBytes);
        if (bytes.isEmpty()) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Reading from original file failed"));
        } else {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Read %1 bytes from original file").arg(bytes.size()));
        }
        const bool staged = writeOwnTempFile(kChunkFileName, bytes);
        const QString key = kChunkKey + QString::number(index);
        if (AsciiCase::listContains(keys, key)) {
            const int deleted = blobCommand(BlobOperation::Delete, key);
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Deleted %1, return code=%2").arg(key).arg(deleted));
        }
        if (!staged || blobWrite(key, chunkPath) != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The write operation numbered %1 has failed. "
                                                    "Reverting changes, Gatherlogs operation "
                                                    "failed")
                                         .arg(index));
            QFile::remove(chunkPath);
            revertChunkCount();
            return 1;
        }
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The Write operation numbered %1 is successful to blob").arg(index));
        QFile::remove(chunkPath);
    }
    return 0;
}

void CTQSInterface::revertChunkCount() {
    if (!writeCountFile(QStringLiteral("0"))) {
        return;
    }
    const QString path = countFilePath();
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("The absolute file path for the chunk size file is %1").arg(path));
    if (blobWrite(kCountKey, path) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Blob Write Error : Unable to revert changes back. "
                                                "Blob has stale/incorrect data"));
    } else {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Successfully reverted the content from Blob data."));
    }
}
