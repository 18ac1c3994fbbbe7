/*
 * Builds JSON text in a caller's buffer, leaving the escaping of strings to RapidJSON, and parses
 * a reply's body into a document once the reply passes IsJsonResponse.
 */
#include "redfish/JsonText.h"

#include "vnic/VnicEndpoint.h"

namespace redfish {

void AppendJsonString(kxsrv::TextBuffer& out, const char* text, size_t length) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text, rapidjson::SizeType(length));
    out.Append(buffer.GetString(), buffer.GetSize());
}

// Values are escaped but names are copied as they stand, so a name must need no escaping. Former
// text in the buffer is replaced, and a count of 0 gives {}.
void FormatJsonObject(kxsrv::TextBuffer& out, const char* const* names,
                      const kxsrv::TextBuffer* const* values, size_t count) {
    out.Assign("{");
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) {
            out.AppendChar(',');
        }
        out.AppendChar('"');
        out.Append(names[i]);
        out.Append("\":");
        AppendJsonString(out, *values[i]);
    }
    out.AppendChar('}');
}

}  // namespace redfish

namespace kxsrv {

bool GetJSON(const HttpResponse& response, JSDocument& document) {
    if (!IsJsonResponse(response)) {
        return false;
    }
    document.Parse(response.body.data, response.body.length);
    return !document.HasParseError() && !document.IsNull();
}

}  // namespace kxsrv
