#ifndef ORQ_BMXEMU_CEVENTLOG_H
#define ORQ_BMXEMU_CEVENTLOG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bmxemu {

class CBmxModel;

// A field of a record type, as a feeder described it.
struct EventLogField {
    std::string name;
    int type = 0;  // 1 a NUL-terminated text, 2 binary of the given size
    int size = 0;
};

// A record type (a code) of a class.
struct EventLogCode {
    int code = 0;
    int severity = 0;
    std::string name;
    std::map<int, EventLogField> fields;  // by field index
};

// A registered source of records.
struct EventLogFeeder {
    std::string name;
    uint32_t handle = 0;
    int classNumber = 0;
    uint32_t flags = 0;
    uint32_t recordSize = 0;
    int currentCode = -1;  // set by the feeder-code request; -1 none
};

// One record the controller keeps.
struct EventLogRecord {
    std::string feeder;
    uint32_t handle = 0;
    int classNumber = 0;
    int code = 0;
    uint32_t operation = 0;  // which of the log operations sent it
    uint32_t instance = 0;
    uint32_t field = 0;
    std::string data;
};

// The controller's event-log service (service id 0x11): classes with their
// described codes and fields, feeders, and the records, which are kept and
// never read back by the host. Class and code descriptions belong to the
// class each description names and are taken whatever handle comes with
// them; field descriptions, feeder codes and records need a feeder the
// controller knows. A feeder can be forgotten, as the controller does when it
// restarts: requests naming its handle then get result 5.
class CEventLog {
public:
    std::map<std::string, int> classes;                // numbers by name
    std::map<int, std::map<int, EventLogCode>> codes;  // by class number, then code
    std::map<uint32_t, EventLogFeeder> feeders;        // by handle
    std::vector<EventLogRecord> records;
    uint32_t nextHandle = 0x1001;
};

// The event-log service's requests (service 0x11, command 0).
void registerEventLogPackets(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CEVENTLOG_H
