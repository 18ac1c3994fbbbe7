/*
 * Makes a server key and an X.509 certificate in memory with OpenSSL and signs the certificate
 * with an authority key that the caller lends. The constructor does the whole job in a fixed
 * order: key, unsigned certificate, issuer name, extensions, signature, and then the authority's
 * certificate as PEM text. The signature has to follow the other fields because it covers them.
 * Steps tested by check throw on failure, and the constructor then frees what it had made so far.
 */
#include "model/CRunCertificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace bmxemu {

namespace {

constexpr long kValidBeforeSeconds = 3600;  // clocks of a test machine may differ a little
constexpr long kValidForSeconds = 7 * 24 * 3600;
constexpr const char* kCurve = "P-256";
constexpr const char* kOrganisation = "bmx-emulator";

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("cannot make the run's certificates: ") + what);
    }
}

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve);
    check(key != nullptr, "key generation");
    return key;
}

// 16 bytes hold an IPv6 address, the larger of the two forms; anything inet_pton refuses in both
// families counts as a host name.
bool isAddress(const std::string& name) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

// The value is written as in an OpenSSL configuration file. The context names the issuer because
// the authority key identifier is derived from its certificate. X509_add_ext stores a copy, so the
// extension made here is freed afterwards.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

X509* newCertificate(const std::string& commonName, EVP_PKEY* key) {
    X509* certificate = X509_new();
    check(certificate != nullptr, "certificate");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    // With the top bit clear (0x9C becomes 0x1C) the DER integer needs no leading zero byte and
    // stays within 16 bytes.
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)),
          "serial number");
    BN_free(number);
    X509_set_version(certificate, X509_VERSION_3);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -kValidBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), kValidForSeconds);
    // This pointer belongs to the certificate, so the entries added below edit its subject in
    // place and nothing is freed.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    check(X509_set_pubkey(certificate, key) == 1, "public key");
    return certificate;
}

}  // namespace

CRunCertificates::CRunCertificates(const std::vector<std::string>& names, X509* authority,
                                   EVP_PKEY* authorityKey) {
    // Both checks stand before the try block: nothing is allocated yet, and names.front() below
    // needs at least one name.
    check(!names.empty(), "no names");
    check(authority != nullptr && authorityKey != nullptr, "no authority");
    try {
        m_serverKey = newKey();
        m_serverCertificate = newCertificate(names.front(), m_serverKey);
        // Clients build the chain by name, so the issuer has to equal the authority's subject.
        X509_set_issuer_name(m_serverCertificate, X509_get_subject_name(authority));
        std::string alternatives;
        for (const std::string& name : names) {
            alternatives += (alternatives.empty() ? "" : ",") +
                            std::string(isAddress(name) ? "IP:" : "DNS:") + name;
        }
        addExtension(m_serverCertificate, authority, NID_subject_alt_name, alternatives);
        addExtension(m_serverCertificate, authority, NID_basic_constraints, "CA:FALSE");
        addExtension(m_serverCertificate, authority, NID_key_usage, "critical,digitalSignature");
        addExtension(m_serverCertificate, authority, NID_ext_key_usage, "serverAuth");
        // With "always" this step fails, and the constructor throws, when the authority's
        // certificate has no subject key identifier.
        addExtension(m_serverCertificate, authority, NID_authority_key_identifier, "keyid:always");
        check(X509_sign(m_serverCertificate, authorityKey, EVP_sha256()) > 0,
              "signing the server's");

        std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
        check(pem && PEM_write_bio_X509(pem.get(), authority) == 1, "PEM text");
        char* text = nullptr;
        // The text lies in the BIO's own buffer, so it is copied before pem goes out of scope.
        const long length = BIO_get_mem_data(pem.get(), &text);
        m_caPem.assign(text, size_t(length));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the key and certificate are freed
        // here.
        release();
        throw;
    }
}

CRunCertificates::~CRunCertificates() {
    release();
}

void CRunCertificates::release() {
    X509_free(m_serverCertificate);
    EVP_PKEY_free(m_serverKey);
    // Cleared pointers make a second call harmless, as OpenSSL's free functions accept null.
    m_serverCertificate = nullptr;
    m_serverKey = nullptr;
}

// RFC 2253 lists the last entry first: a subject built by newCertificate reads
// "CN=localhost,O=bmx-emulator". A failure gives an empty string.
std::string CRunCertificates::subjectOf(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new(BIO_s_mem()), BIO_free);
    if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                    XN_FLAG_RFC2253) < 0) {
        return std::string();
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    return std::string(data, size_t(length));
}

}  // namespace bmxemu
