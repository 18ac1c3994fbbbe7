#ifndef ORQ_KXSRV_PUBLICKEYCONTEXT_H
#define ORQ_KXSRV_PUBLICKEYCONTEXT_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "crypto/ImplSlot.h"

namespace kxsrv {
namespace crypto {

// One certificate with its public key and, optionally, its private key: X.509
// in PEM or DER, PKCS#8 private keys, PKCS#12 bundles. It fills in one order
// (certificate or bundle, then private key) and nothing is replaced once
// present (-20): new material takes a new context.
class PublicKeyContext {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const void* bytes, size_t length, int encoding) = 0;
        virtual int QueryNamedCertificate() = 0;
        virtual int UseNamedCertificate(const char* name) = 0;
        virtual int QuerySmartCard() = 0;
        virtual int UseSmartCard() = 0;
        virtual int ImportPFX(const void* bytes, size_t length, const char* password,
                              int encoding) = 0;
        virtual int ImportPrivateKey(const void* bytes, size_t length, const char* password,
                                     int encoding) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual uint32_t GetKeyType() const = 0;
        virtual int GetSignatureAlgorithm(int* scheme, uint32_t* digest) const = 0;
        virtual int ExportCertificate(void* buffer, size_t* length, int format) const = 0;
        virtual X509* GetCertificateHandle() const = 0;
        virtual EVP_PKEY* GetPrivateKeyHandle() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual int ValidateCertificate() const = 0;
        virtual int Encrypt(const void* in, size_t length, void* out, size_t* outLength) = 0;
        virtual int Decrypt(const void* in, size_t length, void* out, size_t* outLength) = 0;
        virtual size_t GetSignatureSize() const = 0;
        virtual int SignMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length,
                                  void* signature, size_t* signatureLength) = 0;
        virtual int VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length,
                                    const void* signature, size_t signatureLength) const = 0;
    };

    PublicKeyContext();
    ~PublicKeyContext();
    PublicKeyContext(const PublicKeyContext&) = delete;
    PublicKeyContext& operator=(const PublicKeyContext&) = delete;

    // encoding kEncodingDetect: PEM when the data begins with "-----BEGIN"
    int ImportCertificate(const void* bytes, size_t length, int encoding) {
        return m_impl->ImportCertificate(bytes, length, encoding);
    }
    // this platform has no certificate store and no smart cards: -4
    int QueryNamedCertificate() { return m_impl->QueryNamedCertificate(); }
    int UseNamedCertificate(const char* name) { return m_impl->UseNamedCertificate(name); }
    int QuerySmartCard() { return m_impl->QuerySmartCard(); }
    int UseSmartCard() { return m_impl->UseSmartCard(); }
    // a binary PKCS#12 bundle: certificate and private key at once
    int ImportPFX(const void* bytes, size_t length, const char* password, int encoding) {
        return m_impl->ImportPFX(bytes, length, password, encoding);
    }
    // PEM (any private key) or binary PKCS#8; it must match the certificate
    int ImportPrivateKey(const void* bytes, size_t length, const char* password, int encoding) {
        return m_impl->ImportPrivateKey(bytes, length, password, encoding);
    }
    bool HasCertificate() const { return m_impl->HasCertificate(); }
    bool HasPublicKey() const { return m_impl->HasPublicKey(); }
    bool HasPrivateKey() const { return m_impl->HasPrivateKey(); }
    // kAlgRsa1024/2048/4096 or kAlgEcP384, 0 until a certificate is in
    uint32_t GetKeyType() const { return m_impl->GetKeyType(); }
    int GetSignatureAlgorithm(int* scheme, uint32_t* digest) const {
        return m_impl->GetSignatureAlgorithm(scheme, digest);
    }
    // DER only (format kEncodingBinary)
    int ExportCertificate(void* buffer, size_t* length, int format) const {
        return m_impl->ExportCertificate(buffer, length, format);
    }
    // the OpenSSL objects, still owned by the context (the TLS socket presents them)
    X509* GetCertificateHandle() const { return m_impl->GetCertificateHandle(); }
    EVP_PKEY* GetPrivateKeyHandle() const { return m_impl->GetPrivateKeyHandle(); }
    bool IsSelfSigned() const { return m_impl->IsSelfSigned(); }
    bool IsDefaultCertificate() const { return m_impl->IsDefaultCertificate(); }
    // against the trust store: -26 a default certificate, -25 a self-signed
    // one, -27 a chain that does not verify
    int ValidateCertificate() const { return m_impl->ValidateCertificate(); }
    // RSA with PKCS#1 v1.5 padding (-4 for an EC key)
    int Encrypt(const void* in, size_t length, void* out, size_t* outLength) {
        return m_impl->Encrypt(in, length, out, outLength);
    }
    int Decrypt(const void* in, size_t length, void* out, size_t* outLength) {
        return m_impl->Decrypt(in, length, out, outLength);
    }
    size_t GetSignatureSize() const { return m_impl->GetSignatureSize(); }
    // a digest computed already; RSA keys sign it PKCS#1 v1.5 with its type,
    // EC keys as it stands
    int SignMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length, void* signature,
                      size_t* signatureLength) {
        return m_impl->SignMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
    }
    // -22 when the signature does not verify
    int VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length,
                        const void* signature, size_t signatureLength) const {
        return m_impl->VerifyMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
    }

private:
    ImplSlot<ImplBase, 48> m_impl;
};

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_PUBLICKEYCONTEXT_H
