#ifndef ORQ_VNIC_ITPMDEVICE_H
#define ORQ_VNIC_ITPMDEVICE_H

#include <cstdint>
#include <memory>

#include "vnic/VnicConstants.h"

namespace BMX {
namespace VNIC {

// The host's TPM 2.0 as the token store uses it: opened, asked for random
// bytes, closed. The platform's device is TssTpmDevice; tests install
// their own through SetTpmDeviceFactory.
class ITpmDevice {
public:
    virtual ~ITpmDevice() = default;
    // true when a TPM 2.0 is reachable and now open
    virtual bool Connect() = 0;
    virtual void Close() = 0;
    // count random bytes from TPM2_GetRandom; a TPM error throws
    // std::system_error in TpmErrorCategory() carrying the response code
    virtual ByteVector GetRandom(uint16_t count) = 0;
};

using TpmDeviceFactory = std::unique_ptr<ITpmDevice> (*)();

// the device a new connection uses: the installed factory's, or a TssTpmDevice
std::unique_ptr<ITpmDevice> CreateTpmDevice();
// null restores the platform's device
void SetTpmDeviceFactory(TpmDeviceFactory factory);

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_ITPMDEVICE_H
