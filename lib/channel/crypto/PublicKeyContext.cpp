/*
 * Implements the certificate-and-key context on OpenSSL. The import calls parse the caller's bytes
 * into X509 and EVP_PKEY objects; plain certificates and PKCS#12 bundles meet in
 * ProcessCertificate, which extracts the public key, classifies it and notes whether the names
 * mark the certificate as self-signed or default. A private key is stored only after that has
 * succeeded. Later operations work from these stored objects: the public key encrypts and
 * verifies, the private key decrypts and signs, and the certificate is exported or checked against
 * the trust store. Results come back as KXSRV_RC codes.
 */
#include "crypto/PublicKeyContext.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "core/ControllerProtocol.h"
#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "crypto/Crypto.h"
#include "global/COpenSsl.h"

namespace kxsrv {
namespace crypto {

namespace {

constexpr char kPemMarker[] = "-----BEGIN";
// The array holds 11 bytes with its terminating NUL; dropping that leaves the 10 characters to
// compare.
constexpr size_t kPemMarkerBytes = sizeof kPemMarker - 1;
// Equal to kPemMarkerBytes, so the length test in checkEncoding keeps memcmp inside the caller's
// buffer.
constexpr size_t kMinPemBytes = 10;
// one-line names: RFC 2253 escaping, entries in certificate order, ", " between them
constexpr unsigned long kNameFlags =
    ASN1_STRFLGS_RFC2253 | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;

// An explicit encoding is returned unchecked; only kEncodingDetect looks at the data. The marker
// has to be at offset 0: PEM text with a blank line or a note before "-----BEGIN" is detected as
// binary, and such input needs kEncodingPem from the caller. A 9-byte buffer counts as binary
// without being read.
int checkEncoding(const void* bytes, size_t length, int encoding) {
    if (encoding != kEncodingDetect) {
        return encoding;
    }
    return length >= kMinPemBytes && std::memcmp(bytes, kPemMarker, kPemMarkerBytes) == 0
               ? kEncodingPem
               : kEncodingBinary;
}

// Hands OpenSSL the caller's password, and never lets it prompt on the
// terminal for one that was not given.
int passwordCallback(char* buffer, int size, int /*writing*/, void* password) {
    if (password == nullptr || size <= 0) {
        return 0;
    }
    const size_t length = std::strlen(static_cast<const char*>(password));
    // An overlong password is dropped, not cut to fit, since a truncated one would be a different
    // password. The copy below carries no NUL; OpenSSL goes by the returned count.
    if (length > size_t(size)) {
        return 0;
    }
    std::memcpy(buffer, password, length);
    return int(length);
}

// Wraps the bytes without copying them, so they must outlive the BIO. BIO_new_mem_buf takes an
// int, and a negative length would make it call strlen, hence the INT_MAX test; larger input gives
// an empty pointer, which callers treat as a parse failure.
COpenSsl::Ptr<BIO> memoryBio(const void* bytes, size_t length) {
    return COpenSsl::Ptr<BIO>(length <= size_t(INT_MAX) ? BIO_new_mem_buf(bytes, int(length))
                                                        : nullptr);
}

// Prints the name into a memory BIO and copies it out. An empty name still succeeds with empty
// text; false means that the name is missing or could not be printed.
bool nameText(X509_NAME* name, std::string& text) {
    const COpenSsl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    if (name == nullptr || !bio || X509_NAME_print_ex(bio.get(), name, 0, kNameFlags) < 0) {
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    text.assign(data, length > 0 ? size_t(length) : 0);
    return true;
}

// Returns a new key that the caller must free, or nullptr. The password matters only when the data
// is not a plain PrivateKeyInfo.
EVP_PKEY* parsePkcs8(const void* bytes, size_t length, const char* password) {
    // a plain PrivateKeyInfo first, then the encrypted form with the password
    const auto* p = static_cast<const unsigned char*>(bytes);
    const COpenSsl::Ptr<PKCS8_PRIV_KEY_INFO> info(
        length <= size_t(LONG_MAX) ? d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(length)) : nullptr);
    // Once the plain form has parsed, its conversion decides the result: a key that OpenSSL can't
    // convert gives nullptr without trying the encrypted form.
    if (info) {
        return EVP_PKCS82PKEY(info.get());
    }
    // Starts again from bytes, because p may have been moved by the first attempt.
    const COpenSsl::Ptr<BIO> bio = memoryBio(bytes, length);
    return bio ? d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, passwordCallback,
                                         const_cast<char*>(password))
               : nullptr;
}

// Owns one reference to each of its three OpenSSL objects. The certificate and public key are set
// and cleared together, and a private key is held only beside them, so code that finds
// m_privateKey set may use m_publicKey without a test.
class PublicKeyImpl : public PublicKeyContext::ImplBase {
public:
    ~PublicKeyImpl() override { Release(); }

    int ImportCertificate(const void* bytes, size_t length, int encoding) override;
    int QueryNamedCertificate() override { return KXSRV_RC_Success; }
    int UseNamedCertificate(const char*) override { return KXSRV_RC_NotSupported; }
    int QuerySmartCard() override { return KXSRV_RC_Success; }
    int UseSmartCard() override { return KXSRV_RC_NotSupported; }
    int ImportPFX(const void* bytes, size_t length, const char* password, int encoding) override;
    int ImportPrivateKey(const void* bytes, size_t length, const char* password,
                         int encoding) override;
    bool HasCertificate() const override { return m_certificate != nullptr; }
    bool HasPublicKey() const override { return m_publicKey != nullptr; }
    bool HasPrivateKey() const override { return m_privateKey != nullptr; }
    uint32_t GetKeyType() const override { return m_keyType; }
    int GetSignatureAlgorithm(int* scheme, uint32_t* digest) const override;
    int ExportCertificate(void* buffer, size_t* length, int format) const override;
    X509* GetCertificateHandle() const override { return m_certificate; }
    EVP_PKEY* GetPrivateKeyHandle() const override { return m_privateKey; }
    bool IsSelfSigned() const override { return m_selfSigned; }
    bool IsDefaultCertificate() const override { return m_default; }
    int ValidateCertificate() const override;
    int Encrypt(const void* in, size_t length, void* out, size_t* outLength) override {
        return RsaOperation(true, in, length, out, outLength);
    }
    int Decrypt(const void* in, size_t length, void* out, size_t* outLength) override {
        return RsaOperation(false, in, length, out, outLength);
    }
    size_t GetSignatureSize() const override {
        // OpenSSL reports the largest size a signature can take: 256 bytes for a 2048-bit RSA key.
        // A DER-encoded EC signature can come out shorter, so treat this as a buffer size and not
        // as the exact length.
        return m_publicKey != nullptr ? size_t(EVP_PKEY_get_size(m_publicKey)) : 0;
    }
    int SignMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length, void* signature,
                      size_t* signatureLength) override;
    int VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length,
                        const void* signature, size_t signatureLength) const override;

private:
    // Also serves as the reset after a failed import, so the flags and key type return to their
    // initial values along with the pointers. The OpenSSL free functions accept nullptr, which
    // lets it run on an empty or half-filled context.
    void Release() {
        X509_free(m_certificate);
        EVP_PKEY_free(m_publicKey);
        EVP_PKEY_free(m_privateKey);
        m_certificate = nullptr;
        m_publicKey = nullptr;
        m_privateKey = nullptr;
        m_selfSigned = false;
        m_default = false;
        m_keyType = 0;
    }
    // takes the certificate over; on failure the context is empty again
    int ProcessCertificate(X509* certificate);
    void GetCertificateType();
    // Needs m_publicKey to be set; callers test for one of the keys first.
    bool IsRsa() const { return EVP_PKEY_get_base_id(m_publicKey) == EVP_PKEY_RSA; }
    // the digest type a signature of this key names: RSA only
    const EVP_MD* SignatureDigest(uint32_t digestAlgorithm) const {
        return IsRsa() ? GetMsgDigestType(digestAlgorithm) : nullptr;
    }
    int RsaOperation(bool encrypt, const void* in, size_t length, void* out, size_t* outLength);

    X509* m_certificate = nullptr;
    bool m_selfSigned = false;
    bool m_default = false;
    // 0 means no accepted key; ProcessCertificate relies on finding it 0 on entry.
    uint32_t m_keyType = 0;
    EVP_PKEY* m_publicKey = nullptr;
    EVP_PKEY* m_privateKey = nullptr;
};

int PublicKeyImpl::ImportCertificate(const void* bytes, size_t length, int encoding) {
    if (m_certificate != nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    X509* certificate = nullptr;
    if (bytes != nullptr && length > 0) {
        if (checkEncoding(bytes, length, encoding) == kEncodingPem) {
            const COpenSsl::Ptr<BIO> bio = memoryBio(bytes, length);
            certificate =
                bio ? PEM_read_bio_X509(bio.get(), nullptr, passwordCallback, nullptr) : nullptr;
        } else if (length <= size_t(LONG_MAX)) {
            // d2i_X509 advances the pointer it is given, so it gets a copy.
            const auto* p = static_cast<const unsigned char*>(bytes);
            certificate = d2i_X509(nullptr, &p, long(length));
        }
    }
    if (certificate == nullptr) {
        KXSRV_TRACE(kDebugError, "crypto::ImportCertificate: X509 parse failed\n");
        DebugPrintCryptoErrorMsg("crypto::ImportCertificate");
        return KXSRV_RC_InvalidDataFormat;
    }
    return ProcessCertificate(certificate);
}

// Runs only on an empty context, as both importers check beforehand. The certificate is stored
// first so that Release frees it on each failure path here, and callers must not free it again.
int PublicKeyImpl::ProcessCertificate(X509* certificate) {
    m_certificate = certificate;
    // X509_get_pubkey returns a reference of its own, which is why Release frees the public key
    // separately from the certificate.
    m_publicKey = X509_get_pubkey(certificate);
    if (m_publicKey == nullptr) {
        Release();
        return KXSRV_RC_InvalidDataFormat;
    }
    const int type = EVP_PKEY_get_base_id(m_publicKey);
    if (type == EVP_PKEY_RSA) {
        // The size is the modulus length in bytes: 2048 bits / 8 = 256. Other lengths, such as
        // 3072 bits (384 bytes), leave m_keyType at 0 and are refused below.
        switch (EVP_PKEY_get_size(m_publicKey)) {
            case 128:
                m_keyType = kAlgRsa1024;
                break;
            case 256:
                m_keyType = kAlgRsa2048;
                break;
            case 512:
                m_keyType = kAlgRsa4096;
                break;
            default:
                break;
        }
    } else if (type == EVP_PKEY_EC) {
        char group[64] = {};
        // Of the EC curves only P-384 is accepted. Comparing NIDs rather than strings leaves the
        // spelling of the short name to OpenSSL.
        if (EVP_PKEY_get_group_name(m_publicKey, group, sizeof group, nullptr) == 1 &&
            OBJ_sn2nid(group) == NID_secp384r1) {
            m_keyType = kAlgEcP384;
        }
    }
    if (m_keyType == 0) {
        KXSRV_TRACE(kDebugError, "crypto::ProcessCertificate: Unknown public key type\n");
        Release();
        return KXSRV_RC_InvalidAlgorithm;
    }
    GetCertificateType();
    return KXSRV_RC_Success;
}

// Compares the printed one-line names, so a change to kNameFlags can alter which certificates
// match the default issuer. Both flags feed ValidateCertificate.
void PublicKeyImpl::GetCertificateType() {
    std::string subject;
    std::string issuer;
    const bool haveSubject = nameText(X509_get_subject_name(m_certificate), subject);
    const bool haveIssuer = nameText(X509_get_issuer_name(m_certificate), issuer);
    if (haveSubject) {
        KXSRV_TRACE(kDebugDetail, "crypto::PublicKeyImpl: Subject: %.*s\n", int(subject.size()),
                    subject.data());
    } else {
        KXSRV_TRACE(kDebugError, "crypto::PublicKeyImpl: Can't get certificate Subject\n");
    }
    if (haveIssuer) {
        KXSRV_TRACE(kDebugDetail, "crypto::PublicKeyImpl: Issuer:  %.*s\n", int(issuer.size()),
                    issuer.data());
    } else {
        KXSRV_TRACE(kDebugError, "crypto::PublicKeyImpl: Can't get certificate Issuer\n");
    }
    // With a name missing, both flags stay false and the import still succeeds;
    // ValidateCertificate then goes on to the trust store.
    if (!haveSubject || !haveIssuer) {
        return;
    }
    // Self-signed here means equal subject and issuer text; the signature itself plays no part.
    m_selfSigned = subject == issuer;
    if (m_selfSigned) {
        KXSRV_TRACE(kDebugDetail, "crypto::PublicKeyImpl: Self-signed certificate\n");
    }
    m_default = issuer == ControllerProtocol::kDefaultCertificateIssuer;
    if (m_default) {
        KXSRV_TRACE(kDebugDetail, "crypto::PublicKeyImpl: Default BMX certificate\n");
    }
}

int PublicKeyImpl::ImportPrivateKey(const void* bytes, size_t length, const char* password,
                                    int encoding) {
    // The public key must be present first, because the new key is compared with it before being
    // stored. A failed import changes nothing, so the caller may try again, for example with
    // another password.
    if (m_publicKey == nullptr || m_privateKey != nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    EVP_PKEY* key = nullptr;
    if (bytes != nullptr && length > 0) {
        if (checkEncoding(bytes, length, encoding) == kEncodingPem) {
            const COpenSsl::Ptr<BIO> bio = memoryBio(bytes, length);
            key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback,
                                                const_cast<char*>(password))
                      : nullptr;
        } else {
            key = parsePkcs8(bytes, length, password);
        }
    }
    if (key == nullptr) {
        KXSRV_TRACE(kDebugError, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
        DebugPrintCryptoErrorMsg("crypto::ImportPrivateKey");
        return KXSRV_RC_InvalidDataFormat;
    }
    // EVP_PKEY_eq gives 1 for a match, 0 for a mismatch and negative values for different types or
    // unsupported comparisons, so anything but 1 is refused.
    if (EVP_PKEY_eq(m_publicKey, key) != 1) {
        KXSRV_TRACE(kDebugError,
                    "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
        EVP_PKEY_free(key);
        return KXSRV_RC_InvalidDataFormat;
    }
    m_privateKey = key;
    return KXSRV_RC_Success;
}

// Fills certificate, public key and private key in one call, and therefore requires all three to
// be empty. PEM input is refused even when the caller names that encoding.
int PublicKeyImpl::ImportPFX(const void* bytes, size_t length, const char* password, int encoding) {
    if (m_certificate != nullptr || m_publicKey != nullptr || m_privateKey != nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    if (bytes == nullptr || length == 0 ||
        checkEncoding(bytes, length, encoding) != kEncodingBinary) {
        return KXSRV_RC_InvalidDataFormat;
    }
    const COpenSsl::Ptr<BIO> bio = memoryBio(bytes, length);
    const COpenSsl::Ptr<PKCS12> bundle(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!bundle) {
        KXSRV_TRACE(kDebugError, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
        DebugPrintCryptoErrorMsg("crypto::ImportPFX");
        return KXSRV_RC_InvalidDataFormat;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const bool parsed = PKCS12_parse(bundle.get(), password, &key, &certificate, &chain) == 1;
    // Extra certificates in the bundle are not kept. Freeing them before the result is tested
    // covers both outcomes, and a null stack is accepted.
    sk_X509_pop_free(chain, X509_free);
    if (!parsed) {
        KXSRV_TRACE(kDebugError, "crypto::ImportPFX: PKCS12_parse failed\n");
        DebugPrintCryptoErrorMsg("crypto::ImportPFX");
        return KXSRV_RC_InvalidDataFormat;
    }
    if (certificate == nullptr) {
        KXSRV_TRACE(kDebugError, "crypto::ImportPFX: No certificate found\n");
        EVP_PKEY_free(key);
        return KXSRV_RC_InvalidDataFormat;
    }
    // From here the certificate belongs to the context, which has already released it if this
    // fails; only the key is left to free.
    const int result = ProcessCertificate(certificate);
    if (result != KXSRV_RC_Success) {
        EVP_PKEY_free(key);
        return result;
    }
    m_privateKey = key;
    return KXSRV_RC_Success;
}

// The order decides the answer: a default certificate that is also self-signed reports
// KXSRV_RC_DefaultCertificate. An empty context has both flags false and ends at the null check
// with KXSRV_RC_CertificateChainInvalid.
int PublicKeyImpl::ValidateCertificate() const {
    // neither proves anything about its holder: the trust store is not asked
    if (m_default) {
        return KXSRV_RC_DefaultCertificate;
    }
    if (m_selfSigned) {
        return KXSRV_RC_SelfSignedCertificate;
    }
    if (m_certificate == nullptr) {
        return KXSRV_RC_CertificateChainInvalid;
    }
    const COpenSsl::Ptr<X509_STORE> store(X509_STORE_new());
    if (!store || LoadTrustStore(store.get()) != KXSRV_RC_Success) {
        return KXSRV_RC_CertificateChainInvalid;
    }
    // Declared after the store so that it is destroyed before it; the context refers to the store
    // without owning it.
    const COpenSsl::Ptr<X509_STORE_CTX> context(X509_STORE_CTX_new());
    // The last argument, the untrusted intermediates, is null, so every issuer needed to build the
    // chain has to come from the trust store.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), m_certificate, nullptr) != 1) {
        return KXSRV_RC_CertificateChainInvalid;
    }
    if (X509_verify_cert(context.get()) == 1) {
        return KXSRV_RC_Success;
    }
    DebugPrintX509StoreErrorMsg(context.get(), "crypto::ValidateCertificate");
    return KXSRV_RC_CertificateChainInvalid;
}

// Reports how the certificate was signed by its issuer, which need not match the type of its own
// key. Both outputs must be non-null, as they are written before anything is checked.
int PublicKeyImpl::GetSignatureAlgorithm(int* scheme, uint32_t* digest) const {
    struct Entry {
        int nid;
        int scheme;
        uint32_t digest;
    };
    static const Entry kEntries[] = {
        {NID_md5WithRSAEncryption, kSchemeRsaPkcs1, kAlgMd5},
        {NID_sha1WithRSAEncryption, kSchemeRsaPkcs1, kAlgSha1},
        {NID_sha256WithRSAEncryption, kSchemeRsaPkcs1, kAlgSha256},
        {NID_sha384WithRSAEncryption, kSchemeRsaPkcs1, kAlgSha384},
        {NID_sha512WithRSAEncryption, kSchemeRsaPkcs1, kAlgSha512},
        {NID_ecdsa_with_SHA1, kSchemeEcdsa, kAlgSha1},
        {NID_ecdsa_with_SHA256, kSchemeEcdsa, kAlgSha256},
        {NID_ecdsa_with_SHA384, kSchemeEcdsa, kAlgSha384},
        {NID_ecdsa_with_SHA512, kSchemeEcdsa, kAlgSha512},
        {NID_rsassaPss, kSchemeRsaPss, 0},
    };
    *scheme = kSchemeUnknown;
    *digest = 0;
    if (m_certificate == nullptr) {
        return KXSRV_RC_GeneralFailure;
    }
    const int nid = X509_get_signature_nid(m_certificate);
    // An algorithm outside the table still returns success, with kSchemeUnknown and digest 0.
    // RSA-PSS also has digest 0, because its NID does not name the hash; callers have to look at
    // the scheme to tell the two apart.
    for (const Entry& entry : kEntries) {
        if (entry.nid == nid) {
            *scheme = entry.scheme;
            *digest = entry.digest;
        }
    }
    return KXSRV_RC_Success;
}

// On entry *length is the buffer's capacity, on success the bytes written. For a 900-byte
// certificate, a capacity of 1024 ends with *length 900, while 800 gives KXSRV_RC_InvalidSize and
// leaves *length at 800.
int PublicKeyImpl::ExportCertificate(void* buffer, size_t* length, int format) const {
    if (format != kEncodingBinary) {
        return KXSRV_RC_InvalidDataFormat;
    }
    if (m_certificate == nullptr || length == nullptr) {
        return KXSRV_RC_GeneralFailure;
    }
    // With a null output i2d_X509 only measures, so the capacity can be checked before anything is
    // written.
    const int size = i2d_X509(m_certificate, nullptr);
    if (size <= 0) {
        return KXSRV_RC_GeneralFailure;
    }
    if (buffer == nullptr || *length < size_t(size)) {
        return KXSRV_RC_InvalidSize;
    }
    // i2d_X509 moves this pointer past the encoded bytes; the caller's buffer pointer is not
    // affected.
    auto* out = static_cast<unsigned char*>(buffer);
    if (i2d_X509(m_certificate, &out) != size) {
        return KXSRV_RC_GeneralFailure;
    }
    *length = size_t(size);
    return KXSRV_RC_Success;
}

int PublicKeyImpl::SignMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length,
                                 void* signature, size_t* signatureLength) {
    if (m_privateKey == nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    // The digest type is null for an EC key, which signs the bytes as given. For RSA it names the
    // hash inside the PKCS#1 v1.5 signature, so it has to agree with the one VerifyMsgDigest is
    // given.
    if (!COpenSsl::signDigest(m_privateKey, SignatureDigest(digestAlgorithm),
                              static_cast<const unsigned char*>(digest), length,
                              static_cast<unsigned char*>(signature), signatureLength)) {
        DebugPrintCryptoErrorMsg("crypto::SignMsgDigest");
        return KXSRV_RC_GeneralFailure;
    }
    return KXSRV_RC_Success;
}

// Needs no private key. Each failure of verifyDigest, not just a mismatch, is reported as
// KXSRV_RC_IncorrectSignature.
int PublicKeyImpl::VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, size_t length,
                                   const void* signature, size_t signatureLength) const {
    if (m_publicKey == nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    if (!COpenSsl::verifyDigest(m_publicKey, SignatureDigest(digestAlgorithm),
                                static_cast<const unsigned char*>(digest), length,
                                static_cast<const unsigned char*>(signature), signatureLength)) {
        DebugPrintCryptoErrorMsg("crypto::VerifyMsgDigest");
        return KXSRV_RC_IncorrectSignature;
    }
    return KXSRV_RC_Success;
}

// The direction selects the key, so Decrypt without a private key gives KXSRV_RC_InvalidOperation
// even for an EC certificate; the key type is looked at only afterwards.
int PublicKeyImpl::RsaOperation(bool encrypt, const void* in, size_t length, void* out,
                                size_t* outLength) {
    EVP_PKEY* key = encrypt ? m_publicKey : m_privateKey;
    if (key == nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    if (!IsRsa()) {
        return KXSRV_RC_NotSupported;
    }
    const COpenSsl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
    const auto* input = static_cast<const unsigned char*>(in);
    auto* output = static_cast<unsigned char*>(out);
    // No padding is set, which leaves OpenSSL's RSA default, PKCS#1 v1.5. With a 2048-bit key it
    // takes at most 256 - 11 = 245 input bytes and produces 256. *outLength holds the capacity on
    // entry and the result length afterwards; a null output only asks for the size needed.
    const bool done =
        context && outLength != nullptr &&
        (encrypt ? EVP_PKEY_encrypt_init(context.get()) == 1 &&
                       EVP_PKEY_encrypt(context.get(), output, outLength, input, length) == 1
                 : EVP_PKEY_decrypt_init(context.get()) == 1 &&
                       EVP_PKEY_decrypt(context.get(), output, outLength, input, length) == 1);
    if (!done) {
        DebugPrintCryptoErrorMsg(encrypt ? "crypto::Encrypt" : "crypto::Decrypt");
        return KXSRV_RC_GeneralFailure;
    }
    return KXSRV_RC_Success;
}

}  // namespace

// The header knows only ImplBase, so the implementation class can change here without touching
// code that includes it.
PublicKeyContext::PublicKeyContext() {
    m_impl.emplace<PublicKeyImpl>();
}

PublicKeyContext::~PublicKeyContext() = default;

}  // namespace crypto
}  // namespace kxsrv
