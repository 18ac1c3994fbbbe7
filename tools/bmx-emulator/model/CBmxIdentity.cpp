/*
 * Makes the emulator's keys and X.509 certificates with OpenSSL and signs data with the channel's
 * key. The constructor builds two self-signed authorities, then a first channel certificate; later
 * calls replace only the channel pair. One serial counter runs through them all, so certificates
 * of one object do not share a number. The channel key and certificate must change together, since
 * signSha512 uses the one and hosts check with the other. A failed step throws std::runtime_error
 * through check.
 */
#include "model/CBmxIdentity.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "core/ControllerProtocol.h"

namespace bmxemu {

namespace {

// Ten years of 365 days, 315360000 seconds, which still fits a 32-bit long.
constexpr long kValidSeconds = 10L * 365 * 24 * 3600;
// Starting a day in the past lets a peer whose clock runs somewhat behind accept a certificate
// just made.
constexpr long kBackdateSeconds = 24 * 3600;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("bmx-emulator: cannot make ") + what);
    }
}

// OpenSSL returns null on failure, which check turns into an exception, so callers get a usable
// key.
KeyPtr newKey(bool rsa) {
    KeyPtr key = rsa ? ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)))
                     : ownKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    check(key != nullptr, "a key");
    return key;
}

// "C=US, ST=Texas, ..." as a name, entry by entry in that order
void addEntries(X509_NAME* name, const std::string& oneLine) {
    // For "O=BMX Emulator, CN=x" the first entry ends at 14 and the next starts at 16. After the
    // last entry the position is past the end and the loop stops. A value may hold "=", since the
    // first one splits, but not ", ".
    size_t at = 0;
    while (at < oneLine.size()) {
        size_t end = oneLine.find(", ", at);
        if (end == std::string::npos) {
            end = oneLine.size();
        }
        const std::string entry = oneLine.substr(at, end - at);
        const size_t equals = entry.find('=');
        check(equals != std::string::npos, "a name");
        const std::string value = entry.substr(equals + 1);
        check(X509_NAME_add_entry_by_txt(name, entry.substr(0, equals).c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                         -1, 0) == 1,
              "a name entry");
        at = end + 2;
    }
}

// The value is in OpenSSL's configuration syntax. The context names both certificates because some
// values are computed from them: "hash" reads the subject's public key, so that key must be set
// already.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "an extension");
    // X509_add_ext puts a copy into the certificate, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// a certificate for subject's key, signed by issuerKey (its own when issuer is null)
CertificatePtr makeCertificate(const std::string& subject, EVP_PKEY* key, X509* issuer,
                               EVP_PKEY* issuerKey, long serial, bool authority) {
    CertificatePtr certificate = ownCertificate(X509_new());
    check(certificate != nullptr, "a certificate");
    X509* c = certificate.get();
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -kBackdateSeconds);
    X509_gmtime_adj(X509_getm_notAfter(c), kValidSeconds);
    addEntries(X509_get_subject_name(c), subject);
    // The subject must be complete by now, as a self-signed certificate copies it as its issuer.
    check(X509_set_issuer_name(c, X509_get_subject_name(issuer != nullptr ? issuer : c)) == 1,
          "an issuer");
    check(X509_set_pubkey(c, key) == 1, "a public key");
    if (authority) {
        addExtension(c, issuer != nullptr ? issuer : c, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, issuer != nullptr ? issuer : c, NID_key_usage,
                     "critical,keyCertSign,cRLSign");
        // what the certificates it signs name it by
        addExtension(c, issuer != nullptr ? issuer : c, NID_subject_key_identifier, "hash");
    }
    // Signing comes last because the signature covers all that was set above; a later change would
    // make it invalid.
    check(X509_sign(c, issuerKey, EVP_sha384()) > 0, "a signature");
    return certificate;
}

std::string pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    // The data belongs to the BIO and has no ending NUL, so it is copied by length before the BIO
    // is freed.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

// The certificates start out empty and are filled in the body, once the keys exist. The
// authorities take serials 1 and 2, the first channel certificate 3.
CBmxIdentity::CBmxIdentity()
    : m_caKey(newKey(false)),
      m_ca(ownCertificate(nullptr)),
      m_factoryKey(newKey(false)),
      m_factory(ownCertificate(nullptr)),
      m_channelKey(ownKey(nullptr)),
      m_channel(ownCertificate(nullptr)) {
    m_ca = makeCertificate("O=BMX Emulator, CN=BMX Emulator CA", m_caKey.get(), nullptr,
                           m_caKey.get(), m_serial++, true);
    m_factory = makeCertificate(ControllerProtocol::kDefaultCertificateIssuer, m_factoryKey.get(),
                                nullptr, m_factoryKey.get(), m_serial++, true);
    makeChannelCertificate(Kind::SelfSigned, false);
}

void CBmxIdentity::makeChannelCertificate(Kind kind, bool rsa) {
    KeyPtr key = newKey(rsa);
    // Read before the increment below, so name and serial agree: the first is "bmx-emulator 3"
    // with serial 3.
    const std::string subject = "O=BMX Emulator, CN=bmx-emulator " + std::to_string(m_serial);
    switch (kind) {
        case Kind::SelfSigned:
            m_channel = makeCertificate(subject, key.get(), nullptr, key.get(), m_serial++, false);
            break;
        case Kind::Issued:
            m_channel =
                makeCertificate(subject, key.get(), m_ca.get(), m_caKey.get(), m_serial++, false);
            break;
        case Kind::FactoryDefault:
            m_channel = makeCertificate(subject, key.get(), m_factory.get(), m_factoryKey.get(),
                                        m_serial++, false);
            break;
    }
    // Stored only after the certificate was made. If that throws, the old key and certificate stay
    // together, and the serial already taken is skipped.
    m_channelKey = std::move(key);
}

std::string CBmxIdentity::certificateAuthorityPem() const {
    return pemOf(m_ca.get());
}

std::string CBmxIdentity::channelCertificatePem() const {
    return pemOf(m_channel.get());
}

std::string CBmxIdentity::channelCertificateDer() const {
    // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is freed below.
    unsigned char* der = nullptr;
    const int length = i2d_X509(m_channel.get(), &der);
    check(length > 0, "the certificate's DER form");
    std::string bytes(reinterpret_cast<char*>(der), size_t(length));
    OPENSSL_free(der);
    return bytes;
}

std::string CBmxIdentity::signSha512(const std::string& data) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::string signature;
    // The first EVP_DigestSign, without a buffer, gives only the greatest possible length. An EC
    // signature can turn out shorter, so the second call's length trims the string; RSA with 2048
    // bits gives 256 bytes.
    if (context != nullptr &&
        EVP_DigestSignInit(context, nullptr, EVP_sha512(), nullptr, m_channelKey.get()) == 1 &&
        EVP_DigestSign(context, nullptr, &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
            signature.resize(length);
        } else {
            signature.clear();
        }
    }
    // Freed before the check, so a failure, marked by an empty signature, does not leak the
    // context when it throws.
    EVP_MD_CTX_free(context);
    check(!signature.empty(), "a signature of the ECDH key");
    return signature;
}

}  // namespace bmxemu
