/*
 * Maps the library's result codes, zero for success and negative for failures, to fixed English
 * texts. The table is indexed by the negated code, so its order must follow the numbering of the
 * codes, and a new text belongs at the end together with a new lower bound in the range check.
 */
#include "core/ResultCodes.h"

namespace {

// indexed by the negated code
const char* const kResultTexts[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
    "Exception Caught.",
    "EncryptDecrypt Method Failed.",
    "AppId Not Found In Blob",
    "TPM NV_Define API Failed.",
    "TPM NV_Write API Failed.",
    "TPM GetCapability API Failed.",
    "Type Casting Failed",
    "Parse NV Blob Failed",
    "TPM No Free NV Slot left between NV_BEGIN and NV_END.",
    "TPM System IAK ReadPublic API Failed.",
    "TPM Sign API Failed.",
    "Encode to Base 64 failed.",
    "No free slot in Blob.",
    "TPM NV_READ API Failed.",
    "TPM HASH API Failed.",
    "VNIC Connect Failure, Enable VNIC and restart Server.",
    "Init Blob creation Failed.",
    "TPM Connect API Failed.",
    "AppId Present in TPM",
    "AppId Present in BMX",
    "AppId already Registered",
    "Invalid Vital File Path.",
    "Vital File Read Failed.",
    "Vital File Write Failed.",
    "Vital File Open Failed.",
    "User with Insufficient Privileges.",
};

}  // namespace

// Returns a pointer to static text, which must not be passed to FreeMemory. Code -8, for example,
// reads entry 8, "Access denied."
const char* GetResultCodeText(int32_t code) {
    // Keeps the index inside the table: positive codes would give a negative index, and codes
    // below the last known one would run past the end. Both give "UNKNOWN", so the result is never
    // null.
    if (code > 0 || code < KXSRV_RC_InsufficientPrivileges) {
        return "UNKNOWN";
    }
    return kResultTexts[-code];
}

// A second name for the same lookup, with the same static result.
const char* ResultCodeToText(int32_t code) {
    return GetResultCodeText(code);
}
