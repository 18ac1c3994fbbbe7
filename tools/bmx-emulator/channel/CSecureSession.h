#ifndef ORQ_BMXEMU_CSECURESESSION_H
#define ORQ_BMXEMU_CSECURESESSION_H

#include <cstdint>
#include <string>

#include "model/SslOwners.h"

namespace bmxemu {

// The controller's side of one secured channel connection: its ECDH key for
// the agreement, the channel key, the two IVs with their counters, the key
// agreement's hash and the session key of the login.
class CSecureSession {
public:
    static constexpr size_t kSessionKeyBytes = 32;
    static constexpr size_t kTagBytes = 16;
    static constexpr size_t kHashBytes = 48;

    CSecureSession();

    // a fresh ECDH key pair; its public point (uncompressed) for the certificate reply
    std::string beginAgreement();
    // Completes the agreement with the host's public point and its IV field
    // (16 bytes). Returns false when the point is unusable or no agreement began.
    bool completeAgreement(const std::string& hostPoint, const std::string& hostIv);
    // the 16-byte IV field the controller sends with (random IV, then zeros)
    const std::string& ownIvField() const { return m_ownIv; }
    void setAgreementHash(const std::string& hash) { m_hash = hash; }
    const std::string& agreementHash() const { return m_hash; }
    bool keyed() const { return m_keyed; }

    // A host packet: header, ciphertext of the payload and the session key,
    // tag. On success plain is the header and what decrypted (its length
    // field unchanged). Every attempt uses one of the host's counter values.
    bool open(const std::string& packet, std::string& plain);
    // a reply: header (length + 16, flag bit 0), ciphertext, tag; a reply
    // shorter than a header goes as it is
    std::string seal(const std::string& reply);

    bool loggedIn() const { return m_sessionKey != std::string(kSessionKeyBytes, '\0'); }
    // all zero until a login
    const std::string& sessionKey() const { return m_sessionKey; }
    // a new random session key (its first byte never 0, which would read as none)
    const std::string& startSession();
    void endSession() { m_sessionKey.assign(kSessionKeyBytes, '\0'); }
    // who logged in ("" for a blank login, "certificate" for a certificate's)
    void setUser(const std::string& user) { m_user = user; }
    const std::string& user() const { return m_user; }

private:
    KeyPtr m_ecdh;
    bool m_keyed = false;
    std::string m_key;
    std::string m_hostIv;
    std::string m_ownIv;
    std::string m_hash;
    std::string m_sessionKey;
    std::string m_user;
};

// the channel key from an ECDH shared secret, as the host derives it too
std::string deriveChannelKey(const std::string& secret);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CSECURESESSION_H
