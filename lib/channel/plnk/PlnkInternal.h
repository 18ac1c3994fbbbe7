#ifndef ORQ_PLNKINTERNAL_H
#define ORQ_PLNKINTERNAL_H

#include <pthread.h>
#include <cstdint>

#include "plnk/Plnk.h"
#include "plnk/ZrqCi.h"

// The record behind an HCHANNEL, shared by the channel and its security
// steps: one zero-filled heap allocation, which for a channel with security
// continues with three 4096-byte buffers and the security context.
struct _CHANNEL {
    uint64_t Signature;  // "Chan" while valid, 0xDEADBEEF once closed
    uint32_t Kind;
    uint64_t SendCount;
    uint64_t SendSize;
    uint64_t RecvCount;
    uint64_t RecvSize;
    uint32_t Priority;
    uint32_t RecvTimeout;        // ms; used when an exchange is given a timeout of 0
    PZRQCI_PARAMETERS hChannel;  // the device, null while none is open
    pthread_mutex_t Mutex;       // recursive; held by every operation that uses the device
    pthread_mutexattr_t MutexAttributes;
    uint32_t bUsingSecurity;
    void* pSecurityContext;
    uint8_t* pRecvBuffer;
    uint8_t* pSendBuffer;
    uint8_t* pScratchBuffer;
    uint32_t bNeedsNegotiation;  // key agreement runs before the next user packet
    uint32_t bNeedsReset;        // a device failure: unusable until a reset succeeds
    uint32_t bInitInProgress;    // being prepared: its packets bypass locking and preparation
    int32_t ChannelNumber;       // device number in use, -1 when none is open
    _CHANNEL* next;
    _CHANNEL* previous;
    // held by a PLNK::Channel: the last PlnkTerminate closes it but keeps the
    // record, so the owner's later use finds no channel instead of freed memory
    uint32_t bOwned;
};
typedef _CHANNEL CHANNEL;

inline constexpr uint64_t kPlnkChannelSignature = 0x6E616843;  // "Chan"
inline constexpr uint64_t kPlnkClosedSignature = 0xDEADBEEF;
inline constexpr size_t kPlnkSecurityBufferBytes = 4096;
inline constexpr size_t kPlnkSecurityContextBytes = 688;
// the Command of a reply that is an error packet
inline constexpr uint16_t kPlnkErrorPacketCommand = 0xFFFF;

// marks a live channel as held by a wrapper object
void PlnkSetOwned(HCHANNEL channel);

// One request and its reply on a channel whose device is open, under the
// channel's lock and past the module's checks: a channel's logout runs
// through it while the channel closes, also when the last PlnkTerminate
// closes it and the module reads as ended already.
PLNKERR PlnkExchangeOnOpenChannel(CHANNEL* channel, const void* request, void* reply,
                                  uint32_t replyLength, int32_t timeoutMs);

#endif  // ORQ_PLNKINTERNAL_H
