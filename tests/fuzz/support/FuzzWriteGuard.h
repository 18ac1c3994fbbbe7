#ifndef ORQ_TESTS_FUZZWRITEGUARD_H
#define ORQ_TESTS_FUZZWRITEGUARD_H

#include <string>

// The guard over file-system changes outside the private root
// (FuzzWriteGuard.cpp interposes the C library's calls for them).
namespace FuzzWriteGuard {

// the root, resolved; changes below it and to /dev/null pass
void setRoot(const std::string& root);
// on while an input runs, off for libFuzzer's own files
void setActive(bool active);
// refuse (EACCES) instead of abort
void setRefuse(bool refuse);

}  // namespace FuzzWriteGuard

#endif  // ORQ_TESTS_FUZZWRITEGUARD_H
