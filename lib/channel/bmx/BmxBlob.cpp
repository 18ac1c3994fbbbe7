/*
 * Creates, writes, reads, lists and deletes named blobs over a PLNK channel, and sends Redfish
 * requests that may travel through such blobs. Each public operation checks its arguments, fills a
 * packet at fixed offsets, executes it and turns the outcome into a BlobResult, all inside
 * guarded. Write and Read move data in pieces of at most kBlobPieceBytes, reusing one command
 * object. Redfish builds on the others: a request too long for one packet goes up as a temporary
 * blob, and an answer that is not inline is read from a second one.
 */
#include "bmx/BmxBlob.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/DebugLog.h"
#include "crypto/Crypto.h"
#include "platform/CClock.h"

namespace {

using QROP::CMD::LegacyBLOB;
using BlobCommand = QROP::CMD::BLOB;

enum SubOperation : uint8_t {
    kCreate = 1,
    kWrite = 2,
    kGetInformation = 3,
    kRead = 4,
    kDelete = 5,
    kRedfish = 7,
};

// request fields (offsets from the start of the packet)
constexpr size_t kSubOperationOffset = 8;
// Namespace and key lie back to back: 12 + 16 = 28 and 28 + 32 = 60. That is why the operation's
// own fields start at 60 in create, write, read and delete.
constexpr size_t kNamespaceOffset = 12;
constexpr size_t kNamespaceBytes = 16;
constexpr size_t kKeyOffset = 28;
constexpr size_t kKeyBytes = 32;
constexpr size_t kETagBytes = 64;
// The properties block takes the 368 bytes from 60 up to the If-None-Match text at 428.
constexpr size_t kCreatePropertiesOffset = 60;
constexpr size_t kCreateIfNoneMatchOffset = 428;
// A write is packed without gaps: the ETag to match ends at 60 + 64 = 124, two 4-byte numbers
// follow up to 132, and the new ETag ends at 196, where the data begins. Widening one field moves
// all those behind it.
constexpr size_t kWriteIfMatchOffset = 60;
constexpr size_t kWriteOffsetOffset = 124;
constexpr size_t kWriteLengthOffset = 128;
constexpr size_t kWriteNewETagOffset = 132;
constexpr size_t kWriteDataOffset = 196;
constexpr size_t kReadOffsetOffset = 60;
constexpr size_t kReadLengthOffset = 64;
constexpr size_t kReadIfMatchOffset = 68;
constexpr size_t kDeleteIfMatchOffset = 60;
constexpr size_t kRedfishLocationOffset = 12;
// The blob for the answer is named by a namespace and key pair: 16 + 16 = 32 is where the key
// starts, and 32 + 32 = 64 is where the length follows. Offset 68 holds either the request itself
// or a second such pair naming the blob that contains it.
constexpr size_t kRedfishResponseBlobOffset = 16;
constexpr size_t kRedfishLengthOffset = 64;
constexpr size_t kRedfishRequestOffset = 68;
// "no new ETag" in a write: 63 bytes of 0xFF
constexpr uint8_t kNoETagByte = 0xFF;

// reply fields
constexpr size_t kInfoLengthOffset = 12;
constexpr size_t kInfoPropertiesOffset = 16;
constexpr size_t kReadCountOffset = 12;
constexpr size_t kReadDataOffset = 16;
constexpr size_t kRedfishReplyLocationOffset = 12;
constexpr size_t kRedfishReplyLengthOffset = 16;
constexpr size_t kRedfishReplyDataOffset = 20;

// the listing request and reply
constexpr size_t kListKindOffset = 8;
constexpr uint8_t kListKind = 7;
constexpr size_t kListValueOffset = 10;
constexpr uint16_t kListValue = 25;
constexpr size_t kListNamespaceOffset = 16;
constexpr size_t kListNamespaceBytes = 12;
constexpr size_t kListSeparatorOffset = 28;
constexpr uint16_t kListSeparator = '/';
constexpr size_t kListIndexOffset = 32;
// Execute also returns false for these two statuses, so List has to look at commandStatus before
// it treats a false return as a failure.
constexpr uint32_t kListMore = 1;
constexpr uint32_t kListBusy = 101;
constexpr qint64 kListBusyPauseMs = 2500;
constexpr size_t kListCountOffset = 40;
constexpr size_t kListNamesOffset = 44;

// the properties block: its texts and the defaults of a create
struct PropertyText {
    // Counted from the start of the properties block, not of the packet; size is the full width of
    // the field, including its closing zero.
    size_t offset;
    size_t size;
    const char* fallback;
};
constexpr uint8_t kPropertiesKind = 2;
// The fields adjoin: 4 + 64 = 68, 68 + 32 = 100, 100 + 64 = 164, 164 + 64 = 228, and the last ends
// at 228 + 140 = 368, the length of the block. defaultProperties and copyProperties both walk this
// table, so a changed entry affects what is sent as well as what is read.
constexpr PropertyText kPropertyTexts[] = {
    {4, 64, "application/json"}, {68, 32, "identity"}, {100, 64, "00000000"},
    {164, 64, "libkxsrv"},       {228, 140, "none"},
};

bool argumentsValid(PLNK::Channel* channel, const char* nameSpace, const char* key) {
    return channel != nullptr && nameSpace != nullptr && *nameSpace != '\0' && key != nullptr &&
           *key != '\0';
}

// Must come before the operation's own fields are set, because it clears the payload. Write and
// Read call it again for each piece, so nothing from the previous packet is carried into the next.
void start(BlobCommand& command, uint8_t operation, const char* nameSpace, const char* key) {
    command.ClearPayload();
    uint8_t* request = command.RequestBytes();
    request[kSubOperationOffset] = operation;
    PutPacketText(request, kNamespaceOffset, kNamespaceBytes, nameSpace);
    PutPacketText(request, kKeyOffset, kKeyBytes, key);
}

// runs the command; on failure logs it under the operation's name and gives its result
bool run(BlobCommand& command, const char* context, BlobResult& result, int32_t timeoutMs = 0) {
    // On success result is left untouched, since one finished command may be only a piece of the
    // operation; the callers set kBlobSuccess once the last one is through.
    if (command.Execute(timeoutMs)) {
        return true;
    }
    ReportFailure(context, command);
    result = GetRetCode(command);
    return false;
}

void defaultProperties(uint8_t* block) {
    // Bytes 1 to 3, which no text covers, stay zero.
    std::memset(block, 0, kBlobPropertiesBytes);
    block[0] = kPropertiesKind;
    for (const PropertyText& text : kPropertyTexts) {
        PutPacketText(block, text.offset, text.size, text.fallback);
    }
}

// the block as read: each text ends inside its field
void copyProperties(uint8_t* out, const uint8_t* block) {
    std::memcpy(out, block, kBlobPropertiesBytes);
    // The last byte of each field is overwritten whatever the reply held, so a text that fills its
    // field loses its final character. For the first text that is byte 4 + 64 - 1 = 67.
    for (const PropertyText& text : kPropertyTexts) {
        out[text.offset + text.size - 1] = 0;
    }
}

// one of the public operations: a failed allocation is a failure of the
// operation, never an exception leaving the library
template <class Body>
void guarded(BlobResult& result, const char* name, Body body) {
    KXSRV_TRACE(kDebugProgress, "%s() start\n", name);
    // The body is a lambda, so its early returns land here and the closing trace is still written.
    // Only std::bad_alloc is turned into a result. Redfish calls other guarded operations, and
    // their failed allocations reach it as an ordinary result that it can clean up after.
    try {
        body();
    } catch (const std::bad_alloc&) {
        KXSRV_TRACE(kDebugError, "%s: Out of memory\n", name);
        result = kBlobTransportFailure;
    }
    KXSRV_TRACE(kDebugProgress, "%s() end\n", name);
}

// the names of a listing page: "/" between them; a "/" at the very end adds no empty name
void appendNames(const uint8_t* reply, size_t replyLength, kxsrv::TextBufferVector& names) {
    // A reply that ends at or before the names' offset carries no names and is not an error; the
    // check also keeps the subtraction below from wrapping.
    if (replyLength <= kListNamesOffset) {
        return;
    }
    const char* text = reinterpret_cast<const char*>(reply + kListNamesOffset);
    const size_t length = PacketTextLength(reply, kListNamesOffset, replyLength - kListNamesOffset);
    size_t begin = 0;
    // For "a/b/" the rounds take "a" (begin 0, end 1) and "b" (begin 2, end 3); begin is then 4,
    // the length, and the loop stops. Two slashes in the middle do give an empty name.
    while (begin < length) {
        const char* slash =
            static_cast<const char*>(std::memchr(text + begin, '/', length - begin));
        const size_t end = slash != nullptr ? size_t(slash - text) : length;
        kxsrv::TextBuffer name;
        name.AssignText(text + begin, end - begin);
        names.push_back(std::move(name));
        begin = end + 1;
    }
}

}  // namespace

namespace BMX {
namespace BLOB {

void Create(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
            const uint8_t* properties, const char* ifNoneMatch) {
    guarded(result, "BMX::BLOB::Create", [&] {
        if (!argumentsValid(channel, nameSpace, key)) {
            result = kBlobBadArguments;
            return;
        }
        BlobCommand command(channel);
        start(command, kCreate, nameSpace, key);
        uint8_t* request = command.RequestBytes();
        // A caller's block is copied whole and unchecked, so it must hold kBlobPropertiesBytes
        // bytes laid out as in kPropertyTexts.
        if (properties != nullptr) {
            std::memcpy(request + kCreatePropertiesOffset, properties, kBlobPropertiesBytes);
        } else {
            defaultProperties(request + kCreatePropertiesOffset);
        }
        PutPacketText(request, kCreateIfNoneMatchOffset, kETagBytes, ifNoneMatch);
        if (run(command, "BMX::BLOB::Create", result)) {
            result = kBlobSuccess;
        }
    });
}

void Delete(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
            const char* ifMatch) {
    guarded(result, "BMX::BLOB::Delete", [&] {
        if (!argumentsValid(channel, nameSpace, key)) {
            result = kBlobBadArguments;
            return;
        }
        BlobCommand command(channel);
        start(command, kDelete, nameSpace, key);
        PutPacketText(command.RequestBytes(), kDeleteIfMatchOffset, kETagBytes, ifMatch);
        if (run(command, "BMX::BLOB::Delete", result)) {
            result = kBlobSuccess;
        }
    });
}

void Write(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
           const void* data, size_t length, const char* ifMatch, const char* newETag) {
    guarded(result, "BMX::BLOB::Write", [&] {
        // offsets are 32-bit on the wire
        if (!argumentsValid(channel, nameSpace, key) || data == nullptr ||
            length > size_t(UINT32_MAX)) {
            result = kBlobBadArguments;
            return;
        }
        BlobCommand command(channel);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // Each piece is a command of its own with its offset: for kBlobPieceBytes + 10 bytes the
        // second one carries 10 bytes at offset kBlobPieceBytes. A length of 0 sends nothing and
        // counts as success. When a piece fails the loop stops, and the pieces before it have
        // already been sent.
        for (size_t offset = 0; offset < length; offset += kBlobPieceBytes) {
            const size_t piece = std::min(kBlobPieceBytes, length - offset);
            start(command, kWrite, nameSpace, key);
            uint8_t* request = command.RequestBytes();
            PutPacketText(request, kWriteIfMatchOffset, kETagBytes, ifMatch);
            PutPacketU32(request, kWriteOffsetOffset, uint32_t(offset));
            PutPacketU32(request, kWriteLengthOffset, uint32_t(piece));
            if (newETag != nullptr) {
                PutPacketText(request, kWriteNewETagOffset, kETagBytes, newETag);
            } else {
                // Fills one byte less than the field, so the 64th byte is not part of the marker
                // and keeps its cleared value.
                std::memset(request + kWriteNewETagOffset, kNoETagByte, kETagBytes - 1);
            }
            std::memcpy(request + kWriteDataOffset, bytes + offset, piece);
            if (!run(command, "BMX::BLOB::Write", result)) {
                return;
            }
        }
        result = kBlobSuccess;
    });
}

void Read(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
          kxsrv::ByteBuffer& data, uint8_t* properties, const char* ifMatch) {
    guarded(result, "BMX::BLOB::Read", [&] {
        if (!argumentsValid(channel, nameSpace, key)) {
            result = kBlobBadArguments;
            return;
        }
        data.Clear();
        BlobCommand command(channel);
        // The blob's length has to be known before any data is asked for. Length and properties
        // are both taken from this reply before the loop below reuses the command for the reads.
        start(command, kGetInformation, nameSpace, key);
        if (!run(command, "BMX::BLOB::Read", result)) {
            return;
        }
        if (properties != nullptr) {
            copyProperties(properties, command.ReplyBytes() + kInfoPropertiesOffset);
        }
        const uint32_t total = GetPacketU32(command.ReplyBytes(), kInfoLengthOffset);
        if (total == 0) {
            result = kBlobSuccess;
            return;
        }
        // The length comes from the reply, so it is bounded before memory is set aside for it.
        if (total > kBlobMaxReadBytes) {
            KXSRV_TRACE(kDebugError, "BMX::BLOB::Read: BLOB too large (%lu)\n",
                        static_cast<unsigned long>(total));
            result = kBlobTransportFailure;
            return;
        }
        data.ResizeZeroed(total, true);
        // The loop advances by what arrived, not by what was asked. With 10 bytes left and a reply
        // of 4, the next round asks for 6 at the new offset. On any failure data is emptied, so a
        // caller never gets part of a blob.
        for (uint32_t offset = 0; offset < total;) {
            const uint32_t wanted = std::min(uint32_t(kBlobPieceBytes), total - offset);
            start(command, kRead, nameSpace, key);
            uint8_t* request = command.RequestBytes();
            PutPacketU32(request, kReadOffsetOffset, offset);
            PutPacketU32(request, kReadLengthOffset, wanted);
            PutPacketText(request, kReadIfMatchOffset, kETagBytes, ifMatch);
            if (!run(command, "BMX::BLOB::Read", result)) {
                data.Clear();
                return;
            }
            // Checked against wanted before it is used: wanted never exceeds total - offset, so
            // the copy below stays inside data, and the sum with the header stays small.
            const uint32_t got = GetPacketU32(command.ReplyBytes(), kReadCountOffset);
            // nothing, more than asked, or more than the reply carries: the
            // blob cannot be read whole
            if (got == 0 || got > wanted || kReadDataOffset + got > command.ReplyLength()) {
                KXSRV_TRACE(kDebugError, "BMX::BLOB::Read: %lu bytes at %lu, %lu asked\n",
                            static_cast<unsigned long>(got), static_cast<unsigned long>(offset),
                            static_cast<unsigned long>(wanted));
                data.Clear();
                result = kBlobTransportFailure;
                return;
            }
            std::memcpy(data.data + offset, command.ReplyBytes() + kReadDataOffset, got);
            offset += got;
        }
        result = kBlobSuccess;
    });
}

void List(BlobResult& result, PLNK::Channel* channel, const char* nameSpace,
          kxsrv::TextBufferVector& names) {
    guarded(result, "BMX::BLOB::List", [&] {
        names.clear();
        if (channel == nullptr || nameSpace == nullptr || *nameSpace == '\0') {
            result = kBlobBadArguments;
            return;
        }
        LegacyBLOB command(channel);
        // The number of names received so far, which is where the next page starts: after pages of
        // 20 and 15 names the third request carries 35.
        uint32_t index = 0;
        // Allows one pause for the whole listing, not one for each page. The retry asks for the
        // same index again, as nothing was added to it; a second busy answer is reported as a
        // failure.
        bool retryAllowed = true;
        while (true) {
            command.ClearPayload();
            uint8_t* request = command.RequestBytes();
            request[kListKindOffset] = kListKind;
            PutPacketU16(request, kListValueOffset, kListValue);
            PutPacketText(request, kListNamespaceOffset, kListNamespaceBytes, nameSpace);
            PutPacketU16(request, kListSeparatorOffset, kListSeparator);
            PutPacketU32(request, kListIndexOffset, index);
            bool more = false;
            if (!command.Execute()) {
                // commandStatus is consulted only when the transaction itself went through. A page
                // with more to follow takes this branch too, yet its reply holds names like any
                // other and is processed below.
                const bool answered = command.transactionStatus == 0;
                if (answered && command.commandStatus == kListMore) {
                    more = true;
                } else if (answered && command.commandStatus == kListBusy && retryAllowed) {
                    retryAllowed = false;
                    CClock::sleepMs(kListBusyPauseMs);
                    continue;
                } else {
                    ReportFailure("BMX::BLOB::List", command);
                    result = GetRetCode(command);
                    return;
                }
            }
            const uint32_t replyLength = command.ReplyLength();
            // The count occupies bytes 40 to 43, so a reply shorter than 44 bytes does not contain
            // it whole and counts as 0 names.
            const uint32_t count = replyLength >= kListNamesOffset
                                       ? GetPacketU32(command.ReplyBytes(), kListCountOffset)
                                       : 0;
            appendNames(command.ReplyBytes(), replyLength, names);
            if (!more) {
                break;
            }
            // a page that promises more but moves on by nothing would be asked for again for ever
            if (count == 0) {
                KXSRV_TRACE(kDebugError, "BMX::BLOB::List: More names promised, none given\n");
                names.clear();
                result = kBlobTransportFailure;
                return;
            }
            index += count;
        }
        result = kBlobSuccess;
    });
}

void Redfish(BlobResult& result, PLNK::Channel* channel, const void* request, size_t length,
             kxsrv::ByteBuffer& response) {
    guarded(result, "BMX::BLOB::Redfish", [&] {
        response.Clear();
        if (channel == nullptr || request == nullptr || length == 0 ||
            length > size_t(UINT32_MAX)) {
            result = kBlobBadArguments;
            return;
        }
        char responseName[kBlobRandomNameLength + 1];
        char requestName[kBlobRandomNameLength + 1];
        // A request of exactly kBlobPieceBytes still goes inline; one byte more needs a blob.
        const bool throughBlob = length > kBlobPieceBytes;
        // The second name is drawn only when a request blob will be made. Nothing exists on the
        // controller yet, so this failure can return without cleaning up.
        if (!GetRandomName(responseName) || (throughBlob && !GetRandomName(requestName))) {
            result = kBlobTransportFailure;
            return;
        }
        bool requestCreated = false;
        bool responseLeftAlone = false;  // inline answer, or a transport failure
        // Called on the spot, so that each return inside leaves only this block and control still
        // reaches the deletions below. The two flags above tell those deletions what there is to
        // remove.
        [&] {
            if (throughBlob) {
                Create(result, channel, kBlobVolatileNamespace, requestName, nullptr, nullptr);
                if (result != kBlobSuccess) {
                    KXSRV_TRACE(kDebugError,
                                "BMX::BLOB::Redfish: Can't create request data BLOB\n");
                    return;
                }
                // Set before the write, so a blob that was created but could not be filled is
                // deleted as well.
                requestCreated = true;
                Write(result, channel, kBlobVolatileNamespace, requestName, request, length,
                      nullptr, nullptr);
                if (result != kBlobSuccess) {
                    KXSRV_TRACE(kDebugError, "BMX::BLOB::Redfish: Can't write request data BLOB\n");
                    return;
                }
            }
            BlobCommand command(channel);
            command.ClearPayload();
            uint8_t* packet = command.RequestBytes();
            packet[kSubOperationOffset] = kRedfish;
            PutPacketText(packet, kRedfishResponseBlobOffset, kNamespaceBytes,
                          kBlobVolatileNamespace);
            PutPacketText(packet, kRedfishResponseBlobOffset + kNamespaceBytes, kKeyBytes,
                          responseName);
            if (throughBlob) {
                // Location 1 says that offset 68 names a blob. The length field is not set on this
                // path; the inline path sets the length and leaves the location as cleared.
                PutPacketU32(packet, kRedfishLocationOffset, 1);
                PutPacketText(packet, kRedfishRequestOffset, kNamespaceBytes,
                              kBlobVolatileNamespace);
                PutPacketText(packet, kRedfishRequestOffset + kNamespaceBytes, kKeyBytes,
                              requestName);
            } else {
                PutPacketU32(packet, kRedfishLengthOffset, uint32_t(length));
                std::memcpy(packet + kRedfishRequestOffset, request, length);
            }
            if (!run(command, "BMX::BLOB::Redfish", result,
                     int32_t(QROP::CMD::kBlobRedfishTimeoutMs))) {
                // If the controller answered with an error, transactionStatus is 0 and deleting
                // the response blob is still attempted; should there be none, the failed deletion
                // only leaves a trace line.
                responseLeftAlone = command.transactionStatus != 0;
                return;
            }
            const uint8_t* reply = command.ReplyBytes();
            if (GetPacketU32(reply, kRedfishReplyLocationOffset) == 0) {
                responseLeftAlone = true;
                const uint32_t answered = GetPacketU32(reply, kRedfishReplyLengthOffset);
                // Added in 64 bits because the length comes from the reply: in 32 bits, 20 +
                // 0xFFFFFFFF would wrap to 19 and pass the check.
                if (kRedfishReplyDataOffset + uint64_t(answered) > command.ReplyLength()) {
                    KXSRV_TRACE(kDebugError,
                                "BMX::BLOB::Redfish: Response of %lu bytes in a reply of %lu\n",
                                static_cast<unsigned long>(answered),
                                static_cast<unsigned long>(command.ReplyLength()));
                    result = kBlobTransportFailure;
                    return;
                }
                response.Assign(reply + kRedfishReplyDataOffset, answered);
                result = kBlobSuccess;
                return;
            }
            // Any other location means that the answer was stored under responseName, the name
            // sent with the request. Read replaces result, so a failed fetch becomes the outcome
            // of the whole call.
            Read(result, channel, kBlobVolatileNamespace, responseName, response, nullptr, nullptr);
            if (result != kBlobSuccess) {
                KXSRV_TRACE(kDebugError, "BMX::BLOB::Redfish: Can't read response data BLOB\n");
                response.Clear();
            }
        }();
        // the temporary blobs go in every case; their deletion changes neither
        // the result nor the channel's last error, which tells a transport failure
        const PLNKERR lastError = channel->lastError;
        BlobResult cleanup = kBlobSuccess;
        if (requestCreated) {
            Delete(cleanup, channel, kBlobVolatileNamespace, requestName, nullptr);
            if (cleanup != kBlobSuccess) {
                KXSRV_TRACE(kDebugError, "BMX::BLOB::Redfish: Can't delete request data BLOB\n");
            }
        }
        if (!responseLeftAlone) {
            Delete(cleanup, channel, kBlobVolatileNamespace, responseName, nullptr);
            if (cleanup != kBlobSuccess) {
                KXSRV_TRACE(kDebugError, "BMX::BLOB::Redfish: Can't delete response data BLOB\n");
            }
        }
        channel->lastError = lastError;
    });
}

}  // namespace BLOB
}  // namespace BMX

// Fills the buffer with kBlobRandomNameLength letters from A to Z and a closing zero, so it needs
// room for one more than that length. On failure it holds an empty text and false is returned.
bool GetRandomName(char* buffer) {
    constexpr unsigned kLetters = 26;
    // bytes at or above this would make some letters likelier than others
    constexpr unsigned kFairLimit = 256 / kLetters * kLetters;
    size_t filled = 0;
    uint8_t random[64];
    if (kxsrv::crypto::Initialize() != 0) {
        buffer[0] = '\0';
        return false;
    }
    // Discarded bytes can leave the name short after one batch, so new batches are drawn until it
    // is full.
    while (filled < kBlobRandomNameLength) {
        if (kxsrv::crypto::GenerateRandomBytes(random, sizeof random) != 0) {
            buffer[0] = '\0';
            return false;
        }
        for (size_t i = 0; i < sizeof random && filled < kBlobRandomNameLength; ++i) {
            // The limit is 256 / 26 * 26 = 234, nine full rounds of the alphabet. Bytes 234 to 255
            // are skipped, while 27, for instance, gives 27 % 26 = 1, the letter B.
            if (random[i] < kFairLimit) {
                buffer[filled++] = char('A' + random[i] % kLetters);
            }
        }
    }
    buffer[kBlobRandomNameLength] = '\0';
    return true;
}
