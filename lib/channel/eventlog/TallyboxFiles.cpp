/*
 * Offers file and directory calls on the event-log service, each a single TallyboxCall in the file
 * group over the client's shared channel, so InitTallyboxLibrary has to come first. Answers come
 * back in three ways: the service's result word, another word of the reply such as a handle or
 * count, or plain 0 for calls that only need the service to have answered. Handles are sent on
 * unchecked, and no state is kept here between calls.
 */
#include <algorithm>

#include "eventlog/Tallybox.h"
#include "eventlog/TallyboxCall.h"

// The event-log service's file store. The agent never uses it; its requests
// follow the same pattern as the logging service's.

namespace {

enum : uint32_t {
    kOpenFile = 1,
    kCloseFile = 2,
    kReadFile = 3,
    kWriteFile = 4,
    kSeekFile = 5,
    kDeleteFile = 6,
    kOpenDir = 7,
    kReadDir = 8,
    kCloseDir = 9,
    kChangeDir = 10,
    kFileSize = 11,
    kRewindDir = 12,
};

// File requests lay their fields out in order: name from 24 to 55, handle before it at 20, mode
// from 60 to 67, then length, seek offset and origin up to 79, and data from 80.
constexpr size_t kFileNameOffset = 24;
constexpr size_t kDirNameOffset = 16;
constexpr size_t kDirNameBytes = 40;
constexpr size_t kModeOffset = 60;
constexpr size_t kModeBytes = 8;
constexpr size_t kFileHandleOffset = 20;
constexpr size_t kLengthOffset = 68;
constexpr size_t kSeekOffsetOffset = 72;
constexpr size_t kOriginOffset = 76;
// Used in both directions. In a reply, 80 + 512 = 592 is exactly its size, so a longer read would
// run past the end.
constexpr size_t kDataOffset = 80;
// Shares offset 80 with the file data, which is no conflict because no operation carries both.
constexpr size_t kDirHandleOffset = 80;
constexpr size_t kCountReplyOffset = 16;
constexpr size_t kSizeReplyOffset = 68;
constexpr size_t kDirMoreReplyOffset = 84;
constexpr size_t kDirEntryReplyOffset = 88;
constexpr uint32_t kMaxOrigin = 2;
// Made here and not taken from the reply; differs from -1 so that a caller can tell the end of a
// listing from a failure.
constexpr int32_t kNoMoreEntries = -3;

// a request naming a file or directory: the result, or a reply word when the result is 0
int32_t byName(const char* trace, uint32_t operation, size_t at, size_t size, const char* name,
               size_t answerAt = 0) {
    TallyboxCall call(trace, kTallyboxFileGroup, operation);
    if (name == nullptr) {
        return call.invalid();
    }
    call.text(at, size, name);
    const int32_t result = call.run();
    // 0 can stand for "no answer word" because offset 0 belongs to the header.
    if (answerAt == 0) {
        return result;
    }
    // Any nonzero result becomes -1, a failed exchange included, so the reply is read only after a
    // success.
    return result != 0 ? -1 : call.word(answerAt);
}

// a request naming a handle at that offset; the result, or 0 when the service's own is ignored
int32_t byHandle(const char* trace, uint32_t operation, size_t at, int32_t handle,
                 bool resultIgnored = false) {
    TallyboxCall call(trace, kTallyboxFileGroup, operation);
    call.u32(at, uint32_t(handle));
    const int32_t result = call.run();
    if (resultIgnored) {
        // 0 here means only that a reply arrived, not that the service accepted the request.
        return call.exchanged() ? 0 : -1;
    }
    return result;
}

}  // namespace

int32_t OpenTallyboxFile(const char* name, const char* mode) {
    TallyboxCall call("OpenTallyboxFile", kTallyboxFileGroup, kOpenFile);
    if (name == nullptr || mode == nullptr) {
        return call.invalid();
    }
    call.text(kFileNameOffset, kTallyboxNameBytes, name);
    call.text(kModeOffset, kModeBytes, mode);
    const int32_t result = call.run();
    // The reply carries the new handle at the same offset where later requests send it.
    return result != 0 ? -1 : call.word(kFileHandleOffset);
}

int32_t CloseTallyboxFile(int32_t handle) {
    return byHandle("CloseTallyboxFile", kCloseFile, kFileHandleOffset, handle);
}

int32_t ReadTallyboxFile(int32_t handle, void* buffer, uint32_t length) {
    TallyboxCall call("ReadTallyboxFile", kTallyboxFileGroup, kReadFile);
    if (buffer == nullptr || length > kTallyboxMaxFileBytes) {
        return call.invalid();
    }
    call.u32(kFileHandleOffset, uint32_t(handle));
    call.u32(kLengthOffset, length);
    // run() gives -1 for a failed exchange but also when the service's own result is -1. Only the
    // first leaves the reply unfilled, so exchanged() decides whether it may be read.
    if (call.run() == -1 && !call.exchanged()) {
        return -1;
    }
    // never more than was asked for, whatever the service says
    const int32_t count = std::min(call.word(kCountReplyOffset), int32_t(length));
    // Asked for 100 bytes and told 600, this copies 100. Zero or a negative count copies nothing
    // and is returned as it is.
    if (count > 0) {
        std::memcpy(buffer, call.reply() + kDataOffset, size_t(count));
    }
    return count;
}

int32_t WriteTallyboxFile(int32_t handle, const void* buffer, uint32_t length) {
    TallyboxCall call("WriteTallyboxFile", kTallyboxFileGroup, kWriteFile);
    // A write of no bytes may have a null buffer. The length limit also bounds the copy, which
    // ends at 80 + 512 = 592 of 1008 at most.
    if ((buffer == nullptr && length != 0) || length > kTallyboxMaxFileBytes) {
        return call.invalid();
    }
    call.u32(kFileHandleOffset, uint32_t(handle));
    call.u32(kLengthOffset, length);
    call.bytes(kDataOffset, buffer, length);
    if (call.run() == -1 && !call.exchanged()) {
        return -1;
    }
    // The service's count is returned as it stands; nothing is copied by it here, so it needs no
    // limit.
    return call.word(kCountReplyOffset);
}

int32_t SeekTallyboxFile(int32_t handle, int32_t offset, uint32_t origin) {
    TallyboxCall call("SeekTallyboxFile", kTallyboxFileGroup, kSeekFile);
    if (origin > kMaxOrigin) {
        return call.invalid();
    }
    call.u32(kFileHandleOffset, uint32_t(handle));
    // The cast keeps the bits of a negative offset: -1 travels as 0xFFFFFFFF.
    call.u32(kSeekOffsetOffset, uint32_t(offset));
    call.u32(kOriginOffset, origin);
    return call.run();
}

int32_t DeleteTallyboxFile(const char* name) {
    return byName("DeleteTallyboxFile", kDeleteFile, kFileNameOffset, kTallyboxNameBytes, name);
}

int32_t OpenTallyboxDir(const char* name) {
    TallyboxCall call("OpenTallyboxDir", kTallyboxFileGroup, kOpenDir);
    if (name == nullptr) {
        return call.invalid();
    }
    call.text(kDirNameOffset, kDirNameBytes, name);
    if (call.run() == -1 && !call.exchanged()) {
        return -1;
    }
    return call.word(kDirHandleOffset);
}

int32_t ReadTallyboxDir(int32_t handle, uint8_t* entry) {
    TallyboxCall call("ReadTallyboxDir", kTallyboxFileGroup, kReadDir);
    if (entry == nullptr) {
        return call.invalid();
    }
    call.u32(kDirHandleOffset, uint32_t(handle));
    const int32_t result = call.run();
    if (!call.exchanged()) {
        return -1;
    }
    // Tested before the copy, so at the end of the listing the caller's entry stays untouched and
    // the service's result is not looked at.
    if (call.word(kDirMoreReplyOffset) == 0) {
        return kNoMoreEntries;
    }
    std::memcpy(entry, call.reply() + kDirEntryReplyOffset, kTallyboxDirEntryBytes);
    return result;
}

int32_t CloseTallyboxDir(int32_t handle) {
    return byHandle("CloseTallyboxDir", kCloseDir, kDirHandleOffset, handle, true);
}

int32_t ChangeTallyboxDir(const char* name) {
    TallyboxCall call("ChangeTallyboxDir", kTallyboxFileGroup, kChangeDir);
    if (name == nullptr) {
        return call.invalid();
    }
    call.text(kDirNameOffset, kDirNameBytes, name);
    // The result word is dropped; as with closing and rewinding a directory, only a failed
    // exchange gives -1.
    call.run();
    return call.exchanged() ? 0 : -1;
}

int32_t GetTallyboxFileSize(const char* name) {
    // Passing an answer offset makes byName return the size from the reply instead of the result
    // word.
    return byName("GetTallyboxFileSize", kFileSize, kFileNameOffset, kTallyboxNameBytes, name,
                  kSizeReplyOffset);
}

int32_t RewindTallyboxDir(int32_t handle) {
    return byHandle("RewindTallyboxDir", kRewindDir, kDirHandleOffset, handle, true);
}
