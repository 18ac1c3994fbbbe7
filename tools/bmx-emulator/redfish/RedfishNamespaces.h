#ifndef ORQ_BMXEMU_REDFISHNAMESPACES_H
#define ORQ_BMXEMU_REDFISHNAMESPACES_H

namespace bmxemu {

class CBmxModel;

// The providers' namespaces: the Providers collection, and the namespaces
// it names. A provider is a member of "/redfish/v1/Providers" whose
// "Resources" list names its namespace roots ("href"). Below a root that
// no provider names (the agent's "/redfish/v1/systems/1/kxorq" and the
// external manager's "/redfish/v1/systems/1/kxserversettings" are known
// without one) every request gets 404; below a registered root a page never
// written reads as 204 without a body, a PUT of a root without a type gives
// it the one its provider's entry names ("Type" "ORQ.v6_2_1" becomes
// "@odata.type" "#ORQ.v6_2_1.ORQ"), and everything else is the store's.
// It answers the requests that no route takes.
void registerNamespaces(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHNAMESPACES_H
