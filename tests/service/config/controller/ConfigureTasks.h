#ifndef ORQ_TESTS_SERVICE_CONFIG_CONFIGURETASKS_H
#define ORQ_TESTS_SERVICE_CONFIG_CONFIGURETASKS_H

#include <string>
#include <vector>

// Configuration tasks as the external manager writes them, and the two task
// lists the emulator holds them in.
namespace ConfigureTasks {

inline constexpr const char* kAgentTasks = "/redfish/v1/systems/1/kxorq/tasksettings/";
inline constexpr const char* kManagerTasks = "/redfish/v1/systems/1/kxserversettings/tasksettings/";
inline constexpr const char* kFloppy = "/redfish/v1/Managers/1/VirtualMedia/1";

inline std::string task(const std::string& type, int order, const std::string& state,
                        const std::string& uri = std::string()) {
    return R"({"Properties": {"BaselineSettings": {"Type": ")" + type + R"(", "Order": )" +
           std::to_string(order) + R"(, "SourceUri": ")" + uri +
           R"(", "ProgramName": "/tmp/ns/biosActuatorZIP"},
               "TaskResults": {"TaskState": ")" +
           state + R"(", "MessageID": "old"}}})";
}

// both lists holding the tasks, as resource members of a scenario
inline std::string taskLists(const std::vector<std::string>& tasks) {
    std::string joined;
    for (const std::string& one : tasks) {
        joined += (joined.empty() ? "" : ", ") + one;
    }
    const std::string document = R"({"TaskSettings": [)" + joined + "]}";
    return std::string("\"") + kAgentTasks + "\": " + document + ", \"" + kManagerTasks +
           "\": " + document;
}

// the floppy image's files, with the connections the controller allows
inline std::string floppyScenario(int connections) {
    return R"({"virtualMedia": {"connections": )" + std::to_string(connections) +
           R"(, "floppyFiles": {"biosActuatorZIP.sig": "sig", "key.pub": "key"}}})";
}

}  // namespace ConfigureTasks

#endif  // ORQ_TESTS_SERVICE_CONFIG_CONFIGURETASKS_H
