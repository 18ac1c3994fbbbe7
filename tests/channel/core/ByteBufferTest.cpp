/*
 * These tests pin the storage rules of the growing buffers: how capacity is chosen, when bytes are
 * copied, and what a cleared, released or moved object looks like. The header list and the default
 * HTTP response rest on the same buffers, so they are checked here too. The last tests load real
 * files into FileData, which adds a size limit and zero bytes behind the content.
 */
#include <gtest/gtest.h>

#include <string>

#include "COrqTest.h"
#include "core/ByteBuffer.h"
#include "core/FileData.h"
#include "core/HttpResponse.h"
#include "core/TextBufferRecords.h"

using kxsrv::ByteBuffer;
using kxsrv::HttpHeaderList;
using kxsrv::TextBuffer;
using kxsrv::TextBufferPair;

// Without exact, the table leaves headroom: 7 bytes fit the 16-byte class but 8 already take 32,
// and from 64 on the next larger power of two is used, so 4096 gives 8192. With exact, small sizes
// are rounded up to a multiple of 16 (40 gives 48), while 100 stays 100.
TEST(ByteBufferTest, AllocationClasses) {
    const struct {
        size_t wanted;
        bool exact;
        uint64_t capacity;
    } cases[] = {
        {1, false, 16},  {7, false, 16},  {8, false, 32},  {15, false, 32},  {16, false, 48},
        {31, false, 48}, {32, false, 64}, {63, false, 64}, {64, false, 128}, {100, false, 128},
        {8, true, 16},   {40, true, 48},  {63, true, 64},  {100, true, 100}, {4096, false, 8192},
    };
    for (const auto& c : cases) {
        ByteBuffer buffer;
        buffer.Reserve(c.wanted, c.exact);
        EXPECT_EQ(buffer.capacity, c.capacity) << c.wanted << (c.exact ? " exact" : "");
        EXPECT_EQ(buffer.length, 0u);
    }
}

TEST(ByteBufferTest, ResizeKeepsStorageAndZeroesWhenAsked) {
    ByteBuffer buffer("0123456789", 10);
    EXPECT_EQ(buffer.capacity, 16u);
    buffer.Resize(4);
    EXPECT_EQ(buffer.capacity, 16u);
    // The old bytes 456789 may still be in the storage after the shrink to 4, so growing back to
    // 10 must overwrite positions 4 to 9 with zeros.
    buffer.ResizeZeroed(10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), 10),
              std::string("0123") + std::string(6, '\0'));
    buffer.Clear();
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.capacity, 16u);
    // Unlike Clear, which keeps the 16 bytes for reuse, Release gives the storage up.
    buffer.Release();
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);

    // bytes the buffer does not own are copied on the first growth
    uint8_t outside[4] = {1, 2, 3, 4};
    ByteBuffer borrowed;
    borrowed.data = outside;
    borrowed.length = 4;
    borrowed.Resize(6);
    EXPECT_NE(borrowed.data, outside);
    EXPECT_EQ(borrowed.data[3], 4);
    EXPECT_EQ(outside[3], 4);
}

TEST(ByteBufferTest, HeaderListFindsTheFirstMatchIgnoringCase) {
    HttpHeaderList headers;
    headers.Append(TextBufferPair(TextBuffer("Content-Type"), TextBuffer("application/json")));
    headers.Append(TextBufferPair(TextBuffer("ETag"), TextBuffer("\"1\"")));
    headers.Append(TextBufferPair(TextBuffer("etag"), TextBuffer("\"2\"")));
    EXPECT_EQ(headers.Count(), 3u);
    // The list's length counts bytes, 32 for each pair, while Count gives the number of pairs.
    EXPECT_EQ(headers.length, 3u * 32);
    TextBuffer value("stale");
    HttpHeaderList::GetValue(value, headers, "ETAG");
    EXPECT_STREQ(value.data, "\"1\"");
    // A miss empties the output text, so a caller never mistakes the value of an earlier lookup
    // for this one.
    HttpHeaderList::GetValue(value, headers, "Location");
    EXPECT_EQ(value.length, 0u);
    headers.Clear();
    EXPECT_EQ(headers.Count(), 0u);

    const kxsrv::HttpResponse response;
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.headers.Count(), 0u);
}

TEST(ByteBufferTest, MovedPairsLeaveTheirSourceEmpty) {
    TextBufferPair source;
    source.first = "name";
    source.second = TextBuffer::Borrowed("literal");
    // The address is saved before the move, because afterwards the source points at the shared
    // empty text.
    const char* literal = source.second.data;
    TextBufferPair moved(std::move(source));
    EXPECT_STREQ(moved.first.data, "name");
    EXPECT_EQ(moved.second.data, literal);  // a borrowed text moves as borrowed
    EXPECT_EQ(moved.second.capacity, 0u);
    EXPECT_EQ(source.first.length, 0u);
    EXPECT_EQ(source.second.data, kxsrv::EmptyText);

    kxsrv::TextBufferVector texts;
    texts.emplace_back("one");
    texts.emplace_back("two");
    EXPECT_STREQ(texts[1].data, "two");
}

class FileDataTest : public COrqTest {};

TEST_F(FileDataTest, LoadsWholeFilesUpTo128MiB) {
    const struct {
        const char* name;
        qint64 size;
        bool loads;
    } cases[] = {{"empty", 0, true},
                 {"small", 5, true},
                 {"limit", 134217728, true},
                 {"above", 134217729, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = rooted(QStringLiteral("/data/") + c.name);
        // At most five real bytes are written, then the resize extends the file to the wanted
        // size.
        writeFile(QStringLiteral("/data/") + c.name, QByteArray(int(qMin<qint64>(c.size, 5)), 'x'));
        // large files are sparse: only the size matters
        QFile(path).resize(c.size);
        FileData file;
        EXPECT_STREQ(file.mode, "rb");
        EXPECT_EQ(file.Load(QFile::encodeName(path).constData()), c.loads);
        if (c.loads) {
            // These two are assertions because the reads below index up to size + 1 and would
            // leave the storage if the load had come out short.
            ASSERT_EQ(file.length, uint64_t(c.size));
            ASSERT_GE(file.capacity, uint64_t(c.size) + 2);
            // Two zero bytes follow the content without counting in length, so a five-byte file
            // has them at indexes 5 and 6.
            EXPECT_EQ(file.data[c.size], 0);
            EXPECT_EQ(file.data[c.size + 1], 0);
        } else {
            EXPECT_EQ(file.length, 0u);
        }
    }
    FileData missing;
    EXPECT_FALSE(missing.Load(QFile::encodeName(rooted("/data/missing")).constData()));
}
