/*
 * Gives the controller library one numbered set of outcomes and declares two lookups that turn a
 * number into fixed text. The credential code passes these values around as plain int, so a caller
 * tests against the enumerators, not against a type. A code may be replaced on its way up:
 * ProcessCredentials passes some through unchanged and folds others into a broader one.
 */
#ifndef ORQ_KXSRV_RESULTCODES_H
#define ORQ_KXSRV_RESULTCODES_H

#include <cstdint>

// Result codes of the controller library: 0 for success, negative for a
// failure; the library never returns a positive code.
enum KxsrvResultCode : int32_t {
    KXSRV_RC_Success = 0,
    KXSRV_RC_GeneralFailure = -1,
    // Also how the certificate selection in Credentials.cpp reports that the record names no
    // complete certificate source.
    KXSRV_RC_InvalidParameter = -2,
    KXSRV_RC_InvalidDataFormat = -3,
    KXSRV_RC_NotSupported = -4,
    KXSRV_RC_DriverNotInstalled = -5,
    KXSRV_RC_InvalidServerName = -6,
    KXSRV_RC_CannotConnect = -7,
    // ProcessCredentials folds several causes into this one: a certificate file that cannot be
    // read starts as -13 and reaches the caller as -8.
    KXSRV_RC_AccessDenied = -8,
    KXSRV_RC_MustUseCertificate = -9,
    KXSRV_RC_MustUseSmartCard = -10,
    KXSRV_RC_NotConnected = -11,
    KXSRV_RC_HttpErrorStatus = -12,
    KXSRV_RC_IOError = -13,
    KXSRV_RC_MissingParameter = -14,
    KXSRV_RC_ConflictingOptions = -15,
    KXSRV_RC_InvalidData = -16,
    KXSRV_RC_InvalidSize = -17,
    KXSRV_RC_BufferTooSmall = -18,
    KXSRV_RC_InvalidAlgorithm = -19,
    KXSRV_RC_InvalidOperation = -20,
    KXSRV_RC_IncorrectGCMTag = -21,
    KXSRV_RC_IncorrectSignature = -22,
    KXSRV_RC_IncorrectPassword = -23,
    KXSRV_RC_KeysDoNotMatch = -24,
    KXSRV_RC_SelfSignedCertificate = -25,
    KXSRV_RC_DefaultCertificate = -26,
    KXSRV_RC_CertificateChainInvalid = -27,
    KXSRV_RC_CertificateExpired = -28,
    KXSRV_RC_CertificateRevoked = -29,
    KXSRV_RC_TimedOut = -30,
    // Kept apart from -8 for smart cards, so a caller can tell a user who cancelled from a failed
    // card.
    KXSRV_RC_Canceled = -31,
    KXSRV_RC_PrivateKeyUnavailable = -32,
    KXSRV_RC_NotFound = -33,
    KXSRV_RC_EndOfFile = -34,
    KXSRV_RC_ExceptionCaught = -35,
    KXSRV_RC_EncryptDecryptFailed = -36,
    KXSRV_RC_AppIdNotFoundInBlob = -37,
    KXSRV_RC_TpmNvDefineFailed = -38,
    KXSRV_RC_TpmNvWriteFailed = -39,
    KXSRV_RC_TpmGetCapabilityFailed = -40,
    KXSRV_RC_TypeCastFailed = -41,
    KXSRV_RC_ParseNvBlobFailed = -42,
    KXSRV_RC_TpmNoFreeNvSlot = -43,
    KXSRV_RC_TpmIakReadPublicFailed = -44,
    KXSRV_RC_TpmSignFailed = -45,
    KXSRV_RC_Base64EncodeFailed = -46,
    KXSRV_RC_NoFreeSlotInBlob = -47,
    KXSRV_RC_TpmNvReadFailed = -48,
    KXSRV_RC_TpmHashFailed = -49,
    KXSRV_RC_VnicConnectFailure = -50,
    KXSRV_RC_InitBlobCreationFailed = -51,
    KXSRV_RC_TpmConnectFailed = -52,
    KXSRV_RC_AppIdPresentInTpm = -53,
    KXSRV_RC_AppIdPresentInBmx = -54,
    KXSRV_RC_AppIdAlreadyRegistered = -55,
    KXSRV_RC_InvalidVitalFilePath = -56,
    KXSRV_RC_VitalFileReadFailed = -57,
    KXSRV_RC_VitalFileWriteFailed = -58,
    KXSRV_RC_VitalFileOpenFailed = -59,
    // The lowest code; the range stated for GetResultCodeText ends here, so a code added below it
    // widens that range too.
    KXSRV_RC_InsufficientPrivileges = -60,
};

// the fixed text of a code; "UNKNOWN" for anything outside 0 to -60
const char* GetResultCodeText(int32_t code);
// the same text, the entry point the controller client and detection use
const char* ResultCodeToText(int32_t code);

#endif  // ORQ_KXSRV_RESULTCODES_H
