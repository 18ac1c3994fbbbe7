// Arbitrary bytes as the output of "esxcli hardware pci list | grep ...":
// a controller type of 0, 7 or 100, the same for the text in upper case
// (lines are compared in lower case).
//
// Input: the listing's bytes.
#include <cctype>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "redfish/ControllerDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PciIdSet vnic = VnicControllerPciIds();
    static const PciIdSet channel = ChannelControllerPciIds();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t type = ReadPciListing(text.data(), text.size(), vnic, channel);
    ORQ_FUZZ_CHECK(
        type == kBmxTypeNotDetected || type == kBmxTypeVnic || type == kBmxTypeChannelUnresolved,
        QString::number(type));
    std::string upper = text;
    for (char& c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    ORQ_FUZZ_CHECK(ReadPciListing(upper.data(), upper.size(), vnic, channel) == type,
                   QString::number(type));
    return 0;
}
