#ifndef ORQ_KXSRV_ECDH_H
#define ORQ_KXSRV_ECDH_H

#include <cstddef>
#include <cstdint>

#include "crypto/ImplSlot.h"

namespace kxsrv {
namespace crypto {

class SymmetricKey;

// Elliptic-curve Diffie-Hellman on P-384, used once: curve, key pair,
// export, peer import, shared secret, key derivation. The secret is
// overwritten when the object goes.
class ECDH {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetCurve(uint32_t algorithm) = 0;
        virtual int GenerateKeyPair() = 0;
        virtual int ExportOurPublicKey(void* buffer, size_t* length) = 0;
        virtual int ImportPeerPublicKey(const void* bytes, size_t length) = 0;
        virtual int ComputeSharedSecret() = 0;
        virtual int DeriveKey(uint32_t derivation, SymmetricKey& key) = 0;
    };

    static constexpr size_t kMaxSecretBytes = 128;

    ECDH();
    ~ECDH();
    ECDH(const ECDH&) = delete;
    ECDH& operator=(const ECDH&) = delete;

    // only kAlgEcdhP384
    int SetCurve(uint32_t algorithm) { return m_impl->SetCurve(algorithm); }
    int GenerateKeyPair() { return m_impl->GenerateKeyPair(); }
    // the public point, uncompressed (97 bytes on P-384)
    int ExportOurPublicKey(void* buffer, size_t* length) {
        return m_impl->ExportOurPublicKey(buffer, length);
    }
    int ImportPeerPublicKey(const void* bytes, size_t length) {
        return m_impl->ImportPeerPublicKey(bytes, length);
    }
    int ComputeSharedSecret() { return m_impl->ComputeSharedSecret(); }
    int DeriveKey(uint32_t derivation, SymmetricKey& key) {
        return m_impl->DeriveKey(derivation, key);
    }

private:
    ImplSlot<ImplBase, 176> m_impl;
};

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_ECDH_H
