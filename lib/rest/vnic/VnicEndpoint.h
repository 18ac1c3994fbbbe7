#ifndef ORQ_VNIC_VNICENDPOINT_H
#define ORQ_VNIC_VNICENDPOINT_H

#include <cstddef>
#include <cstdint>

#include "core/HttpResponse.h"
#include "core/TextBuffer.h"

// The controller's Redfish service on its virtual NIC: where it is (the
// SMBIOS host-interface record, a built-in address, or the environment, in
// that order), and whether a TCP connection to it opens. The endpoint proved
// last is kept for the process.
namespace VNIC {

enum AddressType : uint32_t { kAddressNone = 0, kAddressIPv4 = 1, kAddressIPv6 = 2 };
enum Source : uint32_t { kSourceSmbios = 0, kSourceDefaultAddress = 1, kSourceEnvironment = 2 };

struct ServiceDetails {
    uint32_t addressType = kAddressNone;
    kxsrv::TextBuffer address;
    int32_t port = 0;  // 0: none given, which stands for 443
};

inline constexpr int32_t kDefaultPort = 443;
inline constexpr int kConnectAttempts = 3;
inline constexpr int kConnectWaitMs = 10000;
inline constexpr int kAttemptPauseMs = 10000;
inline constexpr const char kAddressVariable[] = "KDX_VNIC_SERVICE_IP";
inline constexpr const char kPortVariable[] = "KDX_VNIC_SERVICE_PORT";

// How a type-42 structure answers for the virtual NIC.
enum class HostInterface { Accepted, NotNetwork, NotUsb, NoIPv4Protocol };

// Judges an SMBIOS type-42 structure: a network host interface (0x40) on a
// USB device (2) with more than 7 bytes of interface data, holding a
// Redfish-over-IP protocol record (4) longer than 91 bytes that names an
// IPv4 service. Reads stay inside the structure's formatted area; a record
// that does not fit ends the walk. On Accepted, record points at the
// accepted record's data.
HostInterface CheckHostInterface(const uint8_t* structure, const uint8_t** record);

// the SMBIOS table holds an accepted host-interface record (kept once found)
bool Exists();
// 1 for an IPv4 address without leading zeros, 2 for eight groups of IPv6, else 0
uint32_t GetIPFormat(const kxsrv::TextBuffer& address);
// one look-up at one source
void GetServiceDetails(uint32_t source, ServiceDetails& details, bool& found);
// Proves the first source whose endpoint takes a TCP connection (three
// tries each, ten seconds apart) and keeps it: 0, −60 when not root (the
// kept endpoint untouched), −50 when none did (emptied), −35 for an exception.
int ReadyToUse();
// run ReadyToUse; the kept address (empty on failure), the kept port (443 on failure)
kxsrv::TextBuffer GetIPAddress();
int32_t GetServicePort();
// the endpoint kept by the last ReadyToUse
ServiceDetails GetCachedServiceDetails();

}  // namespace VNIC

// kind 1: "%d.%d.%d.%d" of the first four bytes; kind 2: the textual IPv6
// form ("[0::0]" when it cannot be made); any other kind leaves the text
void FormatAddress(kxsrv::TextBuffer& text, uint32_t kind, const uint8_t address[16]);
// the reply's media type is "application/json" (parameters after ";" aside)
bool IsJsonResponse(const kxsrv::HttpResponse& reply);

#endif  // ORQ_VNIC_VNICENDPOINT_H
