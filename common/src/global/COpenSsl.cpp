/*
 * Signs and verifies digests that are already computed, through OpenSSL's EVP_PKEY calls. Both
 * directions prepare their context in digestContext(), so padding and digest type agree between
 * them. Any failure comes out as a plain false, without its cause.
 */
#include "global/COpenSsl.h"

#include <openssl/rsa.h>

namespace {

// a key context ready to sign or verify a digest of the given type
COpenSsl::Ptr<EVP_PKEY_CTX> digestContext(EVP_PKEY* key, const EVP_MD* digestType, bool sign) {
    if (key == nullptr) {
        return nullptr;
    }
    COpenSsl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context) {
        return nullptr;
    }
    const int started =
        sign ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_verify_init(context.get());
    if (started != 1) {
        return nullptr;
    }
    // The padding is a setting of RSA keys alone; for another key type the call would fail and
    // spoil the context.
    if (EVP_PKEY_base_id(key) == EVP_PKEY_RSA &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return nullptr;
    }
    if (digestType != nullptr && EVP_PKEY_CTX_set_signature_md(context.get(), digestType) != 1) {
        return nullptr;
    }
    return context;
}

}  // namespace

bool COpenSsl::verifyDigest(EVP_PKEY* key, const EVP_MD* digestType, const unsigned char* digest,
                            size_t digestLength, const unsigned char* signature,
                            size_t signatureLength) {
    if (signature == nullptr || signatureLength == 0) {
        return false;
    }
    const Ptr<EVP_PKEY_CTX> context = digestContext(key, digestType, false);
    // EVP_PKEY_verify() returns 0 for a mismatch and may return a negative code for an error, so
    // only 1 counts as verified.
    return context &&
           EVP_PKEY_verify(context.get(), signature, signatureLength, digest, digestLength) == 1;
}

bool COpenSsl::signDigest(EVP_PKEY* key, const EVP_MD* digestType, const unsigned char* digest,
                          size_t digestLength, unsigned char* signature, size_t* signatureLength) {
    const Ptr<EVP_PKEY_CTX> context = digestContext(key, digestType, true);
    // *signatureLength holds the buffer's size on entry and the signature's length afterwards.
    // OpenSSL takes a null buffer as a question for the size, which is refused here.
    return context && signature != nullptr && signatureLength != nullptr &&
           EVP_PKEY_sign(context.get(), signature, signatureLength, digest, digestLength) == 1;
}
