/*
 * Checks how the controller type is settled, from the listing text alone up to a whole DetectBMX
 * run against a fake esxcli and an emulated controller. The listing alone settles the newest kind,
 * an older kind must also be asked over the channel, and a listing that stays empty leads to a
 * read of /redfish/v1. The tests tell these roads apart by their traces: the number of esxcli
 * calls, "open" entries in the journal, log lines and the time slept on the fixture's clock. Each
 * DetectBMX test calls start() first and shapes the fake listing afterwards, before it detects.
 */
#include <gtest/gtest.h>

#include <string>

#include "RedfishFixture.h"
#include "core/ResultCodes.h"
#include "redfish/ControllerDetection.h"

// Controller detection on an ESXi host: the PCI listing through the fake
// esxcli, the virtual NIC's service root and the channel, all against the
// one emulator. The channel library keeps the generation it learns for the
// process, so each case uses one.
class ControllerDetectionTest : public RedfishFixture {
protected:
    // Both outputs are references, so a test can preset them to odd values and see whether a call
    // wrote them.
    int detect(uint32_t& type, uint32_t& security, const char* id = kAppId) {
        return DetectBMX(id, type, security);
    }
    int esxcliCalls() { return int(fakeCalls(QStringLiteral("esxcli")).size()); }
    bool channelUsed() const { return !journal("open").empty(); }
    // The vendor id is in upper case and the subsystem vendor's in lower case, so each listing
    // built here also shows that hex case is ignored. Without secondDevice the id 0x0231 is
    // missing.
    static std::string listing(const char* subdevice, bool secondDevice = true) {
        std::string text = "   Vendor ID: 0x1E6B\n   Device ID: 0x0230\n";
        if (secondDevice) {
            text += "   Device ID: 0x0231\n";
        }
        return text + "   SubVendor ID: 0x1e6b\n   SubDevice ID: " + subdevice + "\n";
    }
};

// Calls ReadPciListing directly, with no emulator started. For example, listing("0x0a13") holds
// the distinct ids 1e6b, 0230, 0231 and 0a13, which gives the virtual NIC type; take away 0231 and
// the same text is not detected, however well the subdevice fits.
TEST_F(ControllerDetectionTest, TheListingsIdsDecideTheType) {
    const PciIdSet vnic = VnicControllerPciIds();
    const PciIdSet channel = ChannelControllerPciIds();
    struct {
        std::string text;
        uint32_t type;
    } const rows[] = {
        {listing("0x0a13"), kBmxTypeVnic},
        {listing("0x0A12"), kBmxTypeChannelUnresolved},  // five of six, upper case
        {listing("0x0a11") + "SubDevice ID: 0x0a12\n", kBmxTypeChannelUnresolved},
        {listing("0x0a13", false), kBmxTypeNotDetected},
        {listing("0x0a12", false), kBmxTypeNotDetected},
        {"Vendor ID: 0x1e6b Device ID: 0x0230 Device ID: 0x0231 SubVendor ID: 0x1e6b "
         "SubDevice ID: 0x0a13",
         kBmxTypeVnic},  // ids are looked for anywhere on a line
        {"Vendor ID:0x1e6b\n", kBmxTypeNotDetected},
        {"", kBmxTypeNotDetected},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ReadPciListing(row.text.data(), row.text.size(), vnic, channel), row.type)
            << row.text;
    }
    // the vendor id stands for the subsystem vendor too
    EXPECT_EQ(vnic.size(), 4u);
    EXPECT_EQ(channel.size(), 5u);
    EXPECT_TRUE(std::is_sorted(vnic.begin(), vnic.end()));
}

TEST_F(ControllerDetectionTest, TheNewestControllerIsFoundWithoutTheChannel) {
    start(std::string(), 7);
    setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "newest");
    // 99 is no expected answer, so the checks below prove that both outputs are written. The
    // security state becomes 0 because nothing was asked over the channel.
    uint32_t type = 99;
    uint32_t security = 99;
    EXPECT_EQ(detect(type, security), KXSRV_RC_Success);
    EXPECT_EQ(type, kBmxTypeVnic);
    EXPECT_EQ(security, 0u);
    // An ASSERT, because the check of the arguments below indexes the first call.
    ASSERT_EQ(esxcliCalls(), 1);
    EXPECT_FALSE(channelUsed());
    EXPECT_TRUE(requests("https").empty());
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli"))[0], QStringList({"hardware", "pci", "list"}));
    // The log shows the application id only as XX and its last four characters.
    EXPECT_TRUE(
        logged("UTIL::DetectBMX : hostAppId:\"XXa913\", InfoMessage:\"Detected BMX type is 7\""));

    // the id must be a GUID text; the outputs stay as they were
    for (const std::string& id : {std::string(kAppId).substr(1), std::string(kAppId) + "0"}) {
        // One id is a character short and the other a character too long. The values 42 and 43
        // would betray a write made before the id was refused.
        type = 42;
        security = 43;
        EXPECT_EQ(detect(type, security, id.c_str()), KXSRV_RC_InvalidParameter);
        EXPECT_EQ(type, 42u);
        EXPECT_EQ(security, 43u);
    }
}

TEST_F(ControllerDetectionTest, AChannelControllerTellsItsGenerationAndSecurityState) {
    start(std::string(), 6);
    // Must be applied before the first detection: the 4 set here has to come back unchanged as the
    // security output.
    emulator().apply(
        bmxemu::parseScenarioText(R"({"controller": {"generation": 6, "securityState": 4}})"));
    setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
    uint32_t type = 0;
    uint32_t security = 0;
    EXPECT_EQ(detect(type, security), KXSRV_RC_Success);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(security, 4u);
    EXPECT_TRUE(channelUsed());
    // The listing gives only a provisional type, logged as 100; the answer over the channel
    // replaces it with 6 before the caller sees it.
    EXPECT_TRUE(logged("Detecting BMX generation using QROP call for BMX type 100"));

    // the listing is kept for the process: a second detection runs none
    const int calls = esxcliCalls();
    EXPECT_EQ(detect(type, security), KXSRV_RC_Success);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(esxcliCalls(), calls);

    // all six ids, on another host: the same road
    ForgetPciListing();
    // The kept listing had to be dropped first, or this new output would never be read. The name
    // of the fake output is the command with its words joined by hyphens.
    setFakeStdout(QStringLiteral("esxcli-hardware-pci-list"),
                  QByteArray::fromStdString(listing("0x0a11") + "   SubDevice ID: 0x0a12\n"));
    EXPECT_EQ(detect(type, security), KXSRV_RC_Success);
    EXPECT_EQ(type, 6u);
}

TEST_F(ControllerDetectionTest, NoListingFallsBackToTheServiceRootAfterTenTries) {
    start(std::string(), 7);
    setFakeStdout(QStringLiteral("esxcli-hardware-pci-list"), QByteArray());
    // The type comes from the number in PRODGEN: "BMX 7" gives 7, while 12 is reported as the one
    // value for everything above the virtual NIC type. An answer without a usable number gives an
    // error and type 0.
    struct {
        const char* what;
        std::string scenario;
        int result;
        uint32_t type;
    } const rows[] = {
        {"generation 7", R"({"redfish": {"resources": {"/redfish/v1": {"Oem": {"Kdx":
            {"Moniker": {"PRODGEN": "BMX 7"}}}}}}, "faults": []})",
         KXSRV_RC_Success, 7},
        {"generation 12", R"({"redfish": {"resources": {"/redfish/v1": {"Oem": {"Kdx":
            {"Moniker": {"PRODGEN": "BMX 12"}}}}}}})",
         KXSRV_RC_Success, kBmxTypeAboveVnic},
        {"no digit", R"({"redfish": {"resources": {"/redfish/v1": {"Oem": {"Kdx":
            {"Moniker": {"PRODGEN": "BMX"}}}}}}})",
         KXSRV_RC_InvalidData, 0},
        {"Oem a string", R"({"redfish": {"resources": {"/redfish/v1": {"Oem": "Kdx"}}}})",
         KXSRV_RC_InvalidData, 0},
        {"an HTML page", R"({"redfish": {}, "faults": [{"on": "request", "path": "/redfish/v1",
            "answer": "status", "status": 200, "body": "<html></html>",
            "headers": {"Content-Type": "text/html"}}]})",
         KXSRV_RC_InvalidDataFormat, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        emulator().apply(bmxemu::parseScenarioText(row.scenario));
        const int callsBefore = esxcliCalls();
        const qint64 sleptBefore = clock().sleptMs();
        // Unlike a refused id, a failed detection does write its outputs: 99 turns into 0 in the
        // rows that expect an error.
        uint32_t type = 99;
        uint32_t security = 99;
        EXPECT_EQ(detect(type, security), row.result);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(security, 0u);
        // An empty listing is not kept, so each row runs the full number of tries again.
        EXPECT_EQ(esxcliCalls() - callsBefore, kPciListingAttempts);
        // Ten tries have nine pauses between them. The check is a lower bound, so other sleeping
        // during the detection does no harm.
        EXPECT_GE(clock().sleptMs() - sleptBefore, 9 * qint64(kPciListingPauseMs));
    }
    EXPECT_TRUE(logged("\"Invalid PRODGEN\" in the response."));
    EXPECT_TRUE(logged("\"Oem\" not found in the response."));
    EXPECT_TRUE(logged("Response is not JSON Format"));
    EXPECT_TRUE(logged("Retry (10) read PCID device information on VMware ESXi."));
    EXPECT_FALSE(channelUsed());
}
