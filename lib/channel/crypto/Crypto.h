#ifndef ORQ_KXSRV_CRYPTO_H
#define ORQ_KXSRV_CRYPTO_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

// The controller library's thin cryptography layer over OpenSSL. Every
// operation reports a library result code (core/ResultCodes.h) and names
// its algorithm by the library's own identifiers: bits 16 and up hold the
// size in bits, bits 8 to 15 a mode, bits 0 to 7 the family.
namespace kxsrv {
namespace crypto {

class SymmetricKey;

enum AlgorithmId : uint32_t {
    kAlgMd5 = 0x00800001,  // only ever reported by GetSignatureAlgorithm
    kAlgSha1 = 0x00A00002,
    kAlgHmacSha1 = 0x00A00102,
    kAlgSha256 = 0x01000002,
    kAlgHmacSha256 = 0x01000102,
    kAlgSha384 = 0x01800002,
    kAlgHmacSha384 = 0x01800102,
    kAlgSha512 = 0x02000002,
    kAlgHmacSha512 = 0x02000102,
    // the channel key; mode byte 3 is CFB with 128-bit feedback, any other CBC
    kAlgAes256Gcm = 0x01000203,
    kAlgAes256Cbc = 0x01000003,
    kAlgAes256Cfb = 0x01000303,  // the app-token cipher
    kAlgRsa1024 = 0x04000004,
    kAlgRsa2048 = 0x08000004,
    kAlgRsa4096 = 0x10000004,
    kAlgEcP384 = 0x01808005,    // key type of a certificate
    kAlgEcdhP384 = 0x01808006,  // the one curve ECDH::SetCurve takes
    kDeriveCopy = 0x108,        // the key is the first bytes of the shared secret
    kDeriveQrop = 0x208,        // DeriveKey_QROP
};

inline constexpr uint32_t kAlgModeMask = 0x0000FF00;
inline constexpr uint32_t kAlgModeHmac = 0x00000100;
inline constexpr uint32_t kAlgModeGcm = 0x00000200;
inline constexpr uint32_t kAlgModeCfb = 0x00000300;

// signature schemes GetSignatureAlgorithm reports
enum SignatureScheme : int {
    kSchemeUnknown = 0,
    kSchemeRsaPkcs1 = 4,
    kSchemeEcdsa = 7,
    kSchemeRsaPss = 260,
};

// encodings of imported data, and the one export format
enum Encoding : int {
    kEncodingDetect = 0,
    kEncodingBinary = 1,  // DER, PKCS#8, PKCS#12
    kEncodingPem = 2,
};

// The trust store: these files when they exist, then OpenSSL's default
// locations (host paths, so under the test root in tests).
inline constexpr const char kTrustFileBmx[] = "/etc/bmx-ca.pem";
inline constexpr const char kTrustFileBmc[] = "/etc/bmc-ca.pem";

// 0 when the crypto back end is ready, -1 otherwise; the first call starts it
int Initialize();
// 0, or -1 when not initialised or OpenSSL fails
int GenerateRandomBytes(void* buffer, size_t length);
// a one-shot digest (an HMAC when a key is given)
int _CreateMsgDigest(uint32_t algorithm, const void* data, size_t length, void* out, size_t outSize,
                     const void* key, size_t keyLength);
// the OpenSSL digest of an identifier, or null
const EVP_MD* GetMsgDigestType(uint32_t algorithm);
// fills the key from a shared secret by derivation kDeriveCopy or kDeriveQrop
int DeriveKey(uint32_t derivation, const void* secret, size_t secretLength, SymmetricKey& key);
// the channel's session-key derivation: 32 bytes from the shared secret
int DeriveKey_QROP(const void* secret, size_t secretLength, void* out, size_t outLength);
// Loads the trust store into store; the TLS socket shares it. 0, or -27
// when OpenSSL's default locations cannot be added.
int LoadTrustStore(X509_STORE* store);

// every pending OpenSSL error into the debug log, emptying the queue
void DebugPrintCryptoErrorMsg(const char* prefix);
void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* context, const char* prefix);

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_CRYPTO_H
