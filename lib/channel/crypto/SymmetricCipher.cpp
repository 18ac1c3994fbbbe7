/*
 * Runs AES-256 in GCM, CFB or CBC mode through OpenSSL's EVP interface, with a key borrowed from
 * the caller. SetKey takes the mode from the key's algorithm and allocates an EVP context; the
 * four public operations go through Operation, which matches the call to the mode, into
 * EncryptionOperation, which handles a whole message in one call. The context is reused but set up
 * anew for each message, so messages can't be split over calls, and one instance must not run two
 * operations at the same time.
 */
#include "crypto/SymmetricCipher.h"

#include <openssl/evp.h>

#include <climits>
#include <new>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "crypto/Crypto.h"
#include "crypto/SymmetricKey.h"

namespace kxsrv {
namespace crypto {

namespace {

// Owns the EVP context but only points to the key, which has to stay alive until it is replaced or
// this object is gone.
class SymmetricCipherImpl : public SymmetricCipher::ImplBase {
public:
    explicit SymmetricCipherImpl(SymmetricKey* key) {
        if (key != nullptr) {
            SetKey(key);
        }
    }
    ~SymmetricCipherImpl() override { Cleanup(); }

    // The mode is read once, here, while the key bytes are fetched on each operation. A null key
    // is allowed and leaves the cipher unusable until the next SetKey. If the context can't be
    // allocated nothing is reported here; the next operation that reaches EncryptionOperation
    // returns KXSRV_RC_InvalidOperation.
    void SetKey(SymmetricKey* key) override {
        Cleanup();
        m_key = key;
        m_gcm = key != nullptr && (key->GetAlgorithm() & kAlgModeMask) == kAlgModeGcm;
        m_cfb = key != nullptr && (key->GetAlgorithm() & kAlgModeMask) == kAlgModeCfb;
        m_context = EVP_CIPHER_CTX_new();
    }
    int Encrypt(const void* in, size_t inLength, void* out, size_t* outLength, const void* iv,
                size_t ivLength) override {
        return Operation(false, true, in, inLength, out, outLength, iv, ivLength, nullptr, 0);
    }
    int EncryptAuthenticated(const void* in, size_t inLength, void* out, size_t* outLength,
                             const void* iv, size_t ivLength, void* tag,
                             size_t tagLength) override {
        return Operation(true, true, in, inLength, out, outLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const void* in, size_t inLength, void* out, size_t* outLength, const void* iv,
                size_t ivLength) override {
        return Operation(false, false, in, inLength, out, outLength, iv, ivLength, nullptr, 0);
    }
    int DecryptAuthenticated(const void* in, size_t inLength, void* out, size_t* outLength,
                             const void* iv, size_t ivLength, const void* tag,
                             size_t tagLength) override {
        return Operation(true, false, in, inLength, out, outLength, iv, ivLength,
                         const_cast<void*>(tag), tagLength);
    }

private:
    void Cleanup() {
        EVP_CIPHER_CTX_free(m_context);
        m_context = nullptr;
    }

    // the authenticated operations take only a GCM key, the others only a CBC key
    int Operation(bool authenticated, bool encrypt, const void* in, size_t inLength, void* out,
                  size_t* outLength, const void* iv, size_t ivLength, void* tag, size_t tagLength) {
        // Without a key m_gcm is false, so an authenticated call ends here with
        // KXSRV_RC_NotSupported, while a plain one goes on and gets KXSRV_RC_InvalidOperation.
        if (authenticated != m_gcm) {
            return KXSRV_RC_NotSupported;
        }
        return EncryptionOperation(encrypt, in, inLength, out, outLength, iv, ivLength, tag,
                                   tagLength);
    }
    int EncryptionOperation(bool encrypt, const void* in, size_t inLength, void* out,
                            size_t* outLength, const void* iv, size_t ivLength, void* tag,
                            size_t tagLength);

    SymmetricKey* m_key = nullptr;  // not owned
    bool m_gcm = false;
    bool m_cfb = false;
    EVP_CIPHER_CTX* m_context = nullptr;
};

// *outLength is only written, never read as a capacity, so out must have room for the full result.
// CBC encryption with OpenSSL's default padding adds 1 to 16 bytes: 20 bytes in give 16 from the
// update and 16 from the final step, 32 in all. GCM and CFB output is as long as the input.
int SymmetricCipherImpl::EncryptionOperation(bool encrypt, const void* in, size_t inLength,
                                             void* out, size_t* outLength, const void* iv,
                                             size_t ivLength, void* tag, size_t tagLength) {
    if (m_key == nullptr || m_context == nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    // The EVP calls take int lengths; larger values would turn negative in the casts below.
    if (inLength > size_t(INT_MAX) || ivLength > size_t(INT_MAX) || tagLength > size_t(INT_MAX)) {
        return KXSRV_RC_InvalidSize;
    }
    const int direction = encrypt ? 1 : 0;
    // always the 256-bit cipher, whatever the key's own length
    const EVP_CIPHER* cipher = m_gcm   ? EVP_aes_256_gcm()
                               : m_cfb ? EVP_aes_256_cfb128()
                                       : EVP_aes_256_cbc();
    // Set-up takes two steps because GCM must know its IV length before the IV is loaded: this
    // call fixes the cipher and direction, the second one supplies key and IV.
    if (EVP_CipherInit_ex(m_context, cipher, nullptr, nullptr, nullptr, direction) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CipherInit_ex[1] failed\n");
        return KXSRV_RC_GeneralFailure;
    }
    if (m_gcm &&
        EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_IVLEN, int(ivLength), nullptr) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CipherInit_ex[1] failed\n");
        return KXSRV_RC_GeneralFailure;
    }
    // OpenSSL reads 32 key bytes here, so GetKeyData must point to at least that many. For CBC and
    // CFB it takes 16 bytes from a non-null iv, and ivLength has no influence.
    if (EVP_CipherInit_ex(m_context, nullptr, nullptr, m_key->GetKeyData(),
                          static_cast<const unsigned char*>(iv), direction) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CipherInit_ex[2] failed\n");
        return KXSRV_RC_GeneralFailure;
    }
    auto* output = static_cast<unsigned char*>(out);
    int produced = 0;
    if (EVP_CipherUpdate(m_context, output, &produced, static_cast<const unsigned char*>(in),
                         int(inLength)) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CipherUpdate failed\n");
        return KXSRV_RC_GeneralFailure;
    }
    *outLength = size_t(produced);
    // The expected tag has to be in place before the final step, which is where GCM compares it.
    if (m_gcm && !encrypt &&
        EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_TAG, int(tagLength), tag) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CTRL_GCM_SET_TAG failed\n");
        return KXSRV_RC_GeneralFailure;
    }
    int last = 0;
    // By now a GCM decryption has already written its plaintext and *outLength, so callers must go
    // by the return code and discard the output on failure. For CBC decryption this step checks
    // and strips the padding.
    if (EVP_CipherFinal_ex(m_context, output + produced, &last) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CipherFinal_ex failed\n");
        DebugPrintCryptoErrorMsg("crypto::SymmetricCipherImpl");
        // a GCM decryption that fails here is a tag that did not match
        return m_gcm && !encrypt ? KXSRV_RC_IncorrectGCMTag : KXSRV_RC_GeneralFailure;
    }
    *outLength += size_t(last);
    // The tag exists only after the final step, so it can't be fetched earlier.
    if (m_gcm && encrypt &&
        EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_GET_TAG, int(tagLength), tag) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::SymmetricCipherImpl: EVP_CTRL_GCM_GET_TAG failed\n");
        return KXSRV_RC_GeneralFailure;
    }
    return KXSRV_RC_Success;
}

}  // namespace

SymmetricCipher::SymmetricCipher(SymmetricKey* key) {
    m_impl.emplace<SymmetricCipherImpl>(key);
}

SymmetricCipher::~SymmetricCipher() = default;

}  // namespace crypto
}  // namespace kxsrv
