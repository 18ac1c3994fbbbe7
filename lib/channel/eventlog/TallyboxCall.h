#ifndef ORQ_TALLYBOXCALL_H
#define ORQ_TALLYBOXCALL_H

#include <cstdint>
#include <cstring>

#include "core/DebugLog.h"
#include "core/PacketFields.h"
#include "eventlog/Tallybox.h"

// One request of the event-log client, as every request function builds it:
// the zeroed request with its header, the service group and operation, the
// fields, one exchange, and the reply's words.
class TallyboxCall {
public:
    static constexpr size_t kResultOffset = 8;

    TallyboxCall(const char* name, uint32_t group, uint32_t operation) : m_name(name) {
        KXSRV_TRACE(kDebugProgress, "%s() start\n", m_name);
        InitializeTallyboxRequest(m_request);
        PutPacketU32(m_request, kGroupOffset, group);
        PutPacketU32(m_request, kOperationOffset, operation);
    }
    ~TallyboxCall() { KXSRV_TRACE(kDebugProgress, "%s() end\n", m_name); }
    TallyboxCall(const TallyboxCall&) = delete;
    TallyboxCall& operator=(const TallyboxCall&) = delete;

    // a refused argument: nothing is sent
    int32_t invalid() const {
        KXSRV_TRACE(kDebugError, "%s: Invalid parameter\n", m_name);
        return -1;
    }

    void u32(size_t at, uint32_t value) { PutPacketU32(m_request, at, value); }
    void text(size_t at, size_t size, const char* value) {
        PutPacketText(m_request, at, size, value);
    }
    void bytes(size_t at, const void* data, size_t length) {
        if (length != 0) {
            std::memcpy(m_request + at, data, length);
        }
    }

    // the exchange; the service's result word, or -1 when it failed
    int32_t run() {
        m_exchanged = ExecuteTallyboxRequest(m_request, m_reply);
        if (!m_exchanged) {
            KXSRV_TRACE(kDebugProgress, "%s returning -1\n", m_name);
            return -1;
        }
        return word(kResultOffset);
    }
    // the service answered (whatever its result)
    bool exchanged() const { return m_exchanged; }

    int32_t word(size_t at) const { return int32_t(GetPacketU32(m_reply, at)); }
    const uint8_t* reply() const { return m_reply; }
    const char* name() const { return m_name; }

private:
    static constexpr size_t kGroupOffset = 8;
    static constexpr size_t kOperationOffset = 12;

    const char* m_name;
    bool m_exchanged = false;
    uint8_t m_request[kTallyboxRequestBytes];
    uint8_t m_reply[kTallyboxReplyBytes];
};

// the service groups
inline constexpr uint32_t kTallyboxFileGroup = 1;
inline constexpr uint32_t kTallyboxLoggingGroup = 2;
// a name field of most requests: 31 characters and a NUL
inline constexpr size_t kTallyboxNameBytes = 32;

#endif  // ORQ_TALLYBOXCALL_H
