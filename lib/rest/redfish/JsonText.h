#ifndef ORQ_REDFISH_JSONTEXT_H
#define ORQ_REDFISH_JSONTEXT_H

#include <cstddef>

#include "core/HttpResponse.h"
#include "core/JSAllocator.h"
#include "core/TextBuffer.h"

namespace redfish {

// appends the text as one JSON string, quotes included (quote, backslash and
// control characters escaped as JSON requires)
void AppendJsonString(kxsrv::TextBuffer& out, const char* text, size_t length);
inline void AppendJsonString(kxsrv::TextBuffer& out, const kxsrv::TextBuffer& text) {
    AppendJsonString(out, text.data, text.length);
}
// a JSON object of string members, in the order given, without blanks
void FormatJsonObject(kxsrv::TextBuffer& out, const char* const* names,
                      const kxsrv::TextBuffer* const* values, size_t count);

}  // namespace redfish

namespace kxsrv {

// The reply's body as a JSON document: only a JSON reply whose body parses
// without error and whose root is not null; false otherwise.
bool GetJSON(const HttpResponse& response, JSDocument& document);

}  // namespace kxsrv

#endif  // ORQ_REDFISH_JSONTEXT_H
