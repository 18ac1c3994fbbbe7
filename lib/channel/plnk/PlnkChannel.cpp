/*
 * Ties a channel handle to the life of an object and stamps requests with sequence numbers from
 * one atomic counter shared by the process. Both constructors take a module reference that the
 * destructor gives back, after closing a handle the object created itself.
 */
#include "plnk/PlnkChannel.h"

#include <atomic>
#include <cstring>

#include "plnk/PlnkInternal.h"

namespace PLNK {

namespace {
std::atomic<uint32_t> s_sequenceCounter{0};
constexpr uint32_t kHighestUsable = 0xFFFD;  // plus one: 0xFFFE
constexpr size_t kSequenceOffset = 2;
}  // namespace

Channel::Channel(int kind) {
    PlnkInitialize(nullptr);
    lastError = Create(uint32_t(kind));
}

Channel::Channel(HCHANNEL existing) : hChannel(existing) {
    PlnkInitialize(nullptr);
}

Channel::~Channel() {
    if (closeTheHandle) {
        Close();
    }
    PlnkTerminate();
}

PLNKERR Channel::Create(uint32_t kind) {
    // A wrapped handle makes Close fail with PLNKERR_NotSupported, so Create leaves it in place
    // and returns that error.
    const PLNKERR closed = Close();
    if (closed != PLNKERR_Success) {
        return closed;
    }
    lastError = PlnkCreateSpecial(&hChannel, kind);
    if (lastError == PLNKERR_Success) {
        closeTheHandle = true;
        PlnkSetOwned(hChannel);
    }
    return lastError;
}

PLNKERR Channel::Close() {
    if (hChannel == nullptr) {
        lastError = PLNKERR_Success;
    } else if (!closeTheHandle) {
        lastError = PLNKERR_NotSupported;
    } else {
        lastError = PlnkClose(hChannel);
        // The handle is forgotten even if PlnkClose failed, so it is not closed twice.
        hChannel = nullptr;
        closeTheHandle = false;
    }
    return lastError;
}

PLNKERR Channel::PacketExchange(void* request, void* reply, uint32_t replyLength,
                                int32_t timeoutMs) {
    if (request != nullptr) {
        const uint16_t sequence = NextSequenceNumber();
        std::memcpy(static_cast<uint8_t*>(request) + kSequenceOffset, &sequence, sizeof sequence);
    }
    lastError = PlnkPacketExchangeSpecifyTimeout(hChannel, request, reply, replyLength, timeoutMs);
    return lastError;
}

uint16_t Channel::NextSequenceNumber() {
    // The result is the drawn value plus one, so 0xFFFE and 0xFFFF would give 0xFFFF and 0.
    // Drawing again skips both: after 0xFFFE and 0xFFFF comes 0x10000, which gives 1.
    uint32_t value = s_sequenceCounter.fetch_add(1);
    if ((value & 0xFFFF) > kHighestUsable) {
        value = s_sequenceCounter.fetch_add(1);
        if ((value & 0xFFFF) > kHighestUsable) {
            // the third value is taken as it comes
            value = s_sequenceCounter.fetch_add(1);
        }
    }
    return uint16_t((value & 0xFFFF) + 1);
}

}  // namespace PLNK
