#ifndef ORQ_BMXEMU_CREPOSITORY_H
#define ORQ_BMXEMU_CREPOSITORY_H

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>

namespace bmxemu {

class CBmxModel;

// The controller's component repository: files handed out in chunks of 2048
// bytes, one transfer at a time. A transfer starts with a request at offset 0,
// moves on with the offset it reached, and ends with the chunk shorter than
// 2048 bytes or with a request for the empty name, which resets it.
class CRepository {
public:
    // the scenario's "repository": {"files": {name: content}}; replaces the
    // files and ends any transfer. Throws std::invalid_argument and then
    // changes nothing.
    void load(const Json::Value& repository, const std::string& where);

    std::map<std::string, std::string> files;
    // the transfer under way: its file and the offset it reached
    bool transferring = false;
    std::string transferName;
    uint64_t transferOffset = 0;
};

// The repository read (command 0x0129), and the same files over the Redfish
// face at "/fwrepo/<name>".
void registerRepositoryPackets(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CREPOSITORY_H
