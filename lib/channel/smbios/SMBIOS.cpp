/*
 * Reads the structure table into one heap buffer, walks it once to count the structures and note
 * the first of each type, then answers lookups with pointers into that buffer. GetRecordByType
 * goes through EnsureLoaded, and recordCount doubles as the loaded flag, so a load that found
 * nothing is tried again by the next lookup. The index gives a search its starting point,
 * GetNextRecord carries it forward, and IsWhole vets a structure before the walk uses it. The
 * index points into the table, so Unload drops both together.
 */
#include "smbios/SMBIOS.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/DebugLog.h"
#include "core/Memory.h"
#include "platform/CPlatform.h"
#include "platform/CProcessState.h"

namespace {

constexpr const char* kTableFile = "/vmfs/devices/char/mem/smbios";
// the device file starts with the entry point; the table follows it
constexpr long kEntryPointBytes = 31;
// One byte more than the entry point, so an accepted file has at least one table byte.
constexpr long kMinFileBytes = 32;
constexpr long kMaxFileBytes = 65535;

// where a legacy BIOS keeps the entry point
constexpr uint64_t kBiosAreaAddress = 0xF0000;
constexpr size_t kBiosAreaBytes = 0x10000;
constexpr size_t kAnchorStep = 16;
constexpr size_t kEntryPointTableLengthOffset = 22;
constexpr size_t kEntryPointTableAddressOffset = 24;
constexpr size_t kLegacyAnchorOffset = 16;
// Covers the last field FindTable reads: the 4-byte address at offset 24 ends at 28.
constexpr size_t kEntryPointMinBytes = 30;

constexpr size_t kUuidOffset = 8;
constexpr size_t kType224FlagsOffset = 4;

const uint8_t kZeroUuid[SMBIOS::kUuidBytes] = {};

}  // namespace

// Built with false, so static initialization touches no device file. It stands before
// s_unloadRegistered, whose callback uses it, because statics of one file are built in order.
SMBIOS SMBIOS::Instance(false);
// a test case starts with no table read; the endpoint found in it goes with it
const bool SMBIOS::s_unloadRegistered = CProcessState::registerReset([] { Instance.Unload(); });

SMBIOS::SMBIOS(bool loadNow) {
    if (loadNow) {
        Load();
    }
}

SMBIOS::~SMBIOS() {
    FreeTable();
    FreeMemory(typeIndex);
    typeIndex = nullptr;
}

// Pointers handed out earlier dangle after this. Setting recordCount to 0 is what makes the next
// EnsureLoaded read the table again.
void SMBIOS::Unload() {
    FreeTable();
    FreeMemory(typeIndex);
    typeIndex = nullptr;
    recordCount = 0;
}

void SMBIOS::FreeTable() {
    FreeMemory(table);
    table = nullptr;
    tableLength = 0;
}

bool SMBIOS::Load() {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::Load() start\n");
    // A second call on a loaded table does nothing, which keeps the pointers already handed out
    // valid.
    if (recordCount == 0) {
        LoadVMware();
        CountRecordsAndCreateIndex();
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::Load() end\n");
    return recordCount != 0;
}

bool SMBIOS::EnsureLoaded() {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::EnsureLoaded() start\n");
    const bool loaded = recordCount != 0 || Load();
    KXSRV_TRACE(kDebugProgress, "SMBIOS::EnsureLoaded() end\n");
    return loaded;
}

void SMBIOS::LoadVMware() {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::LoadVMware() start\n");
    KXSRV_TRACE(kDebugProgress, "GetTableFromKernel() start\n");
    const QByteArray path = QFile::encodeName(CPlatform::hostPath(QString::fromLatin1(kTableFile)));
    FILE* file = std::fopen(path.constData(), "rb");
    if (file != nullptr) {
        // Stays -1 when the seek fails, and ftell also gives -1 on failure, so both cases fail the
        // size check below.
        long size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) {
            size = std::ftell(file);
        }
        if (size >= kMinFileBytes && size <= kMaxFileBytes &&
            std::fseek(file, kEntryPointBytes, SEEK_SET) == 0) {
            FreeTable();
            // A 32-byte file gives a table of 1 byte, the largest accepted one of 65535 bytes
            // gives 65504.
            const size_t length = size_t(size - kEntryPointBytes);
            table = static_cast<uint8_t*>(AllocateMemory(length));
            // a file that shrank under us keeps only what was read
            tableLength = uint32_t(std::fread(table, 1, length, file));
        }
        std::fclose(file);
        KXSRV_TRACE(kDebugProgress, "GetTableFromKernel() end\n");
    } else {
        KXSRV_TRACE(kDebugProgress, "GetTableFromKernel() end\n");
        // The search of the BIOS area is for a device file that cannot be opened; one that opens
        // with an unfit size does not lead here.
        FreeTable();
        KXSRV_TRACE(kDebugProgress, "FindTable() start\n");
        FindTable();
        KXSRV_TRACE(kDebugProgress, "FindTable() end\n");
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::LoadVMware() end\n");
}

// The entry point of SMBIOS 2.x in the BIOS area names the table's length
// and address. Physical memory cannot be read here, so this finds nothing.
void SMBIOS::FindTable() {
    std::vector<uint8_t> area(kBiosAreaBytes);
    if (!ReadPhysicalMemory(kBiosAreaAddress, area.data(), area.size())) {
        return;
    }
    // The bound keeps a whole entry point inside the area: the last place tried is 65504, as 65504
    // + 30 = 65534 still fits in 65536 and the next step would not.
    for (size_t at = 0; at + kEntryPointMinBytes <= area.size(); at += kAnchorStep) {
        const uint8_t* entry = area.data() + at;
        if (std::memcmp(entry, "_SM_", 4) != 0 ||
            std::memcmp(entry + kLegacyAnchorOffset, "_DMI_", 5) != 0) {
            continue;
        }
        uint16_t length = 0;
        uint32_t address = 0;
        // Copied byte by byte into locals, so the reads need no alignment or cast of the raw area.
        std::memcpy(&length, entry + kEntryPointTableLengthOffset, sizeof length);
        std::memcpy(&address, entry + kEntryPointTableAddressOffset, sizeof address);
        if (length == 0) {
            return;
        }
        uint8_t* found = static_cast<uint8_t*>(AllocateMemory(length));
        // The members are set after the whole read succeeds, so a failure frees the buffer and
        // leaves no half-filled table behind.
        if (!ReadPhysicalMemory(address, found, length)) {
            FreeMemory(found);
            return;
        }
        table = found;
        tableLength = length;
        return;
    }
}

bool ReadPhysicalMemory(uint64_t, void*, size_t) {
    KXSRV_TRACE(kDebugProgress, "ReadPhysicalMemory() start\n");
    return false;
}

// The header must fit before the length byte is read. In a 10-byte table a structure at offset 6
// passes with length 4 (6 + 4 = 10) and fails with 5, while offset 7 fails at the header. A length
// below 4 is refused too, since it could not hold the header it counts.
bool SMBIOS::IsWhole(const uint8_t* structure) const {
    if (table == nullptr || structure < table) {
        return false;
    }
    const size_t offset = size_t(structure - table);
    if (offset + kHeaderBytes > tableLength) {
        return false;
    }
    const size_t formatted = structure[1];
    return formatted >= kHeaderBytes && offset + formatted <= tableLength;
}

void SMBIOS::CountRecordsAndCreateIndex() {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::CountRecordsAndCreateIndex() start\n");
    if (table != nullptr) {
        if (typeIndex == nullptr) {
            // Zeroed, because a null entry is how a type without a structure is told.
            typeIndex = static_cast<const uint8_t**>(
                AllocateZeroedMemory(kTypeCount, sizeof(const uint8_t*)));
        }
        recordCount = 0;
        for (const uint8_t* structure = IsWhole(table) ? table : nullptr; structure != nullptr;
             structure = GetNextRecord(structure)) {
            ++recordCount;
            // The type is one byte, so it cannot run past the 256 entries. The first structure of
            // a type wins; later ones are reached by walking on from it.
            if (typeIndex[structure[0]] == nullptr) {
                typeIndex[structure[0]] = structure;
            }
        }
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::CountRecordsAndCreateIndex() end\n");
}

const uint8_t* SMBIOS::GetFirstRecordOfType(uint32_t type) const {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetFirstRecordOfType() start\n");
    const uint8_t* first = nullptr;
    if (type < kTypeCount) {
        if (typeIndex != nullptr) {
            // Null when the table has no such type, which ends the caller's loop at once. Without
            // an index the start of the table is returned whatever its type, so callers must
            // compare the type themselves.
            first = typeIndex[type];
        } else if (IsWhole(table)) {
            first = table;
        }
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetFirstRecordOfType() end\n");
    return first;
}

const uint8_t* SMBIOS::GetNextRecord(const uint8_t* structure) const {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetNextRecord() start\n");
    const uint8_t* next = nullptr;
    if (IsWhole(structure)) {
        const uint8_t* end = table + tableLength;
        // the string set ends at the first two NUL bytes in a row
        for (const uint8_t* p = structure + structure[1]; p + 1 < end; ++p) {
            if (p[0] == 0 && p[1] == 0) {
                next = IsWhole(p + 2) ? p + 2 : nullptr;
                break;
            }
        }
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetNextRecord() end\n");
    return next;
}

const uint8_t* SMBIOS::GetRecordByType(uint32_t type, uint32_t n) {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetRecordByType() start\n");
    const uint8_t* found = nullptr;
    if (EnsureLoaded()) {
        uint32_t seen = 0;
        for (const uint8_t* structure = GetFirstRecordOfType(type); structure != nullptr;
             structure = GetNextRecord(structure)) {
            // n counts from 0, and the && lets seen grow just on a matching type. With types 4,
            // 17, 4 in the table, type 4 and n = 1 give the third structure.
            if (structure[0] == type && seen++ == n) {
                found = structure;
                break;
            }
        }
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetRecordByType() end\n");
    return found;
}

const uint8_t* SMBIOS::GetSystemUUID() {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetSystemUUID() start\n");
    const uint8_t* system = GetRecordByType(1, 0);
    const uint8_t* uuid = kZeroUuid;
    // The field ends at 8 + 16 = 24, so a shorter formatted area falls back to the zero bytes
    // instead of reading into the strings.
    if (system != nullptr && system[1] >= kUuidOffset + kUuidBytes) {
        uuid = system + kUuidOffset;
    }
    KXSRV_TRACE(kDebugProgress, "SMBIOS::GetSystemUUID() end\n");
    return uuid;
}

bool SMBIOS::HasType224Bit0() {
    const uint8_t* oem = GetRecordByType(224, 0);
    // Byte 4 exists from length 5 on; the length test must come before the read.
    return oem != nullptr && oem[1] > kType224FlagsOffset && (oem[kType224FlagsOffset] & 1) != 0;
}

bool SMBIOS::TestType224Bit0() {
    KXSRV_TRACE(kDebugProgress, "SMBIOS::TestType224Bit0() start\n");
    const bool set = Instance.HasType224Bit0();
    KXSRV_TRACE(kDebugProgress, "SMBIOS::TestType224Bit0() end\n");
    return set;
}
