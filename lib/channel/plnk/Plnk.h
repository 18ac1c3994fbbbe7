#ifndef ORQ_PLNK_H
#define ORQ_PLNK_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The channel: the host's packet interface to the management controller. A
// user creates a channel and exchanges request and reply packets over it;
// the channel opens a device on first use, matches each reply to its request
// by sequence number, turns controller error packets into codes, marks itself
// for reset after device failures, and can be reset and verified.

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packets are little-endian");

// The header at the start of every request and reply (8 bytes, little-endian).
typedef struct _PLNKHDR {
    uint16_t PktLen;    // total length, header included; only the low 14 bits count when sent
    uint16_t Sequence;  // chosen by the sender of a request; the reply repeats it
    uint16_t Command;   // 0xFFFF in a reply marks an error packet
    uint8_t ServiceId;  // 0 the command service, 0x11 the event-log service
    uint8_t Flags;      // bit 0: a security request or an encrypted packet
} PLNKHDR;
static_assert(sizeof(PLNKHDR) == 8, "the packet header is 8 bytes");

// a packet's header, read without assuming the buffer is aligned
inline PLNKHDR PlnkHeaderOf(const void* packet) {
    PLNKHDR header;
    std::memcpy(&header, packet, sizeof header);
    return header;
}

// Channel results are errno values: these names, and ENOENT (no free
// device), EAGAIN (nothing received), ENOMEM, EBUSY (device stayed busy),
// ENODEV (no devices), EPROTO (runt, incomplete or mismatched reply) and
// ETIMEDOUT (reset-and-verify ran out of time).
typedef uint32_t PLNKERR;
enum : PLNKERR {
    PLNKERR_Success = 0,
    PLNKERR_GeneralFailure = 5,
    PLNKERR_CommandFailed = 8,  // a controller error packet or a failed command status
    PLNKERR_AccessDenied = 13,
    PLNKERR_InvalidParameter = 22,
    PLNKERR_InvalidSize = 22,
    PLNKERR_BrokenPipe = 32,  // no device open, a reset is needed, a device I/O failure
    PLNKERR_BufferTooSmall = 34,
    PLNKERR_NotReady = 84,  // module not initialised, channel being prepared
    PLNKERR_NotSupported = 95,
};
static_assert(ENOENT == 2 && EAGAIN == 11 && ENOMEM == 12 && EBUSY == 16 && ENODEV == 19 &&
                  EPROTO == 71 && ETIMEDOUT == 110,
              "channel results are the Linux errno values");

typedef struct _CHANNEL* HCHANNEL;

// channel kinds; every channel of the agent is kind 0 except the private one
// of the controller status query
inline constexpr uint32_t kPlnkKindDefault = 0;
inline constexpr uint32_t kPlnkKindStatus = 8;

void PlnkInitialize(void* reserved);
void PlnkTerminate();
PLNKERR PlnkCreateSpecial(HCHANNEL* channel, uint32_t kind);
PLNKERR PlnkCreate(HCHANNEL* channel);
PLNKERR PlnkClose(HCHANNEL channel);
// 1 when no device is open or a reset is needed, else 0
PLNKERR PlnkNeedsReset(HCHANNEL channel);
PLNKERR PlnkResetSpecial(HCHANNEL channel, uint32_t force);
PLNKERR PlnkReset(HCHANNEL channel);
// seconds 0 means 60
PLNKERR PlnkResetAndVerify(HCHANNEL channel, uint32_t seconds);
PLNKERR PlnkPing(HCHANNEL channel);
// timeout 0 means the channel's receive timeout
PLNKERR PlnkPacketExchangeSpecifyTimeout(HCHANNEL channel, const void* request, void* reply,
                                         uint32_t replyLength, int32_t timeoutMs);
PLNKERR PlnkPacketExchange(HCHANNEL channel, const void* request, void* reply,
                           uint32_t replyLength);
PLNKERR PlnkGetSessionKey(HCHANNEL channel, void* key, uint32_t* length);
// a library result code as a channel result
PLNKERR TranslateErrorCode(int32_t code);

#endif  // ORQ_PLNK_H
