/*
 * Copies a repository file to disk by asking for one chunk after another at a running offset.
 * download checks each answer, appends its bytes through LocalFile and stops at the first short
 * chunk once data has arrived. The controller keeps a transfer open meanwhile, so the failure
 * exits taken after it has answered send a reset. LocalFile removes the partial file on any exit
 * that does not go through finish.
 */
#include "bmx/BmxRepository.h"

#include <cstdio>

#include "bmx/BmxOwnChannel.h"
#include "bmx/QropCommand.h"
#include "core/DebugLog.h"

namespace {

constexpr size_t kKindOffset = 8;
constexpr uint32_t kKind = 7;
constexpr size_t kOffsetOffset = 16;
// Offset 24 holds the name in the request but the chunk length in the reply. The name field ends
// at 24 + 128 = 152 and a full chunk at 40 + 2048 = 2088, the two packet sizes of GetOEM.
constexpr size_t kNameOffset = 24;
constexpr size_t kNameBytes = 128;
constexpr size_t kChunkLengthOffset = 24;
constexpr size_t kChunkOffset = 40;

const char* const kContext = "BMX::GetFileFromRepo";

bool ask(QROP::CMD::GetOEM& command, uint32_t offset, const char* fileName) {
    // One command object serves the whole transfer, so the previous request and reply are wiped
    // before the new fields go in.
    command.ClearPayload();
    uint8_t* request = command.RequestBytes();
    PutPacketU32(request, kKindOffset, kKind);
    PutPacketU32(request, kOffsetOffset, offset);
    PutPacketText(request, kNameOffset, kNameBytes, fileName);
    return command.Execute();
}

// an empty name at offset 0 ends the controller's transfer of the file
void resetTransfer(QROP::CMD::GetOEM& command) {
    // This overwrites the command's statuses and reply, so a caller must report the original
    // failure first. A failed reset is traced and otherwise ignored.
    if (!ask(command, 0, "")) {
        KXSRV_TRACE(kDebugError, "%s: Reseting the file transfer request failed\n", kContext);
    }
}

// the local file, opened on the first answer; what was written goes again
// unless the whole file arrived
class LocalFile {
public:
    // Keeps the pointer, not a copy: the path must outlive this object.
    explicit LocalFile(const char* path) : m_path(path) {}
    ~LocalFile() {
        // An open file here means finish was not reached. If no write was attempted, nothing is
        // removed and an earlier file at that path survives.
        if (m_file != nullptr) {
            std::fclose(m_file);
            std::remove(m_path);
        }
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool write(const uint8_t* bytes, size_t length) {
        if (m_file == nullptr) {
            m_file = std::fopen(m_path, "wb");
            if (m_file == nullptr) {
                KXSRV_TRACE(kDebugError, "%s: Can't open %s\n", kContext, m_path);
                return false;
            }
        }
        return std::fwrite(bytes, 1, length, m_file) == length;
    }

    bool finish() {
        // Needs a file opened by an earlier write. The member is cleared first so that the
        // destructor does not close the file again; a failing fclose can mean buffered data never
        // reached the disk, so the file is removed.
        FILE* file = m_file;
        m_file = nullptr;
        if (std::fclose(file) == 0) {
            return true;
        }
        std::remove(m_path);
        return false;
    }

private:
    const char* m_path;
    FILE* m_file = nullptr;
};

bool download(PLNK::Channel* channel, const char* fileName, const char* localPath) {
    QROP::CMD::GetOEM command(channel);
    LocalFile file(localPath);
    // 64 bits wide so that the size check below cannot wrap. The cast for the request loses
    // nothing, as the loop goes on only up to kRepoMaxFileBytes.
    uint64_t offset = 0;
    unsigned emptyAnswers = 0;
    while (true) {
        if (!ask(command, uint32_t(offset), fileName)) {
            ReportFailure(kContext, command);
            // Reset only when the controller answered with an error status; after a transport
            // failure no further request is sent.
            if (command.transactionStatus == 0 && command.commandStatus != 0) {
                resetTransfer(command);
            }
            return false;
        }
        const uint32_t chunk = GetPacketU32(command.ReplyBytes(), kChunkLengthOffset);
        // Bounding the chunk first keeps the addition small, and the second test keeps the write
        // within the bytes the reply really holds.
        if (chunk > kRepoChunkBytes || kChunkOffset + chunk > command.ReplyLength()) {
            KXSRV_TRACE(kDebugError, "%s: A chunk of %lu bytes in a reply of %lu\n", kContext,
                        static_cast<unsigned long>(chunk),
                        static_cast<unsigned long>(command.ReplyLength()));
            resetTransfer(command);
            return false;
        }
        if (!file.write(command.ReplyBytes() + kChunkOffset, chunk)) {
            resetTransfer(command);
            return false;
        }
        offset += chunk;
        if (offset > kRepoMaxFileBytes) {
            KXSRV_TRACE(kDebugError, "%s: %s is larger than %llu bytes\n", kContext, fileName,
                        static_cast<unsigned long long>(kRepoMaxFileBytes));
            resetTransfer(command);
            return false;
        }
        // while nothing has arrived the controller is asked again at once, but not for ever
        if (offset == 0 && ++emptyAnswers >= kRepoMaxEmptyAnswers) {
            KXSRV_TRACE(kDebugError, "%s: No data for %s after %u answers\n", kContext, fileName,
                        emptyAnswers);
            resetTransfer(command);
            return false;
        }
        // A file of 5000 bytes arrives as 2048, 2048 and 904, and the 904 ends it. A file of 4096
        // bytes needs a third answer with 0 bytes to end.
        if (offset != 0 && chunk != kRepoChunkBytes) {
            return file.finish();
        }
    }
}

}  // namespace

namespace BMX {

bool GetFileFromRepo(PLNK::Channel* channel, const char* fileName, const char* localPath) {
    KXSRV_TRACE(kDebugProgress, "BMX::GetFileFromRepo() start\n");
    if (fileName == nullptr) {
        fileName = "";
    }
    // A null path fails before any channel is opened. The negation turns download's true for
    // success into the failure flag.
    const bool failed = localPath == nullptr || !OnChannel(channel, [&](PLNK::Channel* on) {
                            return download(on, fileName, localPath);
                        });
    KXSRV_TRACE(kDebugProgress, "BMX::GetFileFromRepo() end\n");
    return failed;
}

}  // namespace BMX
