// bmx-emulator: the controller emulator as a program, for tests that run the
// agent as a process of its own.
//
//   bmx-emulator [--root DIR] [--scenario FILE] [--journal FILE] | --help
//
// The root defaults to $ORQ_ROOT and must not be empty. The program prints
// "ready" on its standard output once every socket listens (after
// "https PORT" when the scenario has the Redfish face and "control PORT"
// when it has the control endpoint), and ends, removing
// them, on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "CBmxEmulator.h"
#include "model/CBmxScenario.h"

namespace {

constexpr const char* kUsage =
    "usage: bmx-emulator [--root DIR] [--scenario FILE] [--journal FILE]\n";

// what --help prints: the command line and the scenario's update service
constexpr const char* kHelp =
    "\n"
    "The controller emulator: one model of the controller, served over the channel\n"
    "driver's device sockets under the root and, when the scenario has \"https\",\n"
    "over HTTPS on 127.0.0.1. Prints \"ready\" once listening; ends on SIGTERM.\n"
    "\n"
    "  --root DIR       where the device sockets live (default $ORQ_ROOT)\n"
    "  --scenario FILE  the JSON scenario: the initial state and the fault rules\n"
    "  --journal FILE   every request and packet, one JSON object per line\n"
    "  --help           this text\n"
    "\n"
    "The update service of a scenario (tools/bmx-emulator/README.md has every part):\n"
    "  \"updateService\": {\n"
    "    \"tasks\": [{\"Id\": \"1\", \"State\": \"Pending\", \"Component\":\n"
    "               \"/redfish/v1/UpdateService/ComponentRepository/fw\"}],\n"
    "    \"components\": [{\"Id\": \"fw\", \"Filename\": \"fw.zip\",\n"
    "                    \"content\": {\"size\": 4096}}],\n"
    "    \"changes\": [{\"task\": \"1\", \"afterReads\": 2, \"set\": {\"State\": \"Complete\"}},\n"
    "                 {\"task\": \"1\", \"atMs\": 1060000, \"delete\": true}]}\n"
    "  \"clock\": {\"dateTime\": \"2026-06-01T12:00:00Z\"}\n"
    "Tasks are served at /redfish/v1/UpdateService/UpdateTaskQueue/<Id> (the list\n"
    "counted in \"Members@odata.count\", whole with \"?$expand=.\"), components at\n"
    "/redfish/v1/UpdateService/ComponentRepository/<Id>, each with every member the\n"
    "controller gives unless the scenario sets it (null removes it). A component's\n"
    "content is its package: GET /fwrepo/<Filename> over HTTPS and the channel's\n"
    "repository-file command. A PATCH merges into a task item. A change sets members\n"
    "of an item (or deletes it: 404 from then on) after that many reads of it, or\n"
    "once the clock reaches atMs (virtual milliseconds of $ORQ_SHARED_CLOCK, else\n"
    "the host's monotonic clock). Manager 1's DateTime is the clock's date-time.\n"
    "Faults: {\"on\": \"request\", \"path\": \"/redfish/v1/UpdateService/*\",\n"
    "          \"answer\": \"status\", \"status\": 500, \"times\": 0} or\n"
    "          {\"on\": \"request\", \"user\": \"admin\", \"answer\": \"delay\", \"ms\": 2000}.\n"
    "  \"control\": {\"port\": 0} opens HTTP on 127.0.0.1 (\"control PORT\" is printed):\n"
    "  GET, POST and PUT /faults, PUT and DELETE /faults/<id>, DELETE /faults change\n"
    "  the rules while the emulator runs.\n"
    "Every resource but the service root and the login needs a session\n"
    "(\"sessions\": {\"limit\": 8, \"timeout\": 1800}); idle sessions expire.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* rootVariable = std::getenv("ORQ_ROOT");
    std::string root = rootVariable != nullptr ? rootVariable : "";
    std::string scenarioFile;
    std::string journalFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        if (option == "--root") {
            root = argv[++i];
        } else if (option == "--scenario") {
            scenarioFile = argv[++i];
        } else if (option == "--journal") {
            journalFile = argv[++i];
        } else {
            return usage();
        }
    }
    // the threads the emulator starts inherit the mask, so only sigwait sees these
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        Json::Value scenario = scenarioFile.empty() ? Json::Value(Json::objectValue)
                                                    : bmxemu::readScenarioFile(scenarioFile);
        if (!journalFile.empty()) {
            scenario["journal"]["file"] = journalFile;
        }
        bmxemu::CBmxEmulator emulator(root);
        emulator.start(scenario);
        if (emulator.httpsPort() != 0) {
            std::printf("https %d\n", emulator.httpsPort());
        }
        if (emulator.controlPort() != 0) {
            std::printf("control %d\n", emulator.controlPort());
        }
        std::printf("ready\n");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        emulator.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bmx-emulator: %s\n", error.what());
        return 1;
    }
    return 0;
}
