#ifndef ORQ_BMXEMU_CBMXMODELREDFISH_H
#define ORQ_BMXEMU_CBMXMODELREDFISH_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/CBmxModel.h"
#include "redfish/CMethodTable.h"
#include "redfish/CRedfishStore.h"
#include "redfish/CSessionService.h"
#include "redfish/updateservice/CTaskQueue.h"

namespace bmxemu {

struct CBmxModel::Route {
    std::string method;
    std::vector<std::string> segments;  // of the pattern, as the store keys paths
    RedfishHandler handler;
};

// What the model keeps for the Redfish face: the methods and routes of the
// controller's own resources, the stored resources, the sessions, the client
// certificates of the connections and the update service's task queue.
struct CBmxModel::RedfishState {
    CMethodTable methods;
    std::vector<Route> routes;
    RedfishHandler resourceHandler;
    CRedfishStore store;
    CSessionService sessions;
    std::map<std::pair<std::string, uint64_t>, std::string> clientCertificates;
    CTaskQueue taskQueue;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXMODELREDFISH_H
