#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include "logger/CLogger.h"
#include "logger/CSystemLog.h"

namespace {

// the system-log copies are counted, not sent: the figure is the logger's own
class CNullSyslog : public ISystemLogSink {
public:
    void open(const char*) override {}
    void write(int, const QByteArray& text) override { bytes += text.size(); }
    void close() override {}
    qint64 bytes = 0;
};

}  // namespace

// One record of state.range(0) bytes to the process log: layout, wrapping,
// the system-log copy and an unbuffered write with a flush per record.
static void BM_LogRecord(benchmark::State& state) {
    CNullSyslog syslog;
    CSystemLog::setSink(&syslog);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/orq_1.log");
    CLogger logger(QStringLiteral("Global"), 1, true, false, 3);
    logger.initialize();
    logger.openLogFile(path, QStringLiteral("ORQ Log"));
    const QString message(int(state.range(0)), QLatin1Char('m'));
    int line = 0;
    for (auto _ : state) {
        logger.log(path, LogLevel::Info, __FILE__, ++line, message, 0);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    CSystemLog::setSink(nullptr);
}
BENCHMARK(BM_LogRecord)->Arg(100)->Arg(20 * 1024);
