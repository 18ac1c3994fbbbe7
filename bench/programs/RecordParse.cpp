// The record files read and parsed with JsonCpp directly, the reference for
// the CPU time of one poll of the idle service:
//   orq-record-parse PASSES FILE...
// prints the CPU nanoseconds of one pass over all the files (the mean of
// PASSES passes), or fails when a file cannot be read or parsed.
#include <json/json.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

long long cpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool parseFile(const char* path, Json::CharReader& reader) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::string document = text.str();
    Json::Value root;
    std::string errors;
    return reader.parse(document.data(), document.data() + document.size(), &root, &errors);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: orq-record-parse PASSES FILE...\n", stderr);
        return 2;
    }
    const long passes = std::strtol(argv[1], nullptr, 10);
    if (passes <= 0) {
        return 2;
    }
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const long long start = cpuNanoseconds();
    for (long pass = 0; pass < passes; ++pass) {
        for (int i = 2; i < argc; ++i) {
            if (!parseFile(argv[i], *reader)) {
                std::fprintf(stderr, "cannot parse %s\n", argv[i]);
                return 1;
            }
        }
    }
    std::printf("%lld\n", (cpuNanoseconds() - start) / passes);
    return 0;
}
