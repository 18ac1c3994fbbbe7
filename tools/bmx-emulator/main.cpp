// bmx-emulator: the controller emulator as a program, for tests that run the
// agent as a process of its own.
//
//   bmx-emulator [--root DIR] [--scenario FILE] [--journal FILE]
//
// The root defaults to $ORQ_ROOT and must not be empty. The program prints
// "ready" on its standard output once every socket listens (after
// "https PORT" when the scenario has the Redfish face), and ends, removing
// them, on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "CBmxEmulator.h"
#include "CBmxScenario.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: bmx-emulator [--root DIR] [--scenario FILE] [--journal FILE]\n");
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
