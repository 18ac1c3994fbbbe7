#ifndef ORQ_VNIC_TSSTPMDEVICE_H
#define ORQ_VNIC_TSSTPMDEVICE_H

#include <cstddef>
#include <system_error>

#include "vnic/ITpmDevice.h"

struct TSS2_TCTI_OPAQUE_CONTEXT_BLOB;
struct ESYS_CONTEXT;

namespace BMX {
namespace VNIC {

// The host's TPM 2.0 through the TPM software stack (tpm2-tss: a TCTI from
// its loader under an ESAPI context). Connect tries kConnections in order
// and keeps the first that opens.
class TssTpmDevice : public ITpmDevice {
public:
    // the TPM character device, the access-broker daemon's client library
    // (either name), the resource-manager device, then a user-mode TPM
    // service (swtpm) on the loopback address
    static constexpr const char* kConnections[] = {
        "device:/dev/tpm0",   "libtss2-tcti-abrmd.so",          "libtss2-tcti-tabrmd.so",
        "device:/dev/tpmrm0", "swtpm:host=127.0.0.1,port=2321",
    };

    TssTpmDevice() = default;
    ~TssTpmDevice() override;
    TssTpmDevice(const TssTpmDevice&) = delete;
    TssTpmDevice& operator=(const TssTpmDevice&) = delete;

    bool Connect() override;
    void Close() override;
    ByteVector GetRandom(uint16_t count) override;

private:
    bool open(const char* connection);

    TSS2_TCTI_OPAQUE_CONTEXT_BLOB* m_tcti = nullptr;
    ESYS_CONTEXT* m_esys = nullptr;
};

// the TPM's and the software stack's response codes, with their texts
const std::error_category& TpmErrorCategory();

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_TSSTPMDEVICE_H
