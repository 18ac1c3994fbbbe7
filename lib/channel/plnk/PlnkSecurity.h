#ifndef ORQ_PLNKSECURITY_H
#define ORQ_PLNKSECURITY_H

#include <cstddef>
#include <cstdint>

#include "plnk/PlnkInternal.h"

// Channel security: the steps the channel calls at creation, preparation,
// sending, receiving and closing. Until the crypto wrappers exist, security
// reads as switched off ("crypto services aren't available"): channels run
// in the clear and these steps are never reached.

// run by the first PlnkInitialize
void PlnkSec_Initialize();
// run by the last PlnkTerminate: forgets the stored credentials
void PlnkSec_Terminate();
// 1 supported, 0 not, -1 the controller generation could not be read
int PlnkIsSecuritySupported();

PLNKERR PlnkSec_CreateChannel(CHANNEL* channel);
// 95: the controller does not encrypt
PLNKERR PlnkSec_NegotiateEncryption(CHANNEL* channel);
// 95: no login is required
PLNKERR PlnkSec_Authenticate(CHANNEL* channel);
bool PlnkSec_ShouldEncryptPacket(const void* packet);
PLNKERR PlnkSec_PrepareSendPacket(CHANNEL* channel, const void* packet, size_t length,
                                  uint8_t* sendBuffer, size_t* newLength);
PLNKERR PlnkSec_ProcessRecvPacket(CHANNEL* channel, const uint8_t* received, size_t receivedLength,
                                  void* destination, size_t* destinationLength);
PLNKERR PlnkSec_GetSessionKey(CHANNEL* channel, void* key, uint32_t* length);
// ends the controller session and wipes the context
void PlnkSec_CloseChannel(CHANNEL* channel);

#endif  // ORQ_PLNKSECURITY_H
