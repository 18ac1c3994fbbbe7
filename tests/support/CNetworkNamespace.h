#ifndef ORQ_TESTS_CNETWORKNAMESPACE_H
#define ORQ_TESTS_CNETWORKNAMESPACE_H

#include <string>

// Tests that open network connections run in a private network namespace
// (what `unshare --net` makes), with its loopback interface up: they talk
// only to 127.0.0.1, where the emulator listens, and the controller's
// built-in addresses can never be reached from them.
//
// A test program gets this by being declared with PRIVATE_NETWORK
// (orq_folder_tests in cmake/OrqLibrary.cmake): its main (main/
// NetworkTestMain.cpp) calls enterPrivateNetwork first thing, before any
// thread exists, since a namespace is entered by the calling thread alone.
// As root the namespace is made directly; otherwise inside a user namespace
// of the caller's own. When neither works, every test of the program fails
// with the reason. ctest runs each test case as such a program, so nothing
// needs wrapping.
//
// Returns false and says why when the namespace cannot be made or used.
bool enterPrivateNetwork(std::string& why);

#endif  // ORQ_TESTS_CNETWORKNAMESPACE_H
