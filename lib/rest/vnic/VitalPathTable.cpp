#include "vnic/VitalPathTable.h"

#include <cstring>

namespace BMX {
namespace VNIC {

namespace {

constexpr size_t kKeyCharacters = 4;

// the program's own row and the maker's two other host applications
constexpr VitalPathTable::Row kRows[] = {
    VitalPathTable::kOrqRow,
    {"4c7e", "/opt/kdx/hostagent/vital/"},
    {"b05d", "/opt/kdx/raidtools/vital/"},
};

}  // namespace

const char* VitalPathTable::Find(const kxsrv::TextBuffer& hostAppId) {
    const size_t length = hostAppId.length;
    const size_t keyLength = length < kKeyCharacters ? length : kKeyCharacters;
    const char* key = hostAppId.data + (length - keyLength);
    for (const Row& row : kRows) {
        if (std::strlen(row.key) == keyLength && std::memcmp(row.key, key, keyLength) == 0) {
            return row.directory;
        }
    }
    return nullptr;
}

}  // namespace VNIC
}  // namespace BMX
