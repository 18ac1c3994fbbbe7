/*
 * Checks the conversion between HTTP text and the request and response objects in both directions,
 * with no fixture, emulator or connection. Replies go in as raw bytes with a length and come out
 * either fully split up or as InvalidDataFormat with empty fields. Requests come out as one text
 * that is compared character for character.
 */
#include <gtest/gtest.h>

#include <string>

#include "KxsrvText.h"
#include "core/ResultCodes.h"
#include "redfish/LocalTransport.h"

// The HTTP text of the channel transport: requests as they are rendered,
// and the controller's raw replies as they are read.
TEST(LocalTransportTest, RawRepliesAreReadOrRefusedWhole) {
    // Lines may end in CR LF, a bare LF or a bare CR. Other rows show the limits: the version must
    // be HTTP/1.1, at least one header is required, each header line needs a colon, and the
    // statuses 99 and 1000 both fall outside the accepted range.
    struct {
        std::string reply;
        int result;
        int status;
        const char* statusText;
        size_t headers;
        const char* body;
    } const rows[] = {
        {"HTTP/1.1 200 OK\r\nETag: \"1\"\r\n\r\nab", 0, 200, "OK", 1, "ab"},
        {"HTTP/1.1 204 No Content\nA:  x\nB:y\n\n", 0, 204, "No Content", 2, ""},
        {"HTTP/1.1 401 Unauthorized\rA: x\r\rzz", 0, 401, "Unauthorized", 1, "zz"},
        {"HTTP/1.1 200 OK\r\nA: x", 0, 200, "OK", 1, ""},  // the end ends a line too
        // a damaged reply keeps no status a caller could judge as written
        {"HTTP/1.1 200 OK\r\n\r\nbody", KXSRV_RC_InvalidDataFormat, 0, "", 0, ""},
        {"HTTP/1.0 200 OK\r\nA: x\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, "", 0, ""},
        {"HTTP/1.1 1000 Big\r\nA: x\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, "", 0, ""},
        {"HTTP/1.1 99 Low\r\nA: x\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, "", 0, ""},
        {"HTTP/1.1 200 OK\r\nA: x\r\nno colon\r\n\r\n", KXSRV_RC_InvalidDataFormat, 0, "", 0, ""},
        {"HTTP/1.1 ", KXSRV_RC_InvalidDataFormat, 0, "", 0, ""},
    };
    for (const auto& row : rows) {
        kxsrv::HttpResponse response;
        // Old text in the body shows that parsing replaces it, also when the reply is refused and
        // the body must end up empty.
        response.body = "stale";
        redfish::LocalTransport::ParseHttpResponse(
            reinterpret_cast<const uint8_t*>(row.reply.data()), row.reply.size(), response);
        EXPECT_EQ(response.result, row.result) << row.reply;
        EXPECT_EQ(response.statusCode, row.status) << row.reply;
        EXPECT_EQ(textOf(response.statusText), row.statusText) << row.reply;
        EXPECT_EQ(response.headers.Count(), row.headers) << row.reply;
        EXPECT_EQ(textOf(response.body), row.body) << row.reply;
    }
    kxsrv::HttpResponse response;
    const std::string reply = "HTTP/1.1 200 OK\r\nA:  x\r\n\r\n";
    redfish::LocalTransport::ParseHttpResponse(reinterpret_cast<const uint8_t*>(reply.data()),
                                               reply.size(), response);
    kxsrv::TextBuffer value;
    // The header arrives as "A" and is asked for as "a", so names match in any case. The two
    // blanks after the colon are not part of the value.
    kxsrv::HttpHeaderList::GetValue(value, response.headers, "a");
    EXPECT_EQ(textOf(value), "x");
}

TEST(LocalTransportTest, RequestsRenderInListOrderWithTheMethodInUpperCase) {
    kxsrv::HttpRequest request;
    // Given in lower case on purpose: the rendered line must say PATCH. Nothing else is added, not
    // even a Content-Length, so whoever builds the request has to put it in the list.
    request.method = "patch";
    request.path = "/redfish/v1/Systems/1";
    request.headers.Add("Host", "127.0.0.1");
    request.headers.Add("X-Auth-Token", "t");
    request.body = "{}";
    EXPECT_EQ(
        textOf(redfish::CreateHttpRequest(request)),
        "PATCH /redfish/v1/Systems/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: t\r\n\r\n{}");
    kxsrv::TextBuffer token;
    // The zero byte shows that the length counts and not a terminator; 0x0a shows that small bytes
    // keep their leading zero. Four bytes give eight digits.
    const uint8_t key[] = {0x00, 0x0a, 0x0d, 0xff};
    redfish::FormatChannelToken(token, key, sizeof key);
    EXPECT_EQ(textOf(token), "000a0dff");
}
