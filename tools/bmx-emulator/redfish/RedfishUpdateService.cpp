/*
 * Enters the update service and its task queue collection in the store as defaults, states which
 * methods their paths allow, and leaves the routes to registerTaskQueue.
 */
#include "redfish/RedfishUpdateService.h"

#include "model/CBmxModel.h"
#include "redfish/CRedfishStore.h"
#include "redfish/updateservice/CTaskQueue.h"

namespace bmxemu {

namespace {

constexpr const char* kUpdateService = "/redfish/v1/UpdateService";
constexpr const char* kTaskQueue = CTaskQueue::kQueuePath;

}  // namespace

void registerUpdateService(CBmxModel& model) {
    Json::Value service(Json::objectValue);
    service["@odata.type"] = "#UpdateService.v1_8_0.UpdateService";
    service["Id"] = "UpdateService";
    service["Name"] = "Update Service";
    // These links must name the same paths as the resources and routes, so both are taken from
    // CTaskQueue's constants.
    service["Oem"]["Kdx"]["UpdateTaskQueue"] = redfishLink(kTaskQueue);
    service["Oem"]["Kdx"]["ComponentRepository"] = redfishLink(CTaskQueue::kRepositoryPath);
    CRedfishStore& store = model.redfish();
    store.addDefault(kUpdateService, service);
    store.addDefault(kTaskQueue, redfishCollection("KdxUpdateTaskQueue", "Update Task Queue"));
    model.allowMethods(kUpdateService, {"GET", "PATCH"});
    model.allowMethods(kTaskQueue, {"GET", "POST"});
    model.allowMethods(std::string(kTaskQueue) + "/{}", {"GET", "PATCH", "DELETE"});
    model.allowMethods(CTaskQueue::kRepositoryPath, {"GET", "POST"});
    model.allowMethods(std::string(CTaskQueue::kRepositoryPath) + "/{}",
                       {"GET", "PATCH", "DELETE"});
    // Adds the repository's collection, which is linked above but not yet added, and the handlers
    // that play a scenario's changes into the queue.
    registerTaskQueue(model);
}

}  // namespace bmxemu
