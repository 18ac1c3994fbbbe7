#ifndef ORQ_BMXEMU_CMETHODTABLE_H
#define ORQ_BMXEMU_CMETHODTABLE_H

#include <json/json.h>

#include <string>
#include <vector>

#include "model/RedfishExchange.h"

namespace bmxemu {

// a path's segments as the store compares paths ("/redfish", "/v1", ...)
std::vector<std::string> pathSegments(const std::string& path);
// a pattern's segments ("/{}" stands for any one segment) against a path's
bool segmentsMatch(const std::vector<std::string>& pattern, const std::vector<std::string>& path);

// The methods the controller's own resources answer, by path pattern ("{}"
// for one segment; the first pattern that matches counts). Each resource
// family names its resources as it registers them. A request of another
// method gets 405 with "Allow"; a PATCH that names a property the resource
// does not have gets 400 "PropertyUnknown". What no pattern names (the
// agent's namespaces, the provider stores, resources a scenario adds beside
// the controller's) answers every method the store knows.
class CMethodTable {
public:
    // GET implies HEAD
    void allow(const std::string& pattern, std::vector<std::string> methods);
    // the methods of the resource at the path; null when no pattern names it
    const std::vector<std::string>* methodsOf(const std::string& path) const;

    // false (405 with "Allow") when the request's method is not one its
    // resource has; OPTIONS of such a resource is answered here (204 with "Allow")
    bool admitMethod(const RedfishRequest& request, RedfishAnswer& answer) const;
    // false (400 "PropertyUnknown") when a PATCH of such a resource names a
    // property that current (its stored body, null when there is none) lacks
    bool admitProperties(const RedfishRequest& request, const Json::Value* current,
                         RedfishAnswer& answer) const;

private:
    struct Entry {
        std::vector<std::string> segments;
        std::vector<std::string> methods;
    };
    std::vector<Entry> m_entries;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CMETHODTABLE_H
