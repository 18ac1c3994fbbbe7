/*
 * Computes a hash or an HMAC through OpenSSL, fed piecewise by Update and closed by Finish. The
 * front picks the kind from the key and builds the implementation in its own slot. That
 * implementation holds at most one live context, and both pointers null means set-up failed. As
 * neither the constructor nor Update returns a code, such a failure reaches the caller through
 * Finish.
 */
#include "crypto/MsgDigest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "crypto/Crypto.h"

namespace kxsrv {
namespace crypto {

namespace {

class MsgDigestImpl : public MsgDigest::ImplBase {
public:
    MsgDigestImpl(uint32_t algorithm, const void* key, size_t keyLength);
    ~MsgDigestImpl() override;

    size_t GetSize() const override { return m_size; }
    void Update(const void* data, size_t length) override;
    int Finish(void* out, size_t outSize) override;

private:
    EVP_MD_CTX* m_digest = nullptr;
    EVP_MAC_CTX* m_hmac = nullptr;
    size_t m_size = 0;
};

MsgDigestImpl::MsgDigestImpl(uint32_t algorithm, const void* key, size_t keyLength) {
    const EVP_MD* type = GetMsgDigestType(algorithm);
    if (type == nullptr) {
        KXSRV_TRACE(kDebugError, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n",
                    unsigned(algorithm));
        // Leaves the size at 0 and both contexts null, so Finish fails.
        return;
    }
    m_size = size_t(EVP_MD_get_size(type));
    if (key != nullptr && keyLength > 0) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        m_hmac = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
        // The context holds its own reference to the algorithm, so the fetched one can be released
        // at once; null is accepted too.
        EVP_MAC_free(mac);
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                             const_cast<char*>(EVP_MD_get0_name(type)), 0),
            OSSL_PARAM_construct_end()};
        if (m_hmac == nullptr ||
            EVP_MAC_init(m_hmac, static_cast<const unsigned char*>(key), keyLength, params) != 1) {
            KXSRV_TRACE(kDebugError, "crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
            // A context that could not be initialised is dropped, so Update and Finish never see
            // one that is half set up.
            EVP_MAC_CTX_free(m_hmac);
            m_hmac = nullptr;
        }
        return;
    }
    m_digest = EVP_MD_CTX_new();
    if (m_digest == nullptr || EVP_DigestInit_ex(m_digest, type, nullptr) != 1) {
        KXSRV_TRACE(kDebugError, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
        EVP_MD_CTX_free(m_digest);
        m_digest = nullptr;
    }
}

MsgDigestImpl::~MsgDigestImpl() {
    EVP_MAC_CTX_free(m_hmac);
    EVP_MD_CTX_free(m_digest);
}

// Without a context the data is ignored, and Finish reports the failure.
void MsgDigestImpl::Update(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (m_hmac != nullptr) {
        EVP_MAC_update(m_hmac, bytes, length);
    } else if (m_digest != nullptr) {
        EVP_DigestUpdate(m_digest, bytes, length);
    }
}

int MsgDigestImpl::Finish(void* out, size_t outSize) {
    if (m_hmac == nullptr && m_digest == nullptr) {
        return KXSRV_RC_GeneralFailure;
    }
    // Checked before the context is finalised, so the caller can still call Finish again with a
    // larger buffer. EVP_DigestFinal_ex is given no buffer size, so for a plain hash this check is
    // what prevents an overrun.
    if (outSize < m_size) {
        KXSRV_TRACE(kDebugError, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
                    static_cast<unsigned long>(outSize), static_cast<unsigned long>(m_size));
        return KXSRV_RC_BufferTooSmall;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    if (m_hmac != nullptr) {
        size_t written = 0;
        return EVP_MAC_final(m_hmac, bytes, &written, outSize) == 1 ? KXSRV_RC_Success
                                                                    : KXSRV_RC_GeneralFailure;
    }
    return EVP_DigestFinal_ex(m_digest, bytes, nullptr) == 1 ? KXSRV_RC_Success
                                                             : KXSRV_RC_GeneralFailure;
}

}  // namespace

MsgDigest::MsgDigest(uint32_t algorithm, const void* key, size_t keyLength) {
    if (key != nullptr && keyLength > 0) {
        // A usable key turns any digest identifier into its HMAC form by replacing the mode byte:
        // kAlgSha512, 0x02000002, becomes 0x02000102. A null or empty key leaves the identifier
        // alone and a plain hash is computed, even if it names an HMAC.
        algorithm = (algorithm & ~kAlgModeMask) | kAlgModeHmac;
    }
    m_impl.emplace<MsgDigestImpl>(algorithm, key, keyLength);
}

MsgDigest::~MsgDigest() = default;

}  // namespace crypto
}  // namespace kxsrv
