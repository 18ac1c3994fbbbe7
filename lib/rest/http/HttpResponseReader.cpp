/*
 * Reads one HTTP/1.x reply in wire order: status line, headers, body. Each step starts where the
 * one before stopped reading, so a failure ends the sequence. Status and headers decide how the
 * body is framed: in chunks, by the end of the connection, or by a declared length. Its bytes pass
 * through a BodyTarget to the response's text or to its sink, each with its own size limit. A
 * failure can leave parts of the reply in the response; HttpClientImpl::ReceiveResponse clears
 * them.
 */
#include "http/HttpResponseReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "http/NetSocket.h"

namespace kxsrv {

namespace {

// a body that declares a great length grows as its bytes arrive, not at once
constexpr size_t kBodyPieceBytes = 1048576;
constexpr int kMinStatus = 100;
constexpr int kMaxStatus = 999;

bool endsLine(const TextBuffer& line) {
    // ReadLine leaves the newline in the line, which is how a complete line is told from a cut
    // one.
    return line.length > 0 && line.data[line.length - 1] == '\n';
}

// one line that ends within the limit; a line cut by the end of the stream or
// longer than the limit is a failed read
int readWholeLine(NetSocket& socket, TextBuffer& line) {
    const int result = socket.ReadLine(line);
    if (result != KXSRV_RC_Success) {
        return result;
    }
    return endsLine(line) ? KXSRV_RC_Success : KXSRV_RC_IOError;
}

// Where the body's bytes go: the response's text, or its sink with one
// reused piece of memory.
struct BodyTarget {
    TextBuffer& body;
    // Null means the bytes are gathered in body.
    HttpBodySink* sink;
    uint64_t streamed = 0;
    TextBuffer piece;

    // For a sink this counts the bytes it accepted, because the reused piece does not show the
    // total.
    uint64_t received() const { return sink != nullptr ? streamed : body.length; }
    uint64_t limit() const {
        return sink != nullptr ? kHttpMaxStreamedBodyBytes : kMaxReplyBodyBytes;
    }
};

// One read of up to size bytes into the target; got: how many came (fewer
// when the stream ended).
int readPiece(NetSocket& socket, BodyTarget& target, size_t size, size_t& got) {
    TextBuffer& into = target.sink != nullptr ? target.piece : target.body;
    // Text grows at its end, while the sink's piece is overwritten from the start each time.
    const size_t start = target.sink != nullptr ? 0 : into.length;
    into.Resize(start + size);
    got = 0;
    const int result = socket.Read(into.data + start, size, &got);
    // Cut back before the result is checked, so the length counts just the bytes that came, after
    // an error too. A text of 1000 bytes asked for 500 more grows to 1500 and ends at 1200 when
    // 200 arrive.
    into.Resize(start + got);
    if (result != KXSRV_RC_Success) {
        return result;
    }
    if (target.sink != nullptr && got > 0) {
        // The sink's own error code ends the read and reaches the caller unchanged.
        const int written = target.sink->Write(into.data, got);
        if (written != KXSRV_RC_Success) {
            return written;
        }
        target.streamed += got;
    }
    return KXSRV_RC_Success;
}

// Moves count bytes from the socket to the target; fewer is a reply cut short.
int readInto(NetSocket& socket, BodyTarget& target, uint64_t count) {
    // Checked before the first byte is read, and by subtraction, so a huge count cannot wrap a
    // sum. With a limit of 100 and 80 received, 20 passes and 21 is refused.
    if (count > target.limit() - target.received()) {
        KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseBody: Body too large\n");
        return KXSRV_RC_IOError;
    }
    while (count > 0) {
        // A count of 2621440 is read as 1048576, 1048576 and 524288.
        const size_t piece = size_t(std::min<uint64_t>(count, kBodyPieceBytes));
        size_t got = 0;
        const int result = readPiece(socket, target, piece, got);
        if (result != KXSRV_RC_Success) {
            return result;
        }
        if (got < piece) {
            KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseBody: Body cut short\n");
            return KXSRV_RC_IOError;
        }
        count -= piece;
    }
    return KXSRV_RC_Success;
}

// Everything up to the end of the stream, within the limit: a body the
// closing of the connection ends.
int readToEnd(NetSocket& socket, BodyTarget& target) {
    for (;;) {
        // With a limit of 100 and 100 bytes received, room is 0 and one byte is asked for: none
        // coming means the body ended exactly at the limit, one coming means it is too large.
        const uint64_t room = target.limit() - target.received();
        // a byte past the limit tells a body that is too large
        const size_t piece = size_t(std::min<uint64_t>(room + 1, kBodyPieceBytes));
        size_t got = 0;
        const int result = readPiece(socket, target, piece, got);
        if (result != KXSRV_RC_Success) {
            return result;
        }
        if (got > room) {
            KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseBody: Body too large\n");
            return KXSRV_RC_IOError;
        }
        // A short read marks the end of the stream, which is the regular end of such a body.
        if (got < piece) {
            return KXSRV_RC_Success;
        }
    }
}

// the leading digits of a text in base 16 or 10; false without one, or past the body limit
bool leadingNumber(const TextBuffer& text, int base, uint64_t& value) {
    // Reads up to the first character that is no digit, so what follows a number is ignored:
    // "1A;x" in base 16 goes 1, then 1 * 16 + 10 = 26, and stops at the semicolon.
    value = 0;
    size_t i = 0;
    while (i < text.length && text.data[i] == ' ') {
        ++i;
    }
    const size_t first = i;
    for (; i < text.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text.data[i]);
        const int digit = std::isdigit(c) != 0                  ? c - '0'
                          : base == 16 && std::isxdigit(c) != 0 ? std::tolower(c) - 'a' + 10
                                                                : -1;
        if (digit < 0) {
            break;
        }
        value = value * uint64_t(base) + uint64_t(digit);
        if (value > kHttpMaxStreamedBodyBytes) {
            // Further digits are not needed once the limit is passed, and stopping keeps the value
            // from growing on. The result is still a number, one above the limit, which readInto
            // refuses for a sink.
            value = kHttpMaxStreamedBodyBytes + 1;
            break;
        }
    }
    // False when no digit was read, which tells a missing number from a real 0.
    return i > first;
}

// "5\r\n", "hello", "\r\n", "0\r\n", "\r\n" is a whole body of 5 bytes: the first round moves the
// data and reads its closing line, the second sees size 0, reads one more line and returns.
int readChunked(NetSocket& socket, BodyTarget& body) {
    TextBuffer line;
    for (;;) {
        int result = readWholeLine(socket, line);
        if (result != KXSRV_RC_Success) {
            return result;
        }
        uint64_t size = 0;
        if (!leadingNumber(line, 16, size)) {
            KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseBody: Invalid chunk size\n");
            return KXSRV_RC_InvalidDataFormat;
        }
        if (size != 0) {
            result = readInto(socket, body, size);
            if (result != KXSRV_RC_Success) {
                return result;
            }
        }
        // the line that ends a chunk, or the one after the last (no trailers)
        result = socket.ReadLine(line);
        // The line after the last chunk has to be read as well, or it would stay in the stream
        // ahead of the next reply.
        if (result != KXSRV_RC_Success || size == 0) {
            return result;
        }
    }
}

}  // namespace

int ReceiveResponseStatus(NetSocket& socket, HttpResponse& response) {
    TextBuffer line;
    const int result = socket.ReadLine(line);
    if (result != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
        return result;
    }
    // A line without a newline is refused here when it filled the limit; a shorter one goes on and
    // is judged by its content.
    if (!endsLine(line) && line.length >= kHttpMaxLineChars) {
        KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseStatus: Status line too long\n");
        return KXSRV_RC_IOError;
    }
    // The length test first keeps both comparisons inside the line.
    if (line.length < 9 || (std::strncmp(line.data, "HTTP/1.1 ", 9) != 0 &&
                            std::strncmp(line.data, "HTTP/1.0 ", 9) != 0)) {
        KXSRV_TRACE(kDebugError,
                    "HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
        return KXSRV_RC_InvalidDataFormat;
    }
    int status = 0;
    // Takes up to four digits, from 9 to 12, so that a four-digit code is seen and refused: "1000"
    // gives 1000, above 999. In "200 OK" the space at 12 ends the loop. No digit at all leaves 0,
    // which is refused as well.
    for (size_t i = 9; i < std::min<size_t>(13, line.length) &&
                       std::isdigit(static_cast<unsigned char>(line.data[i])) != 0;
         ++i) {
        status = status * 10 + (line.data[i] - '0');
    }
    if (status < kMinStatus || status > kMaxStatus) {
        KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseStatus: Invalid status code\n");
        return KXSRV_RC_InvalidDataFormat;
    }
    response.statusCode = status;
    // The reason text starts after the 9-character version, three digits and a space; a line
    // without one leaves it empty.
    if (line.length > 13) {
        response.statusText.Assign(line.data + 13, line.length - 13);
    }
    response.statusText.Trim();
    if (status < 200 || status > 299) {
        KXSRV_TRACE(kDebugDetail, "HttpClient::ReceiveResponseStatus: %d %s\n", status,
                    response.statusText.data);
    }
    return KXSRV_RC_Success;
}

int ReceiveResponseHeaders(NetSocket& socket, HttpResponse& response) {
    TextBuffer line;
    for (;;) {
        const int result = readWholeLine(socket, line);
        if (result != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
            return result;
        }
        // Removes the line end, so the blank line that closes the headers becomes empty.
        line.TrimRight();
        if (line.IsEmpty()) {
            return KXSRV_RC_Success;
        }
        const uint32_t colon = line.Find(':');
        // A colon in first place would mean a header without a name.
        if (colon == TextBuffer::NotFound || colon == 0) {
            KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseHeaders: Invalid header: %s\n",
                        line.data);
            return KXSRV_RC_InvalidDataFormat;
        }
        // Tested before adding, so the list stops at the limit and the closing blank line may
        // still follow a full list.
        if (response.headers.Count() >= kHttpMaxHeaderCount) {
            KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseHeaders: Too many headers\n");
            return KXSRV_RC_IOError;
        }
        // In "Server: x" the colon is at 6, so the name is the first 6 characters and the value
        // the 9 - 6 - 1 = 2 after it, blank included.
        response.headers.Add(TextBuffer(line, 0, colon),
                             TextBuffer(line, colon + 1, line.length - colon - 1));
    }
}

bool BodyEndsWithTheConnection(const HttpResponse& response) {
    TextBuffer encoding;
    HttpHeaderList::GetValue(encoding, response.headers, "Transfer-Encoding");
    // a response of these statuses never has a body
    const bool bodiless =
        response.statusCode < 200 || response.statusCode == 204 || response.statusCode == 304;
    // Find gives Count() for a header that is not there. The body reader and HttpClientImpl both
    // ask this function, so they agree on when the connection is used up.
    return !bodiless && !encoding.Equals("chunked") &&
           response.headers.Find("Content-Length") == response.headers.Count();
}

int ReceiveResponseBody(NetSocket& socket, HttpResponse& response) {
    TextBuffer encoding;
    HttpHeaderList::GetValue(encoding, response.headers, "Transfer-Encoding");
    TextBuffer length;
    HttpHeaderList::GetValue(length, response.headers, "Content-Length");
    int result = KXSRV_RC_Success;
    uint64_t declared = 0;
    // The sink gets the body of a 2xx reply alone; an error's body goes to the response's text,
    // under that limit.
    const bool success = response.statusCode >= 200 && response.statusCode <= 299;
    BodyTarget target{response.body, success ? response.bodySink : nullptr, 0, TextBuffer()};
    // Chunked framing is tested first, so it wins over a Content-Length sent along with it.
    if (encoding.Equals("chunked")) {
        result = readChunked(socket, target);
    } else if (BodyEndsWithTheConnection(response)) {
        // framed by neither: the body runs to the end of the connection
        result = readToEnd(socket, target);
    } else if (leadingNumber(length, 10, declared) && declared != 0) {
        // A declared length of 0 skips this and leaves the body empty, as does a 204 or 304 that
        // names no length.
        result = readInto(socket, target, declared);
    }
    if (result != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "HttpClient::ReceiveResponseBody: Socket read failed\n");
        return result;
    }
    KXSRV_TRACE(kDebugDetail, "HttpClient::ReceiveResponseBody: Received %lu bytes\n",
                static_cast<unsigned long>(target.received()));
    return KXSRV_RC_Success;
}

int ReceiveHttpResponse(NetSocket& socket, HttpResponse& response) {
    int result = ReceiveResponseStatus(socket, response);
    // The body step needs the status and headers that the first two steps stored in the response.
    if (result == KXSRV_RC_Success) {
        result = ReceiveResponseHeaders(socket, response);
    }
    if (result == KXSRV_RC_Success) {
        result = ReceiveResponseBody(socket, response);
    }
    return result;
}

}  // namespace kxsrv
