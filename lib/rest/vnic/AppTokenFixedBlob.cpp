/*
 * Keeps encrypted tokens in one flat byte record that starts from Initialize or ParseFixedBlob and
 * is handed out for storage through bytes(). The slot methods work in place on that record,
 * scanning upward from slot 0 and relying on matches and isFree to tell whose a slot is.
 * Encryption stays with the caller: tokens pass through as opaque bytes, and ReplaceIv borrows the
 * cipher through a callback. In most methods the host id selects a slot, but it also labels log
 * entries, which is its sole use in Initialize, ParseFixedBlob, GetAppIdsInBlob and ReplaceIv.
 */
#include "vnic/AppTokenFixedBlob.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/ResultCodes.h"
#include "vnic/TokenStoreLog.h"

namespace BMX {
namespace VNIC {

namespace {

void log(const kxsrv::TextBuffer& hostAppId, const char* function, int severity,
         const char* message) {
    StoreLog(APP_TOKEN_FIXED_BLOB_NAME, function, hostAppId, severity, message);
}

bool allZero(const uint8_t* bytes, size_t length) {
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// Reads text.length bytes without knowing how many are there, so the caller must have checked the
// size of the input first.
bool sameText(const uint8_t* bytes, const kxsrv::TextBuffer& text) {
    return std::memcmp(bytes, text.data, text.length) == 0;
}

}  // namespace

// All slots read as free, but the markers are absent, so these bytes would not pass ParseFixedBlob
// until Initialize has run.
AppTokenFixedBlob::AppTokenFixedBlob() : m_record(kBlobBytes, 0) {}

bool AppTokenFixedBlob::Initialize(const kxsrv::TextBuffer& hostAppId, const ByteVector& iv,
                                   const ByteVector& aesKey) {
    if (iv.size() != kIvBytes) {
        log(hostAppId, "Initialize", kTpmLogError, "Incorrect IV length");
        return false;
    }
    if (aesKey.size() != kAesKeyBytes) {
        log(hostAppId, "Initialize", kTpmLogError, "Incorrect AES Key length");
        return false;
    }
    // Drops every stored token and also zeroes the key check, so SetKeyCheck has to come after
    // Initialize.
    std::fill(m_record.begin(), m_record.end(), 0);
    std::memcpy(m_record.data(), VNIC_BLOB_HEADER.data, kMarkerBytes);
    std::memcpy(m_record.data() + kVersionOffset, VNIC_BLOB_VERSION.data, kVersionBytes);
    std::memcpy(m_record.data() + kIvOffset, iv.data(), kIvBytes);
    std::memcpy(m_record.data() + kAesKeyOffset, aesKey.data(), kAesKeyBytes);
    // Ten slots of 68 bytes from offset 78 end at 758, and the 12 trailer bytes fill the rest up
    // to 770.
    std::memcpy(m_record.data() + kTrailerOffset, VNIC_BLOB_TRAILER.data, kMarkerBytes);
    return true;
}

bool AppTokenFixedBlob::ParseFixedBlob(const kxsrv::TextBuffer& hostAppId,
                                       const ByteVector& input) {
    const char* const function = "ParseFixedBlob";
    if (input.size() > NV_RECORD_BUFFER) {
        log(hostAppId, function, kTpmLogError,
            "Blob Mismatch: Blob length greater than NV_RECORD_BUFFER");
        return false;
    }
    // Must come before the content tests, which read as far as the trailer at the end of the
    // record.
    if (input.size() < kBlobBytes) {
        log(hostAppId, function, kTpmLogError, "Blob Mismatch: Blob length less than blob size");
        return false;
    }
    const uint8_t* bytes = input.data();
    if (!sameText(bytes, VNIC_BLOB_HEADER) ||
        !sameText(bytes + kTrailerOffset, VNIC_BLOB_TRAILER)) {
        log(hostAppId, function, kTpmLogError, "Blob Header Trailer Mismatch");
        return false;
    }
    if (!sameText(bytes + kVersionOffset, VNIC_BLOB_VERSION)) {
        log(hostAppId, function, kTpmLogError, "Blob Schema version Mismatch");
        return false;
    }
    // Zero bytes here mean that the field was not filled in, and tokens could not be read with
    // such a record.
    if (allZero(bytes + kIvOffset, kIvBytes) || allZero(bytes + kAesKeyOffset, kAesKeyBytes)) {
        log(hostAppId, function, kTpmLogError, "Blob Mismatch : IV or AES Key is empty");
        return false;
    }
    // Reached after all tests have passed, so a bad input does not disturb the current record.
    // From an input of 1024 bytes the last 254 are dropped; the trailer was looked for at 758, not
    // at the input's end.
    m_record.assign(bytes, bytes + kBlobBytes);
    return true;
}

// a free slot holds no id, not even one of 36 zero bytes
bool AppTokenFixedBlob::matches(size_t n, const kxsrv::TextBuffer& hostAppId) const {
    // The length is tested first because memcmp reads 36 bytes of the id whatever it holds.
    return hostAppId.length == kAppIdBytes &&
           std::memcmp(slot(n), hostAppId.data, kAppIdBytes) == 0 && !isFree(n);
}

bool AppTokenFixedBlob::isFree(size_t n) const {
    return allZero(slot(n), kAppIdBytes);
}

int AppTokenFixedBlob::SetAppToken(const kxsrv::TextBuffer& hostAppId,
                                   const ByteVector& encryptedToken) {
    const char* const function = "SetAppToken";
    if (hostAppId.length != kAppIdBytes) {
        log(hostAppId, function, kTpmLogError, "TPM_InvalidSize : HostAppId");
        return KXSRV_RC_InvalidSize;
    }
    if (encryptedToken.size() != kTokenBytes) {
        log(hostAppId, function, kTpmLogError, "TPM_InvalidSize : Encrypted AppToken");
        return KXSRV_RC_InvalidSize;
    }
    // Stored under such an id, the token would sit in a slot that isFree reports as empty, and the
    // next call could overwrite it.
    if (allZero(reinterpret_cast<const uint8_t*>(hostAppId.data), kAppIdBytes)) {
        log(hostAppId, function, kTpmLogError, "TPM_InvalidSize : All Zeros HostAppId");
        return KXSRV_RC_InvalidSize;
    }
    // the first slot that is this id's or free, whichever comes first
    for (size_t n = 0; n < kSlotCount; ++n) {
        // An id can end up in two slots. If it sits in slot 3 and slot 0 has been freed since, the
        // new token goes to slot 0 and slot 3 keeps the old one. GetAppToken then finds slot 0
        // first, and ClearAppId removes both.
        if (matches(n, hostAppId) || isFree(n)) {
            std::memcpy(slot(n), hostAppId.data, kAppIdBytes);
            std::memcpy(slot(n) + kAppIdBytes, encryptedToken.data(), kTokenBytes);
            return KXSRV_RC_Success;
        }
    }
    log(hostAppId, function, kTpmLogError, "TPM_NoFreeSlotInBlob : All Slots Filled");
    return KXSRV_RC_NoFreeSlotInBlob;
}

// An id of the wrong length matches no slot, so it is reported as not found rather than as a size
// error.
int AppTokenFixedBlob::GetAppToken(const kxsrv::TextBuffer& hostAppId,
                                   ByteVector& encryptedToken) const {
    for (size_t n = 0; n < kSlotCount; ++n) {
        if (matches(n, hostAppId)) {
            encryptedToken.assign(slot(n) + kAppIdBytes, slot(n) + kAppIdBytes + kTokenBytes);
            return KXSRV_RC_Success;
        }
    }
    log(hostAppId, "GetAppToken", kTpmLogError, "TPM_AppIdNotFoundInBlob");
    return KXSRV_RC_AppIdNotFoundInBlob;
}

// Unlike GetAppToken, this writes no log entry for an absent id, which suits a plain query.
bool AppTokenFixedBlob::IsAppIdPresent(const kxsrv::TextBuffer& hostAppId) const {
    for (size_t n = 0; n < kSlotCount; ++n) {
        if (matches(n, hostAppId)) {
            return true;
        }
    }
    return false;
}

void AppTokenFixedBlob::ClearAppId(const kxsrv::TextBuffer& hostAppId) {
    for (size_t n = 0; n < kSlotCount; ++n) {
        if (matches(n, hostAppId)) {
            // Zeroing the id alone would free the slot; clearing all 68 bytes removes the token
            // too. The loop goes on because the id may occur again.
            std::memset(slot(n), 0, kSlotBytes);
        }
    }
}

// Building the list allocates memory, and an exception from that is turned into a result code. Ids
// appended before it stay in the caller's vector, which is not emptied at the start either.
int AppTokenFixedBlob::GetAppIdsInBlob(const kxsrv::TextBuffer& hostAppId,
                                       kxsrv::TextBufferVector& ids) const {
    try {
        for (size_t n = 0; n < kSlotCount; ++n) {
            if (!isFree(n)) {
                kxsrv::TextBuffer id;
                id.Assign(slot(n), kAppIdBytes);
                ids.push_back(std::move(id));
            }
        }
        return KXSRV_RC_Success;
    } catch (const std::exception& e) {
        StoreLogException(APP_TOKEN_FIXED_BLOB_NAME, "GetAppIdsInBlob", hostAppId, e);
        return KXSRV_RC_ExceptionCaught;
    }
}

bool AppTokenFixedBlob::ReplaceIv(const kxsrv::TextBuffer& hostAppId, const ByteVector& iv,
                                  const Recrypt& recrypt) {
    if (iv.size() != kIvBytes) {
        log(hostAppId, "ReplaceIv", kTpmLogError, "Incorrect IV length");
        return false;
    }
    // Work is done on a copy. If the fourth token failed after three had been changed, the record
    // itself would otherwise hold tokens under two different IVs. Until the swap, GetIv also still
    // returns the old IV, under which the tokens have to be decrypted.
    ByteVector record = m_record;
    for (size_t n = 0; n < kSlotCount; ++n) {
        if (isFree(n)) {
            continue;
        }
        // slot() points into m_record, so the address in the copy is worked out here: the token of
        // slot 2 starts at 78 + 136 + 36 = 250.
        uint8_t* token = record.data() + kSlotsOffset + kSlotBytes * n + kAppIdBytes;
        ByteVector recrypted;
        // the caller's cipher reports its own failure
        if (!recrypt(ByteVector(token, token + kTokenBytes), recrypted) ||
            recrypted.size() != kTokenBytes) {
            return false;
        }
        std::copy(recrypted.begin(), recrypted.end(), token);
    }
    std::copy(iv.begin(), iv.end(), record.begin() + kIvOffset);
    m_record.swap(record);
    return true;
}

ByteVector AppTokenFixedBlob::GetIv() const {
    return ByteVector(m_record.begin() + kIvOffset, m_record.begin() + kIvOffset + kIvBytes);
}

ByteVector AppTokenFixedBlob::GetAesKey() const {
    return ByteVector(m_record.begin() + kAesKeyOffset,
                      m_record.begin() + kAesKeyOffset + kAesKeyBytes);
}

ByteVector AppTokenFixedBlob::GetKeyCheck() const {
    return ByteVector(m_record.begin() + kKeyCheckOffset,
                      m_record.begin() + kKeyCheckOffset + kKeyCheckBytes);
}

// Stores the value as given; comparing it with a cipher key is left to the caller.
bool AppTokenFixedBlob::SetKeyCheck(const ByteVector& keyCheck) {
    if (keyCheck.size() != kKeyCheckBytes) {
        return false;
    }
    std::copy(keyCheck.begin(), keyCheck.end(), m_record.begin() + kKeyCheckOffset);
    return true;
}

}  // namespace VNIC
}  // namespace BMX
