/*
 * Keeps a list of channels and carries request and reply packets between their callers and a
 * device reached through the ZrqCi calls. A channel is created without a device. Its first
 * exchange opens one, drains old packets, settles encryption and only then sends, and a channel
 * marked for reset is refused until a reset has prepared it again. Device statuses turn into errno
 * values in one place, which also decides when a device is closed or marked. One recursive mutex
 * guards the channel lists and each channel has its own for exchanges and resets. Initialise and
 * terminate calls are counted, and the last terminate closes all that is left.
 */
#include "plnk/Plnk.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/DebugLog.h"
#include "core/Memory.h"
#include "core/ResultCodes.h"
#include "platform/CClock.h"
#include "plnk/PlnkInternal.h"
#include "plnk/PlnkSecurity.h"
#include "plnk/ZrqCi.h"

namespace {

// Stored in each channel as RecvTimeout, and used when a caller passes a timeout of 0 to
// PlnkPacketExchangeSpecifyTimeout.
constexpr uint32_t kReceiveTimeoutMs = 60000;
constexpr int32_t kExchangeTimeoutMs = 180000;
constexpr uint32_t kControllerAccessDenied = 0xFFFF0004;
constexpr size_t kErrorCodeOffset = 8;
constexpr size_t kHeaderBytes = 8;
constexpr uint16_t kLengthMask = 0x3FFF;
constexpr int kReceivesPerExchange = 3;  // a reply with another sequence number is dropped
// With the 50 ms pause below, a busy device can add about 500 ms of sleeping to a send before the
// busy status is reported.
constexpr int kBusySendRetries = 10;
constexpr qint64 kBusySendPauseMs = 50;
constexpr qint64 kBusyReceivePauseMs = 1000;
// The longest single wait inside one device receive. receivePacket looks at its deadline only
// between these waits, so it can overrun by about this much.
constexpr uint32_t kDeviceWaitMs = 6000;
// Five attempts have four pauses of 2000 ms between them, so failing creation sleeps 8 seconds in
// all before it gives up.
constexpr int kCreateAttempts = 5;
constexpr qint64 kCreateRetryPauseMs = 2000;
constexpr qint64 kDetachPauseMs = 100;
constexpr qint64 kPreparePauseMs = 100;
constexpr int kDrainReads = 8;  // stale packets of an earlier user of the device
constexpr qint64 kClosePauseMs = 1000;
constexpr uint32_t kDefaultVerifySeconds = 60;
constexpr qint64 kVerifyPauseMs = 1000;
constexpr uint16_t kPingLength = 16;
constexpr uint16_t kPingSequence = 0xFFEE;
constexpr uint16_t kPingCommand = 0x0FFF;

struct KindSizing {
    uint64_t sendCount, sendSize, recvCount, recvSize;
    bool maySecure;
};

// Picks queue counts and packet sizes for a channel kind, and whether the kind may use security at
// all. A kind not listed, such as kPlnkKindStatus (8), takes the default: 4096-byte packets,
// always in clear.
KindSizing sizingOf(uint32_t kind) {
    switch (kind) {
        case 0:
        case 1:
        case 4:
            return {2, 4096, 2, 4096, true};
        case 5:
            return {2, 4096, 4, 4096, true};
        case 2:
        case 6:
        case 7:
            return {2, 1024, 2, 1024, false};
        case 3:
            return {2, 1024, 4, 1024, false};
        default:
            return {2, 4096, 2, 4096, false};
    }
}

// device status (0 to 41; anything above counts as 41) to channel result
const uint8_t kDeviceStatusCodes[42] = {
    0,  19, 19, 12, 5,   22, 22, 12, 12, 12,  // 0-9
    12, 22, 2,  2,  12,  12, 12, 12, 12, 5,   // 10-19
    16, 11, 5,  5,  13,  32, 5,  5,  5,  5,   // 20-29
    5,  95, 5,  5,  110, 5,  32, 5,  32, 22,  // 30-39
    5,  5,                                    // 40-41
};

// Counts PlnkInitialize calls not yet matched by PlnkTerminate. The step from 0 to 1 starts the
// libraries and the step from 1 to 0 shuts them down.
std::atomic<int> s_moduleCount{0};
CHANNEL* s_channels = nullptr;  // the most recently created first
CHANNEL* s_retired = nullptr;   // owned channels the last PlnkTerminate closed

// Lives for the whole process: channel handles are checked against the
// lists under it even while the module is not initialised.
std::recursive_mutex& listMutex() {
    // Recursive because the same thread takes it again while holding it: PlnkTerminate keeps it
    // through its loop, and PlnkClose, isLive and closeForGood lock it inside.
    static std::recursive_mutex s_mutex;
    return s_mutex;
}

bool isInitialized() {
    return s_moduleCount.load() > 0;
}

// A handle is valid only while it is on the list: a closed channel's memory
// is never read to find out.
bool isLive(HCHANNEL channel) {
    if (channel == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    for (CHANNEL* c = s_channels; c != nullptr; c = c->next) {
        // Pointers are compared before anything is read through the handle, so a stale handle just
        // fails to match. The signature is read only from a record found on the list.
        if (c == channel) {
            return c->Signature == kPlnkChannelSignature;
        }
    }
    return false;
}

// The caller holds listMutex. The head comes by reference so that both lists can share this code.
// Both links are cleared at the end, so unlinking a record that is on no list changes nothing.
void unlink(CHANNEL*& head, CHANNEL* channel) {
    if (channel->previous != nullptr) {
        channel->previous->next = channel->next;
    } else if (head == channel) {
        head = channel->next;
    }
    if (channel->next != nullptr) {
        channel->next->previous = channel->previous;
    }
    channel->next = nullptr;
    channel->previous = nullptr;
}

// The caller holds listMutex. The record's old links are overwritten, so it must already be off
// its previous list, or that list would lose its neighbours.
void linkAtHead(CHANNEL*& head, CHANNEL* channel) {
    channel->previous = nullptr;
    channel->next = head;
    if (head != nullptr) {
        head->previous = channel;
    }
    head = channel;
}

// Finding and removing happen under one lock, so for a given retired record only one caller gets
// true, and that caller then frees the memory.
bool takeRetired(CHANNEL* channel) {
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    for (CHANNEL* c = s_retired; c != nullptr; c = c->next) {
        if (c == channel) {
            unlink(s_retired, c);
            return true;
        }
    }
    return false;
}

class ChannelLock {
public:
    // Holds the channel's mutex for a scope, so early returns release it too. PlnkCreateSpecial
    // makes the mutex recursive, so a thread that already holds it can lock it again.
    explicit ChannelLock(CHANNEL* channel) : m_channel(channel) {
        pthread_mutex_lock(&m_channel->Mutex);
    }
    ~ChannelLock() { pthread_mutex_unlock(&m_channel->Mutex); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    CHANNEL* m_channel;
};

uint16_t sequenceOf(const void* packet) {
    return PlnkHeaderOf(packet).Sequence;
}

// Can be called repeatedly: a null handle is skipped. A null hChannel is how the other functions
// see that no device is open, so it must be cleared whenever the device is closed.
void closeChannel(CHANNEL* channel) {
    if (channel->hChannel != nullptr) {
        ZrqCiClose(channel->hChannel);
    }
    channel->hChannel = nullptr;
    channel->ChannelNumber = -1;
}

// maps a device status and applies the reset rules
PLNKERR mapDeviceStatus(CHANNEL* channel, ZRQCI_STATUS status) {
    // The table has 42 entries, so larger values must be cut down before indexing. Status 57, for
    // example, becomes 41 and yields 5.
    if (status > 41) {
        status = 41;
    }
    switch (status) {
        // Status 25 maps to 32, PLNKERR_BrokenPipe. The device is closed at once, and later
        // exchanges are refused until a reset.
        case 25:
            channel->bNeedsReset = 1;
            closeChannel(channel);
            break;
        // Status 1 maps to 19, ENODEV. Only a channel that had a device open is marked for reset;
        // when creation fails and leaves no handle, just the code is returned.
        case 1:
            if (channel->hChannel != nullptr) {
                closeChannel(channel);
                channel->bNeedsReset = 1;
            }
            break;
        // These map to 16, 32 and 32. The device stays open but marked, and createOrResetChannel
        // closes it when the channel is next reset.
        case 20:
        case 36:
        case 38:
            channel->bNeedsReset = 1;
            break;
        default:
            break;
    }
    return kDeviceStatusCodes[status];
}

// encrypted tells whether the packet went out encrypted
PLNKERR sendPacket(CHANNEL* channel, const void* packet, bool* encrypted) {
    *encrypted = false;
    // The top two bits of PktLen are not part of the length: 0x4010 gives 16 bytes to send.
    const size_t length = PlnkHeaderOf(packet).PktLen & kLengthMask;
    if (channel->hChannel == nullptr) {
        return PLNKERR_BrokenPipe;
    }
    if (length < kZrqCiMinPacket || length > kZrqCiMaxPacket) {
        return PLNKERR_InvalidSize;
    }
    const void* out = packet;
    size_t outLength = length;
    // While negotiation is pending, packets leave in clear, since negotiation itself has to travel
    // before there are agreed keys. Afterwards PlnkSec_ShouldEncryptPacket decides for each
    // packet.
    if (channel->bUsingSecurity != 0 && channel->bNeedsNegotiation == 0 &&
        PlnkSec_ShouldEncryptPacket(packet)) {
        const PLNKERR prepared =
            PlnkSec_PrepareSendPacket(channel, packet, length, channel->pSendBuffer, &outLength);
        if (prepared != PLNKERR_Success) {
            return prepared;
        }
        // The encrypted form lies in the channel's own buffer, so the caller's request stays as it
        // was and packetExchange can still read its sequence number and command.
        out = channel->pSendBuffer;
        *encrypted = true;
    }
    ZRQCI_STATUS status = ZrqCiSuccess;
    ZrqCiSend(channel->hChannel, out, outLength, &status);
    // Only the status of the last attempt is mapped below, so a busy device that recovers within
    // the retries does not leave the channel marked for reset.
    for (int retry = 0; status == ZrqCiErrBusy && retry < kBusySendRetries; ++retry) {
        CClock::sleepMs(kBusySendPauseMs);
        ZrqCiSend(channel->hChannel, out, outLength, &status);
    }
    return mapDeviceStatus(channel, status);
}

// requestEncrypted: the reply answers a request that went out encrypted
PLNKERR receivePacket(CHANNEL* channel, void* buffer, uint32_t bufferLength, int32_t timeoutMs,
                      bool requestEncrypted, size_t* received) {
    if (channel->hChannel == nullptr) {
        return PLNKERR_BrokenPipe;
    }
    if (bufferLength < kHeaderBytes) {
        return PLNKERR_BufferTooSmall;
    }
    // Once negotiation is done, every reply is received into pRecvBuffer and passes through
    // PlnkSec_ProcessRecvPacket, even when its request went out in clear.
    const bool decrypt = channel->bUsingSecurity != 0 && channel->bNeedsNegotiation == 0;
    void* target = decrypt ? channel->pRecvBuffer : buffer;
    const size_t targetLength = decrypt ? kPlnkSecurityBufferBytes : bufferLength;
    // the deadline counts whole seconds
    const qint64 deadline = (qint64(timeoutMs) + 999) / 1000;
    // The timeout is rounded up to seconds, so 1500 ms becomes (1500 + 999) / 1000 = 2. The clock
    // is cut to whole seconds as well, and the difference between the two is compared with that
    // figure.
    const qint64 startSecond = CClock::nowMs() / 1000;
    auto secondsPassed = [startSecond] { return CClock::nowMs() / 1000 - startSecond; };
    size_t got = 0;
    PLNKERR result;
    while (true) {
        // A timeout of 0 polls the device once without waiting.
        const uint32_t waitMs = deadline == 0 ? 0 : kDeviceWaitMs;
        ZRQCI_STATUS status = ZrqCiSuccess;
        got = ZrqCiRecv(channel->hChannel, target, targetLength, &status, &waitMs);
        result = mapDeviceStatus(channel, status);
        // Nothing has arrived yet: status 21 maps to EAGAIN and status 34 to ETIMEDOUT. Neither
        // ends the receive while time is left, and when time runs out that last code is the
        // result.
        if (result == EAGAIN || result == ETIMEDOUT) {
            if (deadline != 0 && secondsPassed() < deadline) {
                continue;
            }
            break;
        }
        // The pause comes before the deadline test, so a busy device costs a second even with a
        // timeout of 0.
        if (result == EBUSY) {
            CClock::sleepMs(kBusyReceivePauseMs);
            if (secondsPassed() < deadline) {
                continue;
            }
        }
        break;
    }
    if (result != PLNKERR_Success) {
        return result;
    }
    // Fewer than 8 bytes cannot hold a header, and both the security step and the sequence check
    // need one.
    if (got < kHeaderBytes) {
        KXSRV_TRACE(kDebugError, "RecvPacket: Runt packet (Size=%d)\n", int(got));
        return EPROTO;
    }
    if (decrypt) {
        // Goes in as the capacity of the caller's buffer and comes back as the size of the
        // processed packet, which replaces the raw device count.
        size_t length = bufferLength;
        const PLNKERR processed = PlnkSec_ProcessRecvPacket(
            channel, requestEncrypted, static_cast<const uint8_t*>(target), got, buffer, &length);
        if (processed != PLNKERR_Success) {
            return processed;
        }
        got = length;
    }
    *received = got;
    return PLNKERR_Success;
}

// one request and its reply, with the channel mutex held or during preparation
PLNKERR packetExchange(CHANNEL* channel, const void* request, void* reply, uint32_t replyLength,
                       int32_t timeoutMs) {
    bool encrypted = false;
    const PLNKERR sent = sendPacket(channel, request, &encrypted);
    if (sent != PLNKERR_Success) {
        return sent;
    }
    const uint16_t sequence = sequenceOf(request);
    size_t received = 0;
    // Each receive gets the full timeout again, so three receives at 180 s can take 540 s. If a
    // late reply 0004 arrives for request 0005, it is logged and dropped and the next one is read;
    // a third mismatch ends with EPROTO. Dropped replies have already been written to the caller's
    // buffer, so its content means nothing after a failure.
    for (int receive = 1;; ++receive) {
        const PLNKERR result =
            receivePacket(channel, reply, replyLength, timeoutMs, encrypted, &received);
        if (result != PLNKERR_Success) {
            return result;
        }
        if (sequenceOf(reply) == sequence) {
            break;
        }
        KXSRV_TRACE(kDebugWarning,
                    "PacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n", sequence,
                    sequenceOf(reply));
        if (receive == kReceivesPerExchange) {
            return EPROTO;
        }
    }
    // the header is not covered by the tag: what it names must fit the request
    if (encrypted && !PlnkSec_IsReplyTo(request, reply)) {
        KXSRV_TRACE(kDebugError,
                    "PacketExchange: Reply does not answer the request (Sent=%04X, Recv=%04X)\n",
                    PlnkHeaderOf(request).Command, PlnkHeaderOf(reply).Command);
        return PLNKERR_AccessDenied;
    }
    const PLNKHDR header = PlnkHeaderOf(reply);
    // Error packets are handled before the length checks. The code sits in bytes 8 to 11, so at
    // least 12 received bytes are needed to read it; a shorter packet counts as a plain command
    // failure. Code 0xFFFF0004 gives 13, any other gives 8.
    if (header.Command == kPlnkErrorPacketCommand) {
        if (received >= kErrorCodeOffset + 4) {
            uint32_t code;
            std::memcpy(&code, static_cast<const uint8_t*>(reply) + kErrorCodeOffset, sizeof code);
            return code == kControllerAccessDenied ? PLNKERR_AccessDenied : PLNKERR_CommandFailed;
        }
        return PLNKERR_CommandFailed;
    }
    // The reply's own length must fit the caller's buffer and must have arrived in full. With
    // PktLen 64, a 32-byte buffer gives PLNKERR_BufferTooSmall, and 32 received bytes in a 64-byte
    // buffer give EPROTO.
    if (header.PktLen > replyLength) {
        KXSRV_TRACE(kDebugError, "PacketExchange: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n",
                    header.PktLen, replyLength);
        return PLNKERR_BufferTooSmall;
    }
    if (received < header.PktLen) {
        KXSRV_TRACE(kDebugError, "PacketExchange: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                    unsigned(received), header.PktLen);
        return EPROTO;
    }
    return PLNKERR_Success;
}

PLNKERR createChannel(CHANNEL* channel) {
    ZRQCI_STATUS status = ZrqCiSuccess;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (attempt != 0) {
            CClock::sleepMs(kCreateRetryPauseMs);
        }
        status = ZrqCiCreate(nullptr, &channel->hChannel, channel->SendCount, channel->SendSize,
                             channel->RecvCount, channel->RecvSize, channel->Priority);
        // no devices, or no right to them: trying again changes nothing
        if (status == ZrqCiSuccess || status == ZrqCiErrNoDevices ||
            status == ZrqCiErrAccessDenied) {
            break;
        }
    }
    // The number is asked for only after success. Otherwise it stays at -1, the same value
    // closeChannel leaves.
    channel->ChannelNumber =
        status == ZrqCiSuccess ? ZrqCiGetChannelNumber(channel->hChannel, nullptr) : -1;
    return mapDeviceStatus(channel, status);
}

PLNKERR createOrResetChannel(CHANNEL* channel) {
    // The old handle is taken out of the channel before the new device is created. If creation
    // fails, mapDeviceStatus may close whatever hChannel holds, and the old device would then be
    // closed a second time below.
    PZRQCI_PARAMETERS old = channel->hChannel;
    if (old != nullptr) {
        channel->hChannel = nullptr;
        CClock::sleepMs(kDetachPauseMs);
    }
    PLNKERR result = createChannel(channel);
    if (old != nullptr) {
        ZrqCiClose(old);
        // the device just freed may be the only free one
        if (result != PLNKERR_Success) {
            result = createChannel(channel);
        }
    }
    return result;
}

// Expects a freshly created device and, as all its callers arrange, the channel mutex held. On
// success the channel is ready for exchanges and its reset mark is gone; on failure no device is
// left open.
PLNKERR prepareChannel(CHANNEL* channel) {
    CClock::sleepMs(kPreparePauseMs);
    uint8_t stale[kHeaderBytes];
    const uint32_t noWait = 0;
    // Reads without waiting until the device has nothing more to give. These statuses are not
    // mapped, so the expected empty read cannot mark or close the channel.
    for (int read = 0; read < kDrainReads; ++read) {
        ZRQCI_STATUS status = ZrqCiSuccess;
        ZrqCiRecv(channel->hChannel, stale, sizeof stale, &status, &noWait);
        if (status != ZrqCiSuccess) {
            break;
        }
    }
    // Lets exchanges made by the security steps go straight to packetExchange. bNeedsReset may
    // still be set here, as it is cleared only at the end, so without this flag they would be
    // refused. It also makes PlnkResetSpecial and PlnkGetSessionKey turn callers away.
    channel->bInitInProgress = 1;
    PLNKERR failure = PLNKERR_Success;
    if (channel->bUsingSecurity != 0) {
        // 0 turns security off for this channel from now on, -1 fails the preparation, and other
        // values go on to negotiate.
        const int supported = PlnkIsSecuritySupported();
        if (supported == 0) {
            KXSRV_TRACE(kDebugProgress, "PrepareChannel: Encryption is not supported\n");
            channel->bUsingSecurity = 0;
        } else if (supported == -1) {
            failure = PLNKERR_NotReady;
        }
        if (failure == PLNKERR_Success && channel->bUsingSecurity != 0) {
            // Keeps the negotiation packets in clear. It drops to 0 before authentication, so that
            // those packets can already be encrypted. An authentication step that is not supported
            // does not fail the channel.
            channel->bNeedsNegotiation = 1;
            const PLNKERR negotiated = PlnkSec_NegotiateEncryption(channel);
            if (negotiated == PLNKERR_Success) {
                channel->bNeedsNegotiation = 0;
                const PLNKERR authenticated = PlnkSec_Authenticate(channel);
                if (authenticated != PLNKERR_Success && authenticated != PLNKERR_NotSupported) {
                    failure = authenticated;
                }
            } else if (negotiated == PLNKERR_NotSupported) {
                KXSRV_TRACE(kDebugProgress, "PrepareChannel: Encryption not required\n");
                channel->bUsingSecurity = 0;
                channel->bNeedsNegotiation = 0;
            } else {
                failure = negotiated;
            }
        }
    }
    channel->bInitInProgress = 0;
    if (failure == PLNKERR_Success) {
        channel->bNeedsReset = 0;
        return PLNKERR_Success;
    }
    // a failed preparation does not mark the channel: the next use starts over
    closeChannel(channel);
    // AccessDenied is kept apart because PlnkResetAndVerify gives up on it. Everything else, such
    // as PLNKERR_NotReady, becomes PLNKERR_BrokenPipe, which it tries again.
    return failure == PLNKERR_AccessDenied ? PLNKERR_AccessDenied : PLNKERR_BrokenPipe;
}

PLNKERR createAndPrepareChannel(CHANNEL* channel) {
    const PLNKERR created = createOrResetChannel(channel);
    if (created != PLNKERR_Success) {
        return created;
    }
    return prepareChannel(channel);
}

// Ends a channel's session and closes its device. The security step comes
// first, while the channel is still on the list: its logout is an exchange.
void closeForGood(CHANNEL* channel) {
    // also when the channel runs in the clear: its context holds a cipher all the same
    if (channel->pSecurityContext != nullptr) {
        PlnkSec_CloseChannel(channel);
    }
    // Cleared after the security step, which may still need to encrypt its last exchange.
    channel->bUsingSecurity = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(listMutex());
        unlink(s_channels, channel);
    }
    closeChannel(channel);
}

// the record's own lock goes, and its signature says closed; its memory is the caller's
void markClosed(CHANNEL* channel) {
    // The mutex must not be held or waited for when it is destroyed, so the channel has to be off
    // the list before this runs.
    pthread_mutex_destroy(&channel->Mutex);
    pthread_mutexattr_destroy(&channel->MutexAttributes);
    channel->Signature = kPlnkClosedSignature;
}

PLNKERR checkHandle(HCHANNEL channel) {
    if (!isInitialized()) {
        return PLNKERR_NotReady;
    }
    return isLive(channel) ? PLNKERR_Success : PLNKERR_InvalidParameter;
}

}  // namespace

PLNKERR PlnkExchangeOnOpenChannel(CHANNEL* channel, const void* request, void* reply,
                                  uint32_t replyLength, int32_t timeoutMs) {
    // Does no check of the handle, the module count or the reset mark, so it still works while
    // PlnkTerminate is closing channels. It never opens a device: without one, sendPacket returns
    // PLNKERR_BrokenPipe. A timeout of 0 means a single poll here, not RecvTimeout.
    ChannelLock lock(channel);
    return packetExchange(channel, request, reply, replyLength, timeoutMs);
}

void PlnkSetOwned(HCHANNEL channel) {
    // The lock spans the check and the write, so the channel cannot leave the list in between.
    // Handles that are not live are ignored.
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    if (isLive(channel)) {
        channel->bOwned = 1;
    }
}

void PlnkInitialize(void* reserved) {
    KXSRV_TRACE(kDebugProgress, "PlnkInitialize() start\n");
    KXSRV_TRACE(kDebugCallTrace, "PlnkInitialize: reserved %p\n", reserved);
    if (s_moduleCount.fetch_add(1) == 0) {
        // missing devices show up later, as creation or exchange failures
        ZrqCiInitialize(nullptr);
        {
            // Only the live list is emptied. Retired records stay, so owners can still release
            // them after the module starts again.
            std::lock_guard<std::recursive_mutex> lock(listMutex());
            s_channels = nullptr;
        }
        PlnkSec_Initialize();
    }
    KXSRV_TRACE(kDebugProgress, "PlnkInitialize() end\n");
}

void PlnkTerminate() {
    KXSRV_TRACE(kDebugProgress, "PlnkTerminate() start\n");
    // The count drops before the channels are closed, so calls that check it already return
    // PLNKERR_NotReady during the shutdown. A call without a matching initialise is undone by
    // adding 1 back.
    const int before = s_moduleCount.fetch_sub(1);
    if (before <= 0) {
        s_moduleCount.fetch_add(1);
        KXSRV_TRACE(kDebugWarning, "PlnkTerminate: Negative init count!\n");
    } else if (before == 1) {
        std::lock_guard<std::recursive_mutex> lock(listMutex());
        // Both branches take the head off the list, which is what ends the loop. The libraries are
        // shut down only afterwards, because closing a channel still uses them.
        while (s_channels != nullptr) {
            CHANNEL* channel = s_channels;
            if (channel->bOwned != 0) {
                // its owner still holds the handle: closed, but kept until the owner lets go
                closeForGood(channel);
                markClosed(channel);
                linkAtHead(s_retired, channel);
            } else {
                PlnkClose(channel);
            }
        }
        PlnkSec_Terminate();
        ZrqCiTerminate();
    }
    KXSRV_TRACE(kDebugProgress, "PlnkTerminate() end\n");
}

PLNKERR PlnkCreateSpecial(HCHANNEL* out, uint32_t kind) {
    KXSRV_TRACE(kDebugProgress, "PlnkCreateSpecial() start\n");
    if (!isInitialized()) {
        return PLNKERR_NotReady;
    }
    if (out == nullptr) {
        return PLNKERR_InvalidParameter;
    }
    *out = nullptr;
    const KindSizing sizing = sizingOf(kind);
    // An answer of -1 also counts as secure here, so the buffers are there if support turns out to
    // exist. prepareChannel asks again before using them.
    const bool secure = sizing.maySecure && PlnkIsSecuritySupported() != 0;
    const size_t size =
        sizeof(CHANNEL) + (secure ? 3 * kPlnkSecurityBufferBytes + kPlnkSecurityContextBytes : 0);
    CHANNEL* channel;
    try {
        channel = static_cast<CHANNEL*>(AllocateZeroedMemory(1, size));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    channel->Signature = kPlnkChannelSignature;
    channel->Kind = kind;
    channel->SendCount = sizing.sendCount;
    channel->SendSize = sizing.sendSize;
    channel->RecvCount = sizing.recvCount;
    channel->RecvSize = sizing.recvSize;
    channel->Priority = 0;
    channel->RecvTimeout = kReceiveTimeoutMs;
    channel->ChannelNumber = -1;
    if (secure) {
        // One allocation holds the record, the receive, send and scratch buffers and then the
        // security context, in that order. A single FreeMemory on the record releases them all,
        // and none may be freed alone.
        uint8_t* buffers = reinterpret_cast<uint8_t*>(channel + 1);
        channel->bUsingSecurity = 1;
        channel->pRecvBuffer = buffers;
        channel->pSendBuffer = buffers + kPlnkSecurityBufferBytes;
        channel->pScratchBuffer = buffers + 2 * kPlnkSecurityBufferBytes;
        channel->pSecurityContext = buffers + 3 * kPlnkSecurityBufferBytes;
        const PLNKERR result = PlnkSec_CreateChannel(channel);
        if (result != PLNKERR_Success) {
            KXSRV_TRACE(kDebugError, "PlnkCreateSpecial: Security initialization failed\n");
            // Freeing is enough at this point: the mutex does not exist yet and the record is on
            // no list.
            FreeMemory(channel);
            return result;
        }
    }
    pthread_mutexattr_init(&channel->MutexAttributes);
    pthread_mutexattr_settype(&channel->MutexAttributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&channel->Mutex, &channel->MutexAttributes);
    {
        std::lock_guard<std::recursive_mutex> lock(listMutex());
        // From here on the handle passes isLive, so this comes after all fields and the mutex are
        // set up. No device is open yet; the first exchange or reset opens one.
        linkAtHead(s_channels, channel);
    }
    *out = channel;
    KXSRV_TRACE(kDebugProgress, "PlnkCreateSpecial() end\n");
    return PLNKERR_Success;
}

PLNKERR PlnkCreate(HCHANNEL* out) {
    return PlnkCreateSpecial(out, kPlnkKindDefault);
}

PLNKERR PlnkClose(HCHANNEL channel) {
    KXSRV_TRACE(kDebugProgress, "PlnkClose() start\n");
    if (channel == nullptr) {
        return PLNKERR_InvalidParameter;
    }
    // Retired records are looked up first, since isLive would not find them. The handle is gone
    // after this call, although the result is still 22; only closing a live channel returns 0.
    if (takeRetired(channel)) {
        // closed already by the last PlnkTerminate; its owner lets go now
        FreeMemory(channel);
        return PLNKERR_InvalidParameter;
    }
    if (!isLive(channel)) {
        return PLNKERR_InvalidParameter;
    }
    closeForGood(channel);
    CClock::sleepMs(kClosePauseMs);
    markClosed(channel);
    FreeMemory(channel);
    KXSRV_TRACE(kDebugProgress, "PlnkClose() end\n");
    return PLNKERR_Success;
}

PLNKERR PlnkNeedsReset(HCHANNEL channel) {
    const PLNKERR checked = checkHandle(channel);
    if (checked != PLNKERR_Success) {
        return checked;
    }
    // The answer shares its type with the error codes: 1 is yes and 0 is no, while 84 and 22
    // report an uninitialised module or a bad handle. A channel that has never been used answers
    // 1.
    return channel->hChannel == nullptr || channel->bNeedsReset != 0 ? 1 : 0;
}

PLNKERR PlnkPacketExchangeSpecifyTimeout(HCHANNEL channel, const void* request, void* reply,
                                         uint32_t replyLength, int32_t timeoutMs) {
    KXSRV_TRACE(kDebugProgress, "PlnkPacketExchangeSpecifyTimeout() start\n");
    if (!isInitialized()) {
        return PLNKERR_NotReady;
    }
    if (!isLive(channel) || request == nullptr || reply == nullptr || replyLength < kHeaderBytes ||
        timeoutMs < 0) {
        return PLNKERR_InvalidParameter;
    }
    if (timeoutMs == 0) {
        timeoutMs = int32_t(channel->RecvTimeout);
    }
    if (channel->bInitInProgress != 0) {
        // the security steps talking to the controller while the channel is prepared
        return packetExchange(channel, request, reply, replyLength, timeoutMs);
    }
    // A marked channel is not repaired here; the caller has to reset it. A channel that merely has
    // no device is opened below.
    if (channel->bNeedsReset != 0) {
        KXSRV_TRACE(kDebugError,
                    "PlnkPacketExchangeSpecifyTimeout: Channel needs to be reset, returning %d\n",
                    int(PLNKERR_BrokenPipe));
        return PLNKERR_BrokenPipe;
    }
    ChannelLock lock(channel);
    // Checked again under the lock, because another thread may have closed or marked the channel
    // while this one waited.
    if (channel->hChannel == nullptr || channel->bNeedsReset != 0) {
        const PLNKERR prepared = createAndPrepareChannel(channel);
        if (prepared != PLNKERR_Success) {
            return prepared;
        }
    }
    // A successful prepareChannel leaves this flag at 0, so it is set here only when it was raised
    // again on an open channel. bInitInProgress lets the negotiation's own exchanges through, as
    // it does during preparation.
    if (channel->bNeedsNegotiation != 0 && channel->bUsingSecurity != 0) {
        channel->bInitInProgress = 1;
        const PLNKERR negotiated = PlnkSec_NegotiateEncryption(channel);
        if (negotiated == PLNKERR_Success) {
            channel->bNeedsNegotiation = 0;
        }
        channel->bInitInProgress = 0;
        if (negotiated != PLNKERR_Success) {
            return negotiated;
        }
    }
    const PLNKERR result = packetExchange(channel, request, reply, replyLength, timeoutMs);
    KXSRV_TRACE(kDebugProgress, "PlnkPacketExchangeSpecifyTimeout() end\n");
    return result;
}

PLNKERR PlnkPacketExchange(HCHANNEL channel, const void* request, void* reply,
                           uint32_t replyLength) {
    return PlnkPacketExchangeSpecifyTimeout(channel, request, reply, replyLength,
                                            kExchangeTimeoutMs);
}

PLNKERR PlnkResetSpecial(HCHANNEL channel, uint32_t force) {
    KXSRV_TRACE(kDebugProgress, "PlnkResetSpecial() start\n");
    const PLNKERR checked = checkHandle(channel);
    if (checked != PLNKERR_Success) {
        return checked;
    }
    if (channel->bInitInProgress != 0) {
        KXSRV_TRACE(kDebugError,
                    "PlnkResetSpecial: Reset invalid during init callback, returing %d\n",
                    int(PLNKERR_InvalidParameter));
        return PLNKERR_InvalidParameter;
    }
    ChannelLock lock(channel);
    // Without force, a channel with an open device and no mark is left alone. With force, even a
    // working device is replaced.
    if (channel->hChannel == nullptr || force != 0 || channel->bNeedsReset != 0) {
        return createAndPrepareChannel(channel);
    }
    return PLNKERR_Success;
}

PLNKERR PlnkReset(HCHANNEL channel) {
    return PlnkResetSpecial(channel, 0);
}

PLNKERR PlnkResetAndVerify(HCHANNEL channel, uint32_t seconds) {
    KXSRV_TRACE(kDebugProgress, "PlnkResetAndVerify() start\n");
    const PLNKERR checked = checkHandle(channel);
    if (checked != PLNKERR_Success) {
        return checked;
    }
    const qint64 start = CClock::nowMs();
    // Widened before multiplying: 5000000 seconds is 5000000000 ms, more than 32 bits can hold. 0
    // seconds gives 60000 ms.
    const qint64 limitMs = qint64(seconds != 0 ? seconds : kDefaultVerifySeconds) * 1000;
    while (true) {
        const PLNKERR reset = PlnkResetSpecial(channel, 1);
        // These two end the loop at once; any other failure, including a failed ping, leads to
        // another forced reset.
        if (reset == PLNKERR_AccessDenied || reset == ENODEV) {
            KXSRV_TRACE(kDebugError, "PlnkResetAndVerify: Fatal error on CHANNEL %p\n",
                        static_cast<void*>(channel));
            return reset;
        }
        if (reset == PLNKERR_Success && PlnkPing(channel) == PLNKERR_Success) {
            return PLNKERR_Success;
        }
        // Time is checked only after a full attempt, so there is always at least one and the call
        // can run past the limit. The last failure's code is replaced by ETIMEDOUT.
        if (CClock::elapsedSince(start) > limitMs) {
            return ETIMEDOUT;
        }
        CClock::sleepMs(kVerifyPauseMs);
    }
}

PLNKERR PlnkPing(HCHANNEL channel) {
    // never encrypted: the ping is one of the commands that stay in clear
    uint8_t request[kPingLength] = {};
    // The 8-byte header announces 16 bytes and the other 8 stay zero. Success means a reply with
    // the same sequence number arrived that was not an error packet; its content is not looked at.
    const PLNKHDR header = {kPingLength, kPingSequence, kPingCommand, 0, 0};
    std::memcpy(request, &header, sizeof header);
    uint8_t reply[kPingLength] = {};
    return PlnkPacketExchangeSpecifyTimeout(channel, request, reply, sizeof reply,
                                            kExchangeTimeoutMs);
}

PLNKERR PlnkGetSessionKey(HCHANNEL channel, void* key, uint32_t* length) {
    const PLNKERR checked = checkHandle(channel);
    if (checked != PLNKERR_Success) {
        return checked;
    }
    if (key == nullptr || length == nullptr) {
        return PLNKERR_InvalidParameter;
    }
    if (channel->bInitInProgress != 0) {
        return PLNKERR_NotReady;
    }
    if (channel->bNeedsReset != 0) {
        return PLNKERR_BrokenPipe;
    }
    if (channel->bUsingSecurity == 0) {
        KXSRV_TRACE(kDebugDetail, "PlnkGetSessionKey: Not using session keys\n");
        return PLNKERR_NotSupported;
    }
    ChannelLock lock(channel);
    if (channel->hChannel == nullptr || channel->bNeedsReset != 0) {
        const PLNKERR prepared = createAndPrepareChannel(channel);
        if (prepared != PLNKERR_Success) {
            return prepared;
        }
    }
    // Security is tested a second time because the preparation above may have turned it off.
    return channel->bUsingSecurity != 0 ? PlnkSec_GetSessionKey(channel, key, length)
                                        : PLNKERR_NotSupported;
}

// Several library codes share one result, so the mapping cannot be reversed. Codes not listed
// become PLNKERR_GeneralFailure (5).
PLNKERR TranslateErrorCode(int32_t code) {
    switch (code) {
        case KXSRV_RC_Success:
            return PLNKERR_Success;
        case KXSRV_RC_Canceled:
            return PLNKERR_NotReady;
        case KXSRV_RC_ConflictingOptions:
        case KXSRV_RC_InvalidData:
            return EPROTO;
        case KXSRV_RC_InvalidParameter:
        case KXSRV_RC_MissingParameter:
            return PLNKERR_InvalidParameter;
        case KXSRV_RC_AccessDenied:
            return PLNKERR_AccessDenied;
        case KXSRV_RC_NotSupported:
            return PLNKERR_NotSupported;
        default:
            return PLNKERR_GeneralFailure;
    }
}
