#include "plnk/PlnkSecurity.h"

#include <cstring>

#include "core/DebugLog.h"

namespace {
// switched off: there are no crypto services to secure a channel with
bool s_SecurityDisabled = true;
}  // namespace

void PlnkSec_Initialize() {
    s_SecurityDisabled = true;
    KXSRV_TRACE(kDebugWarning,
                "PlnkSec_Initialize: Crypto services aren't available and QROP Security isn't "
                "supported.\n");
}

void PlnkSec_Terminate() {}

int PlnkIsSecuritySupported() {
    // with security on, the controller's generation would be needed, and
    // nothing reads it yet: that fails closed
    return s_SecurityDisabled ? 0 : -1;
}

PLNKERR PlnkSec_CreateChannel(CHANNEL* /*channel*/) {
    return PLNKERR_Success;
}

PLNKERR PlnkSec_NegotiateEncryption(CHANNEL* /*channel*/) {
    return PLNKERR_NotSupported;
}

PLNKERR PlnkSec_Authenticate(CHANNEL* /*channel*/) {
    return PLNKERR_NotSupported;
}

bool PlnkSec_ShouldEncryptPacket(const void* /*packet*/) {
    return false;
}

PLNKERR PlnkSec_PrepareSendPacket(CHANNEL* /*channel*/, const void* /*packet*/, size_t /*length*/,
                                  uint8_t* /*sendBuffer*/, size_t* newLength) {
    *newLength = 0;
    return PLNKERR_NotSupported;
}

PLNKERR PlnkSec_ProcessRecvPacket(CHANNEL* /*channel*/, const uint8_t* received,
                                  size_t receivedLength, void* destination,
                                  size_t* destinationLength) {
    // a packet that is not encrypted is handed on as it came
    const size_t copied = receivedLength < *destinationLength ? receivedLength : *destinationLength;
    std::memcpy(destination, received, copied);
    *destinationLength = copied;
    return PLNKERR_Success;
}

PLNKERR PlnkSec_GetSessionKey(CHANNEL* /*channel*/, void* /*key*/, uint32_t* /*length*/) {
    return PLNKERR_NotSupported;
}

void PlnkSec_CloseChannel(CHANNEL* /*channel*/) {}
