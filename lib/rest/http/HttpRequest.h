#ifndef ORQ_KXSRV_HTTPREQUEST_H
#define ORQ_KXSRV_HTTPREQUEST_H

#include "core/HttpResponse.h"
#include "core/TextBuffer.h"

namespace kxsrv {

// One HTTP request as the client stack builds it; the headers go on the
// wire in list order.
struct HttpRequest {
    TextBuffer method;
    TextBuffer path;  // the request target
    HttpHeaderList headers;
    TextBuffer body;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_HTTPREQUEST_H
