#ifndef ORQ_PLNKCHANNEL_H
#define ORQ_PLNKCHANNEL_H

#include <cstdint>

#include "plnk/Plnk.h"

namespace PLNK {

// Owns one channel handle for the command layer and the REST transport. It
// holds a reference to the channel module for its whole life, so the module
// cannot end under it; should the module end anyway, the handle reads as
// closed (22) instead of pointing at freed memory.
class Channel {
public:
    // creates a channel of that kind; test hChannel and lastError before use
    explicit Channel(int kind = int(kPlnkKindDefault));
    // wraps a handle without owning it
    explicit Channel(HCHANNEL existing);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    PLNKERR Create(uint32_t kind);
    // 95 for a wrapped handle, which stays open
    PLNKERR Close();
    // stamps the next sequence number into the request, then exchanges it
    PLNKERR PacketExchange(void* request, void* reply, uint32_t replyLength, int32_t timeoutMs);

    // The process-wide sequence numbers: 1 to 0xFFFE, wrapping, never 0 or 0xFFFF.
    static uint16_t NextSequenceNumber();

    HCHANNEL hChannel = nullptr;
    PLNKERR lastError = PLNKERR_Success;
    bool closeTheHandle = false;  // this object created the handle and closes it
};

}  // namespace PLNK

#endif  // ORQ_PLNKCHANNEL_H
