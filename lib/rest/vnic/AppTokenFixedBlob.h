#ifndef ORQ_VNIC_APPTOKENFIXEDBLOB_H
#define ORQ_VNIC_APPTOKENFIXEDBLOB_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/TextBuffer.h"
#include "core/TextBufferRecords.h"
#include "vnic/VnicConstants.h"

namespace BMX {
namespace VNIC {

// the largest input taken as a blob; only its first kBlobBytes are kept
inline constexpr size_t NV_RECORD_BUFFER = 1024;

// The app-token blob: one fixed record of 770 bytes holding up to ten
// encrypted application tokens by host-application id, with the IV and the
// record key of their cipher. Every field is a byte string:
//   0 "KDX_VNIC_HDR", 12 "01", 14 key check (16), 30 IV (16), 46 record
//   key (32), 78 ten slots of 68 (36 id bytes, 32 token bytes), 758 "KDX_VNIC_TRL".
// A slot is free when its id bytes are all zero. A failed operation leaves
// the record as it was.
class AppTokenFixedBlob {
public:
    static constexpr size_t kBlobBytes = 770;
    static constexpr size_t kMarkerBytes = 12;
    static constexpr size_t kVersionOffset = 12;
    static constexpr size_t kVersionBytes = 2;
    static constexpr size_t kKeyCheckOffset = 14;
    static constexpr size_t kKeyCheckBytes = 16;
    static constexpr size_t kIvOffset = 30;
    static constexpr size_t kIvBytes = 16;
    static constexpr size_t kAesKeyOffset = 46;
    static constexpr size_t kAesKeyBytes = 32;
    static constexpr size_t kSlotsOffset = 78;
    static constexpr size_t kSlotCount = 10;
    static constexpr size_t kSlotBytes = 68;
    static constexpr size_t kAppIdBytes = 36;
    static constexpr size_t kTokenBytes = 32;
    static constexpr size_t kTrailerOffset = 758;

    AppTokenFixedBlob();

    // a fresh record with every slot free under this IV and record key
    bool Initialize(const kxsrv::TextBuffer& hostAppId, const ByteVector& iv,
                    const ByteVector& aesKey);
    // takes a valid record of 770 to 1024 bytes (its first 770)
    bool ParseFixedBlob(const kxsrv::TextBuffer& hostAppId, const ByteVector& input);
    // 0, -17 (id or token size, an all-zero id) or -47 (no slot left)
    int SetAppToken(const kxsrv::TextBuffer& hostAppId, const ByteVector& encryptedToken);
    // 0, or -37 with the token untouched
    int GetAppToken(const kxsrv::TextBuffer& hostAppId, ByteVector& encryptedToken) const;
    bool IsAppIdPresent(const kxsrv::TextBuffer& hostAppId) const;
    // frees every slot of the id
    void ClearAppId(const kxsrv::TextBuffer& hostAppId);
    // appends the id of every used slot, in slot order; 0 or -35
    int GetAppIdsInBlob(const kxsrv::TextBuffer& hostAppId, kxsrv::TextBufferVector& ids) const;

    // turns one encrypted token into the same token under another IV; false when it cannot
    using Recrypt = std::function<bool(const ByteVector& token, ByteVector& recrypted)>;
    // Puts a new IV of kIvBytes in place and every used slot's token through
    // recrypt, so the tokens stay readable under it; false, with the record
    // unchanged, for an IV of another size or a token recrypt fails on.
    bool ReplaceIv(const kxsrv::TextBuffer& hostAppId, const ByteVector& iv,
                   const Recrypt& recrypt);

    ByteVector GetIv() const;
    ByteVector GetAesKey() const;
    // the check value of the cipher key the tokens were written under; all
    // zero in a record written without one
    ByteVector GetKeyCheck() const;
    // false (record unchanged) unless exactly kKeyCheckBytes are given
    bool SetKeyCheck(const ByteVector& keyCheck);
    const ByteVector& bytes() const { return m_record; }

private:
    const uint8_t* slot(size_t n) const { return m_record.data() + kSlotsOffset + kSlotBytes * n; }
    uint8_t* slot(size_t n) { return m_record.data() + kSlotsOffset + kSlotBytes * n; }
    bool matches(size_t n, const kxsrv::TextBuffer& hostAppId) const;
    bool isFree(size_t n) const;

    ByteVector m_record;
};

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_APPTOKENFIXEDBLOB_H
