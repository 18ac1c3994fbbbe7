#ifndef ORQ_BMXEMU_REDFISHPROVIDERSTORES_H
#define ORQ_BMXEMU_REDFISHPROVIDERSTORES_H

#include <string>

namespace bmxemu {

class CBmxModel;

// The stores a provider fills with its message registries
// ("/redfish/v1/registrystore/registries/<language>/<name>") and JSON
// schemas ("/redfish/v1/schemastore/<language>/<name>"). A PUT there may
// come gzip-compressed ("Content-Encoding: gzip"): the controller un-gzips
// it as it takes any body (RedfishRequestBody.h); it must be a JSON object
// and is kept as a resource of the store, which then reads back as JSON. A
// body that cannot be un-gzipped gets 400.
void registerProviderStores(CBmxModel& model);

// the bytes of a gzip stream un-gzipped; false when they are not one
bool gunzip(const std::string& compressed, std::string& plain);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHPROVIDERSTORES_H
