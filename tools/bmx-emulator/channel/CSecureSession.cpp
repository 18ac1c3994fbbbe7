/*
 * Secures one channel connection with an ECDH agreement on P-384 followed by AES-256-GCM in both
 * directions. beginAgreement() has to come first, then completeAgreement(), which turns the shared
 * secret into the channel key and sets both starting IVs; open() and seal() depend on these. Each
 * direction has its own IV with a counter that both ends must step in the same rhythm, or
 * decryption fails from then on. The login's session key is separate from the channel key and is
 * cleared by each new agreement.
 */
#include "channel/CSecureSession.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "core/ControllerProtocol.h"
#include "model/PacketBytes.h"

namespace bmxemu {

namespace {

constexpr size_t kIvBytes = 12;
// The IV travels in a 16-byte field, but the cipher takes only its first 12 bytes.
constexpr size_t kIvFieldBytes = 16;
constexpr size_t kCounterAt = 8;
constexpr uint8_t kEncryptedFlag = 0x01;

std::string randomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), int(count)) != 1) {
        throw std::runtime_error("bmx-emulator: no random bytes");
    }
    return bytes;
}

// The counter is bytes 8 to 11, the tail of the 12 bytes the cipher uses, so every step yields a
// different IV. GCM must not see the same IV twice under one key.
void stepCounter(std::string& iv) {
    putU32(iv, kCounterAt, getU32(iv, kCounterAt) + 1);
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// AES-256-GCM in one direction; on decryption tag is checked, on encryption written
bool gcm(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
         std::string& out, std::string& tag) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    out.assign(in.size(), '\0');
    int length = 0;
    // An empty input skips the update, and the tag is still computed or checked. The temporary
    // from substr lives until the end of the whole expression, long enough for the init call.
    bool ok = context != nullptr &&
              EVP_CipherInit_ex2(context, EVP_aes_256_gcm(), bytesOf(key),
                                 bytesOf(iv.substr(0, kIvBytes)), encrypt ? 1 : 0, nullptr) == 1 &&
              (in.empty() || EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(&out[0]),
                                              &length, bytesOf(in), int(in.size())) == 1);
    // The expected tag must be set before the final call, which is where GCM compares it.
    if (ok && !encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(tag.size()),
                                 const_cast<char*>(tag.data())) == 1;
    }
    unsigned char rest[16];
    ok = ok && EVP_CipherFinal_ex(context, rest, &length) == 1;
    if (ok && encrypt) {
        tag.assign(CSecureSession::kTagBytes, '\0');
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(tag.size()), &tag[0]) == 1;
    }
    EVP_CIPHER_CTX_free(context);
    return ok;
}

}  // namespace

// Hashes the secret to 48 bytes, uses them as an HMAC key over a counter, label, context and
// length, and keeps the first 32 of the 64 resulting bytes as the AES-256 key. The host has to
// build the same input byte for byte.
std::string deriveChannelKey(const std::string& secret) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    size_t hashLength = 0;
    if (EVP_Q_digest(nullptr, "SHA384", nullptr, secret.data(), secret.size(), hash, &hashLength) !=
        1) {
        throw std::runtime_error("bmx-emulator: SHA-384 failed");
    }
    std::string macKey(reinterpret_cast<char*>(hash), hashLength);
    // HMAC fills a short key with zeros up to its block size anyway, so this padding does not
    // change the result.
    macKey.resize(64, '\0');
    std::string input(4, '\0');
    putU32(input, 0, 1);
    input += ControllerProtocol::kKeyDerivationLabel;
    input += '\0';
    input += ControllerProtocol::kKeyDerivationContext;
    input.append(4, '\0');
    putU32(input, input.size() - 4, 512);
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA512", nullptr, macKey.data(), macKey.size(),
                  bytesOf(input), input.size(), mac, sizeof mac, &macLength) == nullptr) {
        throw std::runtime_error("bmx-emulator: HMAC-SHA-512 failed");
    }
    return std::string(reinterpret_cast<char*>(mac), 32);
}

CSecureSession::CSecureSession() : m_ecdh(ownKey(nullptr)), m_sessionKey(kSessionKeyBytes, '\0') {}

std::string CSecureSession::beginAgreement() {
    m_ecdh = ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    unsigned char* point = nullptr;
    // OpenSSL allocates the point, hence the free below. An uncompressed P-384 point is 97 bytes:
    // a leading byte and two coordinates of 48.
    const size_t length = m_ecdh ? EVP_PKEY_get1_encoded_public_key(m_ecdh.get(), &point) : 0;
    std::string bytes(reinterpret_cast<char*>(point), length);
    OPENSSL_free(point);
    if (bytes.empty()) {
        throw std::runtime_error("bmx-emulator: no ECDH key");
    }
    return bytes;
}

bool CSecureSession::completeAgreement(const std::string& hostPoint, const std::string& hostIv) {
    if (!m_ecdh) {
        return false;
    }
    KeyPtr peer = ownKey(EVP_PKEY_new());
    // An empty key has no curve, so the parameters are copied from our own before the host's point
    // can be set. A point refused here leaves our key pair in place for another try.
    if (!peer || EVP_PKEY_copy_parameters(peer.get(), m_ecdh.get()) != 1 ||
        EVP_PKEY_set1_encoded_public_key(peer.get(), bytesOf(hostPoint), hostPoint.size()) != 1) {
        return false;
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(m_ecdh.get(), nullptr);
    // Room to spare: a P-384 secret is 48 bytes, and length is set to what was really written.
    std::string secret(64, '\0');
    size_t length = secret.size();
    const bool derived =
        context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
        EVP_PKEY_derive_set_peer(context, peer.get()) == 1 &&
        EVP_PKEY_derive(context, reinterpret_cast<unsigned char*>(&secret[0]), &length) == 1;
    EVP_PKEY_CTX_free(context);
    // The key pair serves one derivation, successful or not; another needs beginAgreement() again.
    m_ecdh.reset();
    if (!derived) {
        return false;
    }
    secret.resize(length);
    m_key = deriveChannelKey(secret);
    m_hostIv = hostIv.substr(0, kIvFieldBytes);
    // seal() steps this IV, so ownIvField() gives the starting value only until the first reply is
    // sealed.
    m_ownIv = randomBytes(kIvBytes) + std::string(kIvFieldBytes - kIvBytes, '\0');
    m_keyed = true;
    endSession();
    return true;
}

bool CSecureSession::open(const std::string& packet, std::string& plain) {
    const size_t length = packet.size() >= kHeaderBytes ? getU16(packet, 0) : 0;
    // The length field covers header, ciphertext and tag; bytes after it are ignored. A packet
    // refused here does not move the host's counter.
    if (length < kHeaderBytes + kTagBytes || length > packet.size()) {
        return false;
    }
    const std::string iv = m_hostIv;
    // Stepped before the tag is checked, so a packet that fails to decrypt still uses up its
    // counter value.
    stepCounter(m_hostIv);
    std::string tag = packet.substr(length - kTagBytes, kTagBytes);
    std::string decrypted;
    if (!gcm(false, m_key, iv, packet.substr(kHeaderBytes, length - kHeaderBytes - kTagBytes),
             decrypted, tag)) {
        return false;
    }
    plain = packet.substr(0, kHeaderBytes) + decrypted;
    return true;
}

std::string CSecureSession::seal(const std::string& reply) {
    if (reply.size() < kHeaderBytes) {
        return reply;  // a runt has nothing to encrypt
    }
    std::string sealed;
    std::string tag;
    const std::string iv = m_ownIv;
    stepCounter(m_ownIv);
    if (!gcm(true, m_key, iv, reply.substr(kHeaderBytes), sealed, tag)) {
        throw std::runtime_error("bmx-emulator: encryption failed");
    }
    std::string packet = reply.substr(0, kHeaderBytes) + sealed + tag;
    // The length is written after the tag is appended: a 64-byte reply goes out as 80.
    putU16(packet, 0, uint16_t(packet.size()));
    packet[7] = char(uint8_t(packet[7]) | kEncryptedFlag);
    return packet;
}

const std::string& CSecureSession::startSession() {
    // On average one draw in 256 starts with a zero byte and is repeated.
    do {
        m_sessionKey = randomBytes(kSessionKeyBytes);
    } while (m_sessionKey[0] == '\0');
    return m_sessionKey;
}

}  // namespace bmxemu
