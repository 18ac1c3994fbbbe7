/*
 * Carries out one P-384 key agreement with OpenSSL behind the ECDH front. The calls build on one
 * another: SetCurve opens the way for GenerateKeyPair and ImportPeerPublicKey, ComputeSharedSecret
 * needs both keys, and DeriveKey needs the secret. A call made too early returns
 * KXSRV_RC_InvalidOperation, judged by which members are already set. The secret stays inside the
 * object and leaves it only as key material through crypto::DeriveKey.
 */
#include "crypto/ECDH.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <cstring>
#include <new>

#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "crypto/Crypto.h"
#include "global/COpenSsl.h"

namespace kxsrv {
namespace crypto {

namespace {

constexpr const char kCurveName[] = "P-384";

// Owns both EVP_PKEY objects and the raw secret. A non-zero m_secretLength is the sign that
// m_secret holds a finished result.
class ECDHImpl : public ECDH::ImplBase {
public:
    ECDHImpl() { std::memset(m_secret, 0, sizeof m_secret); }
    ~ECDHImpl() override {
        // EVP_PKEY_free accepts null, so an object abandoned halfway through the sequence is
        // released the same way.
        EVP_PKEY_free(m_ours);
        EVP_PKEY_free(m_peer);
        WipeMemoryWith(m_secret, sizeof m_secret, 0xFF);
    }

    int SetCurve(uint32_t algorithm) override {
        if (algorithm != kAlgEcdhP384) {
            return KXSRV_RC_GeneralFailure;
        }
        // The stored value serves as the mark that a curve was chosen; the key calls themselves
        // pass kCurveName to OpenSSL.
        m_curve = NID_secp384r1;
        return KXSRV_RC_Success;
    }
    int GenerateKeyPair() override;
    int ExportOurPublicKey(void* buffer, size_t* length) override;
    int ImportPeerPublicKey(const void* bytes, size_t length) override;
    int ComputeSharedSecret() override;
    int DeriveKey(uint32_t derivation, SymmetricKey& key) override {
        if (m_secretLength == 0) {
            return KXSRV_RC_InvalidOperation;
        }
        return crypto::DeriveKey(derivation, m_secret, m_secretLength, key);
    }

private:
    EVP_PKEY* m_ours = nullptr;
    EVP_PKEY* m_peer = nullptr;
    int m_curve = 0;
    uint8_t m_secret[ECDH::kMaxSecretBytes];
    size_t m_secretLength = 0;
};

int ECDHImpl::GenerateKeyPair() {
    // A second key pair is refused, so a public key already exported keeps matching the private
    // key in use.
    if (m_curve == 0 || m_ours != nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    m_ours = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurveName);
    return m_ours != nullptr ? KXSRV_RC_Success : KXSRV_RC_GeneralFailure;
}

// Asks OpenSSL for the size first, then writes the point. On P-384 that is one format byte and two
// 48-byte coordinates, 97 bytes. *length is the capacity on entry and the size written on success.
int ECDHImpl::ExportOurPublicKey(void* buffer, size_t* length) {
    if (m_ours == nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    size_t needed = 0;
    if (EVP_PKEY_get_octet_string_param(m_ours, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                        &needed) != 1) {
        return KXSRV_RC_GeneralFailure;
    }
    // *length is left unchanged here, so the caller does not learn the needed size from this
    // result.
    if (buffer == nullptr || length == nullptr || *length < needed) {
        return KXSRV_RC_BufferTooSmall;
    }
    if (EVP_PKEY_get_octet_string_param(m_ours, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        static_cast<unsigned char*>(buffer), *length,
                                        &needed) != 1) {
        return KXSRV_RC_GeneralFailure;
    }
    *length = needed;
    return KXSRV_RC_Success;
}

int ECDHImpl::ImportPeerPublicKey(const void* bytes, size_t length) {
    if (m_curve == 0 || m_peer != nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    if (bytes == nullptr || length == 0) {
        return KXSRV_RC_GeneralFailure;
    }
    const COpenSsl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                                                  const_cast<char*>(kCurveName), 0),
                                 OSSL_PARAM_construct_octet_string(
                                     OSSL_PKEY_PARAM_PUB_KEY, const_cast<void*>(bytes), length),
                                 OSSL_PARAM_construct_end()};
    // the point is decoded on the curve: one that is not on it is refused here
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &m_peer, EVP_PKEY_PUBLIC_KEY,
                          const_cast<OSSL_PARAM*>(params)) != 1) {
        // Keeps the member null after a failure, so the check at the top still lets another import
        // through.
        m_peer = nullptr;
        return KXSRV_RC_GeneralFailure;
    }
    return KXSRV_RC_Success;
}

int ECDHImpl::ComputeSharedSecret() {
    if (m_ours == nullptr || m_peer == nullptr) {
        return KXSRV_RC_InvalidOperation;
    }
    // Rounds the key's bits up to whole bytes: (384 + 7) / 8 = 48, the size of the shared x
    // coordinate.
    const size_t length = size_t(EVP_PKEY_get_bits(m_ours) + 7) / 8;
    if (length > sizeof m_secret) {
        m_secretLength = 0;
        return KXSRV_RC_GeneralFailure;
    }
    const COpenSsl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(m_ours, nullptr));
    // Goes in as the buffer's capacity and comes back as the bytes written, which must equal the
    // expected length.
    size_t produced = sizeof m_secret;
    // setting the peer checks its key
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), m_peer) != 1 ||
        EVP_PKEY_derive(context.get(), m_secret, &produced) != 1 || produced != length) {
        return KXSRV_RC_GeneralFailure;
    }
    // Set last, so DeriveKey goes on refusing until a derivation has fully succeeded.
    m_secretLength = length;
    return KXSRV_RC_Success;
}

}  // namespace

ECDH::ECDH() {
    // Builds the implementation inside the front object; emplace stops the build if new members
    // push it past the slot's 176 bytes.
    m_impl.emplace<ECDHImpl>();
}

ECDH::~ECDH() = default;

}  // namespace crypto
}  // namespace kxsrv
