/*
 * Moves data between local files and the management controller: blob-store entries are listed,
 * deleted, read or written, and components are fetched from its repository. A blob command, as
 * text or as separate values, runs on a channel opened for that command alone. Component downloads
 * go over HTTP or the channel, hold the object's lock, and check the name before anything is
 * created. Data bound for a local file goes into a temporary neighbour first and takes the
 * destination's name only when complete, so a failure on the way leaves an existing destination as
 * it was.
 */
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>

#include "bmx/BmxBlob.h"
#include "bmx/BmxRepository.h"
#include "controller/CRedfishLib.h"
#include "controller/RedfishLibSupport.h"
#include "core/ByteBuffer.h"
#include "core/ResultCodes.h"
#include "http/URL.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"

namespace {

// Ends in a slash because componentPath appends the encoded name directly: a component "fw" gives
// "/fwrepo/fw".
constexpr const char kRepositoryPath[] = "/fwrepo/";
// the option words of the blob-store command text, each followed by its value
constexpr const char kKeyOption[] = "--key";
constexpr const char kNamespaceOption[] = "--namespace";
constexpr const char kFileOption[] = "-f";
// the part file's name beside its destination: the destination, this, a unique tail
constexpr const char kPartFileSuffix[] = ".part-XXXXXX";
// what a destination holds once written: what a plain new file gets
constexpr QFileDevice::Permissions kDownloadPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
    QFileDevice::ReadOther;

struct OperationWord {
    const char* word;
    CRedfishLib::BlobOperation operation;
};
constexpr OperationWord kOperationWords[] = {
    {"--list", CRedfishLib::BlobOperation::List},
    {"--delete", CRedfishLib::BlobOperation::Delete},
    {"--read", CRedfishLib::BlobOperation::Read},
    {"--write", CRedfishLib::BlobOperation::Write},
};

// Compares the whole token without regard to case, so "--KEY" is the key option while "--keys" is
// not.
bool isWord(const QString& token, const char* word) {
    return token.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A file written beside its destination and renamed over it once whole, so
// a failed download leaves neither a partial file nor a damaged old one.
class PartFile {
public:
    // The temporary name starts with the full destination path, which keeps both in one directory,
    // so the rename in commit stays within one file system. Nothing exists on disk until open is
    // called.
    explicit PartFile(const QString& destination)
        : m_destination(destination), m_file(destination + QLatin1String(kPartFileSuffix)) {}

    bool open() { return m_file.open(); }
    QTemporaryFile& file() { return m_file; }
    QString path() const { return m_file.fileName(); }
    // Makes the part file the destination. On false the destination is not replaced, and the
    // temporary file is still removed when this object goes away.
    bool commit() {
        // A write may sit in the buffer and fail only when flushed, so the flush result counts as
        // part of the write. The channel download has closed the file by now; there is nothing
        // buffered here to flush then.
        const bool flushed = !m_file.isOpen() || m_file.flush();
        m_file.close();
        // A temporary file is created for its owner alone, so the permissions are widened before
        // the rename; the destination never appears under its name with the narrower set. The
        // rename replaces an existing file in one step.
        if (!flushed || !m_file.setPermissions(kDownloadPermissions) ||
            std::rename(QFile::encodeName(path()).constData(),
                        QFile::encodeName(m_destination).constData()) != 0) {
            return false;
        }
        // Only after the rename has worked is the file no longer temporary; on each earlier exit
        // the automatic removal has to stay on.
        m_file.setAutoRemove(false);
        return true;
    }

private:
    QString m_destination;
    QTemporaryFile m_file;
};

// a 2xx body straight into the part file; the stream stops once it would
// pass maxBytes
class FileSink : public kxsrv::HttpBodySink {
public:
    FileSink(QFile& file, qint64 maxBytes) : m_file(file), m_maxBytes(maxBytes) {}
    // Returns success only when the whole chunk was taken. The other result is how the sink
    // refuses a chunk, for the size limit as well as for a failed or short file write.
    int Write(const void* bytes, size_t length) override {
        // Compares with the room left rather than adding to the total, which cannot overflow. With
        // a limit of 10 and 8 bytes written, a chunk of 2 fits and a chunk of 3 is refused before
        // any of it is written.
        if (qint64(length) > m_maxBytes - m_written) {
            m_tooLarge = true;
            return KXSRV_RC_IOError;
        }
        m_written += qint64(length);
        return m_file.write(static_cast<const char*>(bytes), qint64(length)) == qint64(length)
                   ? KXSRV_RC_Success
                   : KXSRV_RC_IOError;
    }
    bool tooLarge() const { return m_tooLarge; }

private:
    // Held by reference, so the file must outlive the sink.
    QFile& m_file;
    qint64 m_maxBytes;
    qint64 m_written = 0;
    // Set only by the limit, not by a failed file write, so the caller can tell the two apart
    // after the transfer.
    bool m_tooLarge = false;
};

void reportTooLarge(const QString& name, qint64 maxBytes) {
    REDFISHLIB_LOG(LogLevel::Error,
                   QStringLiteral("Component %1 is larger than %2 bytes; download stopped")
                       .arg(name)
                       .arg(maxBytes));
}

void reportBlobError(BlobResult status, const QString& nameSpace) {
    if (status == kBlobBadArguments) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Invalid namespace: %1").arg(nameSpace));
    } else if (status == kBlobTransportFailure) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("QROP error during BLOB operation"));
    } else {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Can't list namespace: %1").arg(nameSpace));
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("BLOB Store error code = %1").arg(status));
    }
}

}  // namespace

// Fills parsed in one pass over the tokens and returns true only for a complete command. "--list
// --namespace ns" gives List with the namespace "ns". An incomplete command returns false but
// keeps its operation, while a malformed one has the operation reset to None.
bool CRedfishLib::parseBlobArguments(const QString& command, BlobCommand& parsed) {
    parsed = BlobCommand();
    // Empty parts are kept, so an option followed by two blanks gets an empty value, and the word
    // after them is then a stray one that spoils the command. Extra blanks elsewhere do no harm.
    const QStringList tokens = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    bool wellFormed = true;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens[i];
        QString* value = isWord(token, kKeyOption)         ? &parsed.key
                         : isWord(token, kNamespaceOption) ? &parsed.nameSpace
                         : isWord(token, kFileOption)      ? &parsed.file
                                                           : nullptr;
        // The token after an option is its value whatever it looks like, even another option word.
        // An option given twice keeps the last value, and one at the very end leaves its field
        // untouched.
        if (value != nullptr) {
            if (i + 1 < tokens.size()) {
                *value = tokens[++i];
            }
            continue;
        }
        BlobOperation operation = BlobOperation::None;
        for (const OperationWord& word : kOperationWords) {
            if (isWord(token, word.word)) {
                operation = word.operation;
            }
        }
        if (operation != BlobOperation::None && parsed.operation == BlobOperation::None) {
            parsed.operation = operation;
        } else if (!token.isEmpty()) {
            // a second operation, or a word no option took (a value with a
            // blank in it, cut in two): no part of it is guessed at
            wellFormed = false;
        }
    }
    if (!wellFormed) {
        parsed.operation = BlobOperation::None;
        return false;
    }
    // Each operation names the values it cannot do without: a namespace for a list, a key as well
    // for a delete, and a file on top for a read or write.
    switch (parsed.operation) {
        case BlobOperation::List:
            return !parsed.nameSpace.isEmpty();
        case BlobOperation::Delete:
            return !parsed.nameSpace.isEmpty() && !parsed.key.isEmpty();
        case BlobOperation::Read:
        case BlobOperation::Write:
            return !parsed.nameSpace.isEmpty() && !parsed.key.isEmpty() && !parsed.file.isEmpty();
        case BlobOperation::None:
            break;
    }
    return false;
}

int CRedfishLib::blobStoreCommand(const QString& command, QString& output) {
    BlobCommand parsed;
    parseBlobArguments(command, parsed);
    // Tests the operation, not the parser's result: a command that merely lacks a value passes
    // here and is refused by the operation's own check for empty values.
    if (parsed.operation == BlobOperation::None) {
        REDFISHLIB_LOG(LogLevel::Error,
                       QStringLiteral("%1 is not a valid Blob operation, could not perform.")
                           .arg(CGlobal::maskSecrets(command)));
        return kCodeFailure;
    }
    return blobStoreCommand(parsed, output);
}

int CRedfishLib::blobStoreCommand(const BlobCommand& command, QString& output) {
    if (command.operation == BlobOperation::None) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(QString()));
        return kCodeFailure;
    }
    // a channel of its own: the object's channel and session stay as they are
    PlnkInitialize(nullptr);
    // Stays a failure unless an operation runs and says otherwise, so the branches that only log
    // need not set it.
    int result = kCodeFailure;
    {
        // The inner block ends the channel's life before PlnkTerminate runs. Nothing returns
        // between PlnkInitialize and PlnkTerminate, which keeps the two paired on every outcome.
        PLNK::Channel channel{int(kPlnkKindDefault)};
        if (channel.lastError != PLNKERR_Success) {
            REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Can't create channel for."));
        } else if (PlnkPing(channel.hChannel) != PLNKERR_Success) {
            REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Can't communicate with BMX."));
        } else {
            switch (command.operation) {
                case BlobOperation::List:
                    result = blobList(channel, command, output);
                    break;
                case BlobOperation::Delete:
                    result = blobDelete(channel, command);
                    break;
                case BlobOperation::Read:
                    result = blobRead(channel, command);
                    break;
                case BlobOperation::Write:
                    result = blobWrite(channel, command);
                    break;
                case BlobOperation::None:
                    break;
            }
        }
        channel.Close();
    }
    PlnkTerminate();
    return result;
}

// Appends to output without clearing it, one name per line: "a" and "b" add "a\nb\n". A failure
// leaves output unchanged, and an empty namespace fails before the channel is used.
int CRedfishLib::blobList(PLNK::Channel& channel, const BlobCommand& command, QString& output) {
    if (command.nameSpace.isEmpty()) {
        return kCodeFailure;
    }
    kxsrv::TextBufferVector names;
    BlobResult status = kBlobSuccess;
    BMX::BLOB::List(status, &channel, command.nameSpace.toUtf8().constData(), names);
    if (status != kBlobSuccess) {
        reportBlobError(status, command.nameSpace);
        return kCodeFailure;
    }
    for (const kxsrv::TextBuffer& name : names) {
        output += QString::fromUtf8(name.data, int(name.length)) + QLatin1Char('\n');
    }
    return kCodeSuccess;
}

int CRedfishLib::blobDelete(PLNK::Channel& channel, const BlobCommand& command) {
    if (command.nameSpace.isEmpty() || command.key.isEmpty()) {
        return kCodeFailure;
    }
    BlobResult status = kBlobSuccess;
    BMX::BLOB::Delete(status, &channel, command.nameSpace.toUtf8().constData(),
                      command.key.toUtf8().constData(), nullptr);
    if (status != kBlobSuccess) {
        reportBlobError(status, command.nameSpace);
        return kCodeFailure;
    }
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("Name %1 deleted from %2").arg(command.key, command.nameSpace));
    return kCodeSuccess;
}

// Holds the whole blob in memory and touches the disk only after the controller has delivered it,
// so a failed read creates no file.
int CRedfishLib::blobRead(PLNK::Channel& channel, const BlobCommand& command) {
    if (command.nameSpace.isEmpty() || command.key.isEmpty() || command.file.isEmpty()) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return kCodeFailure;
    }
    kxsrv::ByteBuffer data;
    BlobResult status = kBlobSuccess;
    BMX::BLOB::Read(status, &channel, command.nameSpace.toUtf8().constData(),
                    command.key.toUtf8().constData(), data, nullptr, nullptr);
    if (status != kBlobSuccess) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("BLOB Read failed for %1, error code = %2")
                                            .arg(command.key)
                                            .arg(status));
        return kCodeFailure;
    }
    PartFile part(command.file);
    // The steps run in order and stop at the first that fails; a short write counts as a failure
    // and keeps commit from running.
    if (!part.open() ||
        part.file().write(reinterpret_cast<const char*>(data.data), qint64(data.length)) !=
            qint64(data.length) ||
        !part.commit()) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Unable to write to file"));
        return kCodeFailure;
    }
    return kCodeSuccess;
}

// Works in two steps on the controller: Create makes the entry, then Write fills it. A Create that
// does not succeed ends the call before any data is sent.
int CRedfishLib::blobWrite(PLNK::Channel& channel, const BlobCommand& command) {
    if (command.nameSpace.isEmpty() || command.key.isEmpty() || command.file.isEmpty()) {
        return kCodeFailure;
    }
    // the file first: one that cannot be read must not leave an empty blob behind
    QFile file(command.file);
    if (!file.open(QIODevice::ReadOnly)) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral("Unable to read file %1").arg(CGlobal::maskSecrets(command.file)));
        return kCodeFailure;
    }
    const QByteArray data = file.readAll();
    // readAll reports no error itself and may return just the part it could read, so the file's
    // error state decides whether the data is complete enough to send.
    if (file.error() != QFileDevice::NoError) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral("Unable to read file %1").arg(CGlobal::maskSecrets(command.file)));
        return kCodeFailure;
    }
    // The encoded names are kept in variables because both calls below use pointers into them.
    const QByteArray nameSpace = command.nameSpace.toUtf8();
    const QByteArray key = command.key.toUtf8();
    BlobResult status = kBlobSuccess;
    BMX::BLOB::Create(status, &channel, nameSpace.constData(), key.constData(), nullptr, nullptr);
    if (status != kBlobSuccess) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("BLOB Create failed for %1, error code = %2")
                                            .arg(command.key)
                                            .arg(status));
        return kCodeFailure;
    }
    // An empty file is sent as a valid pointer with length 0.
    BMX::BLOB::Write(status, &channel, nameSpace.constData(), key.constData(),
                     data.isNull() ? "" : data.constData(), size_t(data.size()), nullptr, nullptr);
    if (status != kBlobSuccess) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("BLOB Write failed for %1, error code = %2")
                                            .arg(command.key)
                                            .arg(status));
        return kCodeFailure;
    }
    return kCodeSuccess;
}

// ---- component download -----------------------------------------------------

bool CRedfishLib::componentPath(const QString& name, QByteArray& path) {
    const QByteArray bytes = name.toUtf8();
    // A slash would let the name reach outside the repository directory, and ".." is refused
    // anywhere in it, so "a..b" fails too.
    if (bytes.isEmpty() || bytes.contains('/') || bytes.contains("..")) {
        return false;
    }
    for (const char c : bytes) {
        // Read as unsigned so the bytes of non-ASCII UTF-8 text, all above 0x7F, pass; as negative
        // chars they would fall under the blank and be refused. Blanks, control characters and an
        // embedded zero byte are refused, the last of which would cut the name short as a C
        // string.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F) {
            return false;
        }
    }
    kxsrv::TextBuffer text(kRepositoryPath);
    kxsrv::AppendPercentEncodedSegment(text, bytes.constData(), size_t(bytes.size()));
    path = QByteArray(text.data, int(text.length));
    return true;
}

// A size of 5 MiB gives a limit of 6 MiB. An unknown size (0 or less), or one within 1 MiB of the
// maximum or beyond it, gives the 16 GiB maximum. Comparing before adding keeps a huge reported
// size from overflowing.
qint64 CRedfishLib::downloadLimitBytes(qint64 sizeBytes) {
    return sizeBytes > 0 && sizeBytes < kDownloadMaxBytes - kDownloadSlackBytes
               ? sizeBytes + kDownloadSlackBytes
               : kDownloadMaxBytes;
}

// Picks the road by the login: the application account takes the virtual NIC whatever the
// controller type. Otherwise the type must have been detected and be one of the two channel types;
// before detection the call fails without trying either road.
int CRedfishLib::downloadComponent(const QString& name, const QString& destination,
                                   qint64 maxBytes) {
    if (isAppAccountLogin()) {
        return downloadComponentOverVnic(name, destination, maxBytes);
    }
    if (m_bmxTypeDetected &&
        (m_bmxType == kBmxTypeChannelFirst || m_bmxType == kBmxTypeChannelSecond)) {
        return downloadComponentOverChannel(name, destination, maxBytes);
    }
    return kCodeFailure;
}

namespace {

// What both downloads do first: refuse a bad name, say what comes, and open
// the part file beside the destination; false (logged) when one fails.
bool beginDownload(const QString& name, const QString& destination, QByteArray& path,
                   PartFile& part) {
    // The name comes before the file, so a refused name leaves nothing on disk.
    if (!CRedfishLib::componentPath(name, path)) {
        REDFISHLIB_LOG(LogLevel::Error,
                       QStringLiteral("Invalid component name %1").arg(CGlobal::maskSecrets(name)));
        return false;
    }
    REDFISHLIB_LOG(LogLevel::Info,
                   QStringLiteral("Component to be downloaded is %1 and destLocation is %2")
                       .arg(name, CGlobal::maskSecrets(destination)));
    if (!part.open()) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Unable to write to file"));
        return false;
    }
    return true;
}

}  // namespace

// Holds the lock for the whole transfer because the reply goes through the shared m_response,
// which is cleared first so nothing of an earlier request remains in it.
int CRedfishLib::downloadComponentOverVnic(const QString& name, const QString& destination,
                                           qint64 maxBytes) {
    QMutexLocker locker(&m_lock);
    clearResponse(m_response);
    QByteArray link;
    PartFile part(destination);
    if (!beginDownload(name, destination, link, part)) {
        return kCodeFailure;
    }
    // the body streams into the part file: memory stays flat in the component's size
    FileSink sink(part.file(), maxBytes);
    // The sink lives on this stack frame, so it is attached for this one transaction and taken off
    // before any return; otherwise a later request would write through a dangling pointer.
    m_response.bodySink = &sink;
    const int result = Transaction("GET", link.constData(), nullptr, nullptr, 0, m_response);
    m_response.bodySink = nullptr;
    // Asked before the general result, because a refused chunk reaches the transaction as an I/O
    // error and would otherwise be reported as one instead of as an oversized component.
    if (sink.tooLarge()) {
        reportTooLarge(name, maxBytes);
        return kCodeFailure;
    }
    if (result != KXSRV_RC_Success) {
        reportFailedTransaction(
            result,
            resultLine("Error value from Transaction is : %1 and error name is: %2 on the link: %3",
                       result)
                .arg(QString::fromUtf8(link)),
            kRedfishLibTraceFlags);
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral("Error while downloading component %1 from repository").arg(name));
        return kCodeFailure;
    }
    if (!part.commit()) {
        REDFISHLIB_LOG(LogLevel::Error, QStringLiteral("Unable to write to file"));
        return kCodeFailure;
    }
    return kCodeSuccess;
}

// The repository call takes the bare name, so the encoded link serves only the shared name check
// here.
int CRedfishLib::downloadComponentOverChannel(const QString& name, const QString& destination,
                                              qint64 maxBytes) {
    QMutexLocker locker(&m_lock);
    QByteArray link;
    PartFile part(destination);
    if (!beginDownload(name, destination, link, part)) {
        return kCodeFailure;
    }
    // The file is filled through its path, not this handle. Closing it keeps the unique file on
    // disk, ready to be overwritten.
    part.file().close();
    // Any nonzero result counts as a failure.
    const bool failed = BMX::GetFileFromRepo(nullptr, name.toUtf8().constData(),
                                             QFile::encodeName(part.path()).constData());
    // the channel copies the whole file first: its size is judged after
    if (!failed && QFileInfo(part.path()).size() > maxBytes) {
        reportTooLarge(name, maxBytes);
        return kCodeFailure;
    }
    // After a failed copy commit is not even tried, so an incomplete file cannot replace the
    // destination.
    if (failed || !part.commit()) {
        REDFISHLIB_LOG(
            LogLevel::Error,
            QStringLiteral("Error while downloading component %1 from repository").arg(name));
        return kCodeFailure;
    }
    return kCodeSuccess;
}
