/*
 * Hands the arguments to runOrqTests and returns its result, nothing more.
 */
#include "COrqTestRunner.h"

int main(int argc, char** argv) {
    return runOrqTests(argc, argv);
}
