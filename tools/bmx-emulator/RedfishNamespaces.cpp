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

// the roots one provider's "Resources" name, as the store compares paths
std::set<std::string> rootsOf(const Json::Value& provider) {
    std::set<std::string> roots;
    if (!provider["Resources"].isArray()) {
        return roots;
    }
    for (const Json::Value& resource : provider["Resources"]) {
        if (resource.isObject() && resource["href"].isString()) {
            roots.insert(CRedfishStore::keyOf(resource["href"].asString()));
        }
    }
    return roots;
}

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
        if (provider != nullptr) {
            const std::set<std::string> named = rootsOf(provider->body);
            roots.insert(named.begin(), named.end());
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

// A provider whose roots another one names already is refused (400,
// "ResourceAlreadyExists"); otherwise it becomes a member, and its pages
// read empty (204) until written.
void addProvider(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    Json::Value body;
    if (parseJson(request.body, body) && body.isObject()) {
        const std::set<std::string> registered = registeredRoots(model.redfish());
        for (const std::string& root : rootsOf(body)) {
            if (registered.count(root) != 0) {
                answer.setError(400, "ResourceAlreadyExists",
                                "A provider of " + root + " is registered already.");
                return;
            }
        }
    }
    model.redfish().handle(request, answer);
}

// A deleted provider takes its pages along: they answer 404 again, and a
// new registration finds them empty.
void removeProvider(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    CRedfishStore& store = model.redfish();
    const RedfishResource* provider = store.find(CRedfishStore::pathOf(request.target));
    const std::set<std::string> roots =
        provider == nullptr ? std::set<std::string>() : rootsOf(provider->body);
    store.handle(request, answer);
    if (answer.status < 200 || answer.status > 299) {
        return;
    }
    const std::set<std::string> left = registeredRoots(store);
    for (const std::string& root : roots) {
        if (left.count(root) == 0) {
            store.remove(root);
        }
    }
}

}  // namespace

void registerNamespaces(CBmxModel& model) {
    model.redfish().addDefault(kProviders, redfishCollection("Provider", "Providers Collection"));
    model.registerRoute("POST", kProviders, addProvider);
    model.registerRoute("DELETE", std::string(kProviders) + "/{}", removeProvider);
    model.setResourceHandler(namespaceRequest);
}

}  // namespace bmxemu
