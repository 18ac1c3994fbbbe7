#ifndef ORQ_TESTS_SERVICE_EXECUTOR_COUNTINGEXECUTOR_H
#define ORQ_TESTS_SERVICE_EXECUTOR_COUNTINGEXECUTOR_H

#include "executor/CCommandExecutor.h"

// An executor that another one holds and runs: counts its runs and answers
// a chosen result.
class CCountingExecutor : public CCommandExecutor {
public:
    CCountingExecutor() : CCommandExecutor(false, false, nullptr) {}
    int execute() override {
        ++runs;
        return result;
    }
    int result = 0;
    int runs = 0;
};

#endif  // ORQ_TESTS_SERVICE_EXECUTOR_COUNTINGEXECUTOR_H
