/*
 * Small helpers are checked one by one here: result code texts, Base64, strings, wiping, one-time
 * calls and the JSON allocator. What they share is ownership: encoders, decoders and string copies
 * return memory that the caller must give back with FreeMemory or, for strings to be wiped,
 * WipeAndFreeString. The tests also fix how failure is signalled, which is a null pointer in some
 * helpers and -1 in others.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/Base64.h"
#include "core/JSAllocator.h"
#include "core/Memory.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"

// The last known code is -60, so -61 and 1 test both sides of the range. INT_MIN has no positive
// counterpart, so a lookup must not simply negate the code.
TEST(ResultCodesTest, Texts) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "No error."},
        {-1, "General failure."},
        {-21, "Incorrect GCM tag."},
        {-33, "Not found."},
        {-50, "VNIC Connect Failure, Enable VNIC and restart Server."},
        {-60, "User with Insufficient Privileges."},
        {-61, "UNKNOWN"},
        {1, "UNKNOWN"},
        {INT_MIN, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(GetResultCodeText(c.code), c.text) << c.code;
        EXPECT_STREQ(ResultCodeToText(c.code), c.text) << c.code;
    }
}

namespace {
// The bytes are copied out before they are freed. Success means a non-null result, which lets the
// caller tell a refusal from decoded data.
std::string decode(const std::string& text, bool* ok) {
    size_t length = 0;
    unsigned char* bytes = Base64Decode(text.data(), text.size(), &length);
    *ok = bytes != nullptr;
    std::string out(reinterpret_cast<char*>(bytes), bytes != nullptr ? length : 0);
    FreeMemory(bytes);
    return out;
}
}  // namespace

TEST(Base64Test, Encode) {
    char* basic = Base64Encode("abc", 3, "Basic ");
    EXPECT_STREQ(basic, "Basic YWJj");
    FreeMemory(basic);
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"a", "YQ=="}, {"ab", "YWI="}, {"abcd", "YWJjZA=="}, {"\xff\xfe", "//4="}};
    for (const auto& c : cases) {
        char* text = Base64Encode(c.bytes, std::strlen(c.bytes), nullptr);
        EXPECT_STREQ(text, c.text);
        FreeMemory(text);
    }
    // No input gives no result, not even the prefix alone.
    EXPECT_EQ(Base64Encode("abc", 0, "Basic "), nullptr);
}

// Blanks are accepted before a line end or at the end of the text, but not between characters.
// Leftover characters of an incomplete group are dropped: YWJjZ still gives abc, while YWJ leaves
// nothing and is therefore refused.
TEST(Base64Test, DecodeAndItsRefusals) {
    const struct {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"YWJj", true, "abc"},
        {"YQ==", true, "a"},
        {"YWI=", true, "ab"},
        {"YWJj  \nYWJj", true, "abcabc"},  // spaces just before a line end
        {"YWJj\r\nYWJj  ", true, "abcabc"},
        {"YQ=\n=", true, "a"},
        {"YW Jj", false, ""},       // a space between two characters
        {" YWJj", false, ""},       // a space before a character
        {"YWJj\rYWJj", false, ""},  // a carriage return alone
        {"YQ==YQ==", false, ""},    // a character after "="
        {"YQ===", false, ""},       // three "="
        {"YW*j", false, ""},
        {"YW\x80j", false, ""},
        {"", false, ""},  // decodes to nothing
        {"   ", false, ""},
        {"YWJ", false, ""},  // an incomplete group is not decoded
        {"YWJjZ", true, "abc"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const std::string bytes = decode(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

// The needed size is reported even when the output is missing or too small: eight characters make
// two groups of three bytes, less two for the padding, so 4. The return value is -1 both then and
// for malformed text.
TEST(Base64Test, DecodeIntoReportsTheSizeItNeeds) {
    unsigned char out[8];
    size_t length = 0;
    EXPECT_EQ(Base64DecodeInto(nullptr, 0, &length, "YWJjZA==", 8), -1);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Base64DecodeInto(out, 3, &length, "YWJjZA==", 8), -1);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Base64DecodeInto(out, sizeof out, &length, "YWJjZA==", 8), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
    EXPECT_EQ(Base64DecodeInto(out, sizeof out, &length, "YW Jj", 5), -1);
    // Empty input succeeds here with length 0, although Base64Decode returns null for it.
    EXPECT_EQ(Base64DecodeInto(out, sizeof out, &length, "", 0), 0);
    EXPECT_EQ(length, 0u);
}

TEST(UtilitiesTest, StringsAndWiping) {
    // A null source still gives an allocated empty string, which has to be freed like any other.
    char* empty = StringDuplicate(nullptr);
    EXPECT_STREQ(empty, "");
    FreeMemory(empty);
    char* copy = StringDuplicate("MiXed");
    EXPECT_STREQ(StringToUpper(copy), "MIXED");
    EXPECT_STREQ(StringToLower(copy), "mixed");
    WipeAndFreeString(copy);
    WipeAndFreeString(nullptr);
    unsigned char secret[16];
    // The non-zero fill makes sure the zeros found below come from the wipe.
    std::memset(secret, 0xAB, sizeof secret);
    WipeMemory(secret, sizeof secret);
    for (unsigned char byte : secret) {
        EXPECT_EQ(byte, 0);
    }
}

namespace {
// The callback takes no argument, so it can only count through a variable outside the test.
int s_runs = 0;
void countRun() {
    ++s_runs;
}
}  // namespace

TEST(UtilitiesTest, RunOnceRunsOnce) {
    // Being static, the control stays used for the life of the process, as does the counter, so
    // the test also holds when it is repeated in one run.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    EXPECT_EQ(RunOnce(&once, countRun), 0);
    EXPECT_EQ(RunOnce(&once, countRun), 0);
    EXPECT_EQ(s_runs, 1);
}

TEST(UtilitiesTest, JsonDocumentsUseTheLibraryAllocator) {
    JSDocument document;
    document.Parse(R"({"a": [1, 2, {"b": "c"}], "d": "e"})");
    ASSERT_FALSE(document.HasParseError());
    EXPECT_STREQ(document["a"][2]["b"].GetString(), "c");
    JSAllocator allocator;
    void* block = allocator.Malloc(10);
    // The block may move when it grows, so the returned pointer replaces the old one.
    block = allocator.Realloc(block, 10, 100);
    EXPECT_NE(block, nullptr);
    // Reallocating to 0 releases the block and returns null, so no separate free follows.
    EXPECT_EQ(allocator.Realloc(block, 100, 0), nullptr);
    EXPECT_EQ(allocator.Malloc(0), nullptr);
}
