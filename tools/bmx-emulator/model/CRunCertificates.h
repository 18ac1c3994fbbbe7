#ifndef ORQ_BMXEMU_CRUNCERTIFICATES_H
#define ORQ_BMXEMU_CRUNCERTIFICATES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace bmxemu {

// A server certificate for the given names (IP addresses or host names),
// signed by the run's certificate authority (the controller's own, made
// with the model, which signs its channel certificate too), so a test trusts
// exactly this emulator by placing the authority's PEM text in the host's
// trust store. Throws std::runtime_error when OpenSSL fails.
class CRunCertificates {
public:
    // the authority stays its owner's
    CRunCertificates(const std::vector<std::string>& names, X509* authority,
                     EVP_PKEY* authorityKey);
    ~CRunCertificates();
    CRunCertificates(const CRunCertificates&) = delete;
    CRunCertificates& operator=(const CRunCertificates&) = delete;

    const std::string& caPem() const { return m_caPem; }
    X509* serverCertificate() const { return m_serverCertificate; }
    EVP_PKEY* serverKey() const { return m_serverKey; }

    // a certificate's subject in one line (RFC 2253)
    static std::string subjectOf(X509* certificate);

private:
    void release();

    EVP_PKEY* m_serverKey = nullptr;
    X509* m_serverCertificate = nullptr;
    std::string m_caPem;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CRUNCERTIFICATES_H
