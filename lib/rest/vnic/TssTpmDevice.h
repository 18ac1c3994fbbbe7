#ifndef ORQ_VNIC_TSSTPMDEVICE_H
#define ORQ_VNIC_TSSTPMDEVICE_H

#include <cstddef>
#include <string>
#include <system_error>

#include "vnic/ITpmDevice.h"

struct TSS2_TCTI_OPAQUE_CONTEXT_BLOB;
struct ESYS_CONTEXT;

namespace BMX {
namespace VNIC {

// The host's TPM 2.0 through the TPM software stack (tpm2-tss: a TCTI from
// its loader under an ESAPI context). Connect tries kConnections in order
// and keeps the first that opens; a TPM simulator only after them, and only
// when the environment names one.
class TssTpmDevice : public ITpmDevice {
public:
    // the TPM character device, the access-broker daemon's client library
    // (either name) and the resource-manager device
    static constexpr const char* kConnections[] = {
        "device:/dev/tpm0",
        "libtss2-tcti-abrmd.so",
        "libtss2-tcti-tabrmd.so",
        "device:/dev/tpmrm0",
    };
    // Names a TPM simulator (swtpm) as an IPv4 address and a port,
    // "127.0.0.1:2321"; set by tests, never on a host. Anyone who can listen
    // where a simulator is looked for would choose the token's key material,
    // so without it none is reached.
    static constexpr const char* kSimulatorVariable = "ORQ_TPM_SIMULATOR";

    // the software stack's connection to the simulator a value of
    // kSimulatorVariable names; empty when it is not an address and port
    static std::string SimulatorConnection(const char* value);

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
