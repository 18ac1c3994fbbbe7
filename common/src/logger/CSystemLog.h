#ifndef ORQ_CSYSTEMLOG_H
#define ORQ_CSYSTEMLOG_H

#include <QByteArray>

// Where system-log lines go. The real one is syslog(3); tests install their
// own to see the copies the logger sends.
class ISystemLogSink {
public:
    virtual ~ISystemLogSink() = default;
    virtual void open(const char* identity) = 0;
    // one system-log call; text is data, never a format
    virtual void write(int priority, const QByteArray& text) = 0;
    virtual void close() = 0;
};

class CSystemLog {
public:
    CSystemLog() = delete;

    // the priorities the agent's copies go out at (syslog's LOG_INFO, LOG_ERR)
    static constexpr int kInfo = 6;
    static constexpr int kError = 3;

    // openlog with the identity, the process id and the daemon facility
    static void open(const char* identity);
    // one system-log call at priority, passed as the argument of "%s"
    static void write(int priority, const QByteArray& text);
    static void close();

    // Installs a sink (not owned); null restores syslog(3).
    static void setSink(ISystemLogSink* sink);
};

#endif  // ORQ_CSYSTEMLOG_H
