#ifndef ORQ_SMBIOS_SMBIOS_H
#define ORQ_SMBIOS_SMBIOS_H

#include <cstddef>
#include <cstdint>

// The host's SMBIOS structure table, read from the kernel's SMBIOS device
// file (its 31-byte entry point, then the table). Structures are used as
// SMBIOS lays them out: type, length of the formatted area (header
// included), handle, the formatted fields, then the string set ended by two
// NUL bytes. Lookups hand out pointers into the table, which stay valid for
// the life of the object: a loaded table is never replaced.
//
// Every read stays inside its structure's formatted area and inside the
// table; a structure whose header or formatted area does not fit ends the
// walk, and a structure too short for a field reads as absent.
class SMBIOS {
public:
    // the system's one reader, built without loading; the first lookup loads
    static SMBIOS Instance;

    static constexpr uint32_t kTypeCount = 256;
    static constexpr size_t kHeaderBytes = 4;
    static constexpr size_t kUuidBytes = 16;

    explicit SMBIOS(bool loadNow);
    ~SMBIOS();
    SMBIOS(const SMBIOS&) = delete;
    SMBIOS& operator=(const SMBIOS&) = delete;

    bool Load();
    bool EnsureLoaded();
    void LoadVMware();
    void CountRecordsAndCreateIndex();

    const uint8_t* GetFirstRecordOfType(uint32_t type) const;
    const uint8_t* GetNextRecord(const uint8_t* structure) const;
    const uint8_t* GetRecordByType(uint32_t type, uint32_t n);
    // the 16 bytes at offset 8 of the type-1 structure as stored; 16 zero
    // bytes (always the same pointer) without one
    const uint8_t* GetSystemUUID();
    // the first type-224 structure exists and bit 0 of its byte 4 is set
    bool HasType224Bit0();
    // the same on Instance
    static bool TestType224Bit0();

    uint32_t TableLength() const { return tableLength; }
    uint32_t RecordCount() const { return recordCount; }

private:
    // a structure whose header and formatted area lie inside the table
    bool IsWhole(const uint8_t* structure) const;
    void FreeTable();
    void FindTable();
    // drops the table and its index, as before the first load
    void Unload();
    // Instance's Unload, registered with the process state tests reset
    static const bool s_unloadRegistered;

    uint8_t* table = nullptr;
    uint32_t tableLength = 0;
    uint32_t recordCount = 0;
    const uint8_t** typeIndex = nullptr;
};

// Reads physical memory; this platform has no way to, so it always fails.
bool ReadPhysicalMemory(uint64_t address, void* buffer, size_t size);

#endif  // ORQ_SMBIOS_SMBIOS_H
