#ifndef ORQ_BMXEMU_REDFISHSERVICEROOT_H
#define ORQ_BMXEMU_REDFISHSERVICEROOT_H

namespace bmxemu {

class CBmxModel;

// The service root "/redfish/v1", which answers without a session and names
// the controller's generation, and the top of the resource tree under it:
// the systems and managers collections with one member each.
void registerServiceRoot(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHSERVICEROOT_H
