/*
 * Checks how SMBIOS reads a table from the device file: which file sizes count as a table, how
 * structures and their string sets are walked, and what the UUID and type-224 lookups answer when
 * data is absent or cut. Most tests build bytes with CSmbiosTable, store them with writeTable()
 * and only then construct an SMBIOS, since an object made with true has its table from the start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COrqTest.h"
#include "CSmbiosTable.h"
#include "smbios/SMBIOS.h"

namespace {

const QString kTableFile = QStringLiteral("/vmfs/devices/char/mem/smbios");
// No byte is zero, so building the string from a plain literal keeps all 16.
const std::string kUuid = "\x10\x32\x54\x76\x98\xBA\xDC\xFE\x01\x23\x45\x67\x89\xAB\xCD\xEF";

class SmbiosTest : public COrqTest {
protected:
    void writeTable(const std::string& fileBytes) {
        // The length is passed on because tables hold NUL bytes, at which a C string would end.
        writeFile(kTableFile, QByteArray(fileBytes.data(), int(fileBytes.size())));
    }
};

bool isZeroUuid(const uint8_t* uuid) {
    return std::memcmp(uuid, std::string(16, '\0').data(), 16) == 0;
}

}  // namespace

// The device file's size decides whether there is a table at all.
TEST_F(SmbiosTest, FileSizeDecidesWhetherThereIsATable) {
    struct Case {
        size_t fileBytes;
        uint32_t tableLength;
        uint32_t records;
    };
    // From 32 to 65535 bytes the table length is the file size less 31: 32 gives 1 and 65535 gives
    // 65504. One byte below or above that range gives no table.
    const Case cases[] = {{31, 0, 0},
                          {32, 1, 0},  // one byte: too short for a structure
                          {65535, 65504, 1},
                          {65536, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileBytes);
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(kUuid), {"maker"});
        std::string file = table.file();
        file.resize(c.fileBytes, '\0');
        writeTable(file);
        SMBIOS smbios(true);
        EXPECT_EQ(smbios.TableLength(), c.tableLength);
        // the zero bytes after the structure are no structure
        EXPECT_EQ(smbios.RecordCount(), c.records);
        EXPECT_EQ(smbios.GetRecordByType(1, 0) != nullptr, c.records == 1);
        EXPECT_EQ(isZeroUuid(smbios.GetSystemUUID()), c.records == 0);
    }
}

TEST_F(SmbiosTest, MissingFileLoadsNothingAndIsLookedForAgain) {
    SMBIOS smbios(false);
    // A failed load is not final: the lookup after writeTable() tries again without another call
    // to Load().
    EXPECT_FALSE(smbios.Load());
    EXPECT_EQ(smbios.GetRecordByType(1, 0), nullptr);
    CSmbiosTable table;
    table.add(1, CSmbiosTable::systemFields(kUuid));
    writeTable(table.file());
    EXPECT_NE(smbios.GetRecordByType(1, 0), nullptr);
}

TEST_F(SmbiosTest, WalksStructuresAndTheirStringSets) {
    CSmbiosTable table;
    table.add(0, std::string(14, '\x01'), {"bios vendor", "1.0"})
        .add(2, std::string(4, '\x02'))  // an empty string set: two NULs
        .add(3, std::string(2, '\x03'), {"chassis"})
        .add(2, std::string(4, '\x04'), {"second board"})
        .add(127, "");
    writeTable(table.file());
    SMBIOS smbios(true);
    EXPECT_EQ(smbios.RecordCount(), 5u);  // the end-of-table structure counts
    // The index counts structures of that type alone, so 1 skips the chassis in between. Byte 4,
    // the first after the four-byte header, tells the two type-2 structures apart.
    const uint8_t* second = smbios.GetRecordByType(2, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[4], 0x04);
    EXPECT_EQ(smbios.GetRecordByType(2, 2), nullptr);
    const uint8_t* chassis = smbios.GetRecordByType(3, 0);
    ASSERT_NE(chassis, nullptr);
    EXPECT_EQ(smbios.GetNextRecord(chassis), second);
    // A structure's type is one byte, so 300 can match none.
    EXPECT_EQ(smbios.GetFirstRecordOfType(300), nullptr);
    EXPECT_EQ(smbios.GetRecordByType(300, 0), nullptr);
    EXPECT_NE(smbios.GetRecordByType(127, 0), nullptr);
    EXPECT_EQ(smbios.GetNextRecord(smbios.GetRecordByType(127, 0)), nullptr);
}

TEST_F(SmbiosTest, SystemUuidIsStoredBytesOrOneZeroUuid) {
    struct Case {
        const char* name;
        CSmbiosTable table;
        bool present;
    };
    CSmbiosTable withUuid;
    withUuid.add(0, std::string(14, '\0')).add(1, CSmbiosTable::systemFields(kUuid), {"x"});
    CSmbiosTable without;
    without.add(0, std::string(14, '\0'));
    CSmbiosTable tooShort;  // a type-1 structure that ends before the UUID does
    // Twelve field bytes and the four-byte header make 16, while the UUID fills offsets 8 to 23.
    tooShort.add(1, CSmbiosTable::systemFields(kUuid).substr(0, 12));
    const Case cases[] = {{"stored", withUuid, true},
                          {"no type 1", without, false},
                          {"type 1 too short", tooShort, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTable(c.table.file());
        SMBIOS smbios(true);
        const uint8_t* uuid = smbios.GetSystemUUID();
        if (c.present) {
            EXPECT_EQ(std::memcmp(uuid, kUuid.data(), 16), 0);  // no reordering
        } else {
            EXPECT_TRUE(isZeroUuid(uuid));
            // A repeated call gives the same address, so callers get shared storage and not a
            // fresh buffer.
            EXPECT_EQ(smbios.GetSystemUUID(), uuid);
        }
    }
}

TEST_F(SmbiosTest, Type224FlagIsBitZeroOfByteFour) {
    struct Case {
        std::string fields;  // after the header; empty: no type-224 structure
        bool set;
    };
    // 0x02 has only bit 1 set and gives false; 0x03 and 0x01 have bit 0 set. The one-byte row
    // shows that a structure of five bytes is long enough.
    const Case cases[] = {{std::string("\x02\x00", 2), false},
                          {std::string("\x03\x00", 2), true},
                          {std::string("\x01", 1), true},
                          {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.size());
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(kUuid));
        if (!c.fields.empty()) {
            table.add(224, c.fields);
        }
        writeTable(table.file());
        SMBIOS smbios(true);
        EXPECT_EQ(smbios.HasType224Bit0(), c.set);
    }
    // a type-224 structure of its header alone has no byte 4
    CSmbiosTable headerOnly;
    // The raw 0x03 lies behind the structure's end, so its set bit 0 must not be read as the flag.
    headerOnly.add(224, "").addRaw(std::string("\x03", 1));
    writeTable(headerOnly.file());
    SMBIOS smbios(true);
    EXPECT_FALSE(smbios.HasType224Bit0());
}

// The process-wide instance reads the device file under the root on first use.
TEST_F(SmbiosTest, InstanceLoadsOnFirstLookup) {
    CSmbiosTable table;
    table.add(224, std::string("\x03\x00", 2));
    writeTable(table.file());
    EXPECT_TRUE(SMBIOS::TestType224Bit0());
}

// No read goes past a structure or the table, however the table is cut.
TEST_F(SmbiosTest, DamagedTablesEndTheWalk) {
    struct Case {
        const char* name;
        std::string tail;      // after one whole type-2 structure
        uint32_t records;      // structures counted
        bool secondTypeFound;  // a type-9 structure is reachable
    };
    // A length of 0x20 with five bytes left, a length of 2 and a two-byte header all end the walk
    // after the first structure. An unfinished string set does not: that structure counts, but has
    // no successor. Its literal is split after \x07 because the escape would otherwise take in the
    // hex digits abc.
    const Case cases[] = {
        {"formatted area runs past the table", std::string("\x09\x20\x00\x01\x05", 5), 1, false},
        {"length below the header", std::string("\x09\x02\x00\x01\x00\x00", 6), 1, false},
        {"header cut", std::string("\x09\x08", 2), 1, false},
        {"string set without its end",
         std::string("\x09\x05\x00\x01\x07"
                     "abc",
                     8),
         2, true},
        {"nothing after", "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSmbiosTable table;
        table.add(2, std::string(4, '\x02'), {"board"}).addRaw(c.tail);
        writeTable(table.file());
        SMBIOS smbios(true);
        EXPECT_EQ(smbios.RecordCount(), c.records);
        const uint8_t* second = smbios.GetRecordByType(9, 0);
        EXPECT_EQ(second != nullptr, c.secondTypeFound);
        if (second != nullptr) {
            EXPECT_EQ(smbios.GetNextRecord(second), nullptr);
        }
    }
}
