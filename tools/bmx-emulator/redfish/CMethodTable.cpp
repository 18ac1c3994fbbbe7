/*
 * Checks a request against registered path patterns, first by its method and then, for a PATCH, by
 * the property names in its body. Patterns and request paths are cut into segments by the same
 * function, so they compare piece by piece. A path that matches no pattern passes both checks.
 * Each check returns true to let the request go on, or fills in the answer and returns false.
 */
#include "redfish/CMethodTable.h"

#include "redfish/CRedfishStore.h"

namespace bmxemu {

namespace {

// Segments keep their leading slash, so the wildcard carries one too.
constexpr const char* kAnySegment = "/{}";

std::string allowHeader(const std::vector<std::string>& methods) {
    std::string text;
    for (const std::string& method : methods) {
        text += (text.empty() ? "" : ", ") + method;
    }
    return text;
}

// the first member of patch (a path below it, "/"-joined) that target does not have
std::string unknownMember(const Json::Value& patch, const Json::Value& target) {
    for (const std::string& name : patch.getMemberNames()) {
        // annotations ("@odata.etag") are no properties
        if (name.empty() || name[0] == '@') {
            continue;
        }
        if (!target.isMember(name)) {
            return name;
        }
        // Only objects on both sides are searched deeper: for {"Boot": {"Mode": 1}} against a Boot
        // without Mode, the inner call gives "Mode" and this one "Boot/Mode".
        if (patch[name].isObject() && target[name].isObject()) {
            const std::string below = unknownMember(patch[name], target[name]);
            if (!below.empty()) {
                return name + "/" + below;
            }
        }
    }
    return std::string();
}

}  // namespace

std::vector<std::string> pathSegments(const std::string& path) {
    std::vector<std::string> segments;
    const std::string key = keyOf(path);
    size_t start = 0;
    while (start < key.size()) {
        // The search starts past the segment's own slash: "/redfish/v1" gives "/redfish", then
        // "/v1".
        size_t end = key.find('/', start + 1);
        if (end == std::string::npos) {
            end = key.size();
        }
        segments.push_back(key.substr(start, end - start));
        start = end;
    }
    return segments;
}

bool segmentsMatch(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
    if (pattern.size() != path.size()) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != kAnySegment && pattern[i] != path[i]) {
            return false;
        }
    }
    return true;
}

void CMethodTable::allow(const std::string& pattern, std::vector<std::string> methods) {
    // The count is taken before the loop because HEAD is appended to the very list being walked.
    for (size_t i = 0, count = methods.size(); i < count; ++i) {
        if (methods[i] == "GET") {
            methods.push_back("HEAD");
        }
    }
    m_entries.push_back({pathSegments(pattern), std::move(methods)});
}

// The result points into m_entries, so a later allow() can invalidate it. Earlier entries win, so
// a specific pattern has to be registered before a wildcard that also covers it.
const std::vector<std::string>* CMethodTable::methodsOf(const std::string& path) const {
    const std::vector<std::string> segments = pathSegments(pathOf(path));
    for (const Entry& entry : m_entries) {
        if (segmentsMatch(entry.segments, segments)) {
            return &entry.methods;
        }
    }
    return nullptr;
}

bool CMethodTable::admitMethod(const RedfishRequest& request, RedfishAnswer& answer) const {
    const std::vector<std::string>* methods = methodsOf(request.target);
    if (methods == nullptr) {
        return true;
    }
    for (const std::string& method : *methods) {
        if (method == request.method) {
            return true;
        }
    }
    // Reached only when the entry does not list OPTIONS itself.
    if (request.method == "OPTIONS") {
        answer.status = 204;
    } else {
        answer.setError(405, "OperationNotAllowed",
                        "The operation " + request.method + " is not allowed on " +
                            pathOf(request.target) + ".");
    }
    setHeader(answer.headers, "Allow", allowHeader(*methods));
    return false;
}

bool CMethodTable::admitProperties(const RedfishRequest& request, const Json::Value* current,
                                   RedfishAnswer& answer) const {
    Json::Value patch;
    // A body that is no JSON object and a path with nothing stored pass here;
    // CRedfishStore::patch() has its own 400 and 404 for them.
    if (request.method != "PATCH" || current == nullptr || methodsOf(request.target) == nullptr ||
        !parseJson(request.body, patch) || !patch.isObject()) {
        return true;
    }
    const std::string unknown = unknownMember(patch, *current);
    if (unknown.empty()) {
        return true;
    }
    answer.setError(400, "PropertyUnknown",
                    "The property " + unknown +
                        " is not in the list of valid properties for "
                        "the resource.");
    return false;
}

}  // namespace bmxemu
