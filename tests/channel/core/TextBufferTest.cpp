/*
 * The text buffer has three states that these tests tell apart: the shared empty text, borrowed
 * text with capacity 0, and owned storage whose capacity leaves out the terminator. Reading works
 * alike in all three, but a change to borrowed text must first copy it. The tests follow the
 * buffer through reserving, copying, formatting, searching and editing, and check that it ends up
 * in the right state each time.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "core/TextBuffer.h"

using kxsrv::EmptyText;
using kxsrv::TextBuffer;

namespace {
std::string text(const TextBuffer& buffer) {
    return std::string(buffer.data, buffer.length);
}

// Checking the address as well as the length proves that the storage was given back and not just
// shortened.
bool isEmptyText(const TextBuffer& buffer) {
    return buffer.length == 0 && buffer.capacity == 0 && buffer.data == EmptyText;
}
}  // namespace

// Capacity counts characters without the terminator, so the 16-byte class reads as 15. Without
// exact, 14 still fits it but 15 moves on to 31. With exact, 63 fills the 64-byte class
// completely, and from 64 on the wanted size is taken as it is, where 1000 would otherwise grow to
// 1023.
TEST(TextBufferTest, AllocationClasses) {
    const struct {
        size_t wanted;
        bool exact;
        uint32_t capacity;
    } cases[] = {
        {1, false, 15},    {14, false, 15},   {15, false, 31},    {30, false, 31},
        {31, false, 47},   {46, false, 47},   {47, false, 63},    {62, false, 63},
        {62, true, 63},    {63, false, 127},  {63, true, 63},     {64, true, 64},
        {126, false, 127}, {127, false, 255}, {1000, true, 1000}, {1000, false, 1023},
    };
    for (const auto& c : cases) {
        TextBuffer buffer;
        buffer.Reserve(c.wanted, c.exact);
        EXPECT_EQ(buffer.capacity, c.capacity) << c.wanted << (c.exact ? " exact" : "");
        EXPECT_EQ(buffer.length, 0u);
        // Index capacity is still inside the storage, the place reserved for the terminator.
        EXPECT_EQ(buffer.data[buffer.capacity], '\0');
    }
}

TEST(TextBufferTest, ReserveZeroGivesTheStorageBack) {
    TextBuffer buffer;
    buffer.Assign(std::string(100, 'x').c_str());
    ASSERT_GE(buffer.capacity, 100u);
    // Zero is a special case: it drops the text along with the storage, whereas any other size
    // that already fits leaves both alone.
    buffer.Reserve(0);
    EXPECT_TRUE(isEmptyText(buffer));
    // a reserve the storage already covers changes nothing
    buffer.Assign("abc");
    const uint32_t capacity = buffer.capacity;
    buffer.Reserve(2);
    EXPECT_EQ(buffer.capacity, capacity);
    EXPECT_EQ(text(buffer), "abc");
}

// Capacity 0 marks text the buffer does not own. Appending needs room and erasing shifts
// characters, so either one would write into the caller's literal if no copy came first.
TEST(TextBufferTest, BorrowedTextIsCopiedBeforeItChanges) {
    static const char literal[] = "borrowed";
    TextBuffer buffer = TextBuffer::Borrowed(literal);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.data, literal);
    buffer.Append("!");
    EXPECT_NE(buffer.data, literal);
    EXPECT_EQ(text(buffer), "borrowed!");
    EXPECT_STREQ(literal, "borrowed");

    TextBuffer attached;
    attached.Attach(literal);
    attached.Erase(0, 3);
    EXPECT_EQ(text(attached), "rowed");
    EXPECT_STREQ(literal, "borrowed");
    attached.Attach(nullptr);
    EXPECT_TRUE(isEmptyText(attached));
}

TEST(TextBufferTest, CopiesAndSubstrings) {
    const TextBuffer empty;
    const TextBuffer copyOfEmpty(empty);
    EXPECT_TRUE(isEmptyText(copyOfEmpty));
    const TextBuffer borrowed = TextBuffer::Borrowed("abcdef");
    const TextBuffer copy(borrowed);
    EXPECT_EQ(copy.capacity, 15u);  // copies are reserved exactly, within the 16-byte class
    EXPECT_EQ(text(copy), "abcdef");

    // A position at or behind the end gives an empty text, and a count that reaches too far is
    // cut: position 4 with count 10 leaves ef.
    const struct {
        size_t position, count;
        const char* expected;
    } cases[] = {{10, 3, ""}, {4, 10, "ef"}, {0, 3, "abc"},
                 {6, 1, ""},  {2, 0, ""},    {0, 100, "abcdef"}};
    for (const auto& c : cases) {
        const TextBuffer part(borrowed, c.position, c.count);
        EXPECT_EQ(text(part), c.expected) << c.position << "," << c.count;
    }
    EXPECT_EQ(text(borrowed.Right(2)), "ef");
    EXPECT_EQ(text(borrowed.Right(20)), "abcdef");
}

TEST(TextBufferTest, FormatFitsInOnePassWhenTheStorageIsThere) {
    TextBuffer buffer;
    buffer.Reserve(10, true);
    const uint32_t capacity = buffer.capacity;  // 15, the 16-byte class
    // A width of 15 fills the capacity to the last character, which proves that the terminator has
    // its own place and no growth is needed. The result is the number of characters written.
    EXPECT_EQ(buffer.Format("%0*d", int(capacity), 7), int(capacity));
    EXPECT_EQ(buffer.capacity, capacity);
    EXPECT_EQ(text(buffer), std::string(capacity - 1, '0') + "7");
    // one more character grows the buffer and formats again
    EXPECT_EQ(buffer.Format("%0*d", int(capacity) + 1, 7), int(capacity) + 1);
    EXPECT_EQ(text(buffer), std::string(capacity, '0') + "7");

    TextBuffer borrowed = TextBuffer::Borrowed("old");
    EXPECT_EQ(borrowed.Format("%s-%d", "new", 42), 6);
    EXPECT_EQ(text(borrowed), "new-42");
    // An empty result goes back to the shared empty text and keeps no storage.
    EXPECT_EQ(borrowed.Format("%s", ""), 0);
    EXPECT_TRUE(isEmptyText(borrowed));

    const TextBuffer made = kxsrv::MakeFormattedText("%d/%s", 3, "x");
    EXPECT_EQ(text(made), "3/x");
    const TextBuffer constructed("%s:%d", "port", 443);
    EXPECT_EQ(text(constructed), "port:443");
    // With a single argument the text is taken literally, so a percent sign is not read as a
    // conversion.
    const TextBuffer literalWithPercent("100%");
    EXPECT_EQ(text(literalWithPercent), "100%");
}

// The source lies in the buffer's own storage, which growth may move, so the old bytes must stay
// readable until they are copied. Six doublings of 10 characters give 640.
TEST(TextBufferTest, AppendingAPartOfItselfSurvivesTheGrowth) {
    TextBuffer buffer;
    buffer.Assign("0123456789");
    for (int i = 0; i < 6; ++i) {
        buffer.Append(buffer);
    }
    EXPECT_EQ(buffer.length, 640u);
    EXPECT_EQ(text(buffer).substr(630), "0123456789");
    buffer.Append(buffer.data + 5, 3);
    EXPECT_EQ(text(buffer).substr(640), "567");
    // Source and target overlap here by all but one character.
    buffer.AssignText(buffer.data + 1, 4);
    EXPECT_EQ(text(buffer), "1234");
}

TEST(TextBufferTest, Comparisons) {
    const TextBuffer contentType("Content-Type");
    EXPECT_EQ(contentType.CompareNoCase("content-type"), 0);
    EXPECT_LT(TextBuffer("Host").CompareNoCase("Hostname"), 0);
    EXPECT_GT(TextBuffer("Hostname").CompareNoCase("host"), 0);
    // A null pointer compares like an empty text.
    EXPECT_EQ(TextBuffer().CompareNoCase(nullptr), 0);
    EXPECT_TRUE(contentType.Equals(TextBuffer("CONTENT-TYPE"), true));
    EXPECT_FALSE(contentType.Equals(TextBuffer("CONTENT-TYPE"), false));
    EXPECT_TRUE(contentType.Equals("Content-Type"));
    EXPECT_FALSE(contentType.Equals("Content-Typ"));
    EXPECT_TRUE(TextBuffer().Equals(nullptr));
    EXPECT_TRUE(contentType == TextBuffer::Borrowed("Content-Type"));
    EXPECT_FALSE(contentType == TextBuffer("Content-type"));
    // Less is a strict order: a prefix comes before the longer text, and equal texts are not less
    // in either direction, as sorted containers require.
    EXPECT_TRUE(TextBuffer::Less(TextBuffer("a"), TextBuffer("ab")));
    EXPECT_FALSE(TextBuffer::Less(TextBuffer("b"), TextBuffer("ab")));
    EXPECT_FALSE(TextBuffer::Less(TextBuffer("ab"), TextBuffer("ab")));
}

// In the sample the commas are at 1 and 5 and the semicolon at 3. FindLast searches backwards from
// its position, so starting at 4 finds the comma at 1. A start behind the end and an empty set of
// characters both count as not found.
TEST(TextBufferTest, Searches) {
    const TextBuffer buffer("a,b;c,d");
    EXPECT_EQ(TextBuffer::NotFound, 0x7FFFFFFFu);
    EXPECT_EQ(buffer.Find(','), 1u);
    EXPECT_EQ(buffer.Find(',', 2), 5u);
    EXPECT_EQ(buffer.Find('x'), TextBuffer::NotFound);
    EXPECT_EQ(buffer.Find(',', 100), TextBuffer::NotFound);
    EXPECT_EQ(buffer.FindLast(','), 5u);
    EXPECT_EQ(buffer.FindLast(',', 4), 1u);
    EXPECT_EQ(buffer.FindLast(',', 0), TextBuffer::NotFound);
    EXPECT_EQ(TextBuffer().FindLast(','), TextBuffer::NotFound);
    EXPECT_EQ(buffer.FindFirstOf(";,", 2), 3u);
    EXPECT_EQ(buffer.FindFirstOf("xyz"), TextBuffer::NotFound);
    EXPECT_EQ(buffer.FindFirstOf(""), TextBuffer::NotFound);
}

TEST(TextBufferTest, EditingKeepsTheTerminator) {
    TextBuffer buffer;
    buffer.Assign(" \t padded \n", 11);
    // The length is given because the zero bytes would otherwise end the text; TrimRight then
    // treats them like blanks.
    buffer.Append("\0\0", 2);
    buffer.TrimRight();
    EXPECT_EQ(text(buffer), " \t padded");
    buffer.Trim();
    EXPECT_EQ(text(buffer), "padded");
    EXPECT_EQ(buffer.data[buffer.length], '\0');
    // A count beyond the end is cut, and a position beyond it changes nothing.
    buffer.Erase(3, 100);
    EXPECT_EQ(text(buffer), "pad");
    buffer.Erase(10, 1);
    EXPECT_EQ(text(buffer), "pad");
    buffer.AppendChar('s');
    EXPECT_STREQ(buffer.data, "pads");
    buffer.Clear();
    EXPECT_TRUE(isEmptyText(buffer));

    TextBuffer blank("   ");
    blank.Trim();
    EXPECT_TRUE(isEmptyText(blank));

    // a borrowed text longer than the storage asked for keeps what fits
    TextBuffer borrowed = TextBuffer::Borrowed("0123456789012345678901234567890123456789");
    borrowed.Reserve(3);
    EXPECT_LE(borrowed.length, borrowed.capacity);
    EXPECT_EQ(borrowed.data[borrowed.length], '\0');
}

// The exchange goes one way: the target takes over the other text, and its own old text is not
// handed back.
TEST(TextBufferTest, SwapLeavesTheOtherEmpty) {
    TextBuffer mine("mine");
    TextBuffer theirs("theirs");
    mine.Swap(theirs);
    EXPECT_EQ(text(mine), "theirs");
    EXPECT_TRUE(isEmptyText(theirs));
}

TEST(TextBufferTest, AssignmentsFromOutside) {
    TextBuffer buffer("keep");
    buffer.AssignText(nullptr, 3);
    EXPECT_TRUE(isEmptyText(buffer));
    // The count is only an upper limit, since a zero byte ends the text earlier.
    buffer.AssignText("\0abc", 4);
    EXPECT_TRUE(isEmptyText(buffer));
    buffer.AssignText("abcdef", 3);
    EXPECT_EQ(text(buffer), "abc");

    setenv("ORQ_TEXTBUFFER_TEST", "from the environment", 1);
    EXPECT_TRUE(buffer.AssignFromEnvironment("ORQ_TEXTBUFFER_TEST"));
    EXPECT_EQ(text(buffer), "from the environment");
    unsetenv("ORQ_TEXTBUFFER_TEST");
    // A missing variable is reported as false and leaves the old text in place.
    EXPECT_FALSE(buffer.AssignFromEnvironment("ORQ_TEXTBUFFER_TEST"));
    EXPECT_EQ(text(buffer), "from the environment");

    buffer.AssignWide(L"wide");
    EXPECT_EQ(text(buffer), "wide");
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because the next setlocale call may overwrite the string it points to.
    const std::string saved = locale != nullptr ? locale : "C";
    std::setlocale(LC_CTYPE, "C");
    // The C locale cannot convert these characters, and the buffer then holds a fixed message
    // instead of part of the text.
    buffer.AssignWide(L"\u00e9\u4e2d");
    EXPECT_EQ(text(buffer), "wcstombs failure!");
    // The locale belongs to the whole process, so later tests would inherit the change.
    std::setlocale(LC_CTYPE, saved.c_str());

    int32_t value = 0;
    // The return value is a status and the number comes back through the argument; reading stops
    // at the blank.
    EXPECT_EQ(TextBuffer("-42 rest").ToInt(value), 0);
    EXPECT_EQ(value, -42);
}
