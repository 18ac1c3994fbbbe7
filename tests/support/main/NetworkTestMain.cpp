#include <cstring>
#include <string>

#include "CNetworkNamespace.h"
#include "COrqTestRunner.h"

// A test program whose tests open connections: it enters a network namespace
// of its own before anything else runs (no thread exists yet), so its tests
// see only a loopback interface and reach nothing beyond 127.0.0.1.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    }
    std::string why;
    // listing the tests (ctest's discovery at build time) opens nothing
    if (!listing) {
        enterPrivateNetwork(why);
    }
    return runOrqTests(argc, argv, why);
}
