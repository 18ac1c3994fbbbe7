#ifndef ORQ_BMXEMU_REDFISHUPDATESERVICE_H
#define ORQ_BMXEMU_REDFISHUPDATESERVICE_H

namespace bmxemu {

class CBmxModel;

// The update service "/redfish/v1/UpdateService" and its task queue
// "UpdateTaskQueue", a collection counted in "Members@odata.count" whose
// members (the queued tasks) a scenario or a test puts in place; with
// "?$expand=." the members come whole; the component repository beside it
// (updateservice/CTaskQueue.h).
void registerUpdateService(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHUPDATESERVICE_H
