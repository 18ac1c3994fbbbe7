#ifndef ORQ_TESTS_CORQTESTRUNNER_H
#define ORQ_TESTS_CORQTESTRUNNER_H

#include <string>

// Runs a test program's tests under the locale the program sets. With a
// set-up failure given, every test fails with that text instead of running
// (a program that cannot have what all its tests need says so in each).
int runOrqTests(int argc, char** argv, const std::string& setupFailure = std::string());

#endif  // ORQ_TESTS_CORQTESTRUNNER_H
