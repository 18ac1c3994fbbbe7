#ifndef ORQ_PLNKSECURITY_H
#define ORQ_PLNKSECURITY_H

#include <cstddef>
#include <cstdint>

#include "plnk/PlnkInternal.h"

struct Credentials;

// Channel security. Controllers of generation 5 and later protect the
// channel: before the first user packet the host runs an authenticated ECDHE
// key agreement, logs in with the stored credentials, and from then on every
// packet of the command service travels encrypted with AES-256-GCM. The
// process-wide facts this depends on (the controller's generation, firmware
// version and security state, the stored credentials, the security switch)
// live here too.

// run by the first PlnkInitialize: security is on when the crypto wrappers are ready
void PlnkSec_Initialize();
// run by the last PlnkTerminate: forgets the stored credentials
void PlnkSec_Terminate();

// the process-wide switch: channels then never encrypt or log in
void PlnkDisableSecurity();
void PlnkEnableSecurity();
bool PlnkIsSecurityDisabled();

// the status exchange on a private channel of its own (kind 8), or on a channel
PLNKERR UpdateStatus();
PLNKERR UpdateStatus(CHANNEL* channel);
// 1 supported, 0 not, -1 the controller generation could not be read
int PlnkIsSecuritySupported();
bool PlnkHasCredentials();
// the credentials every channel of the process logs in with from now on
PLNKERR PlnkUseCredentials(const Credentials* credentials);
// A channel of its own logs in with these credentials alone and ends its
// session at once; the stored credentials stay what they were. The login's
// result (13 refused), or 95 when the channel runs no login (security off,
// a controller before generation 5).
PLNKERR PlnkProveCredentials(const Credentials* credentials);

// The steps the channel calls at creation, preparation, sending, receiving
// and closing; all run under the channel's mutex or during its preparation.
PLNKERR PlnkSec_CreateChannel(CHANNEL* channel);
// 95: the controller does not encrypt
PLNKERR PlnkSec_NegotiateEncryption(CHANNEL* channel);
// 95: no login is required
PLNKERR PlnkSec_Authenticate(CHANNEL* channel);
bool PlnkSec_ShouldEncryptPacket(const void* packet);
PLNKERR PlnkSec_PrepareSendPacket(CHANNEL* channel, const void* packet, size_t length,
                                  uint8_t* sendBuffer, size_t* newLength);
// Once the channel is secured, a reply to a request that went out encrypted
// is decrypted whatever its own header says, and a tag that does not match
// gives 13; the reply to a request that went in clear is copied as it came.
PLNKERR PlnkSec_ProcessRecvPacket(CHANNEL* channel, bool requestEncrypted, const uint8_t* received,
                                  size_t receivedLength, void* destination,
                                  size_t* destinationLength);
// The reply's header fits an encrypted request: the command service, and the
// request's command (judged by its low 15 bits) or an error packet.
bool PlnkSec_IsReplyTo(const void* request, const void* reply);
PLNKERR PlnkSec_GetSessionKey(CHANNEL* channel, void* key, uint32_t* length);
// ends the controller session, releases the key and wipes the context
void PlnkSec_CloseChannel(CHANNEL* channel);

#endif  // ORQ_PLNKSECURITY_H
