#ifndef ORQ_KXSRV_MSGDIGEST_H
#define ORQ_KXSRV_MSGDIGEST_H

#include <cstddef>
#include <cstdint>

#include "crypto/ImplSlot.h"

namespace kxsrv {
namespace crypto {

// A SHA-1/256/384/512 digest, or its HMAC when a key is given. An unknown
// identifier gives a digest of size 0 whose Finish fails.
class MsgDigest {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual size_t GetSize() const = 0;
        virtual void Update(const void* data, size_t length) = 0;
        virtual int Finish(void* out, size_t outSize) = 0;
    };

    // a key (non-null, length > 0) turns the identifier's mode to HMAC
    explicit MsgDigest(uint32_t algorithm, const void* key = nullptr, size_t keyLength = 0);
    ~MsgDigest();
    MsgDigest(const MsgDigest&) = delete;
    MsgDigest& operator=(const MsgDigest&) = delete;

    size_t GetSize() const { return m_impl->GetSize(); }
    void Update(const void* data, size_t length) { m_impl->Update(data, length); }
    // -18 when outSize is below the digest size
    int Finish(void* out, size_t outSize) { return m_impl->Finish(out, outSize); }

private:
    ImplSlot<ImplBase, 32> m_impl;
};

}  // namespace crypto
}  // namespace kxsrv

#endif  // ORQ_KXSRV_MSGDIGEST_H
