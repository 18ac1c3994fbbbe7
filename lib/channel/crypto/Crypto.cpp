/*
 * Backs the library's crypto calls with OpenSSL: start-up, random bytes, one-shot digests, key
 * derivation, the trust store and error logging. Initialize has to run first, because
 * GenerateRandomBytes and _CreateMsgDigest fail until the shared state is marked ready. A shared
 * secret passes through DeriveKey, and for kDeriveQrop on through DeriveKey_QROP and its two
 * MsgDigest steps, into a SymmetricKey, with the stack copies wiped afterwards. LoadTrustStore
 * reads the controller's CA files at once and installs an issuer callback that brings in OpenSSL's
 * default file later.
 */
#include "crypto/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/ControllerProtocol.h"
#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "crypto/MsgDigest.h"
#include "crypto/SymmetricKey.h"
#include "platform/CPlatform.h"

namespace kxsrv {
namespace crypto {

namespace {

// The flag is set inside the one-time start-up; the mutex serialises the calls that draw random
// bytes.
struct CryptoState {
    bool ready = false;
    std::recursive_mutex mutex;
};

// The function-local static is built on first use, so callers do not depend on the order in which
// static objects are initialised.
CryptoState& state() {
    static CryptoState s_state;
    return s_state;
}

pthread_once_t s_once = PTHREAD_ONCE_INIT;

bool initializeBackEnd() {
    KXSRV_TRACE(kDebugDetail, "crypto::Initialize: Using %s version\n",
                OpenSSL_version(OPENSSL_VERSION));
    return true;
}

void initializeOnce() {
    CryptoState& crypto = state();
    crypto.ready = false;
    if (initializeBackEnd()) {
        crypto.ready = true;
        KXSRV_TRACE(kDebugProgress, "crypto::Initialize: Cryptography module ready\n");
    }
}

constexpr size_t kQropKeyBytes = 32;
constexpr size_t kQropHmacKeyBytes = 64;  // SHA-384 of the secret, then zeros
constexpr size_t kQropScratchBytes = 256;
constexpr uint32_t kQropCounter = 1;
constexpr uint32_t kQropOutputBits = 512;
constexpr size_t kSha384Bytes = 48;
constexpr size_t kSha512Bytes = 64;

// Writes the value least significant byte first on any host: 512 becomes 00 02 00 00. The bytes go
// into the key derivation message, so another order would give another key.
void putU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(value >> (8 * i));
    }
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or a missing
// path does not.
bool isFile(const QString& path) {
    struct stat status;
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int Initialize() {
    // Later calls skip the start-up and just report the flag the first one left behind.
    RunOnce(&s_once, initializeOnce);
    if (state().ready) {
        return KXSRV_RC_Success;
    }
    KXSRV_TRACE(kDebugError, "crypto::Initialize: Cryptography module initialization failed\n");
    return KXSRV_RC_GeneralFailure;
}

int GenerateRandomBytes(void* buffer, size_t length) {
    CryptoState& crypto = state();
    // RAND_bytes takes its length as an int, so a larger request is refused before the cast below
    // could change it.
    if (!crypto.ready || length > size_t(INT_MAX)) {
        return KXSRV_RC_GeneralFailure;
    }
    std::lock_guard<std::recursive_mutex> lock(crypto.mutex);
    return RAND_bytes(static_cast<unsigned char*>(buffer), int(length)) == 1
               ? KXSRV_RC_Success
               : KXSRV_RC_GeneralFailure;
}

// SHA-256 and SHA-384 are matched by their exact identifiers, so another mode byte such as that of
// kAlgAes256Gcm is not taken for a digest. For the other two the HMAC bit is masked off first:
// 0x00A00102 becomes 0x00A00002, SHA-1. Anything else, kAlgMd5 included, gives null.
const EVP_MD* GetMsgDigestType(uint32_t algorithm) {
    switch (algorithm) {
        case kAlgSha384:
        case kAlgHmacSha384:
            return EVP_sha384();
        case kAlgSha256:
        case kAlgHmacSha256:
            return EVP_sha256();
        default:
            break;
    }
    // for these two the HMAC bit is all that may differ
    switch (algorithm & ~kAlgModeHmac) {
        case kAlgSha1:
            return EVP_sha1();
        case kAlgSha512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

int _CreateMsgDigest(uint32_t algorithm, const void* data, size_t length, void* out, size_t outSize,
                     const void* key, size_t keyLength) {
    if (!state().ready) {
        return KXSRV_RC_GeneralFailure;
    }
    // The constructor cannot return an error, so an unknown algorithm shows up as the failure code
    // of Finish.
    MsgDigest digest(algorithm, key, keyLength);
    digest.Update(data, length);
    return digest.Finish(out, outSize);
}

// Works in a local buffer and touches the key only on success, so after a failure the key keeps
// what it held.
int DeriveKey(uint32_t derivation, const void* secret, size_t secretLength, SymmetricKey& key) {
    const size_t length = size_t(key.GetKeyLength());
    uint8_t buffer[SymmetricKey::kMaxKeyBytes] = {};
    int result = KXSRV_RC_Success;
    if (derivation == kDeriveCopy) {
        // Copies the shorter of the two lengths: a 48-byte secret gives a 32-byte key its first 32
        // bytes, and a shorter secret leaves the rest of the buffer zero.
        std::memcpy(buffer, secret, secretLength < length ? secretLength : length);
    } else if (derivation == kDeriveQrop) {
        result = DeriveKey_QROP(secret, secretLength, buffer, length);
    } else {
        result = KXSRV_RC_InvalidAlgorithm;
    }
    if (result == KXSRV_RC_Success) {
        key.SetKeyBytes(buffer);
    }
    WipeMemoryWith(buffer, sizeof buffer, 0xFF);
    return result;
}

// Hashes the secret into an HMAC key, runs HMAC-SHA-512 once over a fixed message and keeps the
// front of the result. Every byte of that message shapes the key, so both ends must build it
// identically.
int DeriveKey_QROP(const void* secret, size_t secretLength, void* out, size_t outLength) {
    if (outLength != kQropKeyBytes) {
        return KXSRV_RC_InvalidSize;
    }
    uint8_t hmacKey[kQropHmacKeyBytes] = {};
    uint8_t hmac[kSha512Bytes] = {};
    uint8_t scratch[kQropScratchBytes] = {};
    int result;
    {
        MsgDigest hash(kAlgSha384);
        // The digest fills 48 of the 64 key bytes. HMAC pads a short key with zeros to its block
        // size anyway, so the 16 trailing zeros do not alter the result.
        hash.Update(secret, secretLength);
        result = hash.Finish(hmacKey, kSha384Bytes);
    }
    if (result == KXSRV_RC_Success) {
        const size_t labelLength = sizeof ControllerProtocol::kKeyDerivationLabel - 1;
        const size_t contextLength = sizeof ControllerProtocol::kKeyDerivationContext - 1;
        // The message is counter, label, one zero byte, context and output bits. The fixed parts
        // take 4 + 1 + 4 = 9 bytes, so label and context together must fit in the remaining 247
        // bytes of the scratch.
        uint8_t* m = scratch;
        putU32(m, kQropCounter);
        m += 4;
        std::memcpy(m, ControllerProtocol::kKeyDerivationLabel, labelLength);
        m += labelLength;
        *m++ = 0;
        std::memcpy(m, ControllerProtocol::kKeyDerivationContext, contextLength);
        m += contextLength;
        // States the full 512 bits of the HMAC although just 32 bytes are kept; the number is part
        // of the hashed input and cannot be changed to match the shorter key.
        putU32(m, kQropOutputBits);
        m += 4;
        MsgDigest prf(kAlgHmacSha512, hmacKey, sizeof hmacKey);
        prf.Update(scratch, size_t(m - scratch));
        result = prf.Finish(hmac, sizeof hmac);
    }
    if (result == KXSRV_RC_Success) {
        std::memcpy(out, hmac, kQropKeyBytes);
    }
    // Failed steps fall through to here as well, so the intermediate values are overwritten
    // whatever the result.
    WipeMemory(hmacKey, sizeof hmacKey);
    WipeMemory(hmac, sizeof hmac);
    WipeMemoryWith(scratch, sizeof scratch, 0xFF);
    return result;
}

namespace {

// marks a store whose OpenSSL default certificate file has been read
int defaultFileIndex() {
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The issuer search of a trust store: the store as it stands (the
// controller's CA files, the default directory's hashed names), then once
// more after OpenSSL's default certificate file was added. Parsing that
// file's hundred-odd certificates costs tens of milliseconds, and a
// controller's chain is anchored in its own CA file, so it is read only
// when an issuer is not found otherwise; the trust decided is the same.
int issuerWithDefaultFile(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
    const int found = X509_STORE_CTX_get1_issuer(issuer, context, certificate);
    X509_STORE* store = X509_STORE_CTX_get0_store(context);
    // Any non-zero result, an issuer found or an error, is passed straight on; the default file is
    // tried just for a plain "not found" on a store not yet marked.
    if (found != 0 || store == nullptr || X509_STORE_get_ex_data(store, defaultFileIndex())) {
        return found;
    }
    // Marked before the file is read, so a missing or unreadable file is not tried again at each
    // later lookup. The store's own address serves as a handy non-null value.
    X509_STORE_set_ex_data(store, defaultFileIndex(), store);
    // The environment variable that OpenSSL defines for this takes precedence over its built-in
    // path.
    const char* path = std::getenv(X509_get_default_cert_file_env());
    if (X509_STORE_load_file(store, path != nullptr ? path : X509_get_default_cert_file()) != 1) {
        // as with the default paths: a host without the file trusts the others
        ERR_clear_error();
        return found;
    }
    // Calls OpenSSL's standard search directly rather than the installed callback, so there is no
    // recursion.
    return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

}  // namespace

int LoadTrustStore(X509_STORE* store) {
    if (store == nullptr) {
        return KXSRV_RC_CertificateChainInvalid;
    }
    for (const char* file : {kTrustFileBmx, kTrustFileBmc}) {
        const QString path = CPlatform::hostPath(QString::fromLatin1(file));
        if (!isFile(path)) {
            continue;
        }
        // a file that does not load leaves the store without its anchors, never with others
        if (X509_STORE_load_file(store, path.toLocal8Bit().constData()) != 1) {
            // Logging also empties the OpenSSL error queue, so the failed file leaves no stale
            // error for later calls; loading then goes on.
            DebugPrintCryptoErrorMsg("crypto::LoadTrustStore");
        }
    }
    // OpenSSL's default locations, the default file read on first need
    X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    // Asking for the index here reserves it before the issuer callback needs it, and a negative
    // index means OpenSSL could not provide one.
    if (directory == nullptr || uri == nullptr || defaultFileIndex() < 0) {
        DebugPrintCryptoErrorMsg("crypto::LoadTrustStore");
        return KXSRV_RC_CertificateChainInvalid;
    }
    X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
    X509_LOOKUP_add_store_ex(uri, nullptr, nullptr, nullptr);
    // as X509_STORE_set_default_paths: a default location that is missing is no error
    ERR_clear_error();
    // A verification context copies this callback from the store when it is initialised, so it has
    // to be in place before the store is first used for verifying.
    X509_STORE_set_get_issuer(store, issuerWithDefaultFile);
    return KXSRV_RC_Success;
}

void DebugPrintCryptoErrorMsg(const char* prefix) {
    const bool enabled = IsDebugLevelEnabled(kDebugError);
    unsigned long error;
    // ERR_get_error removes the entry it returns. The loop therefore runs even with logging off,
    // so that old errors are not blamed on a later operation.
    while ((error = ERR_get_error()) != 0) {
        if (enabled) {
            char text[512];
            ERR_error_string_n(error, text, sizeof text);
            DebugPrint("%s: %s\n", prefix, text);
        }
    }
}

// Reads the verification result kept in the context, not the OpenSSL error queue, which stays as
// it is.
void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* context, const char* prefix) {
    if (context == nullptr) {
        return;
    }
    KXSRV_TRACE(kDebugError, "%s: %s (depth %d)\n", prefix,
                X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)),
                X509_STORE_CTX_get_error_depth(context));
}

}  // namespace crypto
}  // namespace kxsrv
