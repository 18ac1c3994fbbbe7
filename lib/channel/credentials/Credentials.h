#ifndef ORQ_KXSRV_CREDENTIALS_H
#define ORQ_KXSRV_CREDENTIALS_H

#include <cstddef>
#include <cstdint>

namespace kxsrv {
namespace crypto {
class PublicKeyContext;
}
}  // namespace kxsrv

// The caller-facing credential record every login of the controller library
// starts from. The caller zero-fills it, sets the type and the fields the
// type uses, and keeps ownership of everything it points to.
enum CredentialType : int32_t {
    kCredentialDefault = 0,
    kCredentialNone = 1,
    kCredentialSystemService = 2,  // refused
    kCredentialStored = 3,         // refused
    kCredentialPassword = 4,       // user name and password, the password plain
    kCredentialEncoded = 5,        // both already encoded credential strings
    kCredentialCertificate = 6,
    kCredentialSmartCard = 7,
    kCredentialPublicKey = 8,  // a public-key context the caller owns
    kCredentialToken = 9,
};

inline constexpr size_t kCredentialTokenChars = 96;

struct Credentials {
    int32_t CredentialType;
    int32_t TokenLength;  // type 9
    union {
        struct {
            // the pointer fields of types 4 to 8 overlay one another
            union {
                const char* pszUserName;
                const char* pszNamedCertificate;
                kxsrv::crypto::PublicKeyContext* pPublicKeyContext;
            };
            union {
                const char* pszPassword;
                const char* pszPfxFile;
            };
            const char* pszCertificateFile;
            const char* pszPrivateKeyFile;
            const char* pszKeyPassword;
            uint32_t Reserved;
            const void* pPfxData;
            uint64_t cbPfxData;
            const void* pCertificateData;
            uint64_t cbCertificateData;
            const void* pPrivateKeyData;
            uint64_t cbPrivateKeyData;
        };
        char szToken[kCredentialTokenChars + 1];  // type 9, NUL-terminated
        uint8_t Raw[120];
    };
};
static_assert(sizeof(Credentials) == 128, "the credential record is 128 bytes");

// The library's private form of a credential record, owned by whoever holds
// it (a channel, a transport, an HTTP client). User names and passwords are
// held only as encoded credential strings.
struct CredentialContext {
    enum Type : int32_t {
        kEmpty = 0,
        kNoCredentials = 1,
        kSystemService = 2,  // refused kinds: a later login reports an invalid type
        kStored = 3,
        kUserPassword = 5,
        kPublicKey = 8,
        kToken = 9,
    };

    int32_t type;
    int32_t tokenLength;  // type 9: where the caller's record had it
    union {
        struct {
            char* userName;  // type 5, heap, released with WipeAndFreeString
            char* password;
        };
        struct {
            kxsrv::crypto::PublicKeyContext* publicKeyContext;  // type 8
            int32_t borrowed;  // 1: the caller's context; 0: this context owns it
        };
        uint8_t raw[120];  // type 9: the rest of the caller's record
    };

    // type 9: the whole record as the caller gave it
    const Credentials& AsRecord() const { return *reinterpret_cast<const Credentials*>(this); }

    // releases what the context holds and wipes all of it (type 0 after)
    void Clear();
};
static_assert(sizeof(CredentialContext) == 128, "the credential context is 128 bytes");

// Zero-fills the out context first (callers clear it before), then converts
// the record by its type. A library result code.
int ProcessCredentials(const Credentials* credentials, CredentialContext* context);

#endif  // ORQ_KXSRV_CREDENTIALS_H
