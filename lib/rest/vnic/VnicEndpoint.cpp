/*
 * Finds the network endpoint of the controller and proves that it accepts a TCP connection before
 * handing it out. ReadyToUse takes the sources in turn, SMBIOS, the default address and the
 * environment; GetServiceDetails fills a candidate from each and VerifyConnectivity tries it. The
 * first that connects is copied to s_cache, from which the getters answer. For SMBIOS, Exists
 * finds the type-42 structure, has CheckHostInterface judge it and remembers where the accepted
 * record lies. Two helpers outside the namespace format raw addresses and recognise JSON replies.
 */
#include "vnic/VnicEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <regex>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "platform/CClock.h"
#include "platform/CProcessState.h"
#include "smbios/SMBIOS.h"
#include "vnic/VnicConstants.h"

namespace VNIC {

namespace {

constexpr uint8_t kHostInterfaceType = 42;
constexpr uint8_t kNetworkInterface = 0x40;
constexpr uint8_t kUsbDevice = 2;
constexpr uint8_t kRedfishOverIp = 4;
// These three count from the start of the structure, whose first four bytes are the SMBIOS header.
// The byte at kDataOffset is the first of the interface data and holds the device type.
constexpr size_t kInterfaceTypeOffset = 4;
constexpr size_t kDataLengthOffset = 5;
constexpr size_t kDataOffset = 6;
constexpr size_t kMinDataLength = 8;     // more than 7 bytes
constexpr size_t kMinRecordLength = 92;  // more than 91 bytes
// in a Redfish-over-IP record's data
constexpr size_t kServiceFormatOffset = 0x33;
// The address field has room for 16 bytes, and the port is the two bytes at 0x54 and 0x55. A
// record of kMinRecordLength, 92 bytes, therefore covers all the fields read here.
constexpr size_t kServiceAddressOffset = 0x34;
constexpr size_t kServicePortOffset = 0x54;

// ReadyToUse indexes this by source value, so the order must follow the kSource constants.
const char* const kSourceNames[] = {"SMBIOS", "DefaultIP", "EnvVariable"};

// Set and cleared together with s_record. Non-null also tells Exists that the search is already
// done.
const uint8_t* s_structure = nullptr;  // the accepted type-42 structure
const uint8_t* s_record = nullptr;     // its accepted protocol record's data
// The endpoint that last passed the connection test in ReadyToUse, or the reset state after a
// search that found none.
ServiceDetails s_cache;

// The empty address is what marks the details as unusable: ReadyToUse passes over a candidate
// without one.
void reset(ServiceDetails& details) {
    details.addressType = kAddressNone;
    details.address.Clear();
    details.port = 0;
}

// a test case starts with no endpoint found (its SMBIOS table goes too)
const bool s_resetRegistered = CProcessState::registerReset([] {
    // Both point into the SMBIOS table. If they outlived it, Exists would still return true and
    // GetServiceDetails would read through a dangling pointer.
    s_structure = nullptr;
    s_record = nullptr;
    reset(s_cache);
});

// the socket address of an endpoint; false (traced) when there is none
bool socketAddress(const ServiceDetails& details, sockaddr_storage& address, socklen_t& length) {
    // Port 0 means that none was given and becomes kDefaultPort; the socket structures want
    // network byte order.
    const uint16_t port = htons(uint16_t(details.port == 0 ? kDefaultPort : details.port));
    void* bytes = nullptr;
    if (details.addressType == kAddressIPv4) {
        sockaddr_in& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = port;
        bytes = &ipv4.sin_addr;
        length = sizeof ipv4;
    } else if (details.addressType == kAddressIPv6) {
        sockaddr_in6& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = port;
        bytes = &ipv6.sin6_addr;
        length = sizeof ipv6;
    } else {
        KXSRV_TRACE(kDebugError, "VNIC::VerifyConnectivity(), ErrorMessage: Unknown IP Format\n");
        return false;
    }
    // The family set above through the IPv4 or IPv6 view reads back as ss_family, so one call
    // parses either kind into the matching address field. inet_pton returns 1 for valid text
    // alone.
    if (inet_pton(address.ss_family, details.address.data, bytes) != 1) {
        KXSRV_TRACE(kDebugError, "VNIC::VerifyConnectivity(), ErrorMessage: Invalid IP\n");
        return false;
    }
    return true;
}

// one non-blocking connect, nothing sent; true when it opened
bool VerifyConnectivity(const ServiceDetails& details) {
    KXSRV_TRACE(kDebugProgress, "VNIC::VerifyConnectivity() Start\n");
    KXSRV_TRACE(kDebugProgress, "VNIC::VerifyConnectivity() %s:%d\n", details.address.data,
                details.port);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!socketAddress(details, address, length)) {
        return false;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KXSRV_TRACE(kDebugError, "VNIC::VerifyConnectivity(), ErrorMessage: INVALID_SOCKET\n");
        return false;
    }
    bool connected = false;
    // Without O_NONBLOCK, connect could hold the caller for as long as the kernel keeps trying;
    // this way kConnectWaitMs sets the limit.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A connect can complete at once even on a non-blocking socket, and then there is nothing to
    // wait for.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        connected = true;
    } else if (errno != EINPROGRESS) {
        KXSRV_TRACE(kDebugError, "VNIC::VerifyConnectivity(), ErrorMessage: Failed, %s\n",
                    std::strerror(errno));
    } else {
        KXSRV_TRACE(kDebugProgress, "VNIC::VerifyConnectivity(), InProgress, time(10)s\n");
        const int ready = CClock::waitWritable(fd, kConnectWaitMs);
        if (ready == 0) {
            KXSRV_TRACE(kDebugError, "VNIC::VerifyConnectivity(), ErrorMessage: Timeout\n");
        } else if (ready < 0) {
            KXSRV_TRACE(kDebugError, "VNIC::VerifyConnectivity(), ErrorMessage: Failed, %s\n",
                        std::strerror(errno));
        } else {
            // writable also means the connect ended in an error: a refused
            // endpoint must not pass for a working one
            int error = 0;
            socklen_t size = sizeof error;
            // SO_ERROR holds the outcome of the finished connect: 0 when it opened, otherwise an
            // errno value such as ECONNREFUSED. If the query itself fails, its own errno counts as
            // the failure.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
            connected = error == 0;
            if (!connected) {
                KXSRV_TRACE(kDebugError,
                            "VNIC::VerifyConnectivity(), Socket Error Detected. Code: %d, "
                            "Message: %s\n",
                            error, std::strerror(error));
            }
        }
    }
    ::close(fd);
    if (connected) {
        KXSRV_TRACE(kDebugProgress, "VNIC::VerifyConnectivity(), InfoMessage: Success\n");
    }
    return connected;
}

// Low byte first, as SMBIOS stores numbers: the bytes BB 01 give 0x01BB, which is 443. Assembling
// it from bytes also works at an odd address.
uint16_t readU16(const uint8_t* at) {
    return uint16_t(at[0] | at[1] << 8);
}

}  // namespace

// Walks the structure within the length its second byte declares, testing each offset against that
// length before reading there. The result names the first test that failed. The record is non-null
// for Accepted alone and then points into the structure, so it lives no longer than the structure
// does.
HostInterface CheckHostInterface(const uint8_t* structure, const uint8_t** record) {
    *record = nullptr;
    const size_t formatted = structure[1];
    // The length test stands first so that the reads at offsets 4 and 5 stay inside the structure.
    // A data length of 0 ends here, while 1 to 7 falls to the next test and reports NotUsb.
    if (formatted <= kDataLengthOffset || structure[kInterfaceTypeOffset] != kNetworkInterface ||
        structure[kDataLengthOffset] == 0) {
        return HostInterface::NotNetwork;
    }
    const size_t dataLength = structure[kDataLengthOffset];
    if (formatted <= kDataOffset || structure[kDataOffset] != kUsbDevice ||
        dataLength < kMinDataLength) {
        return HostInterface::NotUsb;
    }
    // The protocol record count follows directly after the interface data: with 8 data bytes it
    // lies at 6 + 8 = 14, and the first record starts at 15.
    const size_t countAt = kDataOffset + dataLength;
    if (countAt >= formatted) {
        return HostInterface::NoIPv4Protocol;
    }
    size_t at = countAt + 1;
    for (uint8_t i = 0; i < structure[countAt]; ++i) {
        // The first half makes sure the record's type and length bytes exist before the second
        // half reads the length.
        if (at + 2 > formatted || at + 2 + structure[at + 1] > formatted) {
            break;  // a record that does not fit in the structure
        }
        const uint8_t protocol = structure[at];
        const size_t length = structure[at + 1];
        const uint8_t* data = structure + at + 2;
        // The length is tested before the format byte is read, which keeps that read inside the
        // record. The first Redfish-over-IP record with an IPv4 service address wins; others are
        // stepped over.
        if (protocol == kRedfishOverIp && length >= kMinRecordLength &&
            data[kServiceFormatOffset] == kAddressIPv4) {
            *record = data;
            return HostInterface::Accepted;
        }
        // The length byte leaves out the two bytes in front of the data: a 92-byte record at 15 is
        // followed by the next at 15 + 94 = 109.
        at += length + 2;
    }
    return HostInterface::NoIPv4Protocol;
}

// A success is remembered and returned at once from then on; a failure is not, so the next call
// searches again. Exceptions are traced and count as not found.
bool Exists() {
    KXSRV_TRACE(kDebugProgress, "VNIC::Exists() start\n");
    if (s_structure != nullptr) {
        return true;
    }
    try {
        const uint8_t* structure = SMBIOS::Instance.GetRecordByType(kHostInterfaceType, 0);
        if (structure == nullptr) {
            KXSRV_TRACE(kDebugError,
                        "VNIC::Exists, ErrorMessage: No Type 42 SMBIOS Record present\n");
            return false;
        }
        const uint8_t* record = nullptr;
        switch (CheckHostInterface(structure, &record)) {
            case HostInterface::Accepted:
                s_structure = structure;
                s_record = record;
                KXSRV_TRACE(kDebugProgress, "VNIC::Exists() end\n");
                return true;
            case HostInterface::NotNetwork:
                KXSRV_TRACE(kDebugError,
                            "VNIC::Exists, ErrorMessage: Type 42 SMBIOS Record, Not a Network "
                            "Interface\n");
                break;
            case HostInterface::NotUsb:
                KXSRV_TRACE(kDebugError,
                            "VNIC::Exists, ErrorMessage: Type 42 SMBIOS Record, Not a USB "
                            "Interface\n");
                break;
            case HostInterface::NoIPv4Protocol:
                KXSRV_TRACE(kDebugError, "VNIC::Exists, ErrorMessage: No IPv4 protocol\n");
                break;
        }
    } catch (const std::exception& error) {
        KXSRV_TRACE(kDebugError, "VNIC::Exists(), ErrorMessage: Generic Exception %s\n",
                    error.what());
    }
    s_structure = nullptr;
    s_record = nullptr;
    return false;
}

// Strict matching on the whole text. IPv4 parts run from 0 to 255 without leading zeros. IPv6
// needs all eight groups written out: "fe80:0:0:0:0:0:0:1" passes, while the shortened "fe80::1"
// gives kAddressNone, as does an exception.
uint32_t GetIPFormat(const kxsrv::TextBuffer& address) {
    try {
        // Compiled on the first call and kept. Being inside the try, a failure to build the
        // expression also ends in kAddressNone.
        static const std::regex ipv4(
            "^((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\\.){3}"
            "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])$");
        static const std::regex ipv6("^([a-fA-F0-9]{1,4}:){7}[a-fA-F0-9]{1,4}$");
        const std::string text(address.data, address.length);
        if (std::regex_match(text, ipv4)) {
            return kAddressIPv4;
        }
        if (std::regex_match(text, ipv6)) {
            return kAddressIPv6;
        }
    } catch (const std::exception& error) {
        KXSRV_TRACE(kDebugError, "VNIC::GetIPFormat(), ErrorMessage: Generic Exception %s\n",
                    error.what());
    }
    return kAddressNone;
}

// Fills the details from one source without connecting. They are usable when found comes back
// true; on the other paths they are in the reset state, which is why they are cleared first and
// again after an exception that may have left them half filled.
void GetServiceDetails(uint32_t source, ServiceDetails& details, bool& found) {
    reset(details);
    found = false;
    try {
        if (source == kSourceSmbios) {
            KXSRV_TRACE(kDebugProgress, "VNIC::GetServiceDetails(), Using SMBIOS\n");
            if (!Exists()) {
                KXSRV_TRACE(kDebugError, "VNIC::GetServiceDetails(), ErrorMessage: %s\n",
                            "VNIC::Exists returned false");
                return;
            }
            // Exists returned true, so s_record is set and CheckHostInterface has checked its
            // length; the fixed offsets below need no further test.
            const uint32_t format = s_record[kServiceFormatOffset];
            if (format != kAddressIPv4 && format != kAddressIPv6) {
                return;
            }
            FormatAddress(details.address, format, s_record + kServiceAddressOffset);
            details.addressType = format;
            const uint16_t port = readU16(s_record + kServicePortOffset);
            details.port = port == 0 ? kDefaultPort : port;
            found = true;
        } else if (source == kSourceDefaultAddress) {
            KXSRV_TRACE(kDebugProgress, "VNIC::GetServiceDetails(), Using DefaultIP\n");
            details.addressType = kAddressIPv4;
            details.address.Assign(BMX::VNIC::VNIC_DEFAULT_ADDRESS);
            details.port = kDefaultPort;
            found = true;
        } else if (source == kSourceEnvironment) {
            KXSRV_TRACE(kDebugProgress, "VNIC::GetServiceDetails(), Using EnvVariable\n");
            kxsrv::TextBuffer address;
            if (!address.AssignFromEnvironment(kAddressVariable)) {
                KXSRV_TRACE(kDebugWarning, "VNIC::GetServiceDetails(), WarnMessage: %s\n",
                            "Environment Variable: KDX_VNIC_SERVICE_IP not found");
                return;
            }
            // The text comes from the environment, so its form is checked here, before it can
            // become a candidate.
            const uint32_t type = GetIPFormat(address);
            if (type == kAddressNone) {
                KXSRV_TRACE(kDebugError, "VNIC::GetServiceDetails(), ErrorMessage: %s, value:%s\n",
                            "Unknown IP Format in Environment Variable: KDX_VNIC_SERVICE_IP",
                            address.data);
                return;
            }
            details.addressType = type;
            details.address.Assign(address);
            // Set before the port is looked up, because a missing port variable is no failure: the
            // default port takes its place.
            found = true;
            kxsrv::TextBuffer port;
            if (!port.AssignFromEnvironment(kPortVariable)) {
                KXSRV_TRACE(kDebugWarning, "VNIC::GetServiceDetails(), WarnMessage: %s\n",
                            "Environment Variable: KDX_VNIC_SERVICE_PORT not found, using default");
                details.port = kDefaultPort;
            } else {
                // not checked against any range; no digits give 0, which stands for 443
                int32_t value = 0;
                port.ToInt(value);
                details.port = value;
            }
        } else {
            KXSRV_TRACE(kDebugError, "VNIC::GetServiceDetails(), ErrorMessage: %s\n",
                        "Source not yet implemented ");
        }
    } catch (const std::exception& error) {
        KXSRV_TRACE(kDebugError, "VNIC::GetServiceDetails(), ErrorMessage: Generic Exception %s\n",
                    error.what());
        reset(details);
        found = false;
    }
}

// Searches anew on each call, even when s_cache already holds an endpoint. Success means that a
// connection opened just now and the cache describes it. Without root it returns before the search
// and leaves the cache as it was.
int ReadyToUse() {
    KXSRV_TRACE(kDebugProgress, "VNIC::ReadyToUse : Start \n");
    if (!IsRunningAsRoot()) {
        KXSRV_TRACE(kDebugError, "VNIC::ReadyToUse : Not running as root on Linux.\n");
        return KXSRV_RC_InsufficientPrivileges;
    }
    KXSRV_TRACE(kDebugProgress, "VNIC::ReadyToUse : Running as root on Linux.\n");
    try {
        // The loop relies on the source values being consecutive. Their order is the order of
        // preference, as the first endpoint that connects ends the search.
        for (uint32_t source = kSourceSmbios; source <= kSourceEnvironment; ++source) {
            ServiceDetails details;
            bool found = false;
            GetServiceDetails(source, details, found);
            // A source without an address is skipped at once and costs no attempts or pauses.
            if (!found || details.address.IsEmpty()) {
                continue;
            }
            KXSRV_TRACE(kDebugDetail, "VNIC::ReadyToUse : trying %s\n", kSourceNames[source]);
            for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
                bool connected = false;
                // The inner try makes an exception count as one failed attempt, so the remaining
                // attempts and sources still get their turn.
                try {
                    connected = VerifyConnectivity(details);
                } catch (const std::exception& error) {
                    KXSRV_TRACE(kDebugError, "VNIC::Exists(), ErrorMessage: Generic Exception %s\n",
                                error.what());
                }
                if (connected) {
                    KXSRV_TRACE(kDebugProgress, "VNIC::GetServiceDetails(), Message :%s \n",
                                "VerifyConnectivity Success");
                    // Copied after the connection has opened, so a candidate that failed never
                    // reaches the cache.
                    s_cache.addressType = details.addressType;
                    s_cache.address.Assign(details.address);
                    s_cache.port = details.port;
                    return KXSRV_RC_Success;
                }
                // The pause falls between attempts; after the last one the next source is tried
                // without delay.
                if (attempt < kConnectAttempts) {
                    KXSRV_TRACE(kDebugProgress, "VerifyConnectivity failed. Retrying %d.\n",
                                attempt);
                    CClock::sleepMs(kAttemptPauseMs);
                }
            }
        }
        // No source connected, so an endpoint left from an earlier search is dropped and
        // GetCachedServiceDetails does not go on returning it.
        reset(s_cache);
        KXSRV_TRACE(kDebugProgress, "VNIC::ReadyToUse : End \n");
        return KXSRV_RC_VnicConnectFailure;
    } catch (const std::exception& error) {
        KXSRV_TRACE(kDebugError, "VNIC::ReadyToUse : Generic Exception %s\n", error.what());
    } catch (...) {
        KXSRV_TRACE(kDebugError, "VNIC::ReadyToUse : %s\n", "Unknown Exception");
    }
    // Reached after an exception outside the attempts; the cache is cleared here for the same
    // reason.
    reset(s_cache);
    return KXSRV_RC_ExceptionCaught;
}

// Runs the whole search, including a real connection, so a call can take as long as the attempts
// and pauses add up to. An empty buffer means failure.
kxsrv::TextBuffer GetIPAddress() {
    KXSRV_TRACE(kDebugProgress, "VNIC::GetIPAddress() start\n");
    if (ReadyToUse() != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "VNIC::GetIPAddress(), ErrorMessage: ReadyToUse failed\n");
        return kxsrv::TextBuffer();
    }
    return s_cache.address;
}

// Searches and connects again, separately from GetIPAddress. On failure it returns the default
// port, so the value alone does not show that an endpoint was reached.
int32_t GetServicePort() {
    KXSRV_TRACE(kDebugProgress, "GetServicePort() start\n");
    if (ReadyToUse() != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "VNIC::GetServicePort(), ErrorMessage: ReadyToUse failed\n");
        return kDefaultPort;
    }
    return s_cache.port;
}

// Opens no connection: it returns by value what the last search left behind, so a caller that
// wants address and port of the same search can call ReadyToUse once and then this.
ServiceDetails GetCachedServiceDetails() {
    return s_cache;
}

}  // namespace VNIC

void FormatAddress(kxsrv::TextBuffer& text, uint32_t kind, const uint8_t address[16]) {
    if (kind == VNIC::kAddressIPv4) {
        text.Format("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    } else if (kind == VNIC::kAddressIPv6) {
        char buffer[64];
        if (inet_ntop(AF_INET6, address, buffer, sizeof buffer) != nullptr) {
            text.Assign(buffer);
        } else {
            text.Assign("[0::0]");
        }
    }
}

// Compares the bare media type without regard to case. In "application/json; charset=utf-8" the
// semicolon is at index 16, so resizing to 16 leaves "application/json"; the trim covers a space
// before the semicolon. Related types such as "application/problem+json" do not match.
bool IsJsonResponse(const kxsrv::HttpResponse& reply) {
    kxsrv::TextBuffer type;
    kxsrv::HttpHeaderList::GetValue(type, reply.headers, "Content-Type");
    const uint32_t parameters = type.Find(';');
    if (parameters != kxsrv::TextBuffer::NotFound) {
        type.Resize(parameters);
        type.TrimRight();
    }
    return type.CompareNoCase("application/json") == 0;
}
