/*
 * Runs the encrypted side of a channel: it learns the controller's generation, agrees an
 * AES-256-GCM key, logs in, then encrypts requests and decrypts replies. PlnkSec_CreateChannel
 * builds the context, PlnkSec_NegotiateEncryption fills its key and IVs, and PlnkSec_Authenticate
 * obtains the session key that PlnkSec_PrepareSendPacket appends to packets; PlnkSec_CloseChannel
 * logs out and wipes the context. The order matters, because a certificate login signs the hash
 * the negotiation leaves behind. Firmware facts and credentials are shared by the process, while
 * keys and IVs belong to one channel.
 */
#include "plnk/PlnkSecurity.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "core/DebugLog.h"
#include "core/PacketFields.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "credentials/CredentialString.h"
#include "credentials/Credentials.h"
#include "crypto/Crypto.h"
#include "crypto/ECDH.h"
#include "crypto/MsgDigest.h"
#include "crypto/PublicKeyContext.h"
#include "crypto/SymmetricCipher.h"
#include "crypto/SymmetricKey.h"
#include "platform/CProcessState.h"
#include "plnk/PlnkCertificatePin.h"

namespace {

using namespace kxsrv::crypto;

constexpr int32_t kExchangeTimeoutMs = 180000;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kStatusOffset = 8;  // u32 command status of every reply
constexpr uint8_t kFlagSecure = 0x01;
constexpr uint16_t kCommandMask = 0x7FFF;  // bit 15 of a command does not count

constexpr uint16_t kStatusCommand = 0x0002;
constexpr uint16_t kStatusSequence = 0xFF01;
constexpr uint32_t kStatusReplyBytes = 100;
constexpr size_t kMinorOffset = 16;
constexpr size_t kMajorOffset = 17;
constexpr size_t kFamilyOffset = 68;
constexpr size_t kGenerationOffset = 71;
constexpr size_t kSecurityStateOffset = 72;

constexpr uint16_t kCertificateCommand = 0x0140;
constexpr uint16_t kCertificateSequence = 0xFF03;
constexpr uint16_t kCertificateRequestBytes = 10;
constexpr uint32_t kCertificateReplyBytes = 3602;
// The certificate reply holds three length-prefixed fields of fixed room, packed without padding:
// 14 + 3072 = 3086 for the next length, 3088 + 256 = 3344 for the last one, and 3346 + 256 = 3602
// for the reply size. Changing one room moves everything after it.
constexpr size_t kCertificateLengthOffset = 12;
constexpr size_t kCertificateOffset = 14;
constexpr size_t kCertificateRoom = 3072;
constexpr size_t kPeerKeyLengthOffset = 3086;
constexpr size_t kPeerKeyOffset = 3088;
constexpr size_t kPeerKeyRoom = 256;
constexpr size_t kSignatureLengthOffset = 3344;
constexpr size_t kSignatureOffset = 3346;
constexpr size_t kSignatureRoom = 256;

constexpr uint16_t kKeyAgreementCommand = 0x0141;
constexpr uint16_t kKeyAgreementSequence = 0xFF04;
constexpr uint16_t kKeyAgreementRequestBytes = 901;
constexpr uint32_t kKeyAgreementReplyBytes = 28;
constexpr size_t kOurKeyLengthOffset = 8;
constexpr size_t kOurKeyOffset = 10;
constexpr size_t kOurKeyRoom = 256;
// The IV field fills bytes 884 to 899, so the final byte at 900 completes the 901-byte request.
constexpr size_t kSendIvOffset = 884;
constexpr size_t kLastByteOffset = 900;
constexpr size_t kReceiveIvOffset = 12;

constexpr uint16_t kLoginCommand = 0x0078;
constexpr uint16_t kLoginSequence = 0xFF05;
constexpr uint16_t kLogoutSequence = 0xFF06;
constexpr uint16_t kLoginRequestBytes = 268;
constexpr uint32_t kLoginReplyBytes = 56;
constexpr uint32_t kLoginOperation = 0;
constexpr uint32_t kLogoutOperation = 1;
constexpr size_t kUserNameOffset = 12;
// The name field ends at 12 + 128 = 140 and the password field at 140 + 128 = 268, which is the
// request size.
constexpr size_t kPasswordOffset = 140;
constexpr size_t kNameFieldBytes = 128;
constexpr size_t kPrivilegesOffset = 20;
constexpr size_t kLoginSessionKeyOffset = 24;

constexpr uint16_t kCertificateLoginCommand = 0x014A;
constexpr uint16_t kCertificateLoginSequence = 0xFF07;
constexpr uint16_t kCertificateLoginRequestBytes = 3600;
constexpr uint32_t kCertificateLoginReplyBytes = 44;
constexpr size_t kClientCertificateLengthOffset = 16;
constexpr size_t kClientSignatureLengthOffset = 20;
constexpr size_t kClientSignatureOffset = 24;
constexpr size_t kClientSignatureRoom = 512;
// The signature room ends at 24 + 512 = 536, and the certificate room at 536 + 3064 = 3600, the
// request size.
constexpr size_t kClientCertificateOffset = 536;
constexpr size_t kClientCertificateRoom = 3064;
constexpr size_t kCertificateLoginSessionKeyOffset = 12;
constexpr uint32_t kCertificatePrivileges = 0x7FFFFFFF;

constexpr uint16_t kPingCommand = 0x0FFF;

constexpr size_t kIvBytes = 12;  // the rest of each 16-byte field is not the IV
constexpr size_t kIvFieldBytes = 16;
constexpr size_t kCounterOffset = 8;  // u32 little-endian inside the IV
constexpr size_t kSessionKeyBytes = 32;
constexpr size_t kTagBytes = 16;
// Encryption makes a packet 48 bytes longer: 32 for the session key and 16 for the tag.
constexpr size_t kEncryptionGrowth = kSessionKeyBytes + kTagBytes;
constexpr size_t kKeyAgreementHashBytes = 48;
constexpr size_t kSha512Bytes = 64;
constexpr size_t kPacketRoom = kPlnkSecurityBufferBytes;

// generation 5 v1.40 is the first firmware that may speak CNSA
constexpr uint32_t kCnsaSecurityState = 6;
// Versions are packed as generation, major, minor and a zero byte, so generation 5 v1.40 is
// 0x05012800. This bound lies just below it and still covers v1.39, 0x05012700.
constexpr uint32_t kLastFirmwareBeforeCnsa = 0x050127FF;
constexpr uint32_t kFirstSecureGeneration = 5;
constexpr uint32_t kProductionState = 3;

// One channel's security context, inside the channel's own allocation.
struct SecurityContext {
    // The cipher is built on the address of this key, which negotiate() fills later. The key is
    // therefore declared first, so that it is constructed before the cipher and destroyed after
    // it, and the context has to stay at the address where it was built.
    SymmetricKey key{kAlgAes256Gcm};
    SymmetricCipher cipher{&key};
    uint8_t sendIv[kIvFieldBytes] = {};
    uint8_t receiveIv[kIvFieldBytes] = {};
    uint8_t sessionKey[kSessionKeyBytes] = {};
    uint8_t keyAgreementHash[kKeyAgreementHashBytes] = {};

    bool hasSession() const { return sessionKey[0] != 0; }
};
static_assert(sizeof(SecurityContext) <= kPlnkSecurityContextBytes,
              "the context fits the room the channel keeps for it");

// Process-wide facts; written at start-up, by status exchanges and by the
// REST client's switch.
std::atomic<bool> s_SecurityDisabled{true};
// Zero means that no status exchange has succeeded yet; PlnkIsSecuritySupported takes it as the
// cue to ask the controller.
std::atomic<uint32_t> s_generation{0};
std::atomic<uint32_t> s_firmwareVersion{0};
std::atomic<uint32_t> s_securityState{kProductionState};
std::atomic<uint32_t> s_privileges{0};

// The stored login credentials, shared by every channel; they are never
// replaced while a channel logs in with them.
std::mutex& credentialsMutex() {
    // This mutex is not recursive, and PlnkSec_Authenticate holds it through a complete login
    // exchange. Code that runs inside that exchange on the same thread must not lock it again, and
    // PlnkUseCredentials on another thread waits until the login is over.
    static std::mutex s_mutex;
    return s_mutex;
}
CredentialContext s_credentials;  // zero at program start

// a test case starts as a program does: security off until initialised, no
// controller seen, no credentials
const bool s_resetRegistered = CProcessState::registerReset([] {
    std::lock_guard<std::mutex> lock(credentialsMutex());
    s_credentials.Clear();
    s_SecurityDisabled = true;
    s_generation = 0;
    s_firmwareVersion = 0;
    s_securityState = kProductionState;
    s_privileges = 0;
});

SecurityContext* contextOf(CHANNEL* channel) {
    return static_cast<SecurityContext*>(channel->pSecurityContext);
}

void putHeader(uint8_t* packet, uint16_t length, uint16_t sequence, uint16_t command,
               uint8_t flags) {
    const PLNKHDR header = {length, sequence, command, 0, flags};
    std::memcpy(packet, &header, sizeof header);
}

// Adds one to the 32-bit counter in bytes 8 to 11 of the IV and leaves the eight bytes before it
// alone. 0xFFFFFFFF wraps to 0 without a carry into them.
void advanceCounter(uint8_t* iv) {
    PutPacketU32(iv, kCounterOffset, GetPacketU32(iv, kCounterOffset) + 1);
}

PLNKERR exchange(CHANNEL* channel, const void* request, void* reply, uint32_t replyLength) {
    return PlnkPacketExchange(channel, request, reply, replyLength);
}

// Families up to 3 count as generation 1, 4 as 2 and 5 as 3. Later families report the generation
// in a byte of their own, and a zero there falls back to 3, so the result is never 0, the value
// that stands for unknown.
uint32_t generationOf(const uint8_t* reply) {
    const uint8_t family = reply[kFamilyOffset];
    if (family <= 3) {
        return 1;
    }
    if (family == 4) {
        return 2;
    }
    if (family == 5) {
        return 3;
    }
    return reply[kGenerationOffset] != 0 ? reply[kGenerationOffset] : 3;
}

// Sends name and password in one request and, on success, copies the session key out of the reply.
// The output key is written only after both the exchange and the command status have succeeded, so
// a failed login leaves the caller's cleared key as it was.
PLNKERR loginWithPassword(CHANNEL* channel, const char* userName, const char* password,
                          uint8_t* sessionKey) {
    if (s_generation.load() < kFirstSecureGeneration) {
        return PLNKERR_NotSupported;
    }
    uint8_t request[kLoginRequestBytes] = {};
    putHeader(request, kLoginRequestBytes, kLoginSequence, kLoginCommand, kFlagSecure);
    PutPacketU32(request, 8, kLoginOperation);
    // Copying at most 127 bytes into a zeroed 128-byte field keeps the terminating zero; a longer
    // name or password is cut.
    std::strncpy(reinterpret_cast<char*>(request + kUserNameOffset), userName, kNameFieldBytes - 1);
    std::strncpy(reinterpret_cast<char*>(request + kPasswordOffset), password, kNameFieldBytes - 1);
    uint8_t reply[kLoginReplyBytes] = {};
    const PLNKERR result = exchange(channel, request, reply, sizeof reply);
    // The request holds the password in plain form, so it is wiped before the result is looked at,
    // on success and failure alike.
    WipeMemory(request, sizeof request);
    if (result != PLNKERR_Success) {
        KXSRV_TRACE(kDebugError, "LoginWithPassword: Login transaction failed (%d)\n", int(result));
        WipeMemory(reply, sizeof reply);
        return result;
    }
    const uint32_t status = GetPacketU32(reply, kStatusOffset);
    if (status != 0) {
        KXSRV_TRACE(kDebugError, "LoginWithPassword: Login command failed (%08lX)\n",
                    static_cast<unsigned long>(status));
        return PLNKERR_CommandFailed;
    }
    std::memcpy(sessionKey, reply + kLoginSessionKeyOffset, kSessionKeyBytes);
    s_privileges = GetPacketU32(reply, kPrivilegesOffset);
    WipeMemory(reply, sizeof reply);
    return PLNKERR_Success;
}

// Proves possession of the client's private key by signing the key agreement hash, which ties the
// login to the encryption just negotiated on this channel. The certificate and signature travel in
// one request, and the reply brings the session key.
PLNKERR loginWithCertificate(CHANNEL* channel, PublicKeyContext* keys, uint8_t* keyAgreementHash,
                             uint8_t* sessionKey) {
    if (s_generation.load() < kFirstSecureGeneration) {
        return PLNKERR_NotSupported;
    }
    if (keys == nullptr || !keys->HasCertificate() || !keys->HasPublicKey() ||
        !keys->HasPrivateKey()) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSecurity: Client certificate private key is required, returing "
                    "PLNKERR_AccessDenied(%d)\n",
                    int(PLNKERR_AccessDenied));
        return PLNKERR_AccessDenied;
    }
    uint8_t request[kCertificateLoginRequestBytes] = {};
    putHeader(request, kCertificateLoginRequestBytes, kCertificateLoginSequence,
              kCertificateLoginCommand, kFlagSecure);
    PLNKERR result = PLNKERR_Success;
    // Both lengths go in as the room available and come back as the bytes written; the request
    // then carries the latter.
    size_t certificateLength = kClientCertificateRoom;
    size_t signatureLength = kClientSignatureRoom;
    if (keys->ExportCertificate(request + kClientCertificateOffset, &certificateLength,
                                kEncodingBinary) != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSecurity: Can't get client certificate, returing PLNKERR_AccessDenied "
                    "(%d)\n",
                    int(PLNKERR_AccessDenied));
        result = PLNKERR_AccessDenied;
    } else if (keys->SignMsgDigest(kAlgSha384, keyAgreementHash, kKeyAgreementHashBytes,
                                   request + kClientSignatureOffset,
                                   &signatureLength) != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSecurity: Can't sign with client certificate, returning "
                    "PLNKERR_AccessDenied (%d)\n",
                    int(PLNKERR_AccessDenied));
        result = PLNKERR_AccessDenied;
    }
    uint8_t reply[kCertificateLoginReplyBytes] = {};
    if (result == PLNKERR_Success) {
        PutPacketU32(request, kClientCertificateLengthOffset, uint32_t(certificateLength));
        PutPacketU32(request, kClientSignatureLengthOffset, uint32_t(signatureLength));
        result = exchange(channel, request, reply, sizeof reply);
    }
    WipeMemory(request, sizeof request);
    // The hash serves a single login attempt. Once it has been wiped here, another certificate
    // login needs a new negotiation to produce a fresh one.
    WipeMemory(keyAgreementHash, kKeyAgreementHashBytes);
    if (result != PLNKERR_Success) {
        return result;
    }
    if (GetPacketU32(reply, kStatusOffset) != 0) {
        return PLNKERR_CommandFailed;
    }
    std::memcpy(sessionKey, reply + kCertificateLoginSessionKeyOffset, kSessionKeyBytes);
    // This reply is not read for privileges, unlike the password login's, so a fixed value is
    // stored.
    s_privileges = kCertificatePrivileges;
    WipeMemory(reply, sizeof reply);
    return PLNKERR_Success;
}

// the stored credentials, with their lock held
PLNKERR login(CHANNEL* channel, SecurityContext& context) {
    PLNKERR result;
    // Credentials are stored encoded and are decoded just for the length of the login; both plain
    // strings are wiped and freed before returning. PlnkSec_Authenticate lets through two types,
    // so what is not a password here is a public key.
    if (s_credentials.type == CredentialContext::kUserPassword) {
        char* userName = DecodeCredentialString(s_credentials.userName);
        char* password = DecodeCredentialString(s_credentials.password);
        result = userName != nullptr && password != nullptr
                     ? loginWithPassword(channel, userName, password, context.sessionKey)
                     : PLNKERR_AccessDenied;
        WipeAndFreeString(userName);
        WipeAndFreeString(password);
    } else {
        result = loginWithCertificate(channel, s_credentials.publicKeyContext,
                                      context.keyAgreementHash, context.sessionKey);
    }
    // the controller refused: that is a matter of credentials
    return result == PLNKERR_CommandFailed ? PLNKERR_AccessDenied : result;
}

// Ends the controller's session with the same command as the password login, under another
// operation code and sequence number. A channel without a session has nothing to end and reports
// success.
PLNKERR logout(CHANNEL* channel, SecurityContext& context) {
    if (s_generation.load() < kFirstSecureGeneration) {
        return PLNKERR_NotSupported;
    }
    if (!context.hasSession()) {
        return PLNKERR_Success;
    }
    // With no open device, or one waiting for a reset, the request could not be delivered, so the
    // session is left as it is.
    if (channel->hChannel == nullptr || channel->bNeedsReset != 0) {
        return PLNKERR_NotReady;
    }
    uint8_t request[kLoginRequestBytes] = {};
    putHeader(request, kLoginRequestBytes, kLogoutSequence, kLoginCommand, kFlagSecure);
    PutPacketU32(request, 8, kLogoutOperation);
    uint8_t reply[kLoginReplyBytes] = {};
    // the channel may be closing with the module: past the public checks
    const PLNKERR result =
        PlnkExchangeOnOpenChannel(channel, request, reply, sizeof reply, kExchangeTimeoutMs);
    if (result != PLNKERR_Success) {
        return result;
    }
    return GetPacketU32(reply, kStatusOffset) != 0 ? PLNKERR_CommandFailed : PLNKERR_Success;
}

// Steps 4 to 12 of the negotiation, after the status and the version gate.
PLNKERR negotiate(CHANNEL* channel, SecurityContext& context) {
    uint8_t request[kCertificateRequestBytes] = {};
    putHeader(request, kCertificateRequestBytes, kCertificateSequence, kCertificateCommand,
              kFlagSecure);
    PutPacketU16(request, 8, 1);
    // 3602 bytes: in the channel's scratch buffer, which is free during preparation
    uint8_t* certificateReply = channel->pScratchBuffer;
    // Clearing the scratch buffer first keeps bytes of an earlier packet from being read as
    // lengths or certificate data if the reply is short. The receive path also uses this buffer,
    // but only for replies to encrypted requests, and the certificate command is sent in plain
    // form.
    std::memset(certificateReply, 0, kCertificateReplyBytes);
    PLNKERR result = exchange(channel, request, certificateReply, kCertificateReplyBytes);
    if (result != PLNKERR_Success) {
        return result;
    }
    if (GetPacketU32(certificateReply, kStatusOffset) != 0) {
        return PLNKERR_CommandFailed;
    }
    // These lengths come from the controller and are not yet checked against the room of their
    // fields; the checks stand first in the conditions below, ahead of the calls that read the
    // data.
    const size_t certificateLength = GetPacketU16(certificateReply, kCertificateLengthOffset);
    const size_t peerKeyLength = GetPacketU16(certificateReply, kPeerKeyLengthOffset);
    const size_t signatureLength = GetPacketU16(certificateReply, kSignatureLengthOffset);

    // lengths beyond their fields would read past them: the reply is refused
    PublicKeyContext certificate;
    if (certificateLength > kCertificateRoom ||
        certificate.ImportCertificate(certificateReply + kCertificateOffset, certificateLength,
                                      kEncodingBinary) != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSec_NegotiateEncryption: Certificate parse failed,returning "
                    "PLNKERR_AccessDenied (%d)\n",
                    int(PLNKERR_AccessDenied));
        return PLNKERR_AccessDenied;
    }
    // A validation failure does not end the negotiation by itself. The first three outcomes differ
    // just in what is logged, and whatever is not a success then has to pass the pin check. A
    // certificate that validates skips the pin, so a renewed one needs no change to the pin file.
    const int validated = certificate.ValidateCertificate();
    if (validated == KXSRV_RC_SelfSignedCertificate) {
        KXSRV_TRACE(kDebugWarning, "Certificate is self-signed and can't be validated\n");
    } else if (validated == KXSRV_RC_DefaultCertificate) {
        KXSRV_TRACE(kDebugWarning, "Default BMX certificate can't be validated\n");
    } else if (validated != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugWarning, "Unable to validate certificate (%s)\n",
                    GetResultCodeText(validated));
    }
    // what the trust store cannot vouch for must at least be the certificate seen before
    if (validated != KXSRV_RC_Success &&
        !PlnkAcceptPinnedCertificate(certificateReply + kCertificateOffset, certificateLength)) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSec_NegotiateEncryption: BMX certificate is not the pinned one, "
                    "returning PLNKERR_AccessDenied (%d)\n",
                    int(PLNKERR_AccessDenied));
        return PLNKERR_AccessDenied;
    }

    // Twelve bytes become random and the last four of the field stay zero, because the complete
    // 16-byte field is sent to the controller.
    std::memset(context.sendIv, 0, sizeof context.sendIv);
    if (GenerateRandomBytes(context.sendIv, kIvBytes) != KXSRV_RC_Success) {
        return PLNKERR_AccessDenied;
    }

    uint8_t peerKeyDigest[kSha512Bytes];
    // The controller signs the SHA-512 digest of its ECDH public key with the key belonging to its
    // certificate. Verifying this before the key is used ties the key agreement to the certificate
    // accepted above; without it, a key from another sender would be taken.
    if (peerKeyLength > kPeerKeyRoom || signatureLength > kSignatureRoom ||
        _CreateMsgDigest(kAlgSha512, certificateReply + kPeerKeyOffset, peerKeyLength,
                         peerKeyDigest, sizeof peerKeyDigest, nullptr, 0) != KXSRV_RC_Success ||
        certificate.VerifyMsgDigest(kAlgSha512, peerKeyDigest, sizeof peerKeyDigest,
                                    certificateReply + kSignatureOffset,
                                    signatureLength) != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSec_KeyAgreement_ECDHE: Unable to verify BMX's ECDH public key\n");
        return PLNKERR_AccessDenied;
    }

    uint8_t agreement[kKeyAgreementRequestBytes] = {};
    putHeader(agreement, kKeyAgreementRequestBytes, kKeyAgreementSequence, kKeyAgreementCommand,
              kFlagSecure);
    {
        // The chain stops at the first failure, and its order is fixed: curve, key pair, export,
        // peer key, shared secret, derived key. The inner scope ends the life of the ECDH object,
        // with its private key, before the exchange. From here on the context's key is replaced,
        // so a later failure calls for a complete new negotiation.
        ECDH ecdh;
        size_t ourKeyLength = kOurKeyRoom;
        if (ecdh.SetCurve(kAlgEcdhP384) != KXSRV_RC_Success ||
            ecdh.GenerateKeyPair() != KXSRV_RC_Success ||
            ecdh.ExportOurPublicKey(agreement + kOurKeyOffset, &ourKeyLength) != KXSRV_RC_Success ||
            ecdh.ImportPeerPublicKey(certificateReply + kPeerKeyOffset, peerKeyLength) !=
                KXSRV_RC_Success ||
            ecdh.ComputeSharedSecret() != KXSRV_RC_Success ||
            ecdh.DeriveKey(kDeriveQrop, context.key) != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "PlnkSec_KeyAgreement_ECDHE: Key agreement failed\n");
            return PLNKERR_AccessDenied;
        }
        PutPacketU16(agreement, kOurKeyLengthOffset, uint16_t(ourKeyLength));
    }
    // The controller learns our send IV here and returns its own in the reply, so both sides start
    // their counters from the same values.
    std::memcpy(agreement + kSendIvOffset, context.sendIv, kIvFieldBytes);
    agreement[kLastByteOffset] = 1;
    uint8_t reply[kKeyAgreementReplyBytes] = {};
    result = exchange(channel, agreement, reply, sizeof reply);
    if (result != PLNKERR_Success) {
        return result;
    }
    if (GetPacketU32(reply, kStatusOffset) != 0) {
        return PLNKERR_CommandFailed;
    }
    // The hash covers both bodies without their headers: 901 - 8 = 893 bytes of the request, then
    // 28 - 8 = 20 bytes of the reply. The controller can compute the same value, which is why the
    // certificate login can sign it.
    MsgDigest hash(kAlgSha384);
    hash.Update(agreement + kHeaderBytes, kKeyAgreementRequestBytes - kHeaderBytes);
    hash.Update(reply + kHeaderBytes, kKeyAgreementReplyBytes - kHeaderBytes);
    if (hash.Finish(context.keyAgreementHash, sizeof context.keyAgreementHash) !=
        KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSecurity: Can't generate KeyAgreement packet hash, returns "
                    "PLNKERR_AccessDenied(%d)\n",
                    int(PLNKERR_AccessDenied));
        return PLNKERR_AccessDenied;
    }
    std::memcpy(context.receiveIv, reply + kReceiveIvOffset, kIvFieldBytes);
    return PLNKERR_Success;
}

}  // namespace

void PlnkSec_Initialize() {
    // Security starts out disabled and is switched on only once the crypto services have come up.
    // If they don't, channels can still be used without encryption.
    if (Initialize() != KXSRV_RC_Success) {
        s_SecurityDisabled = true;
        KXSRV_TRACE(kDebugWarning,
                    "PlnkSec_Initialize: Crypto services aren't available and QROP Security "
                    "isn't supported.\n");
        return;
    }
    s_SecurityDisabled = false;
}

void PlnkSec_Terminate() {
    std::lock_guard<std::mutex> lock(credentialsMutex());
    s_credentials.Clear();
}

void PlnkDisableSecurity() {
    s_SecurityDisabled = true;
}

void PlnkEnableSecurity() {
    s_SecurityDisabled = false;
}

bool PlnkIsSecurityDisabled() {
    return s_SecurityDisabled;
}

// Asks the controller for its status over the given channel and refreshes the process-wide
// firmware facts. On a failed exchange or a nonzero command status the earlier facts stay in
// place.
PLNKERR UpdateStatus(CHANNEL* channel) {
    uint8_t request[kHeaderBytes] = {};
    putHeader(request, kHeaderBytes, kStatusSequence, kStatusCommand, 0);
    uint8_t reply[kStatusReplyBytes] = {};
    const PLNKERR result = exchange(channel, request, reply, sizeof reply);
    if (result != PLNKERR_Success) {
        KXSRV_TRACE(kDebugError, "PlnkSecurity: UpdateStatus failed (%d)\n", int(result));
        return result;
    }
    if (GetPacketU32(reply, kStatusOffset) != 0) {
        return PLNKERR_CommandFailed;
    }
    const uint32_t generation = generationOf(reply);
    // Major and minor are plain binary bytes: generation 5, major 1 and minor 40 give 0x05012800.
    s_firmwareVersion =
        generation << 24 | uint32_t(reply[kMajorOffset]) << 16 | uint32_t(reply[kMinorOffset]) << 8;
    // Controllers before generation 5 get the production state whatever that byte holds, so the
    // CNSA gate cannot stop them; they are turned away by generation instead.
    s_securityState = generation < kFirstSecureGeneration ? kProductionState
                                                          : uint32_t(reply[kSecurityStateOffset]);
    // The generation is stored last. A thread that sees it change from zero therefore also finds
    // the version and security state of that exchange.
    s_generation = generation;
    return PLNKERR_Success;
}

PLNKERR UpdateStatus() {
    // Opens a channel of the status kind for one exchange and closes it again, whatever the
    // exchange returned, so it needs no channel from the caller.
    HCHANNEL channel = nullptr;
    PLNKERR result = PlnkCreateSpecial(&channel, kPlnkKindStatus);
    if (result != PLNKERR_Success) {
        return result;
    }
    result = UpdateStatus(channel);
    PlnkClose(channel);
    return result;
}

// Returns 1 for generation 5 or later, 0 when security is disabled or the controller is older, and
// -1 when the generation could not be learned. The first call may carry out an exchange; once a
// generation is known, later calls answer from the stored value.
int PlnkIsSecuritySupported() {
    if (s_SecurityDisabled) {
        return 0;
    }
    if (s_generation.load() == 0) {
        // a failure shows as the unknown generation
        UpdateStatus();
    }
    const uint32_t generation = s_generation.load();
    if (generation == 0) {
        return -1;
    }
    return generation < kFirstSecureGeneration ? 0 : 1;
}

// Answers true also where no credentials are needed: with security disabled, or on a known
// generation from 1 to 4. An unknown generation, 0, falls through to the stored credentials. A
// stored type of kNoCredentials counts as having them, since only kEmpty gives false.
bool PlnkHasCredentials() {
    if (s_SecurityDisabled) {
        return true;
    }
    const uint32_t generation = s_generation.load();
    if (generation >= 1 && generation < kFirstSecureGeneration) {
        return true;
    }
    std::lock_guard<std::mutex> lock(credentialsMutex());
    return s_credentials.type != CredentialContext::kEmpty;
}

PLNKERR PlnkUseCredentials(const Credentials* credentials) {
    if (credentials == nullptr) {
        return PLNKERR_InvalidParameter;
    }
    // The old credentials and privileges are dropped before the new ones are processed, so a
    // failure does not bring the old ones back. The lock makes this wait for a login in progress.
    std::lock_guard<std::mutex> lock(credentialsMutex());
    s_credentials.Clear();
    s_privileges = 0;
    return TranslateErrorCode(ProcessCredentials(credentials, &s_credentials));
}

// Tests credentials by logging in with them on a temporary channel, and returns the result of that
// attempt. Stored credentials and privileges are put back whether the login succeeded or not.
PLNKERR PlnkProveCredentials(const Credentials* credentials) {
    if (credentials == nullptr) {
        return PLNKERR_InvalidParameter;
    }
    if (PlnkIsSecuritySupported() != 1) {
        return PLNKERR_NotSupported;
    }
    CredentialContext proved;
    std::memset(&proved, 0, sizeof proved);
    const PLNKERR processed = TranslateErrorCode(ProcessCredentials(credentials, &proved));
    if (processed != PLNKERR_Success) {
        proved.Clear();
        return processed;
    }
    // The login takes the stored credentials: these stand in for them while
    // the one channel is prepared, and the stored ones come back after it.
    const uint32_t privileges = s_privileges.load();
    {
        // The lock covers just the swap. PlnkSec_Authenticate takes the same mutex during the
        // reset below, so holding it until then would deadlock.
        std::lock_guard<std::mutex> lock(credentialsMutex());
        std::swap(s_credentials, proved);
    }
    HCHANNEL channel = nullptr;
    PLNKERR result = PlnkCreateSpecial(&channel, kPlnkKindDefault);
    if (result == PLNKERR_Success) {
        // the device opens, the key agreement runs and the login with it
        result = PlnkReset(channel);
        PlnkClose(channel);
    }
    {
        std::lock_guard<std::mutex> lock(credentialsMutex());
        std::swap(s_credentials, proved);
    }
    // Authentication on the temporary channel clears the privileges and may store those of the
    // tested account, so the saved value is written back.
    s_privileges = privileges;
    proved.Clear();
    return result;
}

PLNKERR PlnkSec_CreateChannel(CHANNEL* channel) {
    // Builds the context in memory that is part of the channel's own allocation. It must not be
    // deleted; PlnkSec_CloseChannel runs its destructor by hand.
    new (channel->pSecurityContext) SecurityContext();
    return PLNKERR_Success;
}

PLNKERR PlnkSec_NegotiateEncryption(CHANNEL* channel) {
    // A fresh status comes first, because the checks below and the logins rely on the generation,
    // version and security state it stores.
    const PLNKERR status = UpdateStatus(channel);
    if (status != PLNKERR_Success) {
        return status;
    }
    // For example, state 6 with v1.39 (0x05012700) is refused, while v1.40 (0x05012800) goes on to
    // the negotiation.
    if (s_securityState.load() >= kCnsaSecurityState &&
        s_firmwareVersion.load() <= kLastFirmwareBeforeCnsa) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSec_NegotiateEncryption: SuiteB/CNSA requires BMX 5 v1.40 or later, "
                    "returning PLNKERR_AccessDenied (%d)\n",
                    int(PLNKERR_AccessDenied));
        return PLNKERR_AccessDenied;
    }
    if (s_generation.load() < kFirstSecureGeneration) {
        return PLNKERR_NotSupported;
    }
    return negotiate(channel, *contextOf(channel));
}

// Needs a completed negotiation, because the login packets are ones to encrypt and the certificate
// login signs the agreement hash. Types without login data succeed at once and leave the session
// key at zero.
PLNKERR PlnkSec_Authenticate(CHANNEL* channel) {
    SecurityContext& context = *contextOf(channel);
    s_privileges = 0;
    // Packets sent during the login carry this field at their end, so a key from an earlier
    // session must be gone before it starts.
    std::memset(context.sessionKey, 0, sizeof context.sessionKey);
    std::lock_guard<std::mutex> lock(credentialsMutex());
    switch (s_credentials.type) {
        case CredentialContext::kEmpty:
        case CredentialContext::kNoCredentials:
        case CredentialContext::kSystemService:
            return PLNKERR_Success;
        case CredentialContext::kUserPassword:
        case CredentialContext::kPublicKey:
            return login(channel, context);
        default:
            KXSRV_TRACE(kDebugError, "PlnkSec_Authenticate: Invalid CredentialType\n");
            return PLNKERR_AccessDenied;
    }
}

// Names the packets that travel in plain form: those for another service, and the status,
// certificate, key agreement and ping commands. Status, certificate and key agreement come before
// a key exists, so encrypting them would make negotiation impossible. Bit 15 is masked, so 0x8002
// counts as the status command 0x0002.
bool PlnkSec_ShouldEncryptPacket(const void* packet) {
    const PLNKHDR header = PlnkHeaderOf(packet);
    if (header.ServiceId != 0) {
        return false;
    }
    switch (header.Command & kCommandMask) {
        case kStatusCommand:
        case kCertificateCommand:
        case kKeyAgreementCommand:
        case kPingCommand:
            return false;
        default:
            return true;
    }
}

// Builds the encrypted packet in sendBuffer, which must have room for 4096 bytes, and leaves the
// caller's packet unchanged. The packet must hold at least its 8-byte header. On failure newLength
// stays 0.
PLNKERR PlnkSec_PrepareSendPacket(CHANNEL* channel, const void* packet, size_t length,
                                  uint8_t* sendBuffer, size_t* newLength) {
    *newLength = 0;
    // The longest packet accepted is 4096 - 48 = 4048 bytes.
    if (length + kEncryptionGrowth > kPacketRoom) {
        KXSRV_TRACE(kDebugError, "PlnkSec_PrepareSendPacket: Packet is too large\n");
        return PLNKERR_InvalidSize;
    }
    SecurityContext& context = *contextOf(channel);
    std::memcpy(sendBuffer, packet, length);
    std::memset(sendBuffer + length, 0xFF, kPacketRoom - length);
    sendBuffer[7] |= kFlagSecure;
    // the controller checks the session key at the end of every host packet
    std::memcpy(sendBuffer + length, context.sessionKey, kSessionKeyBytes);
    // The header stays readable, and body and session key are encrypted in place. A 268-byte login
    // encrypts 268 + 32 - 8 = 292 bytes from offset 8, puts the tag at 300 and ends up 316 bytes
    // long.
    const size_t plainLength = length + kSessionKeyBytes - kHeaderBytes;
    size_t produced = 0;
    const int encrypted = context.cipher.EncryptAuthenticated(
        sendBuffer + kHeaderBytes, plainLength, sendBuffer + kHeaderBytes, &produced,
        context.sendIv, kIvBytes, sendBuffer + length + kSessionKeyBytes, kTagBytes);
    // The counter moves on even when encryption failed, because GCM must not use one IV twice with
    // the same key.
    advanceCounter(context.sendIv);
    if (encrypted != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "PlnkSec_PrepareSendPacket: Encryption failed\n");
        return PLNKERR_AccessDenied;
    }
    PutPacketU16(sendBuffer, 0, uint16_t(length + kEncryptionGrowth));
    *newLength = length + kEncryptionGrowth;
    return PLNKERR_Success;
}

// Matches a reply by service and command, with bit 15 ignored, so 0x8078 answers 0x0078. An error
// packet, 0xFFFF, answers any request and is tested before masking, which would turn it into
// 0x7FFF.
bool PlnkSec_IsReplyTo(const void* request, const void* reply) {
    const PLNKHDR sent = PlnkHeaderOf(request);
    const PLNKHDR got = PlnkHeaderOf(reply);
    return got.ServiceId == 0 && (got.Command == kPlnkErrorPacketCommand ||
                                  (got.Command & kCommandMask) == (sent.Command & kCommandMask));
}

PLNKERR PlnkSec_ProcessRecvPacket(CHANNEL* channel, bool requestEncrypted, const uint8_t* received,
                                  size_t receivedLength, void* destination,
                                  size_t* destinationLength) {
    // the request decides, never the reply's own header: a reply to an
    // encrypted request passes its tag or is refused
    if (!requestEncrypted) {
        // A reply longer than the caller's buffer is cut without an error, and destinationLength
        // reports the bytes copied.
        const size_t copied =
            receivedLength < *destinationLength ? receivedLength : *destinationLength;
        std::memcpy(destination, received, copied);
        *destinationLength = copied;
        return PLNKERR_Success;
    }
    // The tag covers the complete body, so a reply too long for the caller is decrypted in the
    // scratch buffer and then cut. With room for 56 bytes, a 72-byte packet still fits directly
    // (56 + 16 = 72), while a 100-byte one takes this way. The inner call has 4096 bytes of room,
    // so it does not recurse again for packets up to 4112 bytes.
    if (*destinationLength + kTagBytes < receivedLength) {
        size_t scratchLength = kPlnkSecurityBufferBytes;
        const PLNKERR result =
            PlnkSec_ProcessRecvPacket(channel, requestEncrypted, received, receivedLength,
                                      channel->pScratchBuffer, &scratchLength);
        const size_t copied =
            scratchLength < *destinationLength ? scratchLength : *destinationLength;
        std::memcpy(destination, channel->pScratchBuffer, copied);
        *destinationLength = copied;
        return result;
    }
    // The length in the header rules from here on, and bytes received beyond it are ignored. The
    // smallest packet accepted is 8 + 16 = 24 bytes, a header and a tag with no body.
    const uint16_t packetLength = PlnkHeaderOf(received).PktLen;
    // a packet too short for its tag is as incomplete as one shorter than it says
    if (packetLength > receivedLength || packetLength < kHeaderBytes + kTagBytes) {
        KXSRV_TRACE(kDebugError,
                    "PlnkSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                    unsigned(receivedLength), unsigned(packetLength));
        return EPROTO;
    }
    SecurityContext& context = *contextOf(channel);
    auto* out = static_cast<uint8_t*>(destination);
    const size_t plainLength = packetLength - kTagBytes;
    std::memcpy(out, received, kHeaderBytes);
    // The caller sees the length without the tag, as if the reply had come unencrypted: a packet
    // of 72 bytes is reported as 56.
    PutPacketU16(out, 0, uint16_t(plainLength));
    *destinationLength = plainLength;
    size_t produced = 0;
    const int decrypted = context.cipher.DecryptAuthenticated(
        received + kHeaderBytes, plainLength - kHeaderBytes, out + kHeaderBytes, &produced,
        context.receiveIv, kIvBytes, received + plainLength, kTagBytes);
    // every attempt uses up a counter value, as it does on the controller's side
    advanceCounter(context.receiveIv);
    if (decrypted == KXSRV_RC_IncorrectGCMTag) {
        KXSRV_TRACE(kDebugError, "PlnkSec_ProcessRecvPacket: GCM tag mismatch\n");
        return PLNKERR_AccessDenied;
    }
    if (decrypted != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "PlnkSec_ProcessRecvPacket: Decryption failed\n");
        return PLNKERR_AccessDenied;
    }
    return PLNKERR_Success;
}

// Copies out the 32-byte session key. On input length is the room at key; it is changed only on
// success, and a channel without a session gives PLNKERR_NotSupported.
PLNKERR PlnkSec_GetSessionKey(CHANNEL* channel, void* key, uint32_t* length) {
    if (*length < kSessionKeyBytes) {
        return PLNKERR_BufferTooSmall;
    }
    const SecurityContext& context = *contextOf(channel);
    if (!context.hasSession()) {
        return PLNKERR_NotSupported;
    }
    std::memcpy(key, context.sessionKey, kSessionKeyBytes);
    *length = kSessionKeyBytes;
    return PLNKERR_Success;
}

// Logs out, then destroys and wipes the context. The logout has to come first because it needs the
// session this context holds. The memory itself stays with the channel, and the null pointer left
// behind makes a second call return at once.
void PlnkSec_CloseChannel(CHANNEL* channel) {
    SecurityContext* context = contextOf(channel);
    if (context == nullptr) {
        return;
    }
    // a failed logout leaves the session to expire on the controller
    logout(channel, *context);
    context->~SecurityContext();
    WipeMemory(context, kPlnkSecurityContextBytes);
    channel->pSecurityContext = nullptr;
}
