#ifndef ORQ_BMXEMU_SSLOWNERS_H
#define ORQ_BMXEMU_SSLOWNERS_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

// Owners of the OpenSSL objects the controller's side holds.
namespace bmxemu {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

inline KeyPtr ownKey(EVP_PKEY* key) {
    return KeyPtr(key, &EVP_PKEY_free);
}

inline CertificatePtr ownCertificate(X509* certificate) {
    return CertificatePtr(certificate, &X509_free);
}

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_SSLOWNERS_H
