#ifndef ORQ_KXSRV_HTTPRESPONSE_H
#define ORQ_KXSRV_HTTPRESPONSE_H

#include <cstddef>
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

    // appends the pair, leading white space of both taken off
    void Add(const TextBuffer& name, const TextBuffer& value);
    // Replaces the value of the first header of that name (ignoring case) in
    // place, or appends one when there is none; with replace false an
    // existing header stays. Names that may stand more than once (Cookie,
    // Set-Cookie, Connection, Server-Timing, Via) are appended again instead.
    // Leading blanks of the value are taken off.
    void Set(const TextBuffer& name, const TextBuffer& value, bool replace);
    // Set(name, value, true) for each header of the other list, in order
    void SetAll(const HttpHeaderList& other);
    // the index of the first header of that name (ignoring case); Count() when none
    size_t Find(const char* name) const;
    // the bytes the headers take as "name: value" lines
    size_t SerializedSize() const;

    // the value of the first header whose name matches ignoring case; empty when none does
    static void GetValue(TextBuffer& value, const HttpHeaderList& list, const char* name);
};

// Where the body of a successful (2xx) response goes instead of memory, so
// a large download costs one piece of memory at a time. Write returns 0, or
// a library result code that ends the read.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    virtual int Write(const void* bytes, size_t length) = 0;
};

// One HTTP response as the client stack receives or parses it.
struct HttpResponse {
    int32_t statusCode = 0;
    TextBuffer statusText;
    HttpHeaderList headers;
    TextBuffer body;
    int32_t result = 0;  // library result code of the exchange that filled it
    // not owned; when set, a 2xx body is handed to it and body stays empty
    HttpBodySink* bodySink = nullptr;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_HTTPRESPONSE_H
