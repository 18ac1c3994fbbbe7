#ifndef ORQ_KXSRV_HTTPRESPONSE_H
#define ORQ_KXSRV_HTTPRESPONSE_H

#include <cstdint>

#include "core/ByteBuffer.h"
#include "core/TextBuffer.h"
#include "core/TextBufferRecords.h"

namespace kxsrv {

// Header lines in the order they were added, as pairs (name, value) kept in a
// byte buffer; duplicate names are kept.
class HttpHeaderList : public ByteBuffer {
public:
    HttpHeaderList() = default;
    ~HttpHeaderList() { Clear(); }

    size_t Count() const { return RecordCount<TextBufferPair>(*this); }
    TextBufferPair& At(size_t index) const { return *RecordAt<TextBufferPair>(*this, index); }
    void Append(TextBufferPair&& pair) { AppendRecord(*this, std::move(pair)); }
    // destroys every pair; the storage is kept
    void Clear() { DestroyRecords<TextBufferPair>(*this); }

    // the value of the first header whose name matches ignoring case; empty when none does
    static void GetValue(TextBuffer& value, const HttpHeaderList& list, const char* name);
};

// One HTTP response as the client stack receives or parses it.
struct HttpResponse {
    int32_t statusCode = 0;
    TextBuffer statusText;
    HttpHeaderList headers;
    TextBuffer body;
    int32_t result = 0;  // library result code of the exchange that filled it
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_HTTPRESPONSE_H
