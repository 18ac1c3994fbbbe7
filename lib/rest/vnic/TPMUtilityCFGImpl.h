#ifndef ORQ_VNIC_TPMUTILITYCFGIMPL_H
#define ORQ_VNIC_TPMUTILITYCFGIMPL_H

#include <memory>

#include "core/TextBuffer.h"
#include "core/TextBufferRecords.h"
#include "vnic/AppTokenFixedBlob.h"
#include "vnic/TPMUtility.h"

namespace BMX {
namespace VNIC {

// the vital file's mode once the store has written it
inline constexpr int kVitalFileMode = 0600;

// The app-token store over the host application's vital file: every
// operation reads the file afresh, and a change rewrites the whole record
// (atomically, so a failed write leaves the old one). The file must exist:
// an empty one holds no record yet; the store never creates it.
//
// Every save draws the record's IV afresh from the TPM (a new record its
// record key too) and writes every token of the record under it, so each
// save needs the TPM; a read takes the IV the record holds.
//
// A record written here carries the check value of its cipher key in its
// reserved bytes. A token is only decrypted under a key that matches it
// (-36 otherwise); an all-zero check value, from a record written without
// one, matches every key.
class TPMUtilityCFGImpl : public TPMUtility {
public:
    void SaveAppToken(SaveAppTokenRespForm& form) override;
    void RetrieveAppToken(RetrieveAppTokenRespForm& form) override;
    void RemoveAppToken(RemoveAppTokenRespForm& form) override;
    void GetAppIdsInBlob(TPMResponseForm& form, kxsrv::TextBufferVector& ids) override;

    // the id's vital file under its directory (path untouched when it has none)
    void GetVitalFilePath(const kxsrv::TextBuffer& hostAppId, kxsrv::TextBuffer& path);
    // the path is not empty and names an existing file
    bool IsValidFilePath(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& path);
    // 0, -56, -57, -59 or -35
    int ReadVitalFile(const kxsrv::TextBuffer& hostAppId, ByteVector& bytes);
    // 0, -56, -58 or -35
    int WriteVitalFile(const kxsrv::TextBuffer& hostAppId, const ByteVector& bytes);
    // 0 (found false for an empty file), a ReadVitalFile code, -42 or -35
    int FetchBlob(const kxsrv::TextBuffer& hostAppId, AppTokenFixedBlob& blob, bool& found);
};

// a new store, owned by the caller until DeleteTPMUtility
void CreateTPMUtility(std::unique_ptr<TPMUtility>& utility);
// null is ignored
void DeleteTPMUtility(std::unique_ptr<TPMUtility>& utility);

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_TPMUTILITYCFGIMPL_H
