#ifndef ORQ_COPENSSL_H
#define ORQ_COPENSSL_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <memory>

// The OpenSSL pieces the data-protection and signature helpers share with the
// controller library's crypto wrappers: owners for OpenSSL objects, and the
// one place a digest is signed or checked with a key.
class COpenSsl {
public:
    COpenSsl() = delete;

    struct Free {
        void operator()(BIO* bio) const { BIO_free_all(bio); }
        void operator()(X509* certificate) const { X509_free(certificate); }
        void operator()(X509_STORE* store) const { X509_STORE_free(store); }
        void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
        void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
        void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
        void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
        void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
        void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
    };
    template <typename T>
    using Ptr = std::unique_ptr<T, Free>;

    // A signature over a digest that was computed already. RSA keys use
    // PKCS#1 v1.5 padding. With digestType null the digest is taken as it
    // stands (no digest type is set, as ECDSA needs none); otherwise its
    // length must be that type's.
    static bool verifyDigest(EVP_PKEY* key, const EVP_MD* digestType, const unsigned char* digest,
                             size_t digestLength, const unsigned char* signature,
                             size_t signatureLength);
    // signs into signature (room for *signatureLength bytes); *signatureLength
    // becomes the signature's size
    static bool signDigest(EVP_PKEY* key, const EVP_MD* digestType, const unsigned char* digest,
                           size_t digestLength, unsigned char* signature, size_t* signatureLength);
};

#endif  // ORQ_COPENSSL_H
