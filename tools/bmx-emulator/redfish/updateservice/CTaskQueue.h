#ifndef ORQ_BMXEMU_CTASKQUEUE_H
#define ORQ_BMXEMU_CTASKQUEUE_H

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bmxemu {

class CBmxModel;

// A change a scenario plans for a task item: after the item was read a
// number of times, or once the controller's clock reached a time, its
// members are set (null removes one) or the item is deleted.
struct TaskChange {
    std::string path;
    int64_t afterReads = -1;  // -1: not by reads
    int64_t atMs = -1;        // -1: not by time
    Json::Value set;
    bool remove = false;
    bool done = false;
};

// The scenario's update service: the task items of the queue and the
// entries of the component repository, each filled with every member the
// controller gives (a scenario's members lie over them), the packages the
// entries name, and the planned changes.
class CTaskQueue {
public:
    static constexpr const char* kQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue";
    static constexpr const char* kRepositoryPath = "/redfish/v1/UpdateService/ComponentRepository";

    // the scenario's "updateService"; throws std::invalid_argument
    void load(const Json::Value& part, const std::string& where);
    // the items and entries into the store, the packages into the repository
    void publish(CBmxModel& model) const;
    // changes whose time has come
    void applyDue(CBmxModel& model);
    // a GET of the item was answered
    void countRead(CBmxModel& model, const std::string& path);

    std::map<std::string, Json::Value> items;  // by path
    std::map<std::string, std::string> files;  // package name: content
    std::vector<TaskChange> changes;
    std::map<std::string, int64_t> reads;  // by compared path

private:
    void apply(CBmxModel& model, TaskChange& change);
};

// the item and component routes, and the repository's collection
void registerTaskQueue(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CTASKQUEUE_H
