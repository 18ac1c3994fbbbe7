#ifndef ORQ_TESTS_CNOSYSTEMLOG_H
#define ORQ_TESTS_CNOSYSTEMLOG_H

#include "logger/CSystemLog.h"

// Keeps a test probe's log copies out of the machine's system log.
class CNoSystemLog : public ISystemLogSink {
public:
    void open(const char*) override {}
    void write(int, const QByteArray&) override {}
    void close() override {}
};

#endif  // ORQ_TESTS_CNOSYSTEMLOG_H
