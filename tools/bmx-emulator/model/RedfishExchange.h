#ifndef ORQ_BMXEMU_REDFISHEXCHANGE_H
#define ORQ_BMXEMU_REDFISHEXCHANGE_H

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bmxemu {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// how long a client that got 503 is asked to wait, in seconds
inline constexpr const char* kRetryAfterSeconds = "10";

// the value of the first header of that name (compared ignoring case); empty when none
std::string headerValue(const HeaderList& headers, const std::string& name);
// replaces the first header of that name, or appends one
void setHeader(HeaderList& headers, const std::string& name, const std::string& value);

// the path of a request target: no query or fragment, no trailing slash
std::string pathOf(const std::string& target);
// how paths are compared: as the path, ignoring letter case
std::string keyOf(const std::string& path);

// One Redfish request as a front end received it.
struct RedfishRequest {
    std::string face;         // the front end it came through ("https")
    uint64_t connection = 0;  // which connection of that face
    std::string method;       // upper case
    std::string target;       // the request target: path and query
    HeaderList headers;
    std::string body;
    // the face's other requests in flight when this one arrived; -1 when not counted
    int overlapping = -1;

    std::string header(const std::string& name) const { return headerValue(headers, name); }
};

// How the answer goes on the wire; a front end carries these out.
struct RedfishDelivery {
    int64_t delayMs = 0;          // wait this long before answering (CBmxModel::waitDelay)
    int64_t delayRule = 0;        // the fault rule (its instance) that asked for the wait
    bool drop = false;            // close the connection without an answer
    int64_t shortBytes = -1;      // send only this much of the body, then close
    int64_t stallBytes = -1;      // send this much of the body, wait delayMs, then the rest
    std::vector<int64_t> chunks;  // send the body chunked in pieces of these sizes
    bool unframed = false;        // send the body with no length, ended by closing
};

// The model's answer to one request.
struct RedfishAnswer {
    int status = 200;
    HeaderList headers;
    std::string body;
    RedfishDelivery delivery;

    // the body as JSON, with its media type
    void setJson(const Json::Value& value);
    // a Redfish error body with the status (a 503 says when to retry)
    void setError(int statusCode, const std::string& code, const std::string& message);
};

// {"@odata.id": path}
Json::Value redfishLink(const std::string& path);
// an empty collection of that type ("Manager": "#ManagerCollection.ManagerCollection")
Json::Value redfishCollection(const std::string& type, const std::string& name);

// JSON text of a value, on one line
std::string jsonText(const Json::Value& value);
// parses a whole JSON text; false when it is not one
bool parseJson(const std::string& text, Json::Value& value);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHEXCHANGE_H
