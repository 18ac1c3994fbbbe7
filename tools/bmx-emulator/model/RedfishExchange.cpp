/*
 * Helpers for Redfish messages: header lookup, path normalisation, JSON text and the standard
 * error body. A path is cut down by pathOf, and keyOf lowers its letters on top of that, so two
 * spellings of one resource compare equal. An answer's body and media type are set together by
 * setJson, which setError uses after building the error object. Header names are compared ignoring
 * case throughout.
 */
#include "model/RedfishExchange.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace bmxemu {

namespace {

constexpr const char* kJsonMediaType = "application/json; charset=utf-8";
constexpr const char* kErrorRegistry = "Base.1.8.";

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::string pathOf(const std::string& target) {
    // "/redfish/v1/?a=1" becomes "/redfish/v1". A target without query or fragment is taken whole,
    // and the size test keeps a lone "/" from becoming empty.
    std::string path = target.substr(0, target.find_first_of("?#"));
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string keyOf(const std::string& path) {
    std::string key = pathOf(path);
    // The cast matters because tolower is undefined for negative values, which bytes above 0x7F
    // are where char is signed.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return char(std::tolower(uint8_t(c))); });
    return key;
}

std::string headerValue(const HeaderList& headers, const std::string& name) {
    for (const auto& header : headers) {
        if (sameName(header.first, name)) {
            return header.second;
        }
    }
    return std::string();
}

// Later headers of the same name stay as they are.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
    for (auto& header : headers) {
        if (sameName(header.first, name)) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void RedfishAnswer::setJson(const Json::Value& value) {
    body = jsonText(value);
    setHeader(headers, "Content-Type", kJsonMediaType);
}

// Replaces status and body but keeps headers already set. The code "GeneralError" goes out as
// "Base.1.8.GeneralError", both as the error's code and as the MessageId of its one extended info
// entry.
void RedfishAnswer::setError(int statusCode, const std::string& code, const std::string& message) {
    status = statusCode;
    Json::Value error(Json::objectValue);
    error["error"]["code"] = kErrorRegistry + code;
    error["error"]["message"] = message;
    Json::Value info(Json::objectValue);
    info["MessageId"] = kErrorRegistry + code;
    info["Message"] = message;
    error["error"]["@Message.ExtendedInfo"].append(info);
    setJson(error);
    if (statusCode == 503) {
        setHeader(headers, "Retry-After", kRetryAfterSeconds);
    }
}

Json::Value redfishLink(const std::string& path) {
    Json::Value value(Json::objectValue);
    value["@odata.id"] = path;
    return value;
}

Json::Value redfishCollection(const std::string& type, const std::string& name) {
    Json::Value value(Json::objectValue);
    value["@odata.type"] = "#" + type + "Collection." + type + "Collection";
    value["Name"] = name;
    value["Members"] = Json::Value(Json::arrayValue);
    // A plain number, not tied to the array: code that appends members has to update it.
    value["Members@odata.count"] = 0;
    return value;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool parseJson(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    // Text behind the JSON value and repeated keys in an object both make the parse fail.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

}  // namespace bmxemu
