/*
 * Keeps one key's identifier, length and bytes in a fixed 32-byte area that lives in the owning
 * object's slot. Setting the identifier fixes the length that generating and copying then use, so
 * it has to come first; with no identifier the length is 0 and those calls cover no bytes.
 */
#include "crypto/SymmetricKey.h"

#include <cstring>
#include <new>

#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "crypto/Crypto.h"

namespace kxsrv {
namespace crypto {

namespace {

// identifiers whose length would exceed the 32-byte key area are held to it
int keyLengthOf(uint32_t algorithm) {
    // 0x01000000 >> 19 is 32, a full key; 0x02000000 gives 64 and is held to 32.
    const uint32_t length = algorithm >> 19;
    return int(length < SymmetricKey::kMaxKeyBytes ? length : SymmetricKey::kMaxKeyBytes);
}

class SymmetricKeyImpl : public SymmetricKey::ImplBase {
public:
    SymmetricKeyImpl(uint32_t algorithm, bool keepBytes) {
        if (!keepBytes) {
            std::memset(m_key, 0, sizeof m_key);
        }
        if (algorithm != 0) {
            SetAlgorithm(algorithm);
        }
    }
    // Wipes the whole area, not just m_length bytes, since a change to a shorter identifier leaves
    // old bytes behind the new length.
    ~SymmetricKeyImpl() override { WipeMemory(m_key, sizeof m_key); }

    int SetAlgorithm(uint32_t algorithm) override {
        m_algorithm = algorithm;
        m_length = keyLengthOf(algorithm);
        return KXSRV_RC_Success;
    }
    uint32_t GetAlgorithm() const override { return m_algorithm; }
    int GetKeyLength() const override { return m_length; }
    int GenerateKey() override { return GenerateRandomBytes(m_key, size_t(m_length)); }
    void SetKeyBytes(const void* bytes) override { std::memcpy(m_key, bytes, size_t(m_length)); }
    int GetKeyBytes(void* out) const override {
        std::memcpy(out, m_key, size_t(m_length));
        return KXSRV_RC_Success;
    }
    const uint8_t* GetKeyData() const override { return m_key; }

private:
    uint32_t m_algorithm = 0;
    uint8_t m_key[SymmetricKey::kMaxKeyBytes];
    int m_length = 0;
};

}  // namespace

SymmetricKey::SymmetricKey(uint32_t algorithm, bool keepBytes) {
    m_impl.emplace<SymmetricKeyImpl>(algorithm, keepBytes);
}

SymmetricKey::~SymmetricKey() = default;

}  // namespace crypto
}  // namespace kxsrv
