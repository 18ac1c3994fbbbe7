#include "RedfishNamespaces.h"

#include <set>
#include <string>

#include "CBmxModel.h"

namespace bmxemu {

namespace {

constexpr const char* kProviders = "/redfish/v1/Providers";
// the roots served only while a provider names them, registered or not
constexpr const char* kKnownRoots[] = {"/redfish/v1/systems/1/kxorq",
                                       "/redfish/v1/systems/1/kxserversettings"};

// the roots the registered providers name, as the store compares paths
std::set<std::string> registeredRoots(const CRedfishStore& store) {
    std::set<std::string> roots;
    const RedfishResource* providers = store.find(kProviders);
    if (providers == nullptr || !providers->body["Members"].isArray()) {
        return roots;
    }
    for (const Json::Value& member : providers->body["Members"]) {
        const RedfishResource* provider = member.isObject() && member["@odata.id"].isString()
                                              ? store.find(member["@odata.id"].asString())
                                              : nullptr;
        if (provider == nullptr || !provider->body["Resources"].isArray()) {
            continue;
        }
        for (const Json::Value& resource : provider->body["Resources"]) {
            if (resource.isObject() && resource["href"].isString()) {
                roots.insert(CRedfishStore::keyOf(resource["href"].asString()));
            }
        }
    }
    return roots;
}

bool isUnder(const std::string& key, const std::string& root) {
    return key == root || (key.size() > root.size() && key.compare(0, root.size(), root) == 0 &&
                           key[root.size()] == '/');
}

void namespaceRequest(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    CRedfishStore& store = model.redfish();
    const std::string path = CRedfishStore::pathOf(request.target);
    const std::string key = CRedfishStore::keyOf(path);
    const std::set<std::string> registered = registeredRoots(store);
    bool known = false;
    for (const char* root : kKnownRoots) {
        known = known || isUnder(key, CRedfishStore::keyOf(root));
    }
    bool served = false;
    for (const std::string& root : registered) {
        served = served || isUnder(key, root);
    }
    if (!served && !known) {
        store.handle(request, answer);
        return;
    }
    if (!served) {
        answer.setError(404, "ResourceMissingAtURI",
                        "The resource at the URI " + path + " was not found.");
        return;
    }
    if (request.method == "GET" && store.find(path) == nullptr) {
        // a page of a registered provider that nothing has written yet
        answer.status = 204;
        return;
    }
    store.handle(request, answer);
}

}  // namespace

void registerNamespaces(CBmxModel& model) {
    model.redfish().addDefault(kProviders, redfishCollection("Provider", "Providers Collection"));
    model.setResourceHandler(namespaceRequest);
}

}  // namespace bmxemu
