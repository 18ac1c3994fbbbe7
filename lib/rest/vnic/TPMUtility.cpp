/*
 * Holds the TPM connection and the token cryptography that a concrete store builds on. ConnectTPM
 * takes the semaphore and opens a device, GetRandomBytes draws from that device, and DisconnectTPM
 * closes it and lets the semaphore go. EncryptDecrypt and ComputeKeyCheck need no connection: both
 * derive the same cipher key from record key, system UUID and salt, so a matching check value
 * tells that a token will decrypt under that key.
 */
#include "vnic/TPMUtility.h"

#include <exception>
#include <stdexcept>

#include "core/ResultCodes.h"
#include "crypto/Crypto.h"
#include "crypto/SymmetricCipher.h"
#include "crypto/SymmetricKey.h"
#include "smbios/SMBIOS.h"
#include "vnic/AppTokenFixedBlob.h"
#include "vnic/TokenStoreLog.h"

namespace BMX {
namespace VNIC {

namespace {

// One size for three uses: the SHA-256 digest that becomes the cipher key, the AES-256 key itself
// and the HMAC-SHA-256 output.
constexpr size_t kCipherKeyBytes = 32;
// what the key-check value is the HMAC of; changing it invalidates every
// stored check value
constexpr char kKeyCheckLabel[] = "orq app-token key check";

void log(const char* function, const kxsrv::TextBuffer& hostAppId, int severity,
         const char* message) {
    StoreLog(TPM_UTILITY_NAME, function, hostAppId, severity, message);
}

void append(ByteVector& to, const void* bytes, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    to.insert(to.end(), begin, begin + length);
}

// SHA-256 over the record key, the system UUID's text and the salt; throws
ByteVector cipherKey(const ByteVector& recordKey, const ByteVector& salt) {
    // The order and the exact text of the three parts decide the key; a change to either makes the
    // stored tokens unreadable.
    const kxsrv::TextBuffer uuid = FormatSystemUuid(SMBIOS::Instance.GetSystemUUID());
    ByteVector material;
    // Reserved in full so that the appends never reallocate, which would leave key material behind
    // in freed memory that the wipe below does not reach. With a 32-byte record key, the
    // 36-character UUID text and a 72-character salt this is 140 bytes.
    material.reserve(recordKey.size() + uuid.length + salt.size());
    append(material, recordKey.data(), recordKey.size());
    append(material, uuid.data, uuid.length);
    append(material, salt.data(), salt.size());
    ByteVector key(kCipherKeyBytes);
    // The null key asks for a plain digest; ComputeKeyCheck passes a key to the same function to
    // get an HMAC. A failed Initialize skips the digest and joins the error path below.
    const int rc =
        kxsrv::crypto::Initialize() == 0
            ? kxsrv::crypto::_CreateMsgDigest(kxsrv::crypto::kAlgSha256, material.data(),
                                              material.size(), key.data(), key.size(), nullptr, 0)
            : KXSRV_RC_GeneralFailure;
    // Wiped before rc is tested, so the throw leaves no key material either.
    WipeBytes(material);
    if (rc != KXSRV_RC_Success) {
        throw std::runtime_error("SHA-256 of the key material failed");
    }
    return key;
}

}  // namespace

// Bytes 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF give
// "33221100-5544-7766-8899-AABBCCDDEEFF". The text goes into the cipher key, so its case and
// hyphens are part of the stored format.
kxsrv::TextBuffer FormatSystemUuid(const uint8_t uuid[16]) {
    return kxsrv::TextBuffer("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                             uuid[3], uuid[2], uuid[1], uuid[0], uuid[5], uuid[4], uuid[7], uuid[6],
                             uuid[8], uuid[9], uuid[10], uuid[11], uuid[12], uuid[13], uuid[14],
                             uuid[15]);
}

TPMUtility::TPMUtility() = default;

TPMUtility::~TPMUtility() = default;

// On success the device and the semaphore both stay in the members until DisconnectTPM. On failure
// both are dropped and m_connected stays false, so a later call starts afresh. Standard and other
// exceptions from the steps inside the try are logged and end as false.
bool TPMUtility::ConnectTPM(const kxsrv::TextBuffer& hostAppId) {
    const char* const function = "ConnectTPM";
    if (m_connected) {
        log(function, hostAppId, kTpmLogWarning, "Already Connected !");
        return true;
    }
    try {
        const TpmLogContext context(hostAppId.data, TPM_UTILITY_NAME.data, function);
        m_semaphore.reset();
        m_semaphore = std::make_unique<CTPMSemaphore>(&context);
        if (!m_semaphore->IsCreated()) {
            m_semaphore.reset();
            log(function, hostAppId, kTpmLogError,
                "Semaphore object or CreateSeamphore creation failed.");
            return false;
        }
        if (m_semaphore->WaitSignal(&context) != 0) {
            m_semaphore.reset();
            log(function, hostAppId, kTpmLogError, "Semaphore WaitSignal failed.");
            return false;
        }
        log(function, hostAppId, kTpmLogInformation, "Semaphore object grabbed successfully.");
        m_device = CreateTpmDevice();
        // Only a device that has opened sets m_connected; one that has not is discarded together
        // with the semaphore.
        if (m_device->Connect()) {
            m_connected = true;
            return true;
        }
        m_device.reset();
        m_semaphore.reset();
        log(function, hostAppId, kTpmLogError, "TPM_ConnectTPMFailed");
        return false;
    } catch (const std::exception& e) {
        StoreLogException(TPM_UTILITY_NAME, function, hostAppId, e);
    } catch (...) {
        log(function, hostAppId, kTpmLogError, "Unknown Exception");
    }
    m_semaphore.reset();
    if (!m_connected) {
        m_device.reset();
    }
    return m_connected;
}

// Without a connection this only logs a warning, so an error path may call it without knowing how
// far the work got.
void TPMUtility::DisconnectTPM(const kxsrv::TextBuffer& hostAppId) {
    const char* const function = "DisconnectTPM";
    if (!m_connected) {
        log(function, hostAppId, kTpmLogWarning, "Already Disconnected !");
        return;
    }
    try {
        const TpmLogContext context(hostAppId.data, TPM_UTILITY_NAME.data, function);
        // The device is closed before the semaphore is released, so the TPM is no longer in use
        // when the lock is given up.
        m_device->Close();
        m_device.reset();
        m_connected = false;
        if (m_semaphore != nullptr && m_semaphore->IsCreated()) {
            m_semaphore->ReleaseSignal(&context);
            log(function, hostAppId, kTpmLogInformation, "Semaphore object released successfully.");
        }
    } catch (const std::exception& e) {
        StoreLogException(TPM_UTILITY_NAME, function, hostAppId, e);
    } catch (...) {
        log(function, hostAppId, kTpmLogError, "Unknown Exception");
    }
    m_semaphore.reset();
}

ByteVector TPMUtility::GetRandomBytes(uint16_t count) {
    // Callers may ignore what ConnectTPM returned and rely on this throw: after a failed
    // connection m_device is null.
    if (m_device == nullptr) {
        throw std::logic_error("No TPM device: ConnectTPM first");
    }
    return m_device->GetRandom(count);
}

// Failures are reported through the form and not thrown: a standard exception becomes -35, and the
// output is set only on success.
void TPMUtility::EncryptDecrypt(EncryptDecryptResponseForm& form) {
    try {
        if (form.iv.size() != AppTokenFixedBlob::kIvBytes) {
            throw std::invalid_argument("the IV is not 16 bytes");
        }
        ByteVector key = cipherKey(form.recordKey, form.salt);
        kxsrv::crypto::SymmetricKey aes(kxsrv::crypto::kAlgAes256Cfb);
        aes.SetKeyBytes(key.data());
        WipeBytes(key);
        kxsrv::crypto::SymmetricCipher cipher(&aes);
        // CFB works as a stream without padding, so the output is as long as the input: a 50-byte
        // token gives 50 encrypted bytes.
        ByteVector output(form.input.size());
        size_t length = 0;
        // the cipher works on its own copy of the IV, so the record's stays as it is
        const int rc = form.encrypt
                           ? cipher.Encrypt(form.input.data(), form.input.size(), output.data(),
                                            &length, form.iv.data(), form.iv.size())
                           : cipher.Decrypt(form.input.data(), form.input.size(), output.data(),
                                            &length, form.iv.data(), form.iv.size());
        if (rc != KXSRV_RC_Success) {
            // When decrypting, the buffer may already hold part of the plain token.
            WipeBytes(output);
            throw std::runtime_error("AES-256-CFB128 failed");
        }
        output.resize(length);
        form.output.swap(output);
        log("EncryptDecrypt", form.hostAppId, kTpmLogInformation, "Success");
        form.result = KXSRV_RC_Success;
    } catch (const std::exception& e) {
        form.result = KXSRV_RC_ExceptionCaught;
        StoreLogException(TPM_UTILITY_NAME, "EncryptDecrypt", form.hostAppId, e);
    }
}

int TPMUtility::ComputeKeyCheck(const kxsrv::TextBuffer& hostAppId, const ByteVector& recordKey,
                                const ByteVector& salt, ByteVector& keyCheck) {
    try {
        // Deriving the key also initialises the crypto library, so the HMAC below needs no
        // Initialize of its own.
        ByteVector key = cipherKey(recordKey, salt);
        ByteVector mac(kCipherKeyBytes);
        // The minus one leaves out the terminating null: 23 label bytes are authenticated, not 24.
        const int rc = kxsrv::crypto::_CreateMsgDigest(kxsrv::crypto::kAlgSha256, kKeyCheckLabel,
                                                       sizeof kKeyCheckLabel - 1, mac.data(),
                                                       mac.size(), key.data(), key.size());
        WipeBytes(key);
        if (rc != KXSRV_RC_Success) {
            throw std::runtime_error("HMAC-SHA-256 of the key check failed");
        }
        // Cut from 32 bytes to the width of the record's field. The caller's keyCheck is replaced
        // only here, so a failure leaves it unchanged.
        mac.resize(AppTokenFixedBlob::kKeyCheckBytes);
        keyCheck.swap(mac);
        return KXSRV_RC_Success;
    } catch (const std::exception& e) {
        StoreLogException(TPM_UTILITY_NAME, "ComputeKeyCheck", hostAppId, e);
        return KXSRV_RC_ExceptionCaught;
    }
}

}  // namespace VNIC
}  // namespace BMX
