#ifndef ORQ_KXSRV_SYMMETRICKEY_H
#define ORQ_KXSRV_SYMMETRICKEY_H

#include <cstddef>
#include <cstdint>

#include "crypto/ImplSlot.h"

namespace kxsrv {
namespace crypto {

// An AES key: its identifier (kAlgAes256Gcm for the channel key) and up to
// 32 key bytes; the length in bytes is identifier >> 19.
class SymmetricKey {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetAlgorithm(uint32_t algorithm) = 0;
        virtual uint32_t GetAlgorithm() const = 0;
        virtual int GetKeyLength() const = 0;
        virtual int GenerateKey() = 0;
        virtual void SetKeyBytes(const void* bytes) = 0;
        virtual int GetKeyBytes(void* out) const = 0;
        virtual const uint8_t* GetKeyData() const = 0;
    };

    static constexpr size_t kMaxKeyBytes = 32;

    // algorithm 0 leaves the key without identifier; the key bytes start
    // zero unless keepBytes is set
    explicit SymmetricKey(uint32_t algorithm = 0, bool keepBytes = false);
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = delete;
    SymmetricKey& operator=(const SymmetricKey&) = delete;

    int SetAlgorithm(uint32_t algorithm) { return m_impl->SetAlgorithm(algorithm); }
    uint32_t GetAlgorithm() const { return m_impl->GetAlgorithm(); }
    int GetKeyLength() const { return m_impl->GetKeyLength(); }
    // random key bytes
    int GenerateKey() { return m_impl->GenerateKey(); }
    // copies GetKeyLength() bytes in
    void SetKeyBytes(const void* bytes) { m_impl->SetKeyBytes(bytes); }
    int GetKeyBytes(void* out) const { return m_impl->GetKeyBytes(out); }
    const uint8_t* GetKeyData() const { return m_impl->GetKeyData(); }

private:
    ImplSlot<ImplBase, 56> m_impl;
};

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_SYMMETRICKEY_H
