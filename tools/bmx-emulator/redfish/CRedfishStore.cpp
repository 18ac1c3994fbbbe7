/*
 * Keeps resources in a sorted map from normalised path to JSON body and ETag, and answers GET,
 * HEAD, PATCH, PUT, POST and DELETE on them. handle() picks the method's function, which looks the
 * resource up, checks preconditions and body where they apply, and writes through put() or
 * remove(). Those two also keep the parent collection's member list and count in step. One shared
 * version counter supplies a new ETag for each write, including a change to a parent's list.
 * load() rebuilds the map from the recorded defaults plus a scenario's changes.
 */
#include "redfish/CRedfishStore.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace bmxemu {

namespace {

constexpr const char* kMembers = "Members";
constexpr const char* kMemberCount = "Members@odata.count";
constexpr const char* kODataId = "@odata.id";
constexpr const char* kODataType = "@odata.type";
constexpr const char* kExpandQuery = "$expand=.";

// RFC 7386: members of the patch replace those of the target, null removes one
void mergePatch(Json::Value& target, const Json::Value& patch) {
    if (!patch.isObject()) {
        target = patch;
        return;
    }
    // A missing or non-object target becomes an empty object first, so nulls inside a new member
    // are dropped rather than stored: {"A": {"B": null}} on a body without A leaves {"A": {}}.
    if (!target.isObject()) {
        target = Json::Value(Json::objectValue);
    }
    for (const std::string& name : patch.getMemberNames()) {
        if (patch[name].isNull()) {
            target.removeMember(name);
        } else {
            mergePatch(target[name], patch[name]);
        }
    }
}

// Lets W/"5" and "5" compare equal.
std::string withoutWeakPrefix(const std::string& etag) {
    return etag.compare(0, 2, "W/") == 0 ? etag.substr(2) : etag;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a"; "/a" has no parent and gives an empty string.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool isCollection(const Json::Value& body) {
    return body.isMember(kMembers) && body[kMembers].isArray();
}

bool isNumber(const std::string& text) {
    // At most nine digits, so that std::stol and the increment in post() fit even a 32-bit long;
    // the cast keeps std::isdigit defined for negative chars.
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(uint8_t(c)); });
}

}  // namespace

void CRedfishStore::addDefault(const std::string& path, const Json::Value& body) {
    // Kept apart from the live resources so that load() can start again from it, whatever requests
    // have changed since.
    m_defaults[pathOf(path)] = body;
    put(path, body);
}

void CRedfishStore::load(const Json::Value& resources, const std::string& where) {
    // Checked before anything is cleared, so a throw leaves the present resources intact.
    checkResources(resources, where);
    // The version counter is not reset, so ETags handed out before the load do not come back.
    m_resources.clear();
    for (const auto& [path, body] : m_defaults) {
        put(path, body);
    }
    // names sort before the names they begin, so a collection comes before its members
    for (const std::string& path : resources.getMemberNames()) {
        // A null also takes away what lies below. Since "/a" comes before "/a/b", a scenario can
        // drop a default subtree and fill it anew in one object.
        if (resources[path].isNull()) {
            remove(path);
        } else {
            put(path, resources[path]);
        }
    }
}

void CRedfishStore::checkResources(const Json::Value& resources, const std::string& where) {
    if (!resources.isObject()) {
        throw std::invalid_argument(where + " must map paths to bodies");
    }
    for (const std::string& path : resources.getMemberNames()) {
        if (path.empty() || path[0] != '/' ||
            !(resources[path].isObject() || resources[path].isNull())) {
            throw std::invalid_argument(where + "[\"" + path +
                                        "\"]: a path from \"/\" and an object or null");
        }
    }
}

// The pointer leads into the map, so a remove() of this path or a load() ends its use.
const RedfishResource* CRedfishStore::find(const std::string& path) const {
    const auto found = m_resources.find(keyOf(path));
    return found == m_resources.end() ? nullptr : &found->second;
}

std::string CRedfishStore::nextEtag() {
    return "\"" + std::to_string(++m_version) + "\"";
}

const RedfishResource& CRedfishStore::put(const std::string& givenPath, const Json::Value& body) {
    const std::string path = pathOf(givenPath);
    const std::string key = keyOf(path);
    // Settled before operator[] inserts the entry. Only a new resource is added to its collection;
    // an overwrite leaves the list and the path's first spelling alone.
    const bool created = m_resources.find(key) == m_resources.end();
    RedfishResource& resource = m_resources[key];
    if (created) {
        resource.path = path;
    }
    resource.body = body;
    if (!resource.body.isMember(kODataId)) {
        resource.body[kODataId] = resource.path;
    }
    // The parent's tag comes later: with the counter at 7, a new member gets "8" and its
    // collection "9".
    resource.etag = nextEtag();
    if (created) {
        listInCollection(path, true);
    }
    return resource;
}

bool CRedfishStore::remove(const std::string& givenPath) {
    const std::string key = keyOf(givenPath);
    bool removed = false;
    // what lies below goes with it, also below a path never written itself
    auto below = m_resources.lower_bound(key + "/");
    while (below != m_resources.end() && below->first.compare(0, key.size() + 1, key + "/") == 0) {
        below = m_resources.erase(below);
        removed = true;
    }
    const auto found = m_resources.find(key);
    if (found == m_resources.end()) {
        return removed;
    }
    // Copied because the erase destroys the record that holds it.
    const std::string path = found->second.path;
    m_resources.erase(found);
    listInCollection(path, false);
    return true;
}

void CRedfishStore::listInCollection(const std::string& path, bool listed) {
    const std::string parent = parentOf(path);
    const auto found = m_resources.find(keyOf(parent));
    if (parent.empty() || found == m_resources.end() || !isCollection(found->second.body)) {
        return;
    }
    Json::Value& members = found->second.body[kMembers];
    // The list is rebuilt without any entry for this path, so adding a member that the body
    // already listed does not double it.
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& member : members) {
        if (keyOf(member[kODataId].asString()) != keyOf(path)) {
            kept.append(member);
        }
    }
    if (listed) {
        Json::Value member(Json::objectValue);
        member[kODataId] = path;
        kept.append(member);
    }
    members = kept;
    found->second.body[kMemberCount] = members.size();
    found->second.etag = nextEtag();
}

void CRedfishStore::expandMembers(const RedfishRequest& request, RedfishAnswer& answer) const {
    const size_t query = request.target.find('?');
    // A plain substring search after the "?", so "$expand=.($levels=1)" counts too; either way
    // members are expanded one level deep.
    if (answer.status != 200 || query == std::string::npos ||
        request.target.find(kExpandQuery, query) == std::string::npos) {
        return;
    }
    // Works on a parsed copy of the answer, so the stored collection keeps its plain links.
    Json::Value body;
    if (!parseJson(answer.body, body) || !body.isObject() || !body[kMembers].isArray()) {
        return;
    }
    Json::Value expanded(Json::arrayValue);
    for (const Json::Value& member : body[kMembers]) {
        const RedfishResource* resource = member.isObject() && member[kODataId].isString()
                                              ? find(member[kODataId].asString())
                                              : nullptr;
        // Links to resources the store does not hold are left out of the expanded list.
        if (resource != nullptr) {
            expanded.append(resource->body);
        }
    }
    body[kMembers] = expanded;
    answer.setJson(body);
}

void CRedfishStore::handle(const RedfishRequest& request, RedfishAnswer& answer) {
    const std::string path = pathOf(request.target);
    // HEAD is answered just like GET here, body included.
    if (request.method == "GET" || request.method == "HEAD") {
        get(request, path, answer);
    } else if (request.method == "PATCH") {
        patch(request, path, answer);
    } else if (request.method == "PUT") {
        replace(request, path, answer);
    } else if (request.method == "POST") {
        post(request, path, answer);
    } else if (request.method == "DELETE") {
        erase(request, path, answer);
    } else {
        answer.setError(405, "OperationNotAllowed",
                        "The operation " + request.method + " is not allowed on " + path + ".");
    }
}

// Callers that write pass the record put() returned, so the client gets the ETag of the new state.
void CRedfishStore::answerResource(const RedfishResource& resource, int status,
                                   RedfishAnswer& answer) const {
    answer.status = status;
    answer.setJson(resource.body);
    setHeader(answer.headers, "ETag", resource.etag);
}

namespace {

void missing(const std::string& path, RedfishAnswer& answer) {
    answer.setError(404, "ResourceMissingAtURI",
                    "The resource at the URI " + path + " was not found.");
}

}  // namespace

bool CRedfishStore::preconditionHolds(const RedfishRequest& request,
                                      const RedfishResource* resource,
                                      RedfishAnswer& answer) const {
    const std::string wanted = request.header("If-Match");
    // Without If-Match the change goes ahead. With it, a missing resource fails even for "*", so a
    // PUT carrying the header cannot create anything.
    if (wanted.empty() || (wanted == "*" && resource != nullptr) ||
        (resource != nullptr && withoutWeakPrefix(wanted) == withoutWeakPrefix(resource->etag))) {
        return true;
    }
    answer.setError(412, "PreconditionFailed",
                    "The ETag supplied did not match the ETag required to change this resource.");
    return false;
}

bool CRedfishStore::requestObject(const RedfishRequest& request, Json::Value& body,
                                  RedfishAnswer& answer) const {
    // Valid JSON that is not an object, such as an array, is refused in the same way, since the
    // callers work on members by name.
    if (parseJson(request.body, body) && body.isObject()) {
        return true;
    }
    answer.setError(400, "MalformedJSON",
                    "The request body submitted was malformed JSON and could not be parsed.");
    return false;
}

void CRedfishStore::get(const RedfishRequest& request, const std::string& path,
                        RedfishAnswer& answer) {
    const RedfishResource* resource = find(path);
    if (resource == nullptr) {
        missing(path, answer);
        return;
    }
    const std::string known = request.header("If-None-Match");
    if (!known.empty() && withoutWeakPrefix(known) == withoutWeakPrefix(resource->etag)) {
        answer.status = 304;
        setHeader(answer.headers, "ETag", resource->etag);
        return;
    }
    answerResource(*resource, 200, answer);
}

void CRedfishStore::patch(const RedfishRequest& request, const std::string& path,
                          RedfishAnswer& answer) {
    const RedfishResource* resource = find(path);
    Json::Value changes;
    if (resource == nullptr) {
        missing(path, answer);
    } else if (preconditionHolds(request, resource, answer) &&
               requestObject(request, changes, answer)) {
        // Merged into a copy, so that put() stores the result as one write with one new ETag, even
        // when the changes alter nothing.
        Json::Value body = resource->body;
        // the service's own members stay as it set them
        changes.removeMember(kODataId);
        // A body without a type may still be given one by the patch.
        if (body.isMember(kODataType)) {
            changes.removeMember(kODataType);
        }
        mergePatch(body, changes);
        answerResource(put(path, body), 200, answer);
    }
}

void CRedfishStore::replace(const RedfishRequest& request, const std::string& path,
                            RedfishAnswer& answer) {
    const RedfishResource* resource = find(path);
    Json::Value body;
    if (preconditionHolds(request, resource, answer) && requestObject(request, body, answer)) {
        // Settled before put(), which creates the entry if there is none.
        const bool created = resource == nullptr;
        if (!created) {
            // the service's own members outlive a replacement
            body[kODataId] = resource->path;
            if (resource->body.isMember(kODataType)) {
                body[kODataType] = resource->body[kODataType];
            }
        }
        const RedfishResource& stored = put(path, body);
        answerResource(stored, created ? 201 : 200, answer);
        if (created) {
            setHeader(answer.headers, "Location", stored.path);
        }
    }
}

void CRedfishStore::post(const RedfishRequest& request, const std::string& path,
                         RedfishAnswer& answer) {
    const RedfishResource* collection = find(path);
    Json::Value body;
    if (collection == nullptr) {
        missing(path, answer);
        return;
    }
    if (!isCollection(collection->body)) {
        answer.setError(405, "OperationNotAllowed", "POST is not allowed on " + path + ".");
        return;
    }
    if (!requestObject(request, body, answer)) {
        return;
    }
    // An Id that is absent, empty or not a string leads to a generated number.
    std::string id = body["Id"].isString() ? body["Id"].asString() : std::string();
    if (id.empty()) {
        // the next number after those the members have
        long next = 1;
        // Members ending in "1", "4" and "abc" give 5: gaps are not reused and other names are
        // ignored. A path without a slash is taken whole, as npos + 1 is 0.
        for (const Json::Value& member : collection->body[kMembers]) {
            const std::string memberPath = member[kODataId].asString();
            const std::string last = memberPath.substr(memberPath.rfind('/') + 1);
            if (isNumber(last)) {
                next = std::max(next, std::stol(last) + 1);
            }
        }
        id = std::to_string(next);
    }
    const std::string memberPath = collection->path + "/" + id;
    // A slash in the Id would place the resource deeper than the collection's direct members, so
    // listInCollection() would look for a different parent.
    if (id.find('/') != std::string::npos || find(memberPath) != nullptr) {
        answer.setError(409, "ResourceAlreadyExists",
                        "The resource " + memberPath + " already exists or cannot be made.");
        return;
    }
    // Written over whatever the client sent, so that the body agrees with the path it is stored
    // under; put() then links it in the collection.
    body["Id"] = id;
    body[kODataId] = memberPath;
    const RedfishResource& created = put(memberPath, body);
    answerResource(created, 201, answer);
    setHeader(answer.headers, "Location", created.path);
}

void CRedfishStore::erase(const RedfishRequest& request, const std::string& path,
                          RedfishAnswer& answer) {
    const RedfishResource* resource = find(path);
    if (resource == nullptr) {
        missing(path, answer);
    } else if (preconditionHolds(request, resource, answer)) {
        // Takes everything below along and drops the link from the parent collection.
        remove(path);
        answer.status = 204;
    }
}

}  // namespace bmxemu
