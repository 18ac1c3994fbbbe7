#ifndef ORQ_TESTS_JSONMEMBERS_H
#define ORQ_TESTS_JSONMEMBERS_H

#include <json/json.h>

#include <string>

// whether whole holds every member of part with its value, down into child
// objects (a member part lacks may be anything)
inline bool holdsMembers(const Json::Value& whole, const Json::Value& part) {
    if (!part.isObject()) {
        return whole == part;
    }
    for (const std::string& name : part.getMemberNames()) {
        if (!whole.isObject() || !whole.isMember(name) || !holdsMembers(whole[name], part[name])) {
            return false;
        }
    }
    return true;
}

#endif  // ORQ_TESTS_JSONMEMBERS_H
