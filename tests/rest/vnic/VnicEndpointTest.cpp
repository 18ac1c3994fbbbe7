/*
 * Checks how the VNIC service endpoint is found, tried and cached, and how the raw data behind it
 * is judged. The fixture cases write an SMBIOS file or set environment variables and then call
 * ReadyToUse, which goes through the SMBIOS record, the built-in address and the environment in
 * that order and keeps the first one that accepts a connection. Pauses between tries pass on a
 * virtual clock, so a case can tell from the time slept which sources were tried. The remaining
 * cases hand host-interface structures, address texts and content types straight to the parsing
 * functions and need no emulator.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "CEmulatorTest.h"
#include "KxsrvText.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "smbios/SMBIOS.h"
#include "vnic/VnicEndpoint.h"

namespace {

// Read by privilegeCheck at each call, so a case can drop the privilege halfway through without
// registering another check. SetUp puts it back to true.
bool s_root = true;
bool privilegeCheck() {
    return s_root;
}

// a port on 127.0.0.1 where nothing listens (the namespace is this program's own)
uint16_t closedPort() {
    // The address is zeroed, so bind asks for port 0 and the kernel picks a free one, which
    // getsockname then reports. Since listen is never called and the socket is closed before
    // returning, a connect to that port is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

// The SMBIOS table and the endpoint found in it are process-wide and never
// replaced while the program runs; each case starts without them.
class VnicEndpointTest : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        // A table left by an earlier case in the same process would decide this case's endpoint,
        // so the case stops here instead of testing stale data.
        ASSERT_EQ(SMBIOS::Instance.RecordCount(), 0u)
            << "the SMBIOS table of an earlier case is still loaded";
        s_root = true;
        SetPrivilegeCheck(privilegeCheck);
        // With both variables unset the environment source offers nothing until a case calls
        // setEndpointVariables, whatever the test was started with.
        unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_IP"));
        unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_PORT"));
    }
    void TearDown() override {
        SetPrivilegeCheck(nullptr);
        CEmulatorTest::TearDown();
    }

    void writeSmbios(uint16_t port, uint8_t deviceType = CSmbiosTable::kUsbDevice) {
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(std::string(16, '\x11')));
        table.add(42, CSmbiosTable::hostInterface({CSmbiosTable::vnicRecord({127, 0, 0, 1}, port)},
                                                  CSmbiosTable::kNetworkHostInterface, deviceType));
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }
    void setEndpointVariables(const QByteArray& address, const QByteArray& port) {
        setEnv(QStringLiteral("KDX_VNIC_SERVICE_IP"), address);
        setEnv(QStringLiteral("KDX_VNIC_SERVICE_PORT"), port);
    }
    // An empty address stands for nothing cached, which goes with address type 0; otherwise type
    // 1, IPv4, is expected.
    void expectCached(const std::string& address, int32_t port) {
        const VNIC::ServiceDetails cached = VNIC::GetCachedServiceDetails();
        EXPECT_EQ(textOf(cached.address), address);
        EXPECT_EQ(cached.port, port);
        EXPECT_EQ(cached.addressType, address.empty() ? 0u : 1u);
    }
};

TEST_F(VnicEndpointTest, TheSmbiosRecordComesFirstAndNothingIsSent) {
    startEmulator(R"({"https": {}})");
    writeSmbiosNamingEmulator();
    // The environment names a closed port, so success with no time slept can only come from the
    // SMBIOS record.
    setEndpointVariables("127.0.0.1", QByteArray::number(closedPort()));
    EXPECT_TRUE(VNIC::Exists());
    EXPECT_EQ(VNIC::ReadyToUse(), KXSRV_RC_Success);
    expectCached("127.0.0.1", emulator().httpsPort());
    EXPECT_EQ(textOf(VNIC::GetIPAddress()), "127.0.0.1");
    EXPECT_EQ(VNIC::GetServicePort(), emulator().httpsPort());
    EXPECT_EQ(clock().sleptMs(), 0);
    EXPECT_TRUE(journal().empty());  // a connect only: no handshake, no request

    // not root: refused at once, the kept endpoint as it was
    s_root = false;
    EXPECT_EQ(VNIC::ReadyToUse(), KXSRV_RC_InsufficientPrivileges);
    expectCached("127.0.0.1", emulator().httpsPort());
    // Without the privilege the getters answer with an empty address and the default port 443,
    // although the cached details still hold the emulator's port.
    EXPECT_EQ(textOf(VNIC::GetIPAddress()), "");
    EXPECT_EQ(VNIC::GetServicePort(), 443);
}

// Every source refused: the SMBIOS record's port and the environment's are
// closed, and the built-in address is unreachable from the private network.
TEST_F(VnicEndpointTest, RefusedEndpointsFailAfterTheirPausesInVirtualTime) {
    startEmulator(R"({"https": {}})");
    writeSmbios(closedPort());
    setEndpointVariables("127.0.0.1", QByteArray::number(closedPort()));
    EXPECT_EQ(VNIC::ReadyToUse(), KXSRV_RC_VnicConnectFailure);
    expectCached("", 0);
    // three tries per source, two pauses between them, three sources
    EXPECT_EQ(clock().sleptMs(), 3 * 2 * VNIC::kAttemptPauseMs);
    EXPECT_EQ(clock().sleepCount(), 6);

    // the environment is read last: once it names the face, that is the endpoint
    setEndpointVariables("127.0.0.1", QByteArray::number(emulator().httpsPort()));
    EXPECT_EQ(VNIC::ReadyToUse(), KXSRV_RC_Success);
    expectCached("127.0.0.1", emulator().httpsPort());
    // The clock adds up over both calls: six pauses from the first, then two each for the SMBIOS
    // record and the built-in address, which fail again. The environment's port answers at its
    // first try and adds none.
    EXPECT_EQ(clock().sleptMs(), (6 + 4) * VNIC::kAttemptPauseMs);
}

TEST_F(VnicEndpointTest, ANonUsbRecordIsForgottenAndTheNextSourceTried) {
    startEmulator(R"({"https": {}})");
    // The record names the emulator's open port, so if its device type 3 were accepted, ReadyToUse
    // would succeed without a single pause.
    writeSmbios(uint16_t(emulator().httpsPort()), 3);
    EXPECT_FALSE(VNIC::Exists());
    setEndpointVariables("127.0.0.1", QByteArray::number(emulator().httpsPort()));
    EXPECT_EQ(VNIC::ReadyToUse(), KXSRV_RC_Success);
    // only the built-in address was tried before the environment
    EXPECT_EQ(clock().sleptMs(), 2 * VNIC::kAttemptPauseMs);
}

TEST_F(VnicEndpointTest, PortZeroInTheRecordStandsFor443) {
    startEmulator(R"({"https": {"port": 443}})");
    // The emulator listens on 443 itself; the cached port must already be 443, not the 0 of the
    // record.
    writeSmbios(0);
    EXPECT_EQ(VNIC::ReadyToUse(), KXSRV_RC_Success);
    expectCached("127.0.0.1", 443);
}

TEST_F(VnicEndpointTest, ServiceDetailsOfEachSource) {
    struct Case {
        const char* address;  // null: the variable is not set
        const char* port;
        bool found;
        uint32_t type;
        int32_t expectedPort;
    };
    // The port does not decide whether an endpoint is found: a missing one becomes 443, text
    // becomes 0, and 99999 is kept though it is above 65535. The address does decide: shortened
    // IPv6 and a leading zero in IPv4 are refused, leaving type 0, port 0 and an empty address.
    const Case cases[] = {
        {"10.0.0.1", nullptr, true, 1, 443},
        {"10.0.0.1", "8443", true, 1, 8443},
        {"10.0.0.1", "abc", true, 1, 0},  // kept as given: 0 stands for 443
        {"fe80:0:0:0:0:0:0:1", "99999", true, 2, 99999},
        {"fe80::1", "443", false, 0, 0},
        {"010.0.0.1", "443", false, 0, 0},
        {nullptr, "443", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address != nullptr ? c.address : "(unset)");
        if (c.address != nullptr) {
            setEnv(QStringLiteral("KDX_VNIC_SERVICE_IP"), c.address);
        } else {
            unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_IP"));
        }
        if (c.port != nullptr) {
            setEnv(QStringLiteral("KDX_VNIC_SERVICE_PORT"), c.port);
        } else {
            unsetEnv(QStringLiteral("KDX_VNIC_SERVICE_PORT"));
        }
        VNIC::ServiceDetails details;
        // Starts as true so that a refusal has to be written by the call; an untouched flag would
        // fail the rows that expect false.
        bool found = true;
        VNIC::GetServiceDetails(VNIC::kSourceEnvironment, details, found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(details.addressType, c.type);
        EXPECT_EQ(details.port, c.expectedPort);
        EXPECT_EQ(textOf(details.address), c.found ? c.address : "");
    }
    VNIC::ServiceDetails details;
    bool found = false;
    VNIC::GetServiceDetails(VNIC::kSourceDefaultAddress, details, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(details.port, 443);
    EXPECT_EQ(VNIC::GetIPFormat(details.address), 1u);
    // 7 is no known source, and found is still true from the call before, so it must be cleared
    // here.
    VNIC::GetServiceDetails(7, details, found);
    EXPECT_FALSE(found);
    VNIC::GetServiceDetails(VNIC::kSourceSmbios, details, found);  // no SMBIOS file
    EXPECT_FALSE(found);
}

// Each host-interface record is read from a copy of just its formatted area,
// so a read past it is a fault the sanitizer sees.
TEST(VnicHostInterfaceTest, RecordsAreJudgedWithinTheirStructure) {
    using VNIC::HostInterface;
    const std::string ipv4 = CSmbiosTable::vnicRecord({10, 1, 2, 3}, 443);
    const std::string ipv6 = CSmbiosTable::protocolRecord(
        CSmbiosTable::kRedfishOverIp, CSmbiosTable::redfishOverIp({0xFE, 0x80}, 443, 2));
    // The empty last argument leaves the record at 91 bytes, too short to be accepted although its
    // protocol and address format are right.
    const std::string tooShort = CSmbiosTable::protocolRecord(
        CSmbiosTable::kRedfishOverIp, CSmbiosTable::redfishOverIp({10, 1, 2, 3}, 443, 1, ""));
    const std::string otherProtocol = CSmbiosTable::protocolRecord(2, std::string(20, '\x01'));
    struct Case {
        const char* name;
        std::string fields;
        int cutBy;  // bytes taken off the end of the formatted area
        HostInterface expected;
        size_t acceptedIndex;  // of the records, the one accepted
    };
    // The two rows cut by one byte test the bounds. In "record cut" the protocol record claims one
    // byte more than the structure holds; in "no record count" the byte removed is the count
    // itself, the last byte when there are no records.
    const Case cases[] = {
        {"accepted", CSmbiosTable::hostInterface({ipv4}), 0, HostInterface::Accepted, 0},
        {"not network", CSmbiosTable::hostInterface({ipv4}, 0x41), 0, HostInterface::NotNetwork, 0},
        {"no interface data", CSmbiosTable::hostInterface({ipv4}, 0x40, 2, 0), 0,
         HostInterface::NotNetwork, 0},
        {"not usb", CSmbiosTable::hostInterface({ipv4}, 0x40, 3), 0, HostInterface::NotUsb, 0},
        {"interface data of 7", CSmbiosTable::hostInterface({ipv4}, 0x40, 2, 7), 0,
         HostInterface::NotUsb, 0},
        {"ipv6 then ipv4", CSmbiosTable::hostInterface({ipv6, ipv4}), 0, HostInterface::Accepted,
         1},
        {"other protocol then ipv4", CSmbiosTable::hostInterface({otherProtocol, ipv4}), 0,
         HostInterface::Accepted, 1},
        {"record of 91 bytes", CSmbiosTable::hostInterface({tooShort}), 0,
         HostInterface::NoIPv4Protocol, 0},
        {"record cut", CSmbiosTable::hostInterface({ipv4}), 1, HostInterface::NoIPv4Protocol, 0},
        {"no record count", CSmbiosTable::hostInterface({}), 1, HostInterface::NoIPv4Protocol, 0},
        {"interface type only", std::string(1, '\x40'), 0, HostInterface::NotNetwork, 0},
        {"header only", "", 0, HostInterface::NotNetwork, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string structure = CSmbiosTable().add(42, c.fields).table();
        // Byte 1 of an SMBIOS structure is the length of its formatted area, so the resize drops
        // the strings after it as well as cutBy bytes. The cast to uint8_t keeps lengths above 127
        // from turning negative. The length byte is then rewritten to match, so the structure is
        // consistent and only its contents are short.
        structure.resize(size_t(uint8_t(structure[1])) - size_t(c.cutBy));
        structure[1] = char(structure.size());
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[structure.size()]);
        std::memcpy(copy.get(), structure.data(), structure.size());
        const uint8_t* record = nullptr;
        EXPECT_EQ(VNIC::CheckHostInterface(copy.get(), &record), c.expected);
        if (c.expected == HostInterface::Accepted) {
            // Must stop the test on null, as the next line reads through the pointer.
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record[0x34], 10);  // the IPv4 record's data
            // The first record's data starts at offset 18: 4 header bytes, 2 for interface type
            // and data length, 9 of interface data, 1 record count, and 2 for the protocol's type
            // and length. The pointer must be there exactly when index 0 is the one accepted; for
            // index 1 it must be elsewhere.
            EXPECT_EQ(c.acceptedIndex == 0, record == copy.get() + 4 + 2 + 9 + 1 + 2);
        } else {
            EXPECT_EQ(record, nullptr);
        }
    }
}

TEST(VnicFormatsTest, AddressesAndMediaTypes) {
    // Format 1 is IPv4, 2 is IPv6 with all eight groups written out, and 0 is anything else,
    // including a trailing space.
    const struct {
        const char* text;
        uint32_t format;
    } addresses[] = {
        {"127.0.0.1", 1}, {"255.255.255.255", 1}, {"256.0.0.1", 0}, {"01.0.0.1", 0},
        {"1.2.3", 0},     {"1:2:3:4:5:6:7:8", 2}, {"fe80::1", 0},   {"1:2:3:4:5:6:7:8:9", 0},
        {"", 0},          {"10.0.0.1 ", 0}};
    for (const auto& address : addresses) {
        EXPECT_EQ(VNIC::GetIPFormat(address.text), address.format) << address.text;
    }
    uint8_t bytes[16] = {192, 168, 1, 20};
    kxsrv::TextBuffer formatted;
    FormatAddress(formatted, 1, bytes);
    EXPECT_EQ(textOf(formatted), "192.168.1.20");
    // Bytes 2 and 3 keep the 1 and 20 of the IPv4 address, so the second group is 0x0114, printed
    // as 114. The zero groups after it shrink to "::" and byte 15 gives the final 1.
    bytes[0] = 0xFE;
    bytes[1] = 0x80;
    bytes[15] = 1;
    FormatAddress(formatted, 2, bytes);
    EXPECT_EQ(textOf(formatted), "fe80:114::1");
    FormatAddress(formatted, 5, bytes);
    EXPECT_EQ(textOf(formatted), "fe80:114::1");

    // Case is ignored and parameters after a semicolon are allowed, with a space before it or not.
    // A trailing space with no semicolon is refused, as is a reply without the header.
    const struct {
        const char* type;  // null: no Content-Type header
        bool json;
    } replies[] = {{"application/json; charset=utf-8", true},
                   {"Application/JSON", true},
                   {"application/json ;charset=utf-8", true},
                   {"application/json ", false},
                   {"text/html", false},
                   {nullptr, false}};
    for (const auto& reply : replies) {
        kxsrv::HttpResponse response;
        if (reply.type != nullptr) {
            response.headers.Add("Content-Type", reply.type);
        }
        EXPECT_EQ(IsJsonResponse(response), reply.json) << (reply.type ? reply.type : "(none)");
    }
}
