/*
 * Sets up the default resources for the service root and for one system and one manager with their
 * collections, and answers GET on the root with the product generation added. The handler first
 * lets the store answer, then edits the body of that answer, so the stored root stays as it was
 * loaded and the generation comes from the model's facts at each request.
 */
#include "RedfishServiceRoot.h"

#include "CBmxModel.h"

namespace bmxemu {

namespace {

constexpr const char* kRoot = "/redfish/v1";
// the product generation as the controller words it: its name, a blank, the number
constexpr const char* kGenerationWord = "BMX ";

// The type is written twice and without a version: "Manager" gives "#Manager.Manager".
Json::Value member(const std::string& type, const std::string& id, const std::string& name) {
    Json::Value value(Json::objectValue);
    value["@odata.type"] = "#" + type + "." + type;
    value["Id"] = id;
    value["Name"] = name;
    return value;
}

void serviceRoot(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.redfish().handle(request, answer);
    Json::Value body;
    if (answer.status != 200 || !parseJson(answer.body, body)) {
        return;
    }
    // a root the scenario words itself keeps its generation, or its damage
    Json::Value* node = &body;
    // The [] operator adds a missing key as null, and a null turns into an object one step later.
    // A key that is present but not an object, an explicit null included, ends the walk; the
    // answer then goes out untouched, as body is a local copy.
    for (const char* key : {"Oem", "Kdx", "Moniker"}) {
        if (!(node->isObject() || node->isNull()) ||
            (node->isObject() && node->isMember(key) && !(*node)[key].isObject())) {
            return;
        }
        node = &(*node)[key];
    }
    if (!node->isMember("PRODGEN")) {
        (*node)["PRODGEN"] = kGenerationWord + std::to_string(model.facts().generation);
    }
    answer.setJson(body);
}

}  // namespace

void registerServiceRoot(CBmxModel& model) {
    Json::Value root = member("ServiceRoot", "RootService", "Root Service");
    root["@odata.type"] = "#ServiceRoot.v1_11_0.ServiceRoot";
    root["RedfishVersion"] = "1.11.0";
    root["Systems"] = redfishLink("/redfish/v1/Systems");
    root["Managers"] = redfishLink("/redfish/v1/Managers");
    CRedfishStore& store = model.redfish();
    store.addDefault(kRoot, root);
    store.addDefault("/redfish/v1/Systems",
                     redfishCollection("ComputerSystem", "Computer System Collection"));
    store.addDefault("/redfish/v1/Systems/1", member("ComputerSystem", "1", "System"));
    store.addDefault("/redfish/v1/Managers", redfishCollection("Manager", "Manager Collection"));
    store.addDefault("/redfish/v1/Managers/1", member("Manager", "1", "Manager"));
    model.registerRoute("GET", kRoot, serviceRoot);
}

}  // namespace bmxemu
