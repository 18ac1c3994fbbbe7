#ifndef ORQ_KXSRV_HTTPRESPONSEREADER_H
#define ORQ_KXSRV_HTTPRESPONSEREADER_H

#include <cstddef>
#include <cstdint>

#include "core/HttpResponse.h"

namespace kxsrv {

class NetSocket;

// What one response may hold; a reply beyond these is a failed read (−13).
// A status or header line must end within the socket's line buffer.
inline constexpr size_t kHttpMaxLineChars = 4095;  // the line feed included
inline constexpr size_t kHttpMaxHeaderCount = 128;
// A body kept in memory: the largest replies the agent keeps (the expanded
// task queue and repository, about 2.5 KiB an item) stay far below it, and a
// reply read into memory is copied and parsed again by its callers.
inline constexpr uint64_t kMaxReplyBodyBytes = 16777216;
// a body handed to the response's sink may be larger (2 GiB, the largest
// component the repository holds)
inline constexpr uint64_t kHttpMaxStreamedBodyBytes = 2147483648ULL;

// Reads one HTTP/1.0 or HTTP/1.1 response from the socket into the
// response: the status line, the headers, and the body by its chunks or its
// Content-Length; with neither, the body is what comes until the server
// closes the connection (none for 1xx, 204 and 304). 0, −3 for a malformed
// response, −13 for a read that failed, a reply cut short or one beyond the
// limits. A 2xx body goes to the response's sink when it has one (its
// failure ends the read).
int ReceiveHttpResponse(NetSocket& socket, HttpResponse& response);

// the response's body ends where the server closed the connection, which
// then cannot carry another request
bool BodyEndsWithTheConnection(const HttpResponse& response);

int ReceiveResponseStatus(NetSocket& socket, HttpResponse& response);
int ReceiveResponseHeaders(NetSocket& socket, HttpResponse& response);
int ReceiveResponseBody(NetSocket& socket, HttpResponse& response);

}  // namespace kxsrv

#endif  // ORQ_KXSRV_HTTPRESPONSEREADER_H
