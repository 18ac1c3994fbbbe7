/*
 * Pins down the 770-byte record that holds application ids and their tokens: which bytes go where,
 * which input parses, and what a change does to the rest. A record begins with Initialize or
 * ParseFixedBlob; SetAppToken, GetAppToken and ClearAppId then work on its slots, and ReplaceIv
 * puts in a new IV and rewrites the tokens to suit. Refused calls are checked by comparing the
 * whole record before and after, so a partial change shows. The last case covers a separate
 * lookup, from an id to its vital directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "KxsrvText.h"
#include "core/ResultCodes.h"
#include "vnic/AppTokenFixedBlob.h"
#include "vnic/VitalPathTable.h"

using BMX::VNIC::AppTokenFixedBlob;
using BMX::VNIC::ByteVector;
using BMX::VNIC::VitalPathTable;

namespace {

const kxsrv::TextBuffer kId("5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913");

// Counts up from first, so bytes(16, 1) is 1 to 16 and bytes(32, 101) is 101 to 132. The IV and
// the key share no value, and a swap or a shifted offset shows.
ByteVector bytes(size_t n, uint8_t first) {
    ByteVector out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = uint8_t(first + i);
    }
    return out;
}

ByteVector token(char c) {
    return ByteVector(AppTokenFixedBlob::kTokenBytes, uint8_t(c));
}

// ids other than kId
std::string idOf(int n) {
    std::string id = textOf(kId);
    // The first character alone changes, 'A' for 0 up to 'J' for 9, so the id keeps the 36
    // characters a slot takes and cannot equal kId, which starts with '5'.
    id[0] = char('A' + n);
    return id;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void.
AppTokenFixedBlob fresh() {
    AppTokenFixedBlob blob;
    EXPECT_TRUE(blob.Initialize(kId, bytes(16, 1), bytes(32, 101)));
    return blob;
}

// Joins the ids in slot order, so an id held in two slots appears twice. The kId passed in does
// not filter the list: other ids come back as well.
std::string listed(const AppTokenFixedBlob& blob) {
    kxsrv::TextBufferVector ids;
    EXPECT_EQ(blob.GetAppIdsInBlob(kId, ids), 0);
    std::string out;
    for (const kxsrv::TextBuffer& id : ids) {
        out += (out.empty() ? "" : " ") + textOf(id);
    }
    return out;
}

}  // namespace

TEST(AppTokenFixedBlobTest, AFreshRecordHasItsLayoutAndParsesBackEmpty) {
    AppTokenFixedBlob blob;
    EXPECT_EQ(blob.bytes(), ByteVector(770, 0));
    // An IV or a key one byte short is refused before anything is written, so the record is still
    // all zeros.
    EXPECT_FALSE(blob.Initialize(kId, bytes(15, 1), bytes(32, 101)));
    EXPECT_FALSE(blob.Initialize(kId, bytes(16, 1), bytes(31, 101)));
    EXPECT_EQ(blob.bytes(), ByteVector(770, 0));

    blob = fresh();
    const ByteVector& record = blob.bytes();
    const std::string text(record.begin(), record.end());
    // The layout: marker at 0, version at 12, 16 reserved bytes at 14, IV at 30, key at 46, ten
    // slots at 78 and the trailer at 758. A slot is 36 id bytes and 32 token bytes, and 10 * 68 =
    // 680.
    EXPECT_EQ(text.substr(0, 14), "KDX_VNIC_HDR01");
    EXPECT_EQ(text.substr(14, 16), std::string(16, '\0'));
    EXPECT_EQ(blob.GetIv(), bytes(16, 1));
    EXPECT_EQ(blob.GetAesKey(), bytes(32, 101));
    EXPECT_EQ(text.substr(78, 680), std::string(680, '\0'));
    EXPECT_EQ(text.substr(758), "KDX_VNIC_TRL");

    AppTokenFixedBlob parsed;
    ASSERT_TRUE(parsed.ParseFixedBlob(kId, record));
    EXPECT_EQ(parsed.bytes(), record);
    EXPECT_EQ(listed(parsed), "");
}

TEST(AppTokenFixedBlobTest, ParseTakesOnlyAValidRecord) {
    const ByteVector valid = fresh().bytes();
    // Overwrites part of a valid record in place, so its length stays 770 and each such row breaks
    // one field only.
    const auto with = [&](size_t at, const std::string& part) {
        ByteVector input = valid;
        std::copy(part.begin(), part.end(), input.begin() + long(at));
        return input;
    };
    ByteVector padded = valid;
    padded.resize(1024, 0xEE);
    ByteVector tooLong = valid;
    tooLong.resize(1025, 0xEE);
    const struct {
        const char* name;
        ByteVector input;
        bool accepted;
    } cases[] = {
        {"exactly the record", valid, true},
        {"1,024 bytes keep the first 770", padded, true},
        {"1,025 bytes", tooLong, false},
        {"769 bytes", ByteVector(valid.begin(), valid.end() - 1), false},
        {"nothing", ByteVector(), false},
        {"header", with(0, "KDX_VNIC_HDX"), false},
        {"trailer", with(758, "kDX_VNIC_TRL"), false},
        {"version", with(12, "02"), false},
        {"zero IV", with(30, std::string(16, '\0')), false},
        {"zero key", with(46, std::string(32, '\0')), false},
        {"reserved bytes hold anything", with(14, std::string(16, '\x7F')), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The token makes this record differ from the valid one the rows are built from. Otherwise
        // a refused parse that had already copied its input could go unnoticed.
        AppTokenFixedBlob blob = fresh();
        ASSERT_EQ(blob.SetAppToken(kId, token('t')), 0);
        const ByteVector before = blob.bytes();
        EXPECT_EQ(blob.ParseFixedBlob(kId, row.input), row.accepted);
        if (row.accepted) {
            // Accepted input is taken over byte for byte, reserved bytes included; what follows
            // byte 770 is dropped.
            EXPECT_EQ(blob.bytes(), ByteVector(row.input.begin(), row.input.begin() + 770));
        } else {
            EXPECT_EQ(blob.bytes(), before);
        }
    }
}

TEST(AppTokenFixedBlobTest, SlotsByIdFirstMatchOrFreeWins) {
    AppTokenFixedBlob blob = fresh();
    ByteVector out;
    ASSERT_EQ(blob.SetAppToken(kId, token('a')), 0);
    ASSERT_EQ(blob.SetAppToken(kId, token('b')), 0);  // overwrites slot 0
    EXPECT_EQ(listed(blob), textOf(kId));
    ASSERT_EQ(blob.GetAppToken(kId, out), 0);
    EXPECT_EQ(out, token('b'));

    // the id in slot 2, slot 0 freed: saving again takes slot 0, and both count
    blob = fresh();
    // The three saves fill slots 0, 1 and 2 in this order.
    ASSERT_EQ(blob.SetAppToken(idOf(1).c_str(), token('1')), 0);
    ASSERT_EQ(blob.SetAppToken(idOf(2).c_str(), token('2')), 0);
    ASSERT_EQ(blob.SetAppToken(kId, token('x')), 0);
    blob.ClearAppId(idOf(1).c_str());
    // The search stops at slot 0, which is free, before it reaches the id's own slot 2. The old
    // token 'x' stays there behind the new one.
    ASSERT_EQ(blob.SetAppToken(kId, token('y')), 0);
    EXPECT_EQ(listed(blob), textOf(kId) + " " + idOf(2) + " " + textOf(kId));
    ASSERT_EQ(blob.GetAppToken(kId, out), 0);
    EXPECT_EQ(out, token('y'));
    // Clearing has to empty both slots; if it stopped at the first, the outdated 'x' would be
    // found again.
    blob.ClearAppId(kId);
    EXPECT_FALSE(blob.IsAppIdPresent(kId));
    EXPECT_EQ(listed(blob), idOf(2));

    // ten ids fill it; the eleventh changes nothing
    blob = fresh();
    for (int n = 0; n < 10; ++n) {
        ASSERT_EQ(blob.SetAppToken(idOf(n).c_str(), token(char('0' + n))), 0);
    }
    const ByteVector full = blob.bytes();
    EXPECT_EQ(blob.SetAppToken(kId, token('z')), KXSRV_RC_NoFreeSlotInBlob);
    EXPECT_EQ(blob.bytes(), full);
}

// A new IV takes every used slot's token through the recrypt, free slots
// untouched; a wrong IV or one token the recrypt fails on leaves the whole
// record as it was.
TEST(AppTokenFixedBlobTest, ANewIvRecryptsEveryUsedSlotOrNone) {
    AppTokenFixedBlob blob = fresh();
    ASSERT_EQ(blob.SetAppToken(kId, token('a')), 0);
    ASSERT_EQ(blob.SetAppToken(idOf(1).c_str(), token('b')), 0);
    ASSERT_EQ(blob.SetAppToken(idOf(2).c_str(), token('c')), 0);
    blob.ClearAppId(idOf(1).c_str());  // slot 1 free, slot 2 used
    const ByteVector before = blob.bytes();
    // Stands in for the real recrypt: each byte goes up by one, so 'a' must come back as 'b'. A
    // token skipped or recrypted twice would show.
    const auto shifted = [](const ByteVector& in, ByteVector& out) {
        out = in;
        for (uint8_t& b : out) {
            b = uint8_t(b + 1);
        }
        return true;
    };
    int calls = 0;
    // Succeeds for slot 0 and fails for slot 2, when one new token is already at hand. The count
    // of 2 also shows that the free slot 1 is not passed to the recrypt.
    const auto failsOnTheLast = [&](const ByteVector& in, ByteVector& out) {
        out = in;
        return ++calls < 2;
    };
    // Reports success with a token one byte short, so the result's size has to be checked as well
    // as the return value.
    const auto tooShort = [](const ByteVector&, ByteVector& out) {
        out = ByteVector(31, 1);
        return true;
    };
    EXPECT_FALSE(blob.ReplaceIv(kId, bytes(15, 50), shifted));
    EXPECT_FALSE(blob.ReplaceIv(kId, bytes(16, 50), failsOnTheLast));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(blob.ReplaceIv(kId, bytes(16, 50), tooShort));
    EXPECT_EQ(blob.bytes(), before);

    ASSERT_TRUE(blob.ReplaceIv(kId, bytes(16, 50), shifted));
    EXPECT_EQ(blob.GetIv(), bytes(16, 50));
    // The record key outlives the change of IV.
    EXPECT_EQ(blob.GetAesKey(), bytes(32, 101));
    ByteVector got;
    ASSERT_EQ(blob.GetAppToken(kId, got), 0);
    EXPECT_EQ(got, token('b'));
    ASSERT_EQ(blob.GetAppToken(idOf(2).c_str(), got), 0);
    EXPECT_EQ(got, token('d'));
    const ByteVector& after = blob.bytes();
    // Slot 1 spans 78 + 68 to 78 + 136. Had its zeros been recrypted, they would now be ones.
    EXPECT_EQ(ByteVector(after.begin() + 78 + 68, after.begin() + 78 + 136), ByteVector(68, 0));
    // Slots 3 to 9 start at 78 + 3 * 68 = 282 and end at the trailer, 7 * 68 = 476 bytes.
    EXPECT_EQ(ByteVector(after.begin() + 78 + 204, after.end() - 12), ByteVector(476, 0));
}

TEST(AppTokenFixedBlobTest, IdsMatchWhole) {
    AppTokenFixedBlob blob = fresh();
    ASSERT_EQ(blob.SetAppToken(kId, token('a')), 0);
    const ByteVector before = blob.bytes();
    // An id in another letter case is a different id and gets its own slot. An id of zero bytes
    // looks like the id field of a free slot, so it must be neither stored nor found.
    const struct {
        const char* name;
        std::string id;
        size_t tokenBytes;
        int set;
        int get;
    } cases[] = {
        {"35 characters", textOf(kId).substr(1), 32, KXSRV_RC_InvalidSize,
         KXSRV_RC_AppIdNotFoundInBlob},
        {"other letter case", "5C3E91D0-7a2b-4e66-9f14-b8d0c2e7a913", 32, 0,
         KXSRV_RC_AppIdNotFoundInBlob},
        {"all zero bytes", std::string(36, '\0'), 32, KXSRV_RC_InvalidSize,
         KXSRV_RC_AppIdNotFoundInBlob},
        {"a token of 31 bytes", textOf(kId), 31, KXSRV_RC_InvalidSize, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        AppTokenFixedBlob copy = blob;
        kxsrv::TextBuffer id;
        // The length is passed along because the row of zero bytes would end at once as a C
        // string.
        id.Assign(row.id.data(), row.id.size());
        // A failed get must leave the caller's buffer alone, which the 'q' bytes make visible.
        ByteVector out = token('q');
        EXPECT_EQ(copy.GetAppToken(id, out), row.get);
        EXPECT_EQ(out, row.get == 0 ? token('a') : token('q'));
        EXPECT_EQ(copy.SetAppToken(id, ByteVector(row.tokenBytes, 'n')), row.set);
        if (row.set != 0) {
            EXPECT_EQ(copy.bytes(), before);
        } else {
            EXPECT_TRUE(copy.IsAppIdPresent(id));
            EXPECT_EQ(copy.GetAppToken(kId, out), 0);
            EXPECT_EQ(out, token('a'));  // the other id's slot is its own
        }
    }
}

TEST(AppTokenFixedBlobTest, VitalDirectoriesByTheIdsEnd) {
    // The end "a913" decides, in exactly this letter case: the four characters alone are enough,
    // three are too few.
    const struct {
        const char* id;
        const char* directory;  // null: none
    } cases[] = {
        {"5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913", "/opt/orq/vital/"},
        {"a913", "/opt/orq/vital/"},
        {"5C3E91D0-7A2B-4E66-9F14-B8D0C2E7A913", nullptr},
        {"913", nullptr},
        {"", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.id);
        const char* found = VitalPathTable::Find(row.id);
        if (row.directory == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, row.directory);
        }
    }
}
