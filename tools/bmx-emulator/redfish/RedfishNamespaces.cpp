#include "redfish/RedfishNamespaces.h"

#include <set>
#include <string>
#include <vector>

#include "model/CBmxModel.h"
#include "redfish/CRedfishStore.h"

namespace bmxemu {

namespace {

constexpr const char* kProviders = "/redfish/v1/Providers";
constexpr const char* kODataType = "@odata.type";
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
            roots.insert(keyOf(resource["href"].asString()));
        }
    }
    return roots;
}

// the bodies of the registered providers
std::vector<const Json::Value*> registeredProviders(const CRedfishStore& store) {
    std::vector<const Json::Value*> bodies;
    const RedfishResource* providers = store.find(kProviders);
    if (providers == nullptr || !providers->body["Members"].isArray()) {
        return bodies;
    }
    for (const Json::Value& member : providers->body["Members"]) {
        const RedfishResource* provider = member.isObject() && member["@odata.id"].isString()
                                              ? store.find(member["@odata.id"].asString())
                                              : nullptr;
        if (provider != nullptr) {
            bodies.push_back(&provider->body);
        }
    }
    return bodies;
}

// the roots the registered providers name, as the store compares paths
std::set<std::string> registeredRoots(const CRedfishStore& store) {
    std::set<std::string> roots;
    for (const Json::Value* provider : registeredProviders(store)) {
        const std::set<std::string> named = rootsOf(*provider);
        roots.insert(named.begin(), named.end());
    }
    return roots;
}

// The "@odata.type" the service gives a registered root: the type its
// provider's entry names ("ORQ.v6_2_1"), as its schema's title has it
// ("#ORQ.v6_2_1.ORQ"); empty when the key is no root or its entry names none.
std::string rootType(const CRedfishStore& store, const std::string& key) {
    for (const Json::Value* provider : registeredProviders(store)) {
        if (!(*provider)["Resources"].isArray()) {
            continue;
        }
        for (const Json::Value& resource : (*provider)["Resources"]) {
            if (resource.isObject() && resource["href"].isString() && resource["Type"].isString() &&
                !resource["Type"].asString().empty() && keyOf(resource["href"].asString()) == key) {
                const std::string type = resource["Type"].asString();
                return "#" + type + "." + type.substr(0, type.find('.'));
            }
        }
    }
    return std::string();
}

// A PUT of a registered root that carries no type yet: the body gets the one
// the service gives the root (a stored type the store keeps by itself).
bool putTypedRoot(CRedfishStore& store, const RedfishRequest& request, const std::string& path,
                  RedfishAnswer& answer) {
    const RedfishResource* stored = store.find(path);
    if (request.method != "PUT" || (stored != nullptr && stored->body.isMember(kODataType))) {
        return false;
    }
    const std::string type = rootType(store, keyOf(path));
    Json::Value body;
    if (type.empty() || !parseJson(request.body, body) || !body.isObject()) {
        return false;
    }
    body[kODataType] = type;
    RedfishRequest typed = request;
    typed.body = jsonText(body);
    store.handle(typed, answer);
    return true;
}

bool isUnder(const std::string& key, const std::string& root) {
    return key == root || (key.size() > root.size() && key.compare(0, root.size(), root) == 0 &&
                           key[root.size()] == '/');
}

void namespaceRequest(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    CRedfishStore& store = model.redfish();
    const std::string path = pathOf(request.target);
    const std::string key = keyOf(path);
    const std::set<std::string> registered = registeredRoots(store);
    bool known = false;
    for (const char* root : kKnownRoots) {
        known = known || isUnder(key, keyOf(root));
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
    if (!putTypedRoot(store, request, path, answer)) {
        store.handle(request, answer);
    }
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
    const RedfishResource* provider = store.find(pathOf(request.target));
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
    model.allowMethods(kProviders, {"GET", "POST"});
    model.allowMethods(std::string(kProviders) + "/{}", {"GET", "PATCH", "DELETE"});
    model.registerRoute("POST", kProviders, addProvider);
    model.registerRoute("DELETE", std::string(kProviders) + "/{}", removeProvider);
    model.setResourceHandler(namespaceRequest);
}

}  // namespace bmxemu
