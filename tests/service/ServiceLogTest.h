#ifndef ORQ_TESTS_SERVICELOGTEST_H
#define ORQ_TESTS_SERVICELOGTEST_H

#include "CLogTest.h"

// The service layer's log tests: the process log with debug records on.
class ServiceLogTest : public CLogTest {
protected:
    void SetUp() override {
        CLogTest::SetUp();
        CGlobal::s_globalLogger->setDebugEnabled(true);
    }
};

#endif  // ORQ_TESTS_SERVICELOGTEST_H
