#ifndef ORQ_BMXEMU_CBMXIDENTITY_H
#define ORQ_BMXEMU_CBMXIDENTITY_H

#include <string>
#include <vector>

#include "model/SslOwners.h"

namespace bmxemu {

// What the controller proves itself with: a certificate authority of its own
// (made once, at start, the run's one authority: it signs the HTTPS face's
// certificate too; tests put it in the host's trust store), a factory
// CA whose name is the maker's default issuer, and the channel certificate
// with its key, made anew on request.
class CBmxIdentity {
public:
    // "self-signed", "issued" (by the emulator's CA) or "default" (by the factory CA)
    enum class Kind { SelfSigned, Issued, FactoryDefault };

    CBmxIdentity();

    // a new key and certificate for the channel; rsa: a 2048-bit RSA key, else EC P-384
    void makeChannelCertificate(Kind kind, bool rsa);

    std::string certificateAuthorityPem() const;
    // the authority itself, which also signs the HTTPS face's certificate;
    // made once, so it may be read without the model's lock
    X509* authority() const { return m_ca.get(); }
    EVP_PKEY* authorityKey() const { return m_caKey.get(); }
    std::string channelCertificateDer() const;
    std::string channelCertificatePem() const;
    // the certificate key's signature over the SHA-512 digest of data
    std::string signSha512(const std::string& data) const;

private:
    KeyPtr m_caKey;
    CertificatePtr m_ca;
    KeyPtr m_factoryKey;
    CertificatePtr m_factory;
    KeyPtr m_channelKey;
    CertificatePtr m_channel;
    long m_serial = 1;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXIDENTITY_H
