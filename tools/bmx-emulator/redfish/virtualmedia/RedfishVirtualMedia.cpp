/*
 * Serves virtual media devices from the Redfish store and mirrors them into the host's files.
 * Registration sets up a collection with two devices and routes a device's PATCH to patchDevice.
 * That checks the connection limit, lets the store merge the body, derives "Inserted" from the
 * resulting "Image" and stores the record again. When the device has gone from empty to holding an
 * image or back, the drive or floppy files follow. The state lives in the store, and "Inserted" is
 * what both the limit and the host's view are judged by.
 */
#include "redfish/virtualmedia/RedfishVirtualMedia.h"

#include <string>
#include <vector>

#include "model/CBmxModel.h"
#include "redfish/CRedfishStore.h"
#include "redfish/virtualmedia/HostDrive.h"
#include "redfish/virtualmedia/HostFloppy.h"

namespace bmxemu {

namespace {

constexpr const char* kCollection = "/redfish/v1/Managers/1/VirtualMedia";
constexpr const char* kImage = "Image";
constexpr const char* kInserted = "Inserted";
constexpr const char* kConnectionsInUse = "Maximum number of connections are already established";

// "Image" and "Inserted" start out as the pair patchDevice keeps: null goes with false, a URL with
// true.
Json::Value device(const std::string& id, const std::vector<std::string>& types) {
    Json::Value value(Json::objectValue);
    value["@odata.type"] = "#VirtualMedia.v1_2_0.VirtualMedia";
    value["Id"] = id;
    value["Name"] = "VirtualMedia";
    for (const std::string& type : types) {
        value["MediaTypes"].append(type);
    }
    value[kImage] = Json::Value(Json::nullValue);
    value[kInserted] = false;
    value["WriteProtected"] = true;
    // whether the server boots from the image at its next reset
    value["Oem"]["Kdx"]["BootOnNextServerReset"] = false;
    return value;
}

// A missing or non-boolean "Inserted" counts as empty. The type is checked first because JsonCpp's
// asBool throws on a text or an object.
bool holdsImage(const Json::Value& body) {
    return body[kInserted].isBool() && body[kInserted].asBool();
}

// the devices of every manager's collection that hold an image now
int devicesInUse(const CRedfishStore& store) {
    int inUse = 0;
    const RedfishResource* managers = store.find("/redfish/v1/Managers");
    if (managers == nullptr || !managers->body["Members"].isArray()) {
        return 0;
    }
    // Follows each manager's "VirtualMedia" link to its devices and sums over all managers, so two
    // managers with one inserted device each give 2. A link that is malformed or leads to no
    // record adds nothing.
    for (const Json::Value& manager : managers->body["Members"]) {
        const RedfishResource* record = manager.isObject() && manager["@odata.id"].isString()
                                            ? store.find(manager["@odata.id"].asString())
                                            : nullptr;
        const Json::Value link = record == nullptr ? Json::Value() : record->body["VirtualMedia"];
        const RedfishResource* devices = link.isObject() && link["@odata.id"].isString()
                                             ? store.find(link["@odata.id"].asString())
                                             : nullptr;
        if (devices == nullptr || !devices->body["Members"].isArray()) {
            continue;
        }
        for (const Json::Value& member : devices->body["Members"]) {
            const RedfishResource* found = member.isObject() && member["@odata.id"].isString()
                                               ? store.find(member["@odata.id"].asString())
                                               : nullptr;
            inUse += found != nullptr && holdsImage(found->body) ? 1 : 0;
        }
    }
    return inUse;
}

bool serves(const Json::Value& body, const std::string& mediaType) {
    for (const Json::Value& type : body["MediaTypes"]) {
        if (type.isString() && type.asString() == mediaType) {
            return true;
        }
    }
    return false;
}

void patchDevice(CBmxModel& model, const std::string& root, const RedfishRequest& request,
                 RedfishAnswer& answer) {
    CRedfishStore& store = model.redfish();
    const std::string path = pathOf(request.target);
    const RedfishResource* current = store.find(path);
    Json::Value patch;
    // A path without a record, a record without "MediaTypes" or a body that is no JSON object is
    // left to the store to answer, and the host's files stay as they are.
    if (current == nullptr || !current->body.isMember("MediaTypes") ||
        !parseJson(request.body, patch) || !patch.isObject()) {
        store.handle(request, answer);
        return;
    }
    const bool inserting = patch[kImage].isString() && !patch[kImage].asString().empty();
    // Only a device that is empty now needs a free connection. With a limit of 2 and both devices
    // in use, a new URL for one of them still passes, because the count stays at 2.
    if (inserting && !holdsImage(current->body) &&
        devicesInUse(store) >= model.virtualMediaConnections()) {
        answer.setError(400, "VirtualMediaConnectionsInUse", kConnectionsInUse);
        return;
    }
    // Taken before the store merges the patch; afterwards the old state could no longer be told.
    const bool heldBefore = holdsImage(current->body);
    store.handle(request, answer);
    // Looked up anew, since "current" was found before the store handled the request.
    const RedfishResource* changed = store.find(path);
    if (answer.status != 200 || changed == nullptr) {
        return;
    }
    // the merge patch drops a null "Image"; the device shows it empty
    Json::Value body = changed->body;
    if (!body[kImage].isString() || body[kImage].asString().empty()) {
        body[kImage] = Json::Value(Json::nullValue);
    }
    // Overrides whatever the client sent: a patch of "Inserted" to false alone leaves a device
    // with an image URL at true, and only a change of "Image" ejects it.
    body[kInserted] = body[kImage].isString();
    const RedfishResource& stored = store.put(path, body);
    // Body and ETag are both taken from the record as put last, so the tag belongs to the
    // corrected content.
    answer.setJson(stored.body);
    setHeader(answer.headers, "ETag", stored.etag);
    // the host sees the DVD device come and go as a CD-ROM drive of its own
    if (serves(stored.body, "DVD") && holdsImage(stored.body) != heldBefore) {
        // Swapping one image URL for another leaves the held state equal, so neither attach nor
        // detach runs.
        if (holdsImage(stored.body)) {
            attachHostDrive(root, model.virtualMediaHostDrive());
        } else {
            detachHostDrive(root, model.virtualMediaHostDrive());
        }
    }
    // and the floppy device as USB storage it mounts
    if (serves(stored.body, "Floppy") && holdsImage(stored.body) != heldBefore) {
        // The files come from the model; the image URL itself is not opened here.
        if (holdsImage(stored.body)) {
            attachHostFloppy(root, model.floppyMountPoint(), model.floppyFiles());
        } else {
            detachHostFloppy(root, model.floppyMountPoint());
        }
    }
}

}  // namespace

void registerVirtualMedia(CBmxModel& model, const std::string& root) {
    CRedfishStore& store = model.redfish();
    store.addDefault(kCollection, redfishCollection("VirtualMedia", "Virtual Media Services"));
    store.addDefault(std::string(kCollection) + "/1", device("1", {"Floppy", "USBStick"}));
    store.addDefault(std::string(kCollection) + "/2", device("2", {"CD", "DVD"}));
    model.allowMethods("/redfish/v1/Managers/{}/VirtualMedia", {"GET"});
    model.allowMethods("/redfish/v1/Managers/{}/VirtualMedia/{}", {"GET", "PATCH"});
    // The handler keeps its own copy of root, because it runs after this call has returned. The
    // pattern leaves the manager open, while the defaults above exist for manager 1 only.
    model.registerRoute(
        "PATCH", "/redfish/v1/Managers/{}/VirtualMedia/{}",
        [root](CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
            patchDevice(model, root, request, answer);
        });
}

}  // namespace bmxemu
