/*
 * Answers the event-log requests of a host and keeps their outcome in the model's CEventLog, so a
 * class, code or feeder set up by one packet is there for the next. Each packet goes through
 * request(), which builds a short-lived EventLogRequest, lets answer() pick the operation, then
 * writes a result and a handle into a 64-byte reply and notes the call on the model. The
 * operations build on each other: a class is allocated, its codes and then their fields are
 * described, a feeder is registered for the class, given a current code, and only then can it log.
 */
#include "channel/CEventLog.h"

#include <algorithm>

#include "model/CBmxModel.h"

namespace bmxemu {

namespace {

constexpr uint8_t kEventLogService = 0x11;
constexpr uint16_t kEventLogCommand = 0;
// Requests are padded to this size, which is also where the largest log data ends: 32 + 976 =
// 1008. The fixed offsets below rely on that padding.
constexpr size_t kRequestBytes = 1008;
constexpr uint16_t kReplyBytes = 64;
constexpr size_t kGroupAt = 8;
constexpr size_t kOperationAt = 12;
constexpr size_t kResultAt = 8;
constexpr size_t kHandleReplyAt = 12;
constexpr uint32_t kLoggingGroup = 2;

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

// results
constexpr int32_t kOk = 0;
constexpr int32_t kNoService = 2;  // the file service, and operations it does not know
constexpr int32_t kBadRequest = 3;
constexpr int32_t kUnknownCode = 4;
constexpr int32_t kUnknownHandle = 5;
constexpr int32_t kNoClass = -1;

// A class number has to fit the single byte that a description carries for it.
constexpr int kMaxClasses = 255;
constexpr uint32_t kArrayFeederFlag = 0x08000000;
constexpr size_t kNameRoom = 32;
constexpr size_t kDescriptionBytes = 96;
constexpr size_t kDescriptionsAt = 28;
// Ten descriptions of 96 bytes. They end at 28 + 960 = 988, inside the padded request.
constexpr size_t kMaxDescriptionBytes = 960;
constexpr size_t kDescriptionNameAt = 8;
constexpr size_t kDescriptionNameRoom = 87;
constexpr uint8_t kCodeDescription = 0x84;
constexpr uint8_t kFieldDescription = 0x8C;
constexpr uint32_t kKindClass = 1;
constexpr uint32_t kKindCode = 2;
constexpr uint32_t kKindField = 3;
constexpr size_t kLogDataAt = 32;
constexpr uint32_t kMaxLogBytes = 976;

// Takes a fixed-width text field and cuts it at its first NUL; a field filled to the last byte has
// none and is taken whole. The offset must lie within bytes, or substr throws.
std::string text(const std::string& bytes, size_t at, size_t room) {
    const std::string raw = bytes.substr(at, room);
    return raw.substr(0, raw.find('\0'));
}

// Names for the model's notes only. Both instance operations share one name here, while a stored
// record keeps the operation number that tells them apart.
const char* operationName(uint32_t group, uint32_t operation) {
    if (group != kLoggingGroup) {
        return "file";
    }
    switch (operation) {
        case kRegister:
            return "RegisterTallyboxFeeder";
        case kUnregister:
            return "UnregisterTallyboxFeeder";
        case kSetCode:
            return "SetTallyboxFeederCode";
        case kDescribe:
            return "DescribeCore";
        case kFilter:
            return "SetTallyboxFilter";
        case kLog:
            return "LogTallyboxData";
        case kLogArray:
            return "LogTallyboxDataArray";
        case kLogInstanceField:
        case kLogInstance:
            return "LogTallyboxDataInstance";
        case kLogStatic:
            return "LogTallyboxDataStatic";
        case kAllocateClass:
            return "AllocateTallyboxClass";
        default:
            return "unknown";
    }
}

class EventLogRequest {
public:
    EventLogRequest(CBmxModel& model, const Packet& request)
        : m_log(model.eventLog()), m_bytes(request.bytes) {
        // Padding lets a short packet be read at every fixed offset, with the absent fields
        // reading as zero. A longer packet keeps its size.
        m_bytes.resize(std::max(m_bytes.size(), kRequestBytes), '\0');
    }

    // Returns the result for the reply and leaves handle at the caller's 0 unless a handle is
    // registered or read from the request. The order of the checks decides which result wins: an
    // unknown operation gets 2 even when its handle is unknown too.
    int32_t answer(uint32_t group, uint32_t operation, uint32_t& handle) {
        if (group != kLoggingGroup) {
            return kNoService;
        }
        // Allocation and registration come before the handle is read, as they have no feeder yet;
        // in a registration, byte 16 already belongs to the name.
        if (operation == kAllocateClass) {
            return allocateClass();
        }
        if (operation == kRegister) {
            return registerFeeder(handle);
        }
        handle = getU32(m_bytes, 16);
        m_detail["handle"] = handle;
        const auto feeder = m_log.feeders.find(handle);
        if (operation != kUnregister && operation != kSetCode && operation != kDescribe &&
            operation != kFilter && !isLog(operation)) {
            return kNoService;
        }
        // Handled ahead of the feeder check because class and code descriptions are taken without
        // a known feeder; describe() itself insists on one for fields.
        if (operation == kDescribe) {
            return describe(feeder != m_log.feeders.end() ? &feeder->second : nullptr);
        }
        if (feeder == m_log.feeders.end()) {
            return kUnknownHandle;
        }
        switch (operation) {
            case kUnregister:
                m_log.feeders.erase(feeder);
                return kOk;
            case kSetCode:
                return setCode(feeder->second);
            // A filter is acknowledged for a known feeder but changes nothing.
            case kFilter:
                return kOk;
            default:
                return log(feeder->second, operation);
        }
    }

    Json::Value& detail() { return m_detail; }

private:
    static bool isLog(uint32_t operation) {
        return operation == kLog || operation == kLogArray || operation == kLogInstanceField ||
               operation == kLogInstance || operation == kLogStatic;
    }

    // The class number itself is the result, not a status. Asking again for a known name gives the
    // same number, even when the table is full; a new name then gets -1.
    int32_t allocateClass() {
        const std::string name = text(m_bytes, 20, kNameRoom);
        m_detail["name"] = name;
        const auto found = m_log.classes.find(name);
        if (found != m_log.classes.end()) {
            return found->second;
        }
        if (int(m_log.classes.size()) >= kMaxClasses) {
            return kNoClass;
        }
        // Numbers run from 1 without gaps, so the third new name gets 3. This stays unique only as
        // long as classes are not removed from the map.
        const int number = int(m_log.classes.size()) + 1;
        m_log.classes[name] = number;
        return number;
    }

    int32_t registerFeeder(uint32_t& handle) {
        EventLogFeeder feeder;
        feeder.name = text(m_bytes, 16, kNameRoom);
        feeder.classNumber = int(getU32(m_bytes, 48));
        feeder.flags = getU32(m_bytes, 52);
        feeder.recordSize = getU32(m_bytes, 56);
        m_detail["name"] = feeder.name;
        m_detail["class"] = feeder.classNumber;
        m_detail["flags"] = feeder.flags;
        m_detail["recordSize"] = feeder.recordSize;
        // The map is keyed by name, so finding a class by its number means going through the
        // entries.
        bool known = false;
        for (const auto& entry : m_log.classes) {
            known = known || entry.second == feeder.classNumber;
        }
        if (!known || feeder.recordSize == 0 || (feeder.flags & kArrayFeederFlag) != 0) {
            return kBadRequest;
        }
        // Handles are used up only by accepted registrations; a refused one leaves the reply's
        // handle at 0.
        handle = m_log.nextHandle++;
        feeder.handle = handle;
        m_log.feeders[handle] = feeder;
        m_detail["handle"] = handle;
        return kOk;
    }

    // Selects the code that later log requests are stored under. An undescribed code is refused
    // and the feeder keeps the one it had.
    int32_t setCode(EventLogFeeder& feeder) {
        const int code = int(getU32(m_bytes, 28));
        m_detail["code"] = code;
        if (m_log.codes[feeder.classNumber].count(code) == 0) {
            return kUnknownCode;
        }
        feeder.currentCode = code;
        return kOk;
    }

    // class and code descriptions for the class each names; field
    // descriptions only from a known feeder, for a code of its class
    int32_t describe(const EventLogFeeder* feeder) {
        const uint32_t kind = getU32(m_bytes, 20);
        const uint32_t count = getU32(m_bytes, 24);
        m_detail["kind"] = kind;
        m_detail["bytes"] = count;
        // The size must be a whole number of descriptions: 96 and 192 pass, 100 does not. The
        // upper bound also keeps the loop inside the padded request.
        if (count == 0 || count % kDescriptionBytes != 0 || count > kMaxDescriptionBytes ||
            kind < kKindClass || kind > kKindField) {
            return kBadRequest;
        }
        if (kind == kKindField && feeder == nullptr) {
            return kUnknownHandle;
        }
        Json::Value described(Json::arrayValue);
        // With 192 bytes the entries start at 28 and 124. Each is applied as it is read, so when a
        // later one is refused, those before it stay in effect.
        for (size_t at = kDescriptionsAt; at < kDescriptionsAt + count; at += kDescriptionBytes) {
            const uint8_t marker = uint8_t(m_bytes[at]);
            const int classNumber = uint8_t(m_bytes[at + 1]);
            const int code = uint8_t(m_bytes[at + 2]);
            const std::string name = text(m_bytes, at + kDescriptionNameAt, kDescriptionNameRoom);
            described.append(name);
            bool known = false;
            for (const auto& entry : m_log.classes) {
                known = known || entry.second == classNumber;
            }
            if (!known) {
                return kBadRequest;
            }
            std::map<int, EventLogCode>& codes = m_log.codes[classNumber];
            if (kind == kKindCode) {
                if (marker != kCodeDescription) {
                    return kBadRequest;
                }
                EventLogCode& entry = codes[code];
                // Describing a code again starts it afresh and drops its fields, so field
                // descriptions have to follow their code's description.
                entry = EventLogCode();
                entry.code = code;
                // The low half of the byte is the severity, so 0x23 gives 3. In a field
                // description the high half of the same byte is the type, here 2.
                entry.severity = uint8_t(m_bytes[at + 4]) & 0x0F;
                entry.name = name;
            } else if (kind == kKindField) {
                const auto entry = codes.find(code);
                // The description holds one byte of class number, so the feeder's number is cut to
                // a byte before they are compared.
                if (marker != kFieldDescription || classNumber != (feeder->classNumber & 0xFF)) {
                    return kBadRequest;
                }
                if (entry == codes.end()) {
                    return kUnknownCode;
                }
                EventLogField field;
                field.name = name;
                field.type = uint8_t(m_bytes[at + 4]) >> 4;
                field.size = uint8_t(m_bytes[at + 5]);
                // Keyed by the field index in byte 3; a repeated index replaces the earlier
                // description.
                entry->second.fields[uint8_t(m_bytes[at + 3])] = field;
            }
        }
        m_detail["names"] = described;
        return kOk;
    }

    // Stores the data under the feeder's current code, the same way for all five log operations.
    // The size is checked before the code, so an oversized record gets 3 even when no code is set.
    int32_t log(EventLogFeeder& feeder, uint32_t operation) {
        const uint32_t size = getU32(m_bytes, 20);
        m_detail["size"] = size;
        m_detail["code"] = feeder.currentCode;
        // Both limits apply: a feeder registered with a record size of 100 is refused 120 bytes
        // although the packet has room for them. A size of 0 passes and stores an empty record.
        if (size > kMaxLogBytes || size > feeder.recordSize) {
            return kBadRequest;
        }
        if (feeder.currentCode < 0) {
            return kUnknownCode;
        }
        EventLogRecord record;
        record.feeder = feeder.name;
        record.handle = feeder.handle;
        record.classNumber = feeder.classNumber;
        record.code = feeder.currentCode;
        record.operation = operation;
        record.instance = getU32(m_bytes, 24);
        record.field = getU32(m_bytes, 28);
        record.data = m_bytes.substr(kLogDataAt, size);
        m_log.records.push_back(record);
        return kOk;
    }

    CEventLog& m_log;
    std::string m_bytes;  // the request, zero-filled to its full size
    Json::Value m_detail{Json::objectValue};
};

void request(CBmxModel& model, const Packet& packet, std::vector<std::string>& replies) {
    std::string bytes = packet.bytes;
    // Sixteen bytes are just enough to read the operation at 12 to 15, so a truncated packet still
    // gets a reply.
    bytes.resize(std::max(bytes.size(), size_t(16)), '\0');
    const uint32_t group = getU32(bytes, kGroupAt);
    const uint32_t operation = getU32(bytes, kOperationAt);
    EventLogRequest handled(model, packet);
    uint32_t handle = 0;
    const int32_t result = handled.answer(group, operation, handle);
    std::string reply = makeReply(packet, packet.command(), kReplyBytes);
    // A negative result goes out as its two's complement, -1 as 0xFFFFFFFF.
    putU32(reply, kResultAt, uint32_t(result));
    putU32(reply, kHandleReplyAt, handle);
    replies.push_back(reply);
    // A reference into handled, so the operation and result join whatever the operation noted,
    // also for refused requests.
    Json::Value& detail = handled.detail();
    detail["operation"] = operationName(group, operation);
    detail["result"] = result;
    model.note("eventLog", detail);
}

}  // namespace

void registerEventLogPackets(CBmxModel& model) {
    model.registerPacketHandler(kEventLogService, kEventLogCommand, request);
}

}  // namespace bmxemu
