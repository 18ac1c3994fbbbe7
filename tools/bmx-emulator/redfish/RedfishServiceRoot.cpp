/*
 * Puts the service root, the system and manager resources and their links into the store as
 * defaults, and limits the methods they take. Three GET routes then let the store answer first and
 * add values from the model to a 200 answer. The additions go into the answer's body, not back
 * into the store, so they are worked out anew for each GET, and a member that is already stored
 * wins over the model's.
 */
#include "redfish/RedfishServiceRoot.h"

#include "model/CBmxModel.h"
#include "redfish/CRedfishStore.h"

namespace bmxemu {

namespace {

constexpr const char* kRoot = "/redfish/v1";
constexpr const char* kDateTime = "/redfish/v1/Managers/1/DateTime";
constexpr const char* kSecurityService = "/redfish/v1/Managers/1/SecurityService";
constexpr const char* kCertificateAuthentication =
    "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication";
// the product generation as the controller words it: its name, a blank, the number
constexpr const char* kGenerationWord = "BMX ";

// The type is doubled without a version: "Manager" gives "#Manager.Manager". The path is not part
// of the body; it is given to addDefault() with it.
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
    // Other answers, such as a 304 for a matching "If-None-Match", go out as the store made them.
    if (answer.status != 200 || !parseJson(answer.body, body)) {
        return;
    }
    // a root the scenario words itself keeps its generation, or its damage
    Json::Value* node = &body;
    // Walks down to Oem.Kdx.Moniker, creating the levels that are missing. The default root has
    // Oem.Kdx but no Moniker, so there the last step creates it.
    for (const char* key : {"Oem", "Kdx", "Moniker"}) {
        // A level just created is null and may be entered, since jsoncpp turns it into an object
        // on the next key. A stored level of another kind, even an explicit null, ends the walk;
        // the answer keeps the store's text because setJson() has not run yet.
        if (!(node->isObject() || node->isNull()) ||
            (node->isObject() && node->isMember(key) && !(*node)[key].isObject())) {
            return;
        }
        node = &(*node)[key];
    }
    // A generation of 6 in the model's facts reads as "BMX 6".
    if (!node->isMember("PRODGEN")) {
        (*node)["PRODGEN"] = kGenerationWord + std::to_string(model.facts().generation);
    }
    answer.setJson(body);
}

// the Redfish words of the security states the channel numbers
const char* securityWord(int state) {
    // Numbers outside 3 to 6 have no word of their own here and read as "Unknown".
    switch (state) {
        case 3:
            return "Production";
        case 4:
            return "HighSecurity";
        case 5:
            return "FIPS";
        case 6:
            return "CNSA";
        default:
            return "Unknown";
    }
}

// the stored resource, with the member filled from the model unless the scenario words it
void withMember(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer,
                const char* name, const Json::Value& value) {
    model.redfish().handle(request, answer);
    Json::Value body;
    // The object check comes before isMember(), which jsoncpp allows only on an object or null. A
    // member present with any value, null included, counts as worded and is kept.
    if (answer.status != 200 || !parseJson(answer.body, body) || !body.isObject() ||
        body.isMember(name)) {
        return;
    }
    body[name] = value;
    answer.setJson(body);
}

void dateTime(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    // The clock is read for each request, so successive GETs follow the controller's time until a
    // DateTime is stored.
    withMember(model, request, answer, "DateTime", model.clock().dateTimeText());
}

void securityService(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    withMember(model, request, answer, "SecurityState", securityWord(model.facts().securityState));
}

}  // namespace

// Belongs to the setup of the model: what is added here are defaults, and a scenario's resources
// are laid over them when the store loads.
void registerServiceRoot(CBmxModel& model) {
    Json::Value root = member("ServiceRoot", "RootService", "Root Service");
    // Replaces the unversioned type that member() has just set.
    root["@odata.type"] = "#ServiceRoot.v1_11_0.ServiceRoot";
    root["RedfishVersion"] = "1.11.0";
    root["Systems"] = redfishLink("/redfish/v1/Systems");
    root["Managers"] = redfishLink("/redfish/v1/Managers");
    root["UpdateService"] = redfishLink("/redfish/v1/UpdateService");
    // the managers of the server: the controller itself, and an external
    // manager's entry when a scenario words one ("ExternalManager")
    Json::Value self(Json::objectValue);
    self["ManagerType"] = "BMX";
    // Indexing creates Oem and Kdx on the way, and append() turns the missing Manager into a list,
    // leaving room for further entries.
    root["Oem"]["Kdx"]["Manager"].append(self);
    CRedfishStore& store = model.redfish();
    store.addDefault(kRoot, root);
    store.addDefault("/redfish/v1/Systems",
                     redfishCollection("ComputerSystem", "Computer System Collection"));
    store.addDefault("/redfish/v1/Systems/1", member("ComputerSystem", "1", "System"));
    store.addDefault("/redfish/v1/Managers", redfishCollection("Manager", "Manager Collection"));
    Json::Value manager = member("Manager", "1", "Manager");
    manager["DateTime"] = redfishLink(kDateTime);
    manager["SecurityService"] = redfishLink(kSecurityService);
    // Only the link is set here; no default for its target is added in this function.
    manager["VirtualMedia"] = redfishLink("/redfish/v1/Managers/1/VirtualMedia");
    store.addDefault("/redfish/v1/Managers/1", manager);
    // the clock and the security state come from the model unless a scenario words them
    store.addDefault(kDateTime, member("KdxDateTime", "DateTime", "Date Time"));
    Json::Value security = member("KdxSecurityService", "SecurityService", "Security Service");
    security["CertificateAuthentication"] = redfishLink(kCertificateAuthentication);
    store.addDefault(kSecurityService, security);
    Json::Value certificates =
        member("KdxCertAuth", "CertificateAuthentication", "Certificate Authentication");
    // Both switches start as off; PATCH is among the methods allowed on this resource, so a client
    // can ask to change them.
    certificates["CertificateLoginEnabled"] = false;
    certificates["StrictCACModeEnabled"] = false;
    store.addDefault(kCertificateAuthentication, certificates);
    // the root and the collections are the service's own: read, never replaced or deleted
    model.allowMethods(kRoot, {"GET"});
    // The collections take no POST, so clients cannot add systems or managers through them.
    model.allowMethods("/redfish/v1/Systems", {"GET"});
    model.allowMethods("/redfish/v1/Systems/{}", {"GET", "PATCH"});
    model.allowMethods("/redfish/v1/Managers", {"GET"});
    model.allowMethods("/redfish/v1/Managers/{}", {"GET", "PATCH"});
    model.allowMethods("/redfish/v1/Managers/{}/DateTime", {"GET", "PATCH"});
    model.allowMethods("/redfish/v1/Managers/{}/SecurityService", {"GET", "PATCH"});
    model.allowMethods("/redfish/v1/Managers/{}/SecurityService/CertificateAuthentication",
                       {"GET", "PATCH"});
    // Only GET is routed to these functions. A PATCH of the clock or the security service is
    // allowed above but does not pass through them.
    model.registerRoute("GET", kRoot, serviceRoot);
    model.registerRoute("GET", kDateTime, dateTime);
    model.registerRoute("GET", kSecurityService, securityService);
}

}  // namespace bmxemu
