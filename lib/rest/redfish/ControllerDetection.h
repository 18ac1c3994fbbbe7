#ifndef ORQ_REDFISH_CONTROLLERDETECTION_H
#define ORQ_REDFISH_CONTROLLERDETECTION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TextBuffer.h"
#include "core/TpmLog.h"

// Which management controller the host has, on VMware ESXi: the PCI
// listing first, the virtual NIC's service root when it gives no answer,
// and the controller itself over the channel for a channel-connected one.

// controller types
inline constexpr uint32_t kBmxTypeNotDetected = 0;
inline constexpr uint32_t kBmxTypeVnic = 7;
inline constexpr uint32_t kBmxTypeChannelUnresolved = 100;
inline constexpr uint32_t kBmxTypeAboveVnic = 101;

// The maker's PCI ids ("0x" and four lower-case hexadecimal digits): its
// vendor and subsystem vendor, the device ids of the controller's two PCI
// functions, and the subsystem device ids of the generations.
inline constexpr const char kPciVendorId[] = "0x1e6b";
inline constexpr const char kPciDeviceIdFirst[] = "0x0230";
inline constexpr const char kPciDeviceIdSecond[] = "0x0231";
inline constexpr const char kPciSubVendorId[] = "0x1e6b";
inline constexpr const char kPciSubDeviceIdNewest[] = "0x0a13";
inline constexpr const char kPciSubDeviceIdOlderFirst[] = "0x0a11";
inline constexpr const char kPciSubDeviceIdOlderSecond[] = "0x0a12";

inline constexpr int kPciListingAttempts = 10;
inline constexpr int kPciListingPauseMs = 10000;

using PciIdSet = std::vector<std::string>;
// both sets, each sorted as text and holding an id once
PciIdSet VnicControllerPciIds();
PciIdSet ChannelControllerPciIds();
// the shell line of the listing
std::string PciListingCommand();
// the type the listing's lines give: 7, 100 or 0
uint32_t ReadPciListing(const char* text, size_t length, const PciIdSet& vnicSet,
                        const PciIdSet& channelSet);
// The generation a service root's body names in Oem/Kdx/Moniker/PRODGEN:
// 0 with the type (1 to 7, 101 above 7, untouched for 0), -3 for a body that
// is not a JSON object, -16 for a missing member or a text without a digit;
// the line to write for a failure in failure.
int ReadServiceRootGeneration(const char* body, size_t length, uint32_t& type,
                              const char*& failure);

int DetectBMX(const kxsrv::TextBuffer& hostAppId, uint32_t& bmxType, uint32_t& securityState);
// The controller's functions on the host's PCI bus cannot change while the
// process lives: once a listing named the controller, later detections take
// its type without running the listing again (until ForgetPciListing, which
// the process's state reset calls).
int DetectBMXUsingPCID(TpmLogContext context, const kxsrv::TextBuffer& hostAppId,
                       uint32_t& bmxType);
void ForgetPciListing();
int readPCIDsFromVMWare(TpmLogContext context, const PciIdSet& vnicSet, const PciIdSet& channelSet,
                        uint32_t& bmxType);
int DetectBMXUsingQROP(const kxsrv::TextBuffer& hostAppId, uint32_t& bmxType);

namespace UTIL {
int DetectBMXUsingVNIC(const kxsrv::TextBuffer& hostAppId, uint32_t& bmxType);
}

#endif  // ORQ_REDFISH_CONTROLLERDETECTION_H
