/*
 * Plays fixed HTTP replies to ReceiveHttpResponse and checks the result code, status, headers and
 * body it leaves behind. Each reply travels through a local socket pair: a second thread sends the
 * bytes and closes its end, while the test thread reads through a NetSocket. The first and last
 * tests are tables of cases, and a case that fails still states which status and which part of the
 * body must have been kept. A body stays in response.body unless a bodySink was set before the
 * read and the status is a successful one.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "KxsrvText.h"
#include "core/ResultCodes.h"
#include "http/HttpResponseReader.h"
#include "http/NetSocket.h"

namespace {

// Result code and reply are kept together so that a test can prepare the reply, for example with a
// bodySink, before readFrom fills it.
struct Read {
    int result;
    kxsrv::HttpResponse response;
};

// The reader over a stream that holds exactly these bytes, then ends.
void readFrom(const std::string& bytes, Read& read) {
    // pair[0] is the end the reader gets, pair[1] the end the writer thread sends on. Closing
    // pair[1] is what the reader sees as the end of the connection.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Sending needs its own thread: replies here reach 16 MiB, far more than a socket buffers, so
    // a send before the read would block for good. The bytes are captured by reference, which
    // holds because the thread is joined before this function returns.
    std::thread writer([&bytes, fd = pair[1]] {
        size_t at = 0;
        while (at < bytes.size()) {
            // a reader that gives up early must not end the test by SIGPIPE
            const ssize_t written = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (written <= 0) {
                break;
            }
            // A send may take only part of what is left, so the next one starts behind the bytes
            // already taken.
            at += size_t(written);
        }
        ::close(fd);
    });
    kxsrv::NetSocket socket;
    ASSERT_EQ(socket.Attach(pair[0]), KXSRV_RC_Success);
    read.result = kxsrv::ReceiveHttpResponse(socket, read.response);
    // Close has to come before join. When the reader refuses a long reply early, the writer may
    // still be blocked in send, and only the closed reading end makes that send fail and the loop
    // stop.
    socket.Close();  // the writer finishes once the reading end is gone
    writer.join();
}

}  // namespace

// A rejected status line leaves the status at 0, while a failure further on keeps the parsed one.
// Malformed text, and a stream with no bytes, give InvalidDataFormat. Input that is cut short or
// exceeds a limit gives IOError.
TEST(HttpResponseReaderTest, ReadsWhatAResponseDeclares) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        int status;
        std::string body;
    };
    // One header line of 4110 bytes: 8 for the name and separator, 4100 for the value, 2 for the
    // line end. The reader must give up on it rather than store it.
    const std::string longLine = "X-Long: " + std::string(4100, 'x') + "\r\n";
    // the most a reply kept in memory may hold: 16 MiB
    const uint64_t kCap = 16777216;
    // The cases at the cap are built from kCap, so a changed limit stops the test here instead of
    // leaving those cases at the wrong boundary.
    ASSERT_EQ(kxsrv::kMaxReplyBodyBytes, kCap);
    const std::string atCap(size_t(kCap), 'c');
    // Chunk sizes are written in hexadecimal: the cap of 16777216 becomes "1000000".
    const auto hex = [](uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        return std::string(text);
    };
    std::string manyHeaders;
    // The loop includes the limit itself, which makes one header more than the reader accepts.
    for (size_t i = 0; i <= kxsrv::kHttpMaxHeaderCount; ++i) {
        manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    }
    // Where the excess shows decides how much body is left. A declared length of cap + 1 is
    // refused up front, so the body is empty. With a chunk of exactly the cap followed by a chunk
    // of 1, the second is refused and the first stays. Without framing the extra byte is noticed
    // only once it was read, so the body holds cap + 1 bytes.
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 200, "hello"},
        {"chunks of 5 and 3",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
         0, 200, "helloabc"},
        {"version 1.0", "HTTP/1.0 404 Not Found \r\n\r\n", 0, 404, ""},
        // framed by neither: the body is what came until the server closed
        {"neither length nor chunks",
         "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n"
         "<Edmx>\r\n</Edmx>\r\n",
         0, 200, "<Edmx>\r\n</Edmx>\r\n"},
        {"neither, on an error", "HTTP/1.0 500 Oops\r\n\r\nbroken", 0, 500, "broken"},
        {"neither, larger than a piece", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1048576 + 5, 'p'),
         0, 200, std::string(1048576 + 5, 'p')},
        // these statuses have no body, whatever follows
        {"no content", "HTTP/1.1 204 No Content\r\nA: b\r\n\r\nignored", 0, 204, ""},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\nignored", 0, 304, ""},
        {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored", 0, 200, ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 0, 200, "ok"},
        {"version 2", "HTTP/2 200 OK\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, ""},
        {"status 1000", "HTTP/1.1 1000 OK\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, ""},
        {"status 99", "HTTP/1.1 99 OK\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, ""},
        {"nothing at all", "", KXSRV_RC_InvalidDataFormat, 0, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", KXSRV_RC_InvalidDataFormat,
         200, ""},
        {"header starting with colon", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", KXSRV_RC_InvalidDataFormat,
         200, ""},
        {"chunk size not a number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         KXSRV_RC_InvalidDataFormat, 200, ""},
        // cut short: a failed read, never a short success
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
         KXSRV_RC_IOError, 200, "short"},
        {"chunk shorter than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc", KXSRV_RC_IOError, 200,
         "abc"},
        {"chunks without their end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", KXSRV_RC_IOError, 200,
         "abc"},
        {"headers without their end", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", KXSRV_RC_IOError,
         200, ""},
        {"header line cut", "HTTP/1.1 200 OK\r\nContent-Len", KXSRV_RC_IOError, 200, ""},
        // beyond the limits
        {"endless header", "HTTP/1.1 200 OK\r\n" + longLine + "\r\n", KXSRV_RC_IOError, 200, ""},
        {"endless status line", "HTTP/1.1 200 " + std::string(5000, 'x'), KXSRV_RC_IOError, 0, ""},
        {"too many headers", "HTTP/1.1 200 OK\r\n" + manyHeaders + "\r\n", KXSRV_RC_IOError, 200,
         ""},
        {"length beyond the body limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx",
         KXSRV_RC_IOError, 200, ""},
        {"length just past the body limit",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap + 1) + "\r\n\r\nx",
         KXSRV_RC_IOError, 200, ""},
        {"chunk beyond the body limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nx", KXSRV_RC_IOError,
         200, ""},
        // a reply kept in memory holds at most the cap, however it is framed
        {"a body of the cap by length",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n" + atCap, 0,
         200, atCap},
        {"chunks past the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(kCap) + "\r\n" + atCap +
             "\r\n1\r\nx\r\n0\r\n\r\n",
         KXSRV_RC_IOError, 200, atCap},
        {"neither length nor chunks, past the cap", "HTTP/1.1 200 OK\r\n\r\n" + atCap + "x",
         KXSRV_RC_IOError, 200, atCap + "x"},
        {"an error status past the cap",
         "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(kCap + 1) + "\r\n\r\n" +
             atCap + "x",
         KXSRV_RC_IOError, 500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Read for each case, so no status or body of the previous reply can pass for this
        // one's.
        Read read;
        readFrom(c.bytes, read);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.response.statusCode, c.status);
        // Compared inside EXPECT_TRUE so that a mismatch prints the length and not up to 16 MiB of
        // body.
        EXPECT_TRUE(textOf(read.response.body) == c.body) << read.response.body.length;
    }
}

// Blanks around the status text and before a header value are dropped, but the quotes of the ETag
// stay. Repeated headers remain separate entries in the order they were sent.
TEST(HttpResponseReaderTest, KeepsStatusTextAndHeadersAsSent) {
    Read read;
    readFrom(
        "HTTP/1.1 412 Precondition Failed  \r\nETag:  \"7\"\r\nSet-Cookie: a\r\n"
        "Set-Cookie: b\r\nContent-Length: 0\r\n\r\n",
        read);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(textOf(read.response.statusText), "Precondition Failed");
    // Four entries, as the two Set-Cookie lines are not merged. A wrong count ends the test before
    // At is called with an index that may not exist.
    ASSERT_EQ(read.response.headers.Count(), 4u);
    EXPECT_EQ(textOf(read.response.headers.At(0).first), "ETag");
    EXPECT_EQ(textOf(read.response.headers.At(0).second), "\"7\"");
    EXPECT_EQ(textOf(read.response.headers.At(2).second), "b");
}

TEST(HttpResponseReaderTest, ASuccessfulBodyGoesToTheSink) {
    class Sink : public kxsrv::HttpBodySink {
    public:
        // The piece is stored before the verdict, so received also holds the piece whose write was
        // reported as failed.
        int Write(const void* bytes, size_t length) override {
            received.append(static_cast<const char*>(bytes), length);
            return failAfter >= 0 && received.size() > size_t(failAfter) ? KXSRV_RC_IOError
                                                                         : KXSRV_RC_Success;
        }
        std::string received;
        // Negative means no write fails. With 0 the first piece that has any bytes fails.
        long failAfter = -1;
    };
    // Three pieces of 1048576 bytes and 17 more, so a short last piece is covered too.
    const std::string big(3 * 1048576 + 17, 'b');
    // Accepted and refused lengths both end in IOError, since only "xyz" follows the header; what
    // reached the sink tells them apart. Chunk sizes add up: 3 + 0x7FFFFFFE is 2147483649, one
    // past 2 GiB, so the second chunk is refused and only "abc" arrives. The failing sink gets
    // exactly one piece of 1048576 bytes, which shows that nothing is written after a failure.
    struct {
        const char* name;
        std::string bytes;
        long failAfter;
        int result;
        std::string sunk;
        std::string body;
    } const cases[] = {
        {"by length, in pieces",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, -1,
         0, big, ""},
        {"chunked",
         "HTTP/1.1 206 Partial\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", -1, 0,
         "abc", ""},
        {"an error status stays in memory", "HTTP/1.1 404 No\r\nContent-Length: 2\r\n\r\n{}", -1, 0,
         "", "{}"},
        {"to the end of the connection", "HTTP/1.1 200 OK\r\n\r\n" + big, -1, 0, big, ""},
        {"a sink that fails ends the read",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 0,
         KXSRV_RC_IOError, big.substr(0, 1048576), ""},
        // a sink takes up to 2 GiB (the largest component the repository
        // holds), more than a body in memory may hold; a length past that is
        // refused before a byte goes to the sink
        {"a length past the memory cap is taken",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kxsrv::kMaxReplyBodyBytes + 1) +
             "\r\n\r\nxyz",
         -1, KXSRV_RC_IOError, "xyz", ""},
        {"a length of 2 GiB is taken",
         "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nxyz", -1, KXSRV_RC_IOError, "xyz",
         ""},
        {"a length past 2 GiB is refused",
         "HTTP/1.1 200 OK\r\nContent-Length: 2147483649\r\n\r\nxyz", -1, KXSRV_RC_IOError, "",
         ""},
        {"a chunk of 2 GiB is taken",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nxyz", -1,
         KXSRV_RC_IOError, "xyz", ""},
        {"chunks past 2 GiB are refused",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n7FFFFFFE\r\nxyz",
         -1, KXSRV_RC_IOError, "abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        sink.failAfter = c.failAfter;
        Read read;
        // The sink must be set before the read starts and must outlive it, as the reply holds only
        // a pointer.
        read.response.bodySink = &sink;
        readFrom(c.bytes, read);
        EXPECT_EQ(read.result, c.result);
        EXPECT_TRUE(sink.received == c.sunk) << sink.received.size();
        // A body that went to the sink must not be kept in memory as well.
        EXPECT_EQ(textOf(read.response.body), c.body);
    }
}
