#include "vnic/TPMUtilityCFGImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <exception>
#include <string>

#include "core/ResultCodes.h"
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

struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

}  // namespace

void TPMUtilityCFGImpl::GetVitalFilePath(const kxsrv::TextBuffer& hostAppId,
                                         kxsrv::TextBuffer& path) {
    try {
        const char* directory = VitalPathTable::Find(hostAppId);
        if (directory == nullptr) {
            logError("GetVitalFilePath", hostAppId, "Vital Path Mapping Not Found for hostApp");
            return;
        }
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
        return ::stat(path.data, &status) == 0;
    } catch (const std::exception& e) {
        logException(function, hostAppId, e);
        return false;
    }
}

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
        const FileDescriptor file(::open(path.data, O_RDONLY | O_CLOEXEC));
        if (file.fd < 0) {
            logError(function, hostAppId, "TPM_VitalFileOpenFailed");
            return KXSRV_RC_VitalFileOpenFailed;
        }
        const off_t size = ::lseek(file.fd, 0, SEEK_END);
        if (size < 0 || ::lseek(file.fd, 0, SEEK_SET) != 0) {
            logError(function, hostAppId, "Unable to Determine fileSize: TPM_VitalFileReadFailed");
            return KXSRV_RC_VitalFileReadFailed;
        }
        bytes.resize(size_t(size) < kVitalFileReadLimit ? size_t(size) : kVitalFileReadLimit);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                bytes.clear();
                logError(function, hostAppId, "Read Blob Failed: TPM_VitalFileReadFailed");
                return KXSRV_RC_VitalFileReadFailed;
            }
            if (got == 0) {
                break;  // the file shrank since its size was taken
            }
            done += size_t(got);
        }
        bytes.resize(done);
        return KXSRV_RC_Success;
    } catch (const std::exception& e) {
        logException(function, hostAppId, e);
    } catch (...) {
        logError(function, hostAppId, "Unknown Exception ");
    }
    return KXSRV_RC_ExceptionCaught;
}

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

void TPMUtilityCFGImpl::SaveAppToken(SaveAppTokenRespForm& form) {
    const char* const function = "SaveAppToken";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        bool found = false;
        const int fetched = FetchBlob(id, blob, found);
        if (fetched != KXSRV_RC_Success) {
            form.result = fetched;
            logError(function, id, "FetchBlob failed");
            return;
        }
        if (!found) {
            // not examined: without a device the draw below throws
            ConnectTPM(id);
            const ByteVector iv = GetRandomBytes(AppTokenFixedBlob::kIvBytes);
            ByteVector key = GetRandomBytes(AppTokenFixedBlob::kAesKeyBytes);
            DisconnectTPM(id);
            const bool initialised = blob.Initialize(id, iv, key);
            WipeBytes(key);
            if (!initialised) {
                form.result = KXSRV_RC_GeneralFailure;
                logError(function, id, "Init Blob Initialize Failed");
                return;
            }
        }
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
            blob.SetKeyCheck(keyCheck);
        }

        EncryptDecryptResponseForm cipher;
        cipher.hostAppId = id;
        cipher.recordKey = blob.GetAesKey();
        cipher.salt = form.salt;
        cipher.iv = blob.GetIv();
        cipher.input = form.appToken;
        cipher.encrypt = true;
        EncryptDecrypt(cipher);
        if (cipher.result != KXSRV_RC_Success) {
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "TPM_EncryptDecryptFailed");
            return;
        }
        const int set = blob.SetAppToken(id, cipher.output);
        if (set != KXSRV_RC_Success) {
            form.result = set;
            logError(function, id, "SetAppToken Failed");
            return;
        }
        const int written = WriteVitalFile(id, blob.bytes());
        if (written != KXSRV_RC_Success) {
            form.result = written;
            logError(function, id, "WriteVitalFile Failed");
            return;
        }
        form.result = KXSRV_RC_Success;
        log(function, id, kTpmLogInformation, "Success");
    } catch (const std::exception& e) {
        DisconnectTPM(id);
        form.result = KXSRV_RC_ExceptionCaught;
        logException(function, id, e);
    } catch (...) {
        DisconnectTPM(id);
        logError(function, id, "Unknown Exception");
    }
}

void TPMUtilityCFGImpl::RetrieveAppToken(RetrieveAppTokenRespForm& form) {
    const char* const function = "RetrieveAppToken";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        bool found = false;
        const int fetched = FetchBlob(id, blob, found);
        if (fetched != KXSRV_RC_Success) {
            form.result = fetched;
            logError(function, id, "FetchBlob failed");
            return;
        }
        if (!found) {
            form.result = KXSRV_RC_Success;
            log(function, id, kTpmLogInformation, "No Blob Found!");
            return;
        }
        ByteVector encrypted;
        const int got = blob.GetAppToken(id, encrypted);
        if (got != KXSRV_RC_Success) {
            form.result = got;
            logError(function, id, "GetAppToken Failed!");
            return;
        }
        ByteVector keyCheck;
        if (ComputeKeyCheck(id, blob.GetAesKey(), form.salt, keyCheck) != KXSRV_RC_Success) {
            form.tokenFound = false;
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "EncryptDecrypt Failed!");
            return;
        }
        // another salt or system UUID would decrypt to a wrong token
        if (!keyCheckMatches(blob, keyCheck)) {
            form.tokenFound = false;
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "TPM_KeyCheckMismatch");
            return;
        }
        EncryptDecryptResponseForm cipher;
        cipher.hostAppId = id;
        cipher.recordKey = blob.GetAesKey();
        cipher.salt = form.salt;
        cipher.iv = blob.GetIv();
        cipher.input = encrypted;
        cipher.encrypt = false;
        EncryptDecrypt(cipher);
        if (cipher.result != KXSRV_RC_Success) {
            form.tokenFound = false;
            form.result = KXSRV_RC_EncryptDecryptFailed;
            logError(function, id, "EncryptDecrypt Failed!");
            return;
        }
        form.appToken.swap(cipher.output);
        form.tokenFound = true;
        form.result = KXSRV_RC_Success;
        log(function, id, kTpmLogInformation, "Success");
    } catch (const std::exception& e) {
        form.result = KXSRV_RC_ExceptionCaught;
        logException(function, id, e);
    }
}

void TPMUtilityCFGImpl::RemoveAppToken(RemoveAppTokenRespForm& form) {
    const char* const function = "RemoveAppToken";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        bool found = false;
        const int fetched = FetchBlob(id, blob, found);
        if (fetched != KXSRV_RC_Success) {
            form.result = fetched;
            logError(function, id, "FetchBlob failed");
            return;
        }
        if (!found) {
            form.result = KXSRV_RC_Success;
            log(function, id, kTpmLogInformation, "No Blob Found!");
            return;
        }
        if (!blob.IsAppIdPresent(id)) {
            form.result = KXSRV_RC_Success;
            log(function, id, kTpmLogInformation, "App Id not present in Blob");
            return;
        }
        blob.ClearAppId(id);
        const int written = WriteVitalFile(id, blob.bytes());
        if (written != KXSRV_RC_Success) {
            form.result = written;
            logError(function, id, "WriteVitalFile failed");
            return;
        }
        form.result = KXSRV_RC_Success;
        log(function, id, kTpmLogInformation, "Success");
    } catch (const std::exception& e) {
        form.result = KXSRV_RC_ExceptionCaught;
        logException(function, id, e);
    }
}

void TPMUtilityCFGImpl::GetAppIdsInBlob(TPMResponseForm& form, kxsrv::TextBufferVector& ids) {
    const char* const function = "GetAppIdsInBlob";
    const kxsrv::TextBuffer& id = form.hostAppId;
    try {
        AppTokenFixedBlob blob;
        bool found = false;
        const int fetched = FetchBlob(id, blob, found);
        if (fetched != KXSRV_RC_Success) {
            form.result = fetched;
            logError(function, id, "FetchBlob failed");
            return;
        }
        if (!found) {
            form.result = KXSRV_RC_Success;
            log(function, id, kTpmLogInformation, "No Blob Found!");
            return;
        }
        const int listed = blob.GetAppIdsInBlob(id, ids);
        if (listed != KXSRV_RC_Success) {
            form.result = listed;
            logError(function, id, "GetAppIdsInBlob failed!");
            return;
        }
        form.result = KXSRV_RC_Success;
        log(function, id, kTpmLogInformation, "Success");
    } catch (const std::exception& e) {
        form.result = KXSRV_RC_ExceptionCaught;
        logException(function, id, e);
    }
}

void CreateTPMUtility(std::unique_ptr<TPMUtility>& utility) {
    utility = std::make_unique<TPMUtilityCFGImpl>();
}

void DeleteTPMUtility(std::unique_ptr<TPMUtility>& utility) {
    utility.reset();
}

}  // namespace VNIC
}  // namespace BMX
