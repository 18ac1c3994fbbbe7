#ifndef ORQ_KXSRV_SYMMETRICCIPHER_H
#define ORQ_KXSRV_SYMMETRICCIPHER_H

#include <cstddef>
#include <cstdint>

#include "crypto/ImplSlot.h"

namespace kxsrv {
namespace crypto {

class SymmetricKey;

// AES-256 in GCM mode (when the key's identifier has mode 2), CFB128 (mode
// 3, output as long as the input) or CBC with PKCS#7 padding, under a key it
// does not own. No additional authenticated data is ever given. Input and
// output may be the same buffer in GCM mode.
class SymmetricCipher {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual void SetKey(SymmetricKey* key) = 0;
        virtual int Encrypt(const void* in, size_t inLength, void* out, size_t* outLength,
                            const void* iv, size_t ivLength) = 0;
        virtual int EncryptAuthenticated(const void* in, size_t inLength, void* out,
                                         size_t* outLength, const void* iv, size_t ivLength,
                                         void* tag, size_t tagLength) = 0;
        virtual int Decrypt(const void* in, size_t inLength, void* out, size_t* outLength,
                            const void* iv, size_t ivLength) = 0;
        virtual int DecryptAuthenticated(const void* in, size_t inLength, void* out,
                                         size_t* outLength, const void* iv, size_t ivLength,
                                         const void* tag, size_t tagLength) = 0;
    };

    explicit SymmetricCipher(SymmetricKey* key = nullptr);
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher&) = delete;
    SymmetricCipher& operator=(const SymmetricCipher&) = delete;

    void SetKey(SymmetricKey* key) { m_impl->SetKey(key); }
    // CBC and CFB only (-4 for a GCM key)
    int Encrypt(const void* in, size_t inLength, void* out, size_t* outLength, const void* iv,
                size_t ivLength) {
        return m_impl->Encrypt(in, inLength, out, outLength, iv, ivLength);
    }
    int Decrypt(const void* in, size_t inLength, void* out, size_t* outLength, const void* iv,
                size_t ivLength) {
        return m_impl->Decrypt(in, inLength, out, outLength, iv, ivLength);
    }
    // GCM only (-4 for a CBC key); the tag is written on encryption
    int EncryptAuthenticated(const void* in, size_t inLength, void* out, size_t* outLength,
                             const void* iv, size_t ivLength, void* tag, size_t tagLength) {
        return m_impl->EncryptAuthenticated(in, inLength, out, outLength, iv, ivLength, tag,
                                            tagLength);
    }
    // and checked on decryption: -21 when it does not match
    int DecryptAuthenticated(const void* in, size_t inLength, void* out, size_t* outLength,
                             const void* iv, size_t ivLength, const void* tag, size_t tagLength) {
        return m_impl->DecryptAuthenticated(in, inLength, out, outLength, iv, ivLength, tag,
                                            tagLength);
    }

private:
    ImplSlot<ImplBase, 32> m_impl;
};

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_SYMMETRICCIPHER_H
