// Arbitrary bytes from the server, read as an HTTP response: a result, never
// a crash, a hang or a body beyond what the reply carried.
//
// Input: the bytes the server sends before it closes the connection. An
// input of odd length is read with a body sink, as a download is: a 2xx
// body then goes to the sink, never into memory.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "core/ResultCodes.h"
#include "http/HttpResponseReader.h"
#include "http/NetSocket.h"

namespace {

// what one socket pair holds without a reader on the other side
constexpr size_t kMaxInput = 65536;

class CountingSink : public kxsrv::HttpBodySink {
public:
    int Write(const void*, size_t length) override {
        bytes += length;
        return KXSRV_RC_Success;
    }
    size_t bytes = 0;
};

bool isResult(int result) {
    return result == KXSRV_RC_Success || result == KXSRV_RC_InvalidDataFormat ||
           result == KXSRV_RC_IOError;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::abort();
    }
    const int sendBuffer = int(kMaxInput * 2);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (size > 0 && ::write(pair[1], data, size) != ssize_t(size)) {
        std::abort();
    }
    ::close(pair[1]);
    kxsrv::NetSocket socket;
    if (socket.Attach(pair[0]) != KXSRV_RC_Success) {
        std::abort();
    }
    kxsrv::HttpResponse response;
    CountingSink sink;
    const bool streamed = size % 2 == 1;
    response.bodySink = streamed ? &sink : nullptr;
    const int result = kxsrv::ReceiveHttpResponse(socket, response);
    const bool success = response.statusCode >= 200 && response.statusCode <= 299;
    if (sink.bytes > size || (streamed && success && response.body.length != 0) ||
        ((!streamed || !success) && sink.bytes != 0)) {
        std::abort();
    }
    if (!isResult(result) || response.body.length > size ||
        response.headers.Count() > kxsrv::kHttpMaxHeaderCount) {
        std::abort();
    }
    if (result == KXSRV_RC_Success && (response.statusCode < 100 || response.statusCode > 999)) {
        std::abort();
    }
    return 0;
}
