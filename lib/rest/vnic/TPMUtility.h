#ifndef ORQ_VNIC_TPMUTILITY_H
#define ORQ_VNIC_TPMUTILITY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/TextBuffer.h"
#include "core/TextBufferRecords.h"
#include "vnic/CTPMSemaphore.h"
#include "vnic/ITpmDevice.h"
#include "vnic/TPMResponseForm.h"

namespace BMX {
namespace VNIC {

// the SMBIOS system UUID as text: bytes 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10 to
// 15, upper-case hexadecimal (the first three groups little-endian)
kxsrv::TextBuffer FormatSystemUuid(const uint8_t uuid[16]);

// The base of the app-token store: its four operations, a connection to the
// host's TPM for the random IV and record key of a new record, and the
// token cipher. The cipher key is SHA-256 over the record key, the system
// UUID's text and the caller's salt; it is built for each use and never kept.
class TPMUtility {
public:
    TPMUtility();
    virtual ~TPMUtility();
    TPMUtility(const TPMUtility&) = delete;
    TPMUtility& operator=(const TPMUtility&) = delete;

    virtual void SaveAppToken(SaveAppTokenRespForm& form) = 0;
    virtual void RetrieveAppToken(RetrieveAppTokenRespForm& form) = 0;
    virtual void RemoveAppToken(RemoveAppTokenRespForm& form) = 0;
    virtual void GetAppIdsInBlob(TPMResponseForm& form, kxsrv::TextBufferVector& ids) = 0;

    // true when connected afterwards (already connected: a warning, true)
    bool ConnectTPM(const kxsrv::TextBuffer& hostAppId);
    void DisconnectTPM(const kxsrv::TextBuffer& hostAppId);
    bool IsConnected() const { return m_connected; }
    // count random bytes from the TPM; throws when not connected or the TPM fails
    ByteVector GetRandomBytes(uint16_t count);

    // AES-256-CFB128 of the form's input under the cipher key and a copy of
    // its IV; the form's result is 0 or -35
    void EncryptDecrypt(EncryptDecryptResponseForm& form);
    // The check value of the cipher key a record key and salt give on this
    // system: the first 16 bytes (a record's key-check field) of HMAC-SHA-256 under the cipher key
    // over a fixed label. 0, or -35 after logging the exception.
    int ComputeKeyCheck(const kxsrv::TextBuffer& hostAppId, const ByteVector& recordKey,
                        const ByteVector& salt, ByteVector& keyCheck);

private:
    std::unique_ptr<ITpmDevice> m_device;  // while connected
    bool m_connected = false;
    std::unique_ptr<CTPMSemaphore> m_semaphore;
};

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_TPMUTILITY_H
