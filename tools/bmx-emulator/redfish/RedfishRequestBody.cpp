/*
 * Checks a request's body in a fixed order: media type, then compression, then JSON syntax, with
 * the first failure setting the answer. The parsed value is dropped, so the caller goes on with
 * text: plain when decoded is set, otherwise the request's own body.
 */
#include "redfish/RedfishRequestBody.h"

#include <algorithm>
#include <cctype>

#include "redfish/providers/RedfishProviderStores.h"

namespace bmxemu {

namespace {

constexpr const char* kJsonType = "application/json";

// the media type of a Content-Type value: no parameters, no blanks, lower case
std::string mediaType(const std::string& value) {
    // Without a ';' find() gives npos and substr() takes the whole value. "Application/JSON;
    // charset=utf-8" ends as "application/json".
    std::string type = value.substr(0, value.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(),
                              [](char c) { return std::isspace(uint8_t(c)) != 0; }),
               type.end());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return char(std::tolower(uint8_t(c))); });
    return type;
}

// The two bytes every gzip stream starts with; the size check keeps shorter bodies from being
// indexed.
bool isGzip(const std::string& bytes) {
    return bytes.size() >= 2 && uint8_t(bytes[0]) == 0x1f && uint8_t(bytes[1]) == 0x8b;
}

bool namesGzip(const std::string& encoding) {
    std::string lower = encoding;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return char(std::tolower(uint8_t(c))); });
    return lower.find("gzip") != std::string::npos;
}

void malformed(RedfishAnswer& answer) {
    answer.setError(400, "MalformedJSON",
                    "The request body submitted was malformed JSON and could not be parsed.");
}

}  // namespace

bool acceptBody(const RedfishRequest& request, std::string& plain, bool& decoded,
                RedfishAnswer& answer) {
    decoded = false;
    // No body passes whatever its Content-Type says, so a plain GET needs no header.
    if (request.body.empty()) {
        return true;
    }
    if (mediaType(request.header("Content-Type")) != kJsonType) {
        answer.setError(415, "UnsupportedMediaType",
                        "The request specified a media type that the service does not support; "
                        "it takes application/json.");
        return false;
    }
    const std::string* body = &request.body;
    // Both signs are needed: the header can outlast the compression when a library has already
    // unpacked the body, and gunzip would then be handed plain JSON.
    if (namesGzip(request.header("Content-Encoding")) && isGzip(request.body)) {
        if (!gunzip(request.body, plain)) {
            malformed(answer);
            return false;
        }
        decoded = true;
        body = &plain;
    }
    // Only syntax is settled here; whether the value must be an object is left to whoever handles
    // the request.
    Json::Value parsed;
    if (!parseJson(*body, parsed)) {
        malformed(answer);
        return false;
    }
    return true;
}

}  // namespace bmxemu
