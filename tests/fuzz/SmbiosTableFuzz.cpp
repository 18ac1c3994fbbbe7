// Arbitrary SMBIOS device files: the table loaded from them, walked, looked
// up by type, and every host-interface structure judged for the virtual NIC.
// No read may leave a structure or the table (the sanitizer sees the table's
// exact heap block), and the walk must end.
//
// Input: the device file's bytes (its 31-byte entry point, then the table).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "smbios/SMBIOS.h"
#include "vnic/VnicEndpoint.h"

namespace {

struct Harness {
    std::string root;
    std::string file;

    Harness() {
        char pattern[] = "/tmp/orq-fuzz-smbios-XXXXXX";
        root = mkdtemp(pattern);
        setenv("ORQ_ROOT", root.c_str(), 1);
        const std::string made = "mkdir -p '" + root + "/vmfs/devices/char/mem'";
        if (std::system(made.c_str()) != 0) {
            std::abort();
        }
        file = root + "/vmfs/devices/char/mem/smbios";
    }
    ~Harness() {
        const std::string remove = "rm -rf -- '" + root + "'";
        if (std::system(remove.c_str()) != 0) {
            // nothing more to do at exit; the directory is under /tmp
        }
    }
};

Harness& harness() {
    static Harness s_harness;
    return s_harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = harness();
    FILE* out = std::fopen(h.file.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::abort();
    }
    SMBIOS smbios(true);
    uint32_t walked = 0;
    for (uint32_t type = 0; type < SMBIOS::kTypeCount; ++type) {
        for (const uint8_t* structure = smbios.GetFirstRecordOfType(type); structure != nullptr;
             structure = smbios.GetNextRecord(structure)) {
            if (++walked > smbios.RecordCount() * SMBIOS::kTypeCount) {
                std::abort();  // a walk that does not end
            }
        }
    }
    for (uint32_t n = 0;; ++n) {
        const uint8_t* hostInterface = smbios.GetRecordByType(42, n);
        if (hostInterface == nullptr) {
            break;
        }
        const uint8_t* record = nullptr;
        if (VNIC::CheckHostInterface(hostInterface, &record) == VNIC::HostInterface::Accepted &&
            (record == nullptr || record < hostInterface ||
             record + 0x56 > hostInterface + hostInterface[1])) {
            std::abort();  // an accepted record must hold the service address and port
        }
    }
    const uint8_t* uuid = smbios.GetSystemUUID();
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < SMBIOS::kUuidBytes; ++i) {
        sum = uint8_t(sum + uuid[i]);
    }
    (void)smbios.HasType224Bit0();
    return 0;
}
