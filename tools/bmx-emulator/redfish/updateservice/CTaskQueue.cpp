/*
 * Plays a scenario's update queue and component repository. load turns the scenario into resource
 * bodies, file contents and planned changes, and publish copies the bodies and files into the
 * model. From then on requests drive the changes: those set by time are applied before a request
 * is answered, those set by reads after it, so the read that triggers one still shows the old
 * state. Changes work on the store's resources, while items keeps what was loaded.
 */
#include "redfish/updateservice/CTaskQueue.h"

#include <stdexcept>

#include "model/CBmxModel.h"
#include "model/CBmxScenario.h"
#include "redfish/CRedfishStore.h"

namespace bmxemu {

namespace {

constexpr const char* kFileRoute = "/fwrepo/";
// a task's and a component's times when a scenario gives none
constexpr const char* kDefaultTime = "2026-01-01T00:00:00Z";

Json::Value texts(std::initializer_list<const char*> words) {
    Json::Value list(Json::arrayValue);
    for (const char* word : words) {
        list.append(word);
    }
    return list;
}

// every member of a queue item, as the controller fills them
Json::Value defaultTask(const std::string& id, const std::string& path) {
    // A full body, so that a scenario needs to name only the members that differ; overlay then
    // replaces or removes them.
    Json::Value task(Json::objectValue);
    task["@odata.id"] = path;
    task["@odata.type"] = "#KdxUpdateTask.v1_0_0.KdxUpdateTask";
    task["Id"] = id;
    task["Name"] = "Task " + id;
    task["Filename"] = "";
    task["ExecutionTimeoutMinutes"] = 60;
    task["State"] = "Pending";
    task["UpdatableBy"] = texts({"RuntimeAgent"});
    task["Command"] = "ApplyUpdate";
    task["Created"] = kDefaultTime;
    task["Modified"] = kDefaultTime;
    task["StartAfter"] = "";
    task["Expire"] = "";
    task["ResultLog"] = "";
    task["Result"]["MessageId"] = "";
    task["CurrentTime"] = kDefaultTime;
    task["Component"] = "";
    return task;
}

// every member of a repository entry
Json::Value defaultComponent(const std::string& id, const std::string& path) {
    Json::Value entry(Json::objectValue);
    entry["@odata.id"] = path;
    entry["@odata.type"] = "#KdxComponent.v1_0_0.KdxComponent";
    entry["Id"] = id;
    entry["Name"] = "Component " + id;
    // Derived from the id, so component "7" gets "7.bin". ComponentUri stays empty because load
    // builds it once the scenario has had its say on Filename.
    entry["Filename"] = id + ".bin";
    entry["Version"] = "1.0.0";
    entry["Locked"] = false;
    entry["ComponentType"] = "Firmware";
    entry["ComponentUri"] = "";
    entry["Activates"] = "Immediately";
    entry["UpdatableBy"] = texts({"RuntimeAgent"});
    entry["Criticality"] = "Recommended";
    entry["SizeBytes"] = 0;
    entry["DeviceClass"] = "";
    entry["Targets"] = Json::Value(Json::arrayValue);
    entry["ExecutionParameters"] = "";
    entry["Configuration"] = "";
    return entry;
}

// the scenario's members over the defaults; null removes a member
void overlay(Json::Value& body, const Json::Value& given, std::initializer_list<const char*> skip) {
    // Works on top-level members only: a nested object is replaced whole, not merged, so a given
    // Result without MessageId drops the default one. Names in skip leave the body untouched.
    for (const std::string& name : given.getMemberNames()) {
        bool skipped = false;
        for (const char* word : skip) {
            skipped = skipped || name == word;
        }
        if (skipped) {
            continue;
        }
        if (given[name].isNull()) {
            body.removeMember(name);
        } else {
            body[name] = given[name];
        }
    }
}

// Without an Id the position counts from one, so the first entry becomes "1". An empty id or one
// with a slash would name another level of the resource tree once appended to the collection's
// path.
std::string idOf(const Json::Value& given, Json::ArrayIndex index, const std::string& where) {
    const std::string id = memberText(given, "Id", std::to_string(index + 1), where);
    if (id.empty() || id.find('/') != std::string::npos) {
        throw std::invalid_argument(where + ".Id must be one path segment");
    }
    return id;
}

const Json::Value& listOf(const Json::Value& part, const char* name, const std::string& where) {
    // Static because a reference is returned, which must outlive the call when the list is absent.
    static const Json::Value empty(Json::arrayValue);
    if (!part.isMember(name)) {
        return empty;
    }
    if (!part[name].isArray()) {
        throw std::invalid_argument(where + "." + name + " must be a list");
    }
    return part[name];
}

// The order matters: timed changes first, so the answer shows them, and counting last, so a change
// after N reads shows from the next read on. Only a GET answered with 200 counts; a PATCH does
// not.
void itemRoute(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.taskQueue().applyDue(model);
    model.redfish().handle(request, answer);
    if (request.method == "GET" && answer.status == 200) {
        model.taskQueue().countRead(model, pathOf(request.target));
    }
}

// Applies timed changes too, but counts no reads, not even when the tasks are expanded in the
// answer.
void collectionRoute(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.taskQueue().applyDue(model);
    model.redfish().handle(request, answer);
    model.redfish().expandMembers(request, answer);
}

}  // namespace

void CTaskQueue::load(const Json::Value& part, const std::string& where) {
    checkMembers(part, {"tasks", "components", "changes"}, where);
    // Filled apart and assigned at the end, so an exception halfway leaves the present queue as it
    // was. The assignment also replaces the old read counts and changes.
    CTaskQueue loaded;
    const Json::Value& components = listOf(part, "components", where);
    for (Json::ArrayIndex i = 0; i < components.size(); ++i) {
        const std::string at = where + ".components[" + std::to_string(i) + "]";
        const Json::Value& given = components[i];
        checkObject(given, at);
        const std::string id = idOf(given, i, at);
        const std::string path = std::string(kRepositoryPath) + "/" + id;
        Json::Value entry = defaultComponent(id, path);
        // "content" describes the file's bytes and must not show up as a member of the resource.
        overlay(entry, given, {"content"});
        if (given.isMember("content")) {
            const std::string content = scenarioContent(given["content"], {}, at + ".content");
            // Checked after the overlay, since the scenario may have removed Filename or given it
            // another type, and the file is stored under that name.
            if (!entry["Filename"].isString() || entry["Filename"].asString().empty()) {
                throw std::invalid_argument(at + ": a content needs a Filename");
            }
            loaded.files[entry["Filename"].asString()] = content;
            if (!given.isMember("SizeBytes")) {
                entry["SizeBytes"] = Json::UInt64(content.size());
            }
        }
        // Uses the final Filename, so "a.bin" gives "/fwrepo/a.bin". A ComponentUri in the
        // scenario is kept, even an empty one.
        if (!given.isMember("ComponentUri") && entry["Filename"].isString()) {
            entry["ComponentUri"] = kFileRoute + entry["Filename"].asString();
        }
        // Keyed by path, so a second entry with the same id replaces the first.
        loaded.items[path] = entry;
    }
    const Json::Value& tasks = listOf(part, "tasks", where);
    for (Json::ArrayIndex i = 0; i < tasks.size(); ++i) {
        const std::string at = where + ".tasks[" + std::to_string(i) + "]";
        checkObject(tasks[i], at);
        const std::string id = idOf(tasks[i], i, at);
        const std::string path = std::string(kQueuePath) + "/" + id;
        Json::Value task = defaultTask(id, path);
        overlay(task, tasks[i], {});
        loaded.items[path] = task;
    }
    const Json::Value& changes = listOf(part, "changes", where);
    for (Json::ArrayIndex i = 0; i < changes.size(); ++i) {
        const std::string at = where + ".changes[" + std::to_string(i) + "]";
        const Json::Value& given = changes[i];
        checkMembers(given, {"task", "afterReads", "atMs", "set", "delete"}, at);
        TaskChange change;
        change.path = std::string(kQueuePath) + "/" + memberText(given, "task", "", at);
        change.afterReads = memberInt(given, "afterReads", -1, at);
        change.atMs = memberInt(given, "atMs", -1, at);
        change.remove = memberBool(given, "delete", false, at);
        change.set = given.get("set", Json::Value(Json::objectValue));
        checkObject(change.set, at + ".set");
        // -1 stands for not given, and the two tests are equal when both or neither are given.
        // With afterReads 3 and no atMs they are false and true, which passes.
        if ((change.afterReads < 0) == (change.atMs < 0)) {
            throw std::invalid_argument(at + ": one of \"afterReads\" and \"atMs\"");
        }
        // Throws when delete comes with a filled set (true == true) and when neither is there
        // (false == false), so each change does exactly one thing.
        if (change.remove == !change.set.empty()) {
            throw std::invalid_argument(at + ": one of \"set\" and \"delete\"");
        }
        loaded.changes.push_back(change);
    }
    *this = loaded;
}

// Copies without touching read counts or done marks, so publishing again does not make finished
// changes due again.
void CTaskQueue::publish(CBmxModel& model) const {
    for (const auto& [path, body] : items) {
        model.redfish().put(path, body);
    }
    for (const auto& [name, content] : files) {
        model.repository().files[name] = content;
    }
}

void CTaskQueue::apply(CBmxModel& model, TaskChange& change) {
    // Marked first, so a change is used up even if its task is no longer in the store.
    change.done = true;
    if (change.remove) {
        model.redfish().remove(change.path);
        return;
    }
    const RedfishResource* resource = model.redfish().find(change.path);
    if (resource == nullptr) {
        return;
    }
    // Starts from the stored body and not from items, so what a PATCH or an earlier change did is
    // kept.
    Json::Value body = resource->body;
    overlay(body, change.set, {});
    model.redfish().put(change.path, body);
}

// No timer runs here: a change waits for the next request after its time. Several that are due
// together are applied in list order, not by atMs.
void CTaskQueue::applyDue(CBmxModel& model) {
    const int64_t now = model.clock().nowMs();
    for (TaskChange& change : changes) {
        if (!change.done && change.atMs >= 0 && now >= change.atMs) {
            apply(model, change);
        }
    }
}

void CTaskQueue::countRead(CBmxModel& model, const std::string& path) {
    const std::string key = keyOf(path);
    // The count already includes the current read, so afterReads 0 and 1 both fire on the first.
    // With 2, two reads show the old state and the third the new one.
    const int64_t count = ++reads[key];
    for (TaskChange& change : changes) {
        if (!change.done && change.afterReads >= 0 && keyOf(change.path) == key &&
            count >= change.afterReads) {
            apply(model, change);
        }
    }
}

void registerTaskQueue(CBmxModel& model) {
    model.redfish().addDefault(CTaskQueue::kRepositoryPath,
                               redfishCollection("KdxComponentRepository", "Component Repository"));
    // Tasks get handlers of their own, but single repository entries do not, as changes apply only
    // to paths under the queue.
    const std::string item = std::string(CTaskQueue::kQueuePath) + "/{}";
    model.registerRoute("GET", item, itemRoute);
    model.registerRoute("PATCH", item, itemRoute);
    model.registerRoute("GET", CTaskQueue::kQueuePath, collectionRoute);
    model.registerRoute("GET", CTaskQueue::kRepositoryPath, collectionRoute);
}

}  // namespace bmxemu
