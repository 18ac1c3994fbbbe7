/*
 * Sets up the default update service and its empty task queue, linked from the service's Oem part.
 * GET on the queue has its own handler, which takes the store's answer and then expands the
 * members in it.
 */
#include "RedfishUpdateService.h"

#include "CBmxModel.h"

namespace bmxemu {

namespace {

constexpr const char* kUpdateService = "/redfish/v1/UpdateService";
constexpr const char* kTaskQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";

void taskQueue(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    // Must come first, as expandMembers works on the answer this call fills.
    model.redfish().handle(request, answer);
    model.redfish().expandMembers(request, answer);
}

}  // namespace

void registerUpdateService(CBmxModel& model) {
    Json::Value service(Json::objectValue);
    service["@odata.type"] = "#UpdateService.v1_8_0.UpdateService";
    service["Id"] = "UpdateService";
    service["Name"] = "Update Service";
    service["Oem"]["Kdx"]["UpdateTaskQueue"] = redfishLink(kTaskQueue);
    CRedfishStore& store = model.redfish();
    store.addDefault(kUpdateService, service);
    store.addDefault(kTaskQueue, redfishCollection("KdxUpdateTaskQueue", "Update Task Queue"));
    model.registerRoute("GET", kTaskQueue, taskQueue);
}

}  // namespace bmxemu
