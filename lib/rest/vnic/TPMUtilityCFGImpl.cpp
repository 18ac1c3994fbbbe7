/*
 * Keeps the app tokens encrypted in one record in the vital file. An operation reads the file into
 * an AppTokenFixedBlob, works on that copy and, when it changes something, writes the whole record
 * back as its last step, so an earlier failure leaves the file untouched. The TPM is needed only
 * for saving, which draws a fresh IV and, for a first record, the record key; reading, listing and
 * removing work from the file alone. The outcome goes into the form, and the small helpers above
 * the methods set it and log it.
 */
#include "vnic/TPMUtilityCFGImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <exception>
#include <string>

#include "core/ResultCodes.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "vnic/TokenStoreLog.h"
#include "vnic/VitalPathTable.h"

namespace BMX {
namespace VNIC {

namespace {

// enough to tell a record that is too long from one that is not; a larger
// file is not read further
constexpr size_t kVitalFileReadLimit = NV_RECORD_BUFFER + 1;

void log(const char* function, const kxsrv::TextBuffer& hostAppId, int severity,
         const char* message) {
    StoreLog(TPM_UTILITY_CFG_IMPL_NAME, function, hostAppId, severity, message);
}

void logError(const char* function, const kxsrv::TextBuffer& hostAppId, const char* message) {
    log(function, hostAppId, kTpmLogError, message);
}

void logException(const char* function, const kxsrv::TextBuffer& hostAppId,
                  const std::exception& e) {
    StoreLogException(TPM_UTILITY_CFG_IMPL_NAME, function, hostAppId, e);
}

// Also true for an empty vector. In a key-check field, all zeros mark a record that was stored
// without a check value.
bool allZero(const ByteVector& bytes) {
    for (uint8_t b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

// the record's key check is this key's, or the record has none
bool keyCheckMatches(const AppTokenFixedBlob& blob, const ByteVector& keyCheck) {
    const ByteVector stored = blob.GetKeyCheck();
    return allZero(stored) || stored == keyCheck;
}

// some used slot holds an id other than this one
bool holdsOtherIds(const AppTokenFixedBlob& blob, const kxsrv::TextBuffer& hostAppId) {
    kxsrv::TextBufferVector ids;
    // A listing that fails counts as holding other ids, so that SaveAppToken refuses to change the
    // key rather than risk tokens it could not see.
    if (blob.GetAppIdsInBlob(hostAppId, ids) != KXSRV_RC_Success) {
        return true;
    }
    for (const kxsrv::TextBuffer& id : ids) {
        if (!id.Equals(hostAppId, false)) {
            return true;
        }
    }
    return false;
}

// a step of an operation: false, with the form holding its result, when it failed
bool stepDone(TPMResponseForm& form, const char* function, int rc, const char* message) {
    if (rc == KXSRV_RC_Success) {
        return true;
    }
    // The failing step's own code becomes the operation's result, for example the open failure of
    // ReadVitalFile by way of FetchBlob.
    form.result = rc;
    logError(function, form.hostAppId, message);
    return false;
}

void succeeded(TPMResponseForm& form, const char* function) {
    form.result = KXSRV_RC_Success;
    log(function, form.hostAppId, kTpmLogInformation, "Success");
}

void caught(TPMResponseForm& form, const char* function, const std::exception& e) {
    form.result = KXSRV_RC_ExceptionCaught;
    logException(function, form.hostAppId, e);
}

// FetchBlob for an operation: false once the form holds the failure
bool fetchFor(TPMUtilityCFGImpl& store, const char* function, TPMResponseForm& form,
              AppTokenFixedBlob& blob, bool& found) {
    return stepDone(form, function, store.FetchBlob(form.hostAppId, blob, found),
                    "FetchBlob failed");
}

// the record for an operation that reads: false once the form holds the
// outcome (a failure, or 0 for an empty vital file)
bool recordFor(TPMUtilityCFGImpl& store, const char* function, TPMResponseForm& form,
               AppTokenFixedBlob& blob) {
    bool found = false;
    if (!fetchFor(store, function, form, blob, found)) {
        return false;
    }
    // An empty file is a normal state: the reading operations end here with result 0 and no
    // output. SaveAppToken calls fetchFor directly because it has to go on and make the record.
    if (!found) {
        form.result = KXSRV_RC_Success;
        log(function, form.hostAppId, kTpmLogInformation, "No Blob Found!");
    }
    return found;
}

// the token cipher under the record's key and this IV: the cipher's result
int runCipher(TPMUtility& store, const kxsrv::TextBuffer& hostAppId, const AppTokenFixedBlob& blob,
              const ByteVector& iv, const ByteVector& salt, const ByteVector& input, bool encrypt,
              ByteVector& output) {
    // The form holds copies of record key, salt, input and output, and its destructor zeroes them
    // on each way out, an exception included.
    EncryptDecryptResponseForm cipher;
    cipher.hostAppId = hostAppId;
    cipher.recordKey = blob.GetAesKey();
    cipher.salt = salt;
    cipher.iv = iv;
    cipher.input = input;
    cipher.encrypt = encrypt;
    store.EncryptDecrypt(cipher);
    if (cipher.result == KXSRV_RC_Success) {
        // The swap hands over the new bytes and leaves the caller's old ones in the form, where
        // its destructor wipes them. On failure the caller's output stays as it was.
        output.swap(cipher.output);
    }
    return cipher.result;
}

// under the record's own IV
int runCipher(TPMUtility& store, const kxsrv::TextBuffer& hostAppId, const AppTokenFixedBlob& blob,
              const ByteVector& salt, const ByteVector& input, bool encrypt, ByteVector& output) {
    return runCipher(store, hostAppId, blob, blob.GetIv(), salt, input, encrypt, output);
}

// A fresh IV from the TPM for a record that exists, with every token in it
// decrypted under the old IV and encrypted again under the new one (they
// share the record's cipher key): no two saves under one key reuse a
// keystream. Throws when the TPM gives no bytes; false when the cipher failed.
bool renewIv(TPMUtility& store, const kxsrv::TextBuffer& hostAppId, AppTokenFixedBlob& blob,
             const ByteVector& salt) {
    store.ConnectTPM(hostAppId);  // not examined: without a device the draw throws
    // Drawn before the blob is touched, so a TPM error leaves the record in memory as it was. If
    // this throws, the handler in SaveAppToken closes the connection.
    const ByteVector iv = store.GetRandomBytes(AppTokenFixedBlob::kIvBytes);
    store.DisconnectTPM(hostAppId);
    // A copy, because ReplaceIv changes the blob's IV. The callback names both IVs itself and so
    // does not depend on the moment at which the blob takes the new one.
    const ByteVector oldIv = blob.GetIv();
    return blob.ReplaceIv(hostAppId, iv, [&](const ByteVector& token, ByteVector& recrypted) {
        ByteVector plain;
        // Decrypts under the old IV, then encrypts under the new one; the second step is skipped
        // when the first fails. The plain token is wiped in either case.
        const bool done =
            runCipher(store, hostAppId, blob, oldIv, salt, token, false, plain) ==
                KXSRV_RC_Success &&
            runCipher(store, hostAppId, blob, iv, salt, plain, true, recrypted) == KXSRV_RC_Success;
        WipeBytes(plain);
        return done;
    });
}

}  // namespace

// Returns nothing and leaves path alone on failure. Callers pass an empty path, which
// IsValidFilePath then rejects, so an unmapped hostAppId ends as the invalid-path code.
void TPMUtilityCFGImpl::GetVitalFilePath(const kxsrv::TextBuffer& hostAppId,
                                         kxsrv::TextBuffer& path) {
    try {
        const char* directory = VitalPathTable::Find(hostAppId);
        if (directory == nullptr) {
            logError("GetVitalFilePath", hostAppId, "Vital Path Mapping Not Found for hostApp");
            return;
        }
        // Directory and file name are joined without a separator, so one of the two has to carry
        // it. encodeName gives the bytes that stat and open expect.
        const QByteArray file = QFile::encodeName(CPlatform::hostPath(
            QString::fromLatin1(directory) + QString::fromLatin1(APP_TOKEN_FILE_NAME.data)));
        path.Assign(file.constData(), size_t(file.size()));
    } catch (const std::exception& e) {
        logException("GetVitalFilePath", hostAppId, e);
    }
}

bool TPMUtilityCFGImpl::IsValidFilePath(const kxsrv::TextBuffer& hostAppId,
                                        const kxsrv::TextBuffer& path) {
    const char* const function = "IsValidFilePath";
    try {
        if (path.IsEmpty()) {
            logError(function, hostAppId, "FilePath is empty");
            return false;
        }
        const std::string message = std::string("File Path is: ") + path.data;
        log(function, hostAppId, kTpmLogInformation, message.c_str());
        struct stat status;
        // Tells only that something exists at the path. Whether it can be opened and read comes
        // out later, under separate result codes.
        return ::stat(path.data, &status) == 0;
    } catch (const std::exception& e) {
        logException(function, hostAppId, e);
        return false;
    }
}

// A missing file is an error, while an empty one is success with no bytes; FetchBlob relies on
// this difference to recognise a store that has no record yet.
int TPMUtilityCFGImpl::ReadVitalFile(const kxsrv::TextBuffer& hostAppId, ByteVector& bytes) {
    const char* const function = "ReadVitalFile";
    try {
        bytes.clear();
        kxsrv::TextBuffer path;
        GetVitalFilePath(hostAppId, path);
        if (!IsValidFilePath(hostAppId, path)) {
            logError(function, hostAppId, "TPM_InvalidVitalFilePath");
            return KXSRV_RC_InvalidVitalFilePath;
        }
        const CFileDescriptor file(::open(path.data, O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) {
            logError(function, hostAppId, "TPM_VitalFileOpenFailed");
            return KXSRV_RC_VitalFileOpenFailed;
        }
        // Seeking to the end gives the size. The seek back to 0 is needed because the read would
        // otherwise start at the end and find nothing.
        const off_t size = ::lseek(file.get(), 0, SEEK_END);
        if (size < 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
            logError(function, hostAppId, "Unable to Determine fileSize: TPM_VitalFileReadFailed");
            return KXSRV_RC_VitalFileReadFailed;
        }
        // A file of NV_RECORD_BUFFER + 500 bytes gives NV_RECORD_BUFFER + 1, enough to show that
        // it is too long without reading the rest.
        bytes.resize(size_t(size) < kVitalFileReadLimit ? size_t(size) : kVitalFileReadLimit);
        // a file that shrank since its size was taken gives what it holds
        const qint64 done = CFileDescriptor::readUpTo(
            file.get(), reinterpret_cast<char*>(bytes.data()), qint64(bytes.size()));
        if (done < 0) {
            bytes.clear();
            logError(function, hostAppId, "Read Blob Failed: TPM_VitalFileReadFailed");
            return KXSRV_RC_VitalFileReadFailed;
        }
        // Cut to what was really read, so that no zero filling from the resize above is taken for
        // record data.
        bytes.resize(size_t(done));
        return KXSRV_RC_Success;
    } catch (const std::exception& e) {
        logException(function, hostAppId, e);
    } catch (...) {
        logError(function, hostAppId, "Unknown Exception ");
    }
    // Reached from both handlers above, so any exception inside the try ends as -35.
    return KXSRV_RC_ExceptionCaught;
}

// Takes the complete record, since the file is replaced and not patched. The vital file must
// already exist, even if empty; otherwise the result is the invalid-path code.
int TPMUtilityCFGImpl::WriteVitalFile(const kxsrv::TextBuffer& hostAppId, const ByteVector& bytes) {
    const char* const function = "WriteVitalFile";
    try {
        kxsrv::TextBuffer path;
        GetVitalFilePath(hostAppId, path);
        // checked for writing too: the store never creates the file
        if (!IsValidFilePath(hostAppId, path)) {
            logError(function, hostAppId, "TPM_InvalidVitalFilePath");
            return KXSRV_RC_InvalidVitalFilePath;
        }
        // a new file beside it renamed over it: a write that fails part-way
        // leaves the old record whole
        const QByteArray data(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
        if (!CGlobal::writeFileAtomically(QFile::decodeName(path.data), data, kVitalFileMode)) {
            logError(function, hostAppId, "KXSRV_RC_VitalFileWriteFailed");
            return KXSRV_RC_VitalFileWriteFailed;
        }
        return KXSRV_RC_Success;
    } catch (const std::exception& e) {
        logException(function, hostAppId, e);
    } catch (...) {
        logError(function, hostAppId, "Unknown Exception");
    }
    return KXSRV_RC_ExceptionCaught;
}

// The caller may look at found only when the result is success; the failure paths do not set it.
int TPMUtilityCFGImpl::FetchBlob(const kxsrv::TextBuffer& hostAppId, AppTokenFixedBlob& blob,
                                 bool& found) {
    const char* const function = "FetchBlob";
    try {
        ByteVector bytes;
        const int rc = ReadVitalFile(hostAppId, bytes);
        if (rc != KXSRV_RC_Success) {
            logError(function, hostAppId, "ReadVitalFile Failed");
            return rc;
        }
        if (bytes.empty()) {
            found = false;
            return KXSRV_RC_Success;
        }
        // An unreadable record is an error and not "none found": SaveAppToken would otherwise
        // start a new record over it and lose the tokens it holds.
        if (!blob.ParseFixedBlob(hostAppId, bytes)) {
            logError(function, hostAppId, "TPM_ParseBlobError");
            return KXSRV_RC_ParseNvBlobFailed;
        }
        found = true;
        return KXSRV_RC_Success;
    } catch (const std::exception& e) {
        logException(function, hostAppId, e);
        return KXSRV_RC_ExceptionCaught;
    }
}

// Gets or makes the record, settles whether the caller's salt fits it, renews the IV, encrypts the
// token, puts it in the slot and writes the file. The order matters: the key check comes before
// any token is decrypted, and the new token is encrypted only once the blob has its final IV.
void TPMUtilityCFGImpl::SaveAppToken(SaveAppTokenRespForm& form) {
    const char* const function = "SaveAppToken";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        bool found = false;
        if (!fetchFor(*this, function, form, blob, found)) {
            return;
        }
        if (!found) {
            // not examined: without a device the draw below throws
            ConnectTPM(id);
            // IV and record key come from one connection, which is closed before the blob is
            // built. The key is made only here, for a first record; later saves keep it and renew
            // just the IV.
            const ByteVector iv = GetRandomBytes(AppTokenFixedBlob::kIvBytes);
            ByteVector key = GetRandomBytes(AppTokenFixedBlob::kAesKeyBytes);
            DisconnectTPM(id);
            const bool initialised = blob.Initialize(id, iv, key);
            // Wiped before the outcome is tested, so that the failing path clears it too.
            WipeBytes(key);
            if (!initialised) {
                form.result = KXSRV_RC_GeneralFailure;
                logError(function, id, "Init Blob Initialize Failed");
                return;
            }
        }
        // Computed for a new record as well as an existing one; the branches below either store it
        // or compare it with what is there.
        ByteVector keyCheck;
        if (ComputeKeyCheck(id, blob.GetAesKey(), form.salt, keyCheck) != KXSRV_RC_Success) {
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "TPM_EncryptDecryptFailed");
            return;
        }
        if (!found) {
            blob.SetKeyCheck(keyCheck);
        } else if (!keyCheckMatches(blob, keyCheck)) {
            // another salt or system: the other ids' tokens would become
            // unreadable under the new key, so only a record of this id alone
            // takes it
            if (holdsOtherIds(blob, id)) {
                form.result = KXSRV_RC_EncryptDecryptFailed;
                logError(function, id, "TPM_KeyCheckMismatch");
                return;
            }
            // The sole id's old token cannot be read under the new key. The renewal below turns it
            // into meaningless bytes, which SetAppToken then replaces with the new token.
            blob.SetKeyCheck(keyCheck);
        }
        // A new record is left out because its IV was drawn a moment ago and it holds no tokens
        // yet.
        if (found && !renewIv(*this, id, blob, form.salt)) {
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "TPM_EncryptDecryptFailed");
            return;
        }

        ByteVector encrypted;
        // Uses the blob's current IV, which for an existing record is the renewed one, so this
        // token and those encrypted again can all be read with the IV that gets stored.
        if (runCipher(*this, id, blob, form.salt, form.appToken, true, encrypted) !=
            KXSRV_RC_Success) {
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "TPM_EncryptDecryptFailed");
            return;
        }
        if (!stepDone(form, function, blob.SetAppToken(id, encrypted), "SetAppToken Failed")) {
            return;
        }
        // Up to here only the copy in memory has changed; this write makes the save count.
        if (!stepDone(form, function, WriteVitalFile(id, blob.bytes()), "WriteVitalFile Failed")) {
            return;
        }
        succeeded(form, function);
    } catch (const std::exception& e) {
        // The exception may have come from a random draw while the device was open. If it was
        // already closed, the call only logs a warning.
        DisconnectTPM(id);
        caught(form, function, e);
    } catch (...) {
        DisconnectTPM(id);
        // The result is not set here, so a fresh form still carries the general failure.
        logError(function, id, "Unknown Exception");
    }
}

// Needs no TPM, since record key and IV are in the file. It does need the salt and the system UUID
// used when saving, and the key check tests these before anything is decrypted.
void TPMUtilityCFGImpl::RetrieveAppToken(RetrieveAppTokenRespForm& form) {
    const char* const function = "RetrieveAppToken";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        if (!recordFor(*this, function, form, blob)) {
            return;
        }
        ByteVector encrypted;
        if (!stepDone(form, function, blob.GetAppToken(id, encrypted), "GetAppToken Failed!")) {
            return;
        }
        // Key derivation failure, key mismatch and cipher failure all give the caller the same
        // code; the log message sets a mismatch apart from the other two.
        const auto refuse = [&](const char* message) {
            form.tokenFound = false;
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, message);
        };
        ByteVector keyCheck;
        if (ComputeKeyCheck(id, blob.GetAesKey(), form.salt, keyCheck) != KXSRV_RC_Success) {
            refuse("EncryptDecrypt Failed!");
            return;
        }
        // another salt or system UUID would decrypt to a wrong token
        if (!keyCheckMatches(blob, keyCheck)) {
            refuse("TPM_KeyCheckMismatch");
            return;
        }
        // The plain token goes straight into the form, whose destructor wipes it, so the caller
        // has to copy it out while the form lives.
        if (runCipher(*this, id, blob, form.salt, encrypted, false, form.appToken) !=
            KXSRV_RC_Success) {
            refuse("EncryptDecrypt Failed!");
            return;
        }
        // Set last, so that true means the plain token is already in the form.
        form.tokenFound = true;
        succeeded(form, function);
    } catch (const std::exception& e) {
        caught(form, function, e);
    }
}

void TPMUtilityCFGImpl::RemoveAppToken(RemoveAppTokenRespForm& form) {
    const char* const function = "RemoveAppToken";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        if (!recordFor(*this, function, form, blob)) {
            return;
        }
        // Removing an id that is not there counts as success and skips the write, so the call can
        // be repeated without harm.
        if (!blob.IsAppIdPresent(id)) {
            form.result = KXSRV_RC_Success;
            log(function, id, kTpmLogInformation, "App Id not present in Blob");
            return;
        }
        // Changes only the copy in memory. If the write below fails, the file still holds the
        // token and the form carries the write's error.
        blob.ClearAppId(id);
        if (!stepDone(form, function, WriteVitalFile(id, blob.bytes()), "WriteVitalFile failed")) {
            return;
        }
        succeeded(form, function);
    } catch (const std::exception& e) {
        caught(form, function, e);
    }
}

// Reads ids only, so it takes no salt and checks no key. An empty vital file gives success with
// the caller's list unchanged.
void TPMUtilityCFGImpl::GetAppIdsInBlob(TPMResponseForm& form, kxsrv::TextBufferVector& ids) {
    const char* const function = "GetAppIdsInBlob";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        if (!recordFor(*this, function, form, blob)) {
            return;
        }
        if (!stepDone(form, function, blob.GetAppIdsInBlob(id, ids), "GetAppIdsInBlob failed!")) {
            return;
        }
        succeeded(form, function);
    } catch (const std::exception& e) {
        caught(form, function, e);
    }
}

// Callers get the file-backed store through the base type and need not know the class. A store
// already held by the pointer is destroyed by the assignment.
void CreateTPMUtility(std::unique_ptr<TPMUtility>& utility) {
    utility = std::make_unique<TPMUtilityCFGImpl>();
}

// Leaves the pointer null, so a second call does nothing.
void DeleteTPMUtility(std::unique_ptr<TPMUtility>& utility) {
    utility.reset();
}

}  // namespace VNIC
}  // namespace BMX
