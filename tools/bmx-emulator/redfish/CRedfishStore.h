#ifndef ORQ_BMXEMU_CREDFISHSTORE_H
#define ORQ_BMXEMU_CREDFISHSTORE_H

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>

#include "model/RedfishExchange.h"

namespace bmxemu {

// One Redfish resource: its JSON body and the ETag of its current version.
struct RedfishResource {
    std::string path;  // as it was first given, also its "@odata.id"
    Json::Value body;
    std::string etag;
};

// The controller's Redfish resources by path, and the usual answers to
// requests on them. Paths are matched without their query, without a
// trailing slash and ignoring case, as the controller does. A resource whose
// body has a "Members" list is a collection: POST adds a member to it, and
// members created or deleted are listed in it or taken out. PUT and PATCH
// keep the service's own "@odata.id" and a stored "@odata.type".
//
// Every change gives the resource a new ETag; a request with "If-Match"
// naming another one gets 412, and a GET with the current one in
// "If-None-Match" gets 304.
class CRedfishStore {
public:
    // what a resource family puts in place; a scenario's resources lie over it
    void addDefault(const std::string& path, const Json::Value& body);
    // the defaults, then the given resources ({path: body}; null removes a
    // path). Throws std::invalid_argument for a body that is not an object.
    void load(const Json::Value& resources, const std::string& where);
    // throws std::invalid_argument unless resources maps paths to objects or null
    static void checkResources(const Json::Value& resources, const std::string& where);

    const RedfishResource* find(const std::string& path) const;
    // creates or replaces the resource (a new one is listed in its collection)
    const RedfishResource& put(const std::string& path, const Json::Value& body);
    // removes the resource and everything below it; false when nothing was there
    bool remove(const std::string& path);

    // the answer of the stored resources to a request: GET, PATCH, PUT, POST, DELETE
    void handle(const RedfishRequest& request, RedfishAnswer& answer);

    // A collection's answer to a target that asks "$expand=." in its query:
    // the members' bodies in place of their links. Other answers stay as they are.
    void expandMembers(const RedfishRequest& request, RedfishAnswer& answer) const;

private:
    void get(const RedfishRequest& request, const std::string& path, RedfishAnswer& answer);
    void patch(const RedfishRequest& request, const std::string& path, RedfishAnswer& answer);
    void replace(const RedfishRequest& request, const std::string& path, RedfishAnswer& answer);
    void post(const RedfishRequest& request, const std::string& path, RedfishAnswer& answer);
    void erase(const RedfishRequest& request, const std::string& path, RedfishAnswer& answer);
    // false (and the answer set) when the request's If-Match names another version
    bool preconditionHolds(const RedfishRequest& request, const RedfishResource* resource,
                           RedfishAnswer& answer) const;
    // the request's body as a JSON object; false (and the answer set) when it is not one
    bool requestObject(const RedfishRequest& request, Json::Value& body,
                       RedfishAnswer& answer) const;
    void answerResource(const RedfishResource& resource, int status, RedfishAnswer& answer) const;
    void listInCollection(const std::string& path, bool listed);
    std::string nextEtag();

    std::map<std::string, RedfishResource> m_resources;  // by keyOf(path)
    std::map<std::string, Json::Value> m_defaults;       // by path as given
    uint64_t m_version = 0;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CREDFISHSTORE_H
