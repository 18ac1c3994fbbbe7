/*
 * Passes each system-log call to the installed sink, or to syslog(3) when none is set, looking the
 * sink up anew every time through an atomic pointer.
 */
#include "logger/CSystemLog.h"

#include <syslog.h>
#include <atomic>

namespace {

class CSyslogSink : public ISystemLogSink {
public:
    // openlog keeps the pointer itself, so the identity string has to outlive the logging.
    void open(const char* identity) override { ::openlog(identity, LOG_PID, LOG_DAEMON); }
    void write(int priority, const QByteArray& text) override {
        ::syslog(priority, "%s", text.constData());
    }
    void close() override { ::closelog(); }
};

CSyslogSink s_syslogSink;
std::atomic<ISystemLogSink*> s_sink{nullptr};

ISystemLogSink& sink() {
    ISystemLogSink* installed = s_sink.load();
    return installed ? *installed : s_syslogSink;
}

}  // namespace

void CSystemLog::open(const char* identity) {
    sink().open(identity);
}

void CSystemLog::write(int priority, const QByteArray& text) {
    sink().write(priority, text);
}

void CSystemLog::close() {
    sink().close();
}

void CSystemLog::setSink(ISystemLogSink* sink) {
    s_sink.store(sink);
}
