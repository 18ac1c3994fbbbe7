#ifndef ORQ_TESTS_FUZZTEMPROOT_H
#define ORQ_TESTS_FUZZTEMPROOT_H

#include <cstdlib>
#include <string>

// The fixed host paths of a fuzz target's process under a directory of its
// own (ORQ_ROOT), made with one directory inside and removed at exit.
struct FuzzTempRoot {
    std::string root;

    // pattern: "/tmp/orq-fuzz-<name>-XXXXXX"; directory: a host path to make
    FuzzTempRoot(std::string pattern, const std::string& directory) {
        root = mkdtemp(&pattern[0]);
        setenv("ORQ_ROOT", root.c_str(), 1);
        const std::string made = "mkdir -p '" + root + directory + "'";
        if (std::system(made.c_str()) != 0) {
            std::abort();
        }
    }
    ~FuzzTempRoot() {
        const std::string remove = "rm -rf -- '" + root + "'";
        if (std::system(remove.c_str()) != 0) {
            // nothing more to do at exit; the directory is under /tmp
        }
    }
    FuzzTempRoot(const FuzzTempRoot&) = delete;
    FuzzTempRoot& operator=(const FuzzTempRoot&) = delete;
};

#endif  // ORQ_TESTS_FUZZTEMPROOT_H
