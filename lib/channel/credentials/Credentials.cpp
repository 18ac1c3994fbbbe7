/*
 * Turns the caller's credential record into a credential context for a login. ProcessCredentials
 * zeroes the context, then chooses by credential type: names and passwords are stored in encoded
 * form, certificates and smart cards get a key context of their own, and a ready-made key context
 * is only referred to. The type and the borrowed flag set on the way tell CredentialContext::Clear
 * what it has to free, so they must agree with the pointers stored beside them. Types without
 * support are traced and refused.
 */
#include "credentials/Credentials.h"

#include <cstring>
#include <new>

#include "core/DebugLog.h"
#include "core/FileData.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "credentials/CredentialString.h"
#include "crypto/Crypto.h"
#include "crypto/PublicKeyContext.h"

namespace {

using kxsrv::crypto::PublicKeyContext;

// The table is indexed by the type number, so its order must follow the numbering of the types.
// The range check comes first, and a negative or too large type reads as "Unknown".
const char* typeName(int32_t type) {
    static const char* const kNames[] = {
        "Default",
        "None",
        "System Service",
        "Stored",
        "User Name and Password",
        "Obscured User Name and Password",
        "Certificate",
        "Smart Card",
        "Public Key",
        "Session Token",
    };
    return type >= 0 && type < int32_t(sizeof kNames / sizeof kNames[0]) ? kNames[type] : "Unknown";
}

int readFile(const char* path, FileData& file) {
    return file.Load(path) ? KXSRV_RC_Success : KXSRV_RC_IOError;
}

// the first certificate source the record names, into the context
int useCertificate(const Credentials& credentials, PublicKeyContext& keys) {
    // Sources are tried in a fixed order: named certificate, PFX file, PFX data, certificate and
    // key files, certificate and key data. The first complete one decides, and its failure is
    // returned without trying the next.
    if (credentials.pszNamedCertificate != nullptr) {
        return keys.UseNamedCertificate(credentials.pszNamedCertificate);
    }
    if (credentials.pszPfxFile != nullptr) {
        FileData bundle("rb");
        const int read = readFile(credentials.pszPfxFile, bundle);
        return read != KXSRV_RC_Success
                   ? read
                   : keys.ImportPFX(bundle.data, bundle.length, credentials.pszKeyPassword,
                                    kxsrv::crypto::kEncodingBinary);
    }
    if (credentials.pPfxData != nullptr && credentials.cbPfxData != 0) {
        return keys.ImportPFX(credentials.pPfxData, credentials.cbPfxData,
                              credentials.pszKeyPassword, kxsrv::crypto::kEncodingBinary);
    }
    // Both files must be named; a certificate without its key file falls through to the in-memory
    // pair.
    if (credentials.pszCertificateFile != nullptr && credentials.pszPrivateKeyFile != nullptr) {
        FileData certificate("rb");
        int result = readFile(credentials.pszCertificateFile, certificate);
        if (result == KXSRV_RC_Success) {
            result = keys.ImportCertificate(certificate.data, certificate.length,
                                            kxsrv::crypto::kEncodingDetect);
        }
        if (result != KXSRV_RC_Success) {
            return result;
        }
        FileData key("rb");
        result = readFile(credentials.pszPrivateKeyFile, key);
        if (result == KXSRV_RC_Success) {
            result = keys.ImportPrivateKey(key.data, key.length, credentials.pszKeyPassword,
                                           kxsrv::crypto::kEncodingDetect);
        }
        // the key file may hold a secret
        WipeMemory(key.data, key.capacity);
        return result;
    }
    if (credentials.pCertificateData != nullptr && credentials.cbCertificateData != 0 &&
        credentials.pPrivateKeyData != nullptr && credentials.cbPrivateKeyData != 0) {
        const int result =
            keys.ImportCertificate(credentials.pCertificateData, credentials.cbCertificateData,
                                   kxsrv::crypto::kEncodingDetect);
        return result != KXSRV_RC_Success
                   ? result
                   : keys.ImportPrivateKey(credentials.pPrivateKeyData,
                                           credentials.cbPrivateKeyData, credentials.pszKeyPassword,
                                           kxsrv::crypto::kEncodingDetect);
    }
    // No complete source was given; processKeyContext reports this as invalid certificate
    // parameters and keeps the code.
    return KXSRV_RC_InvalidParameter;
}

// types 6 and 7: a public-key context of the credential context's own
int processKeyContext(const Credentials& credentials, CredentialContext& context) {
    auto* keys = new PublicKeyContext();
    // Type, pointer and borrowed = 0 are set before anything can fail, so the Clear() at the end
    // knows that it owns the key context and deletes it.
    context.type = CredentialContext::kPublicKey;
    context.publicKeyContext = keys;
    context.borrowed = 0;
    int result;
    if (credentials.CredentialType == kCredentialCertificate) {
        result = useCertificate(credentials, *keys);
        if (result == KXSRV_RC_InvalidParameter) {
            KXSRV_TRACE(kDebugError, "ProcessCredentials: Invalid certificate parameters\n");
        } else if (result == KXSRV_RC_NotSupported) {
            KXSRV_TRACE(kDebugError, "ProcessCredentials: Unsupported certificate options\n");
        } else if (result != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "ProcessCredentials: Failed to use certificate\n");
            // Causes other than the two above become one code for the caller; an unreadable file,
            // KXSRV_RC_IOError, is returned as KXSRV_RC_AccessDenied.
            result = KXSRV_RC_AccessDenied;
        }
    } else {
        result = keys->UseSmartCard();
        if (result == KXSRV_RC_NotSupported) {
            KXSRV_TRACE(kDebugError,
                        "ProcessCredentials: Smart Card credentials aren't supported\n");
        } else if (result == KXSRV_RC_Canceled) {
            KXSRV_TRACE(kDebugError, "ProcessCredentials: User cancel\n");
        } else if (result != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "ProcessCredentials: Failed to use Smart Card credentials\n");
            result = KXSRV_RC_AccessDenied;
        }
    }
    if (result != KXSRV_RC_Success) {
        // Deletes the key context and zeroes the record, so a failed call leaves the caller
        // nothing to release.
        context.Clear();
    }
    return result;
}

int processUserPassword(const Credentials& credentials, CredentialContext& context) {
    // Both checks come before the type is set, so a refused record leaves the context zeroed. An
    // empty string is accepted; only null is refused.
    if (credentials.pszUserName == nullptr) {
        KXSRV_TRACE(kDebugError, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
        return KXSRV_RC_InvalidParameter;
    }
    if (credentials.pszPassword == nullptr) {
        KXSRV_TRACE(kDebugError, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
        return KXSRV_RC_InvalidParameter;
    }
    context.type = CredentialContext::kUserPassword;
    if (credentials.CredentialType == kCredentialPassword) {
        // an empty text encodes to nothing: that field stays null
        context.userName = EncodeCredentialString(credentials.pszUserName);
        context.password = EncodeCredentialString(credentials.pszPassword);
    } else {
        // For the other type the caller's strings are already encoded, so they are copied as they
        // are; encoding them again would need two decodings at login.
        context.userName = StringDuplicate(credentials.pszUserName);
        context.password = StringDuplicate(credentials.pszPassword);
    }
    return KXSRV_RC_Success;
}

}  // namespace

void CredentialContext::Clear() {
    if (type == kUserPassword) {
        // Either field may be null, as after encoding an empty text; WipeAndFreeString accepts
        // that.
        WipeAndFreeString(userName);
        WipeAndFreeString(password);
    } else if (type == kPublicKey && borrowed == 0) {
        delete publicKeyContext;
    }
    // Zeroing the pointers also makes a second Clear() harmless, as nothing is left to free.
    WipeMemory(this, sizeof *this);
}

int ProcessCredentials(const Credentials* credentials, CredentialContext* context) {
    if (credentials == nullptr || context == nullptr) {
        return KXSRV_RC_InvalidParameter;
    }
    // Overwrites the context without releasing what it held, so one already in use needs Clear()
    // first.
    std::memset(context, 0, sizeof *context);
    const int32_t type = credentials->CredentialType;
    KXSRV_TRACE(kDebugDetail, "ProcessCredentials: CredentialType = %s\n", typeName(type));
    int result = KXSRV_RC_Success;
    switch (type) {
        case kCredentialDefault:
        case kCredentialNone:
            context->type = CredentialContext::kNoCredentials;
            break;
        case kCredentialSystemService:
            // The type is recorded even though the call is refused; no pointer is set, so there is
            // nothing to free.
            context->type = CredentialContext::kSystemService;
            KXSRV_TRACE(kDebugError,
                        "ProcessCredentials: System Service credentials aren't supported\n");
            result = KXSRV_RC_NotSupported;
            break;
        case kCredentialStored:
            context->type = CredentialContext::kStored;
            KXSRV_TRACE(kDebugError, "ProcessCredentials: Stored credentials aren't supported\n");
            result = KXSRV_RC_NotSupported;
            break;
        case kCredentialPassword:
        case kCredentialEncoded:
            result = processUserPassword(*credentials, *context);
            break;
        case kCredentialCertificate:
        case kCredentialSmartCard:
            result = processKeyContext(*credentials, *context);
            break;
        case kCredentialPublicKey:
            context->type = CredentialContext::kPublicKey;
            // Only the pointer is taken. The caller keeps ownership and must keep the key context
            // alive as long as this context is used; borrowed = 1 stops Clear() from deleting it.
            context->publicKeyContext = credentials->pPublicKeyContext;
            context->borrowed = 1;
            break;
        case kCredentialToken:
            // Copies the record's leading bytes as they stand, so any pointer among them still
            // refers to the caller's data.
            std::memcpy(static_cast<void*>(context), credentials, sizeof *context);
            break;
        default:
            KXSRV_TRACE(kDebugError, "ProcessCredentials: Invalid credential type (%d)\n",
                        int(type));
            result = KXSRV_RC_InvalidParameter;
            break;
    }
    // Only success is traced here; the failures above have already written their own line.
    if (result == KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugDetail, "ProcessCredentials: return KXSRV_RC_Success\n");
    }
    return result;
}
