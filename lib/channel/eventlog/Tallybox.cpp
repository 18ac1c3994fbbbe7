/*
 * Turns each logging call into one fixed-size request, sends it over a channel shared by the
 * process and returns the service's result word. The public functions check their arguments and
 * fill a TallyboxCall, whose run() comes back here to ExecuteTallyboxRequest for the exchange.
 * InitTallyboxLibrary has to succeed first, since without a channel every exchange fails. Starts
 * are counted, and the last matching end closes the channel. One lock covers start, end and
 * exchange, while requests are built outside it.
 */
#include "eventlog/Tallybox.h"

#include <atomic>
#include <mutex>

#include "eventlog/TallyboxCall.h"
#include "plnk/Plnk.h"

namespace {

constexpr uint8_t kServiceId = 0x11;

// logging-service operations
enum : uint32_t {
    kRegister = 1,
    kUnregister = 2,
    kSetCode = 3,
    kDescribe = 4,
    kFilter = 5,
    kLog = 6,
    kLogArray = 7,
    kLogInstanceField = 8,
    kLogInstance = 9,
    kLogStatic = 11,
    kAllocateClass = 13,
};

enum : uint32_t { kDescribeClass = 1, kDescribeCode = 2, kDescribeField = 3 };

// Ten descriptions of 96 bytes end at 28 + 960 = 988 of the 1008 request bytes; an eleventh would
// end at 1084.
constexpr size_t kMaxDescriptionBytes = 960;  // ten: the room behind offset 28
constexpr uint32_t kFeederCodeValue = 2;
// An exclusive bound: codes run from 0 to 255.
constexpr uint32_t kMaxCode = 256;
// The entries fill the request exactly: 28 + 245 * 4 = 1008.
constexpr uint32_t kMaxFilterEntries = 245;
constexpr int32_t kMaxClass = 255;
constexpr size_t kHandleReplyOffset = 12;

// One client for the process. The lock serialises the exchanges and the
// start and end of the client; it lives as long as the process, so a thread
// that finds the client ending never waits on a destroyed lock.
std::recursive_mutex& clientMutex() {
    static std::recursive_mutex s_mutex;
    return s_mutex;
}
std::atomic<int32_t> s_initCount{0};
// Read and changed only under clientMutex(); non-null from a successful first start until the last
// end.
HCHANNEL s_channel = nullptr;
// Atomic because requests are numbered while they are built, before the lock is taken. A call
// refused for its arguments has already used up a number.
std::atomic<uint16_t> s_sequence{0};

int32_t registerFeeder(const char* trace, const char* name, int32_t classNumber, uint32_t flags,
                       int32_t size, int32_t count, int32_t* handle) {
    TallyboxCall call(trace, kTallyboxLoggingGroup, kRegister);
    // A count of 0 is let through here because plain feeders send it; the array variant rejects it
    // before calling.
    if (classNumber < 1 || classNumber > kMaxClass || name == nullptr || size <= 0 ||
        handle == nullptr || count < 0) {
        return call.invalid();
    }
    KXSRV_TRACE(kDebugCallTrace,
                "RegisterTallyboxFeeder: Name = \"%s\", Class = %d, Flags = 0x%X, Size = %d\n",
                name, int(classNumber), unsigned(flags), int(size));
    call.text(16, kTallyboxNameBytes, name);
    call.u32(48, uint32_t(classNumber));
    call.u32(52, flags);
    call.u32(56, uint32_t(size));
    call.u32(60, uint32_t(count));
    const int32_t result = call.run();
    // The handle is stored for any answer, even one with a nonzero result, so callers have to look
    // at the result as well. A failed exchange leaves it as it was.
    if (call.exchanged()) {
        *handle = call.word(kHandleReplyOffset);
    }
    KXSRV_TRACE(kDebugCallTrace, "RegisterTallyboxFeeder: Result = %d, Handle = %08X\n",
                int(result), unsigned(*handle));
    return result;
}

int32_t describeCore(const char* trace, uint32_t kind, int32_t handle, uint32_t byteCount,
                     const void* descriptions) {
    TallyboxCall call(trace, kTallyboxLoggingGroup, kDescribe);
    // The size has to be whole descriptions: 192 passes as two, 100 is refused because 4 bytes are
    // left over, and 1056 is refused as too long. TallyboxCall::bytes copies without a bound of
    // its own, so this check is what keeps the copy inside the request.
    if (handle == 0 || byteCount == 0 || byteCount % kTallyboxDescriptionBytes != 0 ||
        byteCount > kMaxDescriptionBytes || descriptions == nullptr) {
        return call.invalid();
    }
    call.u32(16, uint32_t(handle));
    call.u32(20, kind);
    call.u32(24, byteCount);
    call.bytes(28, descriptions, byteCount);
    return call.run();
}

int32_t logCore(const char* trace, uint32_t operation, int32_t handle, int32_t instance,
                int32_t field, const void* data, uint32_t size) {
    TallyboxCall call(trace, kTallyboxLoggingGroup, operation);
    // An empty record (null data with size 0) is allowed. The size limit matches the room behind
    // offset 32, 32 + 976 = 1008, and the copy below depends on it.
    if (handle == 0 || instance < 0 || field < 0 || size > kTallyboxMaxDataBytes ||
        (data == nullptr && size != 0)) {
        return call.invalid();
    }
    call.u32(16, uint32_t(handle));
    call.u32(20, size);
    // Operations without an instance or field pass 0 for them, so all log requests share one
    // layout.
    call.u32(24, uint32_t(instance));
    call.u32(28, uint32_t(field));
    call.bytes(32, data, size);
    return call.run();
}

}  // namespace

void InitializeTallyboxRequest(uint8_t* request) {
    // Clearing first means that fields an operation does not set go out as zero rather than as
    // stack contents.
    std::memset(request, 0, kTallyboxRequestBytes);
    // the 16-bit counter wraps from 65535 to 0
    const uint16_t sequence = uint16_t(s_sequence.fetch_add(1) + 1);
    const PLNKHDR header = {uint16_t(kTallyboxRequestBytes), sequence, 0, kServiceId, 0};
    // The header has to stay within the first 8 bytes, as TallyboxCall writes the group at offset
    // 8 right after this.
    std::memcpy(request, &header, sizeof header);
}

bool InitTallyboxLibrary() {
    KXSRV_TRACE(kDebugProgress, "InitTallyboxLibrary() start\n");
    std::lock_guard<std::recursive_mutex> lock(clientMutex());
    // Only the step from 0 to 1 opens anything. The lock is held throughout, so a second thread
    // starting at the same time waits and then sees the finished channel.
    if (s_initCount.fetch_add(1) == 0) {
        // the client holds the channel module itself, so its records reach
        // the controller also in a process with no other channel user
        PlnkInitialize(nullptr);
        s_channel = nullptr;
        const PLNKERR created = PlnkCreate(&s_channel);
        if (created != PLNKERR_Success) {
            KXSRV_TRACE(kDebugError, "InitTallyboxLibrary: PlnkCreate failed (%d)\n", int(created));
            // counted as never started, so the next call tries again
            s_channel = nullptr;
            s_initCount.fetch_sub(1);
            // Balances the PlnkInitialize above, so a failed start leaves the module's count where
            // it was.
            PlnkTerminate();
        }
    }
    const bool ready = s_channel != nullptr;
    KXSRV_TRACE(kDebugProgress, "InitTallyboxLibrary() end\n");
    return ready;
}

void TerminateTallyboxLibrary() {
    KXSRV_TRACE(kDebugProgress, "TerminateTallyboxLibrary() start\n");
    std::lock_guard<std::recursive_mutex> lock(clientMutex());
    const int32_t before = s_initCount.fetch_sub(1);
    // An end without a start is undone, so the count stays at 0 and the next start still opens the
    // channel.
    if (before <= 0) {
        s_initCount.fetch_add(1);
        KXSRV_TRACE(kDebugError, "TerminateTallyboxLibrary: Negative init count!\n");
    } else if (before == 1) {
        if (s_channel != nullptr) {
            PlnkClose(s_channel);
            KXSRV_TRACE(kDebugProgress, "TerminateTallyboxLibrary: Channel closed\n");
        }
        s_channel = nullptr;
        // The module ends only after the channel on it has been closed.
        PlnkTerminate();
    }
    KXSRV_TRACE(kDebugProgress, "TerminateTallyboxLibrary() end\n");
}

bool ExecuteTallyboxRequest(const uint8_t* request, uint8_t* reply) {
    // Held across the reset and the retry too, so no other thread can exchange on the channel or
    // close it in between.
    std::lock_guard<std::recursive_mutex> lock(clientMutex());
    if (s_channel == nullptr) {
        KXSRV_TRACE(kDebugError, "ExecuteTallyboxRequest: No channel\n");
        return false;
    }
    PLNKERR result = PlnkPacketExchange(s_channel, request, reply, kTallyboxReplyBytes);
    if (result == PLNKERR_Success) {
        return true;
    }
    // Only a channel that asks for a reset gets a second try; other failures are returned at once.
    if (PlnkNeedsReset(s_channel) == 0) {
        KXSRV_TRACE(kDebugError, "ExecuteTallyboxRequest: PlnkPacketExchange failed (%d)\n",
                    int(result));
        return false;
    }
    KXSRV_TRACE(kDebugDetail, "ExecuteTallyboxRequest: Attempting to reset channel\n");
    const PLNKERR reset = PlnkReset(s_channel);
    if (reset != PLNKERR_Success) {
        KXSRV_TRACE(kDebugError, "ExecuteTallyboxRequest: PlnkReset failed (%d)\n", int(reset));
        return false;
    }
    // Sends the same bytes again, sequence number included. There is no third try.
    result = PlnkPacketExchange(s_channel, request, reply, kTallyboxReplyBytes);
    if (result != PLNKERR_Success) {
        KXSRV_TRACE(kDebugError, "ExecuteTallyboxRequest: PlnkPacketExchange failed again (%d)\n",
                    int(result));
        return false;
    }
    KXSRV_TRACE(kDebugDetail, "ExecuteTallyboxRequest: PlnkPacketExchange worked after reset\n");
    return true;
}

int32_t AllocateTallyboxClass(const char* className) {
    TallyboxCall call("AllocateTallyboxClass", kTallyboxLoggingGroup, kAllocateClass);
    if (className == nullptr) {
        return call.invalid();
    }
    // The name sits at offset 20 here, not at 16 as in a registration; the result word of the
    // reply is the class number.
    call.text(20, kTallyboxNameBytes, className);
    return call.run();
}

int32_t RegisterTallyboxFeeder(const char* name, int32_t classNumber, uint32_t flags,
                               int32_t recordSize, int32_t* handle) {
    // A feeder of arrays needs an element count, which this call cannot give, so the flag is
    // refused instead of being sent with a count of 0.
    if ((flags & kTallyboxArrayFeederFlag) != 0) {
        return TallyboxCall("RegisterTallyboxFeeder", kTallyboxLoggingGroup, kRegister).invalid();
    }
    return registerFeeder("RegisterTallyboxFeeder", name, classNumber, flags, recordSize, 0,
                          handle);
}

int32_t RegisterTallyboxArrayFeeder(const char* name, int32_t classNumber, uint32_t flags,
                                    int32_t elementSize, int32_t count, int32_t* handle) {
    // Checked here because registerFeeder takes 0 as the mark of a plain feeder. The array flag is
    // added below, so callers need not set it.
    if (count <= 0) {
        return TallyboxCall("RegisterTallyboxArrayFeeder", kTallyboxLoggingGroup, kRegister)
            .invalid();
    }
    return registerFeeder("RegisterTallyboxArrayFeeder", name, classNumber,
                          flags | kTallyboxArrayFeederFlag, elementSize, count, handle);
}

int32_t UnregisterTallyboxFeeder(int32_t handle) {
    TallyboxCall call("UnregisterTallyboxFeeder", kTallyboxLoggingGroup, kUnregister);
    if (handle == 0) {
        return call.invalid();
    }
    call.u32(16, uint32_t(handle));
    return call.run();
}

int32_t SetTallyboxFeederCode(int32_t handle, uint32_t code) {
    TallyboxCall call("SetTallyboxFeederCode", kTallyboxLoggingGroup, kSetCode);
    if (handle == 0 || code >= kMaxCode) {
        return call.invalid();
    }
    call.u32(16, uint32_t(handle));
    // The code itself goes to offset 28; the word at 24 is not set and stays zero.
    call.u32(20, kFeederCodeValue);
    call.u32(28, code);
    return call.run();
}

int32_t DescribeTallyboxClass(int32_t handle, uint32_t byteCount, const void* descriptions) {
    return describeCore("DescribeTallyboxClass", kDescribeClass, handle, byteCount, descriptions);
}

int32_t DescribeTallyboxCode(int32_t handle, uint32_t byteCount, const void* descriptions) {
    return describeCore("DescribeTallyboxCode", kDescribeCode, handle, byteCount, descriptions);
}

int32_t DescribeTallyboxField(int32_t handle, uint32_t byteCount, const void* descriptions) {
    return describeCore("DescribeTallyboxField", kDescribeField, handle, byteCount, descriptions);
}

int32_t SetTallyboxFilter(int32_t handle, uint32_t filterType, uint32_t count,
                          const uint32_t* entries) {
    TallyboxCall call("SetTallyboxFilter", kTallyboxLoggingGroup, kFilter);
    if (handle == 0 || count > kMaxFilterEntries || (entries == nullptr && count != 0)) {
        return call.invalid();
    }
    call.u32(16, uint32_t(handle));
    call.u32(20, filterType);
    call.u32(24, count);
    // Entry i goes to 28 + 4 * i, so the last one allowed, i = 244, starts at 1004 and ends with
    // the request.
    for (uint32_t i = 0; i < count; ++i) {
        call.u32(28 + 4 * i, entries[i]);
    }
    return call.run();
}

int32_t LogTallyboxData(int32_t handle, const void* data, uint32_t size) {
    return logCore("LogTallyboxData", kLog, handle, 0, 0, data, size);
}

int32_t LogTallyboxText(int32_t handle, const char* text) {
    if (text == nullptr) {
        return TallyboxCall("LogTallyboxText", kTallyboxLoggingGroup, kLog).invalid();
    }
    // The terminating NUL is counted and sent. 975 characters give 976 bytes, the longest text
    // that fits; anything longer gives 977, which logCore refuses, so a text is never cut. The
    // bounded scan stops after 976 characters.
    const size_t size = strnlen(text, kTallyboxMaxDataBytes) + 1;
    return logCore("LogTallyboxText", kLog, handle, 0, 0, text, uint32_t(size));
}

int32_t LogTallyboxDataArray(int32_t handle, const void* data, uint32_t size) {
    return logCore("LogTallyboxDataArray", kLogArray, handle, 0, 0, data, size);
}

int32_t LogTallyboxDataInstance(int32_t handle, int32_t instance, int32_t field, const void* data,
                                uint32_t size) {
    // Has an operation of its own, distinct from the overload without a field, so a field of 0
    // here is not the same request as leaving the field out.
    return logCore("LogTallyboxDataInstance", kLogInstanceField, handle, instance, field, data,
                   size);
}

int32_t LogTallyboxDataInstance(int32_t handle, int32_t instance, const void* data, uint32_t size) {
    return logCore("LogTallyboxDataInstance", kLogInstance, handle, instance, 0, data, size);
}

int32_t LogTallyboxDataStatic(int32_t handle, const void* data, uint32_t size) {
    return logCore("LogTallyboxDataStatic", kLogStatic, handle, 0, 0, data, size);
}
