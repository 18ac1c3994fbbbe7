#ifndef ORQ_CLOGGER_H
#define ORQ_CLOGGER_H

#include <QByteArray>
#include <QMutex>
#include <QString>

class CLoggerPrivate;
class QThread;

// Record levels; the level text of each is "[INFO]", "[WARN]", "[ERROR]",
// "[DEBUG]", and "UNKNOWN" for any other value.
namespace LogLevel {
enum : int { Info = 0, Warn = 1, Error = 2, Debug = 3 };
}

// A log channel: a table of open log files keyed by their full path. A caller
// names the target file on every call, so one channel serves several files.
class CLogger {
public:
    CLogger();
    CLogger(const QString& name, int mode, bool fileAndLine, bool reserved, int layoutStyle);
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger();

    bool initialize();
    bool openLogFile(const QString& path, const QString& title);
    void closeLogFile(const QString& path);

    // Writes one record to the file registered under target (nothing when
    // it is not registered) and copies it to the system log.
    void log(const QString& target, int level, const QByteArray& sourceFile, int line,
             const QString& message, int auditCodeType);

    void logAuditEvent(const QString& message, int resultCode, const QString& component,
                       bool withResult, int targetMask, int value);
    void flushAuditLog();

    void setDebugEnabled(bool enabled);
    bool isDebugEnabled() const;
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    void setLayoutStyle(int style);
    int layoutStyle() const;

private:
    CLoggerPrivate* d = nullptr;
    QThread* m_thread = nullptr;
    QString m_name;
    int m_mode = 0;
    int m_layoutStyle = 3;
    int m_columnWidths[2] = {33, 90};
    bool m_debugEnabled = false;
    bool m_fileAndLine = true;
    bool m_reserved = false;
    QRecursiveMutex m_mutex;
};

#endif  // ORQ_CLOGGER_H
