#ifndef ORQ_CLOGGERPRIVATE_H
#define ORQ_CLOGGERPRIVATE_H

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class CAuditLog;
class QIODevice;

// Sends a formatted text to the system log one line per call, each line as
// data. A text longer than the limit is refused with a notice instead.
void MultipleLineSyslog(int priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The working part of a log channel: the open files, the record layouts and
// the audit texts collected for the controller's event log.
class CLoggerPrivate : public QObject {
    Q_OBJECT
public:
    // version of the program as it stands in the file header and the audit
    // banner
    static const char* const kBuildString;
    // longest text the system log gets in one piece
    static const int kSyslogLimit = 1500;
    // an audit buffer past this many bytes is handed over
    static const int kAuditHandOverBytes = 1024;
    // messages are wrapped at this width in the line and block layouts
    static const int kMessageWidth = 100;

    CLoggerPrivate(int columnWidth0, int columnWidth1, int layoutStyle);
    ~CLoggerPrivate() override;

    bool hasFile(const QString& path) const { return m_files.contains(path); }
    // writes the file header and registers device (owned); a device for a
    // path already registered is deleted
    void addFile(const QString& path, const QString& title, QIODevice* device);
    void removeFile(const QString& path);
    void closeAllFiles();

    void write(const QString& target, const QString& levelText, const QDateTime& time,
               const QString& fileLine, const QString& extra, const QString& message,
               int auditCodeType);

    void ensureAuditLog();
    CAuditLog* auditLog() const { return m_auditLog; }
    void appendAuditText(const QByteArray& text, int auditCodeType);
    void flushAuditTextIfLarge(int auditCodeType);
    void flushAuditTexts();

    // what MultipleLineSyslog(priority, "%s", text) sends, without the
    // formatting
    static void syslogLines(int priority, const QByteArray& text);
    static QStringList wrapLines(const QString& text, int width, bool boxed);
    static QString timestamp(const QDateTime& time);
    // the level text of a record: "[INFO]", ..., "UNKNOWN"
    static QString levelText(int level);

private:
    QByteArray* auditBuffer(int auditCodeType);
    bool handOver(QByteArray& buffer, int codeType);
    QByteArray fileHeader(const QString& title) const;

    QByteArray writeRecordLine(QIODevice* device, const QString& levelText, const QString& time,
                               const QString& fileLine, const QString& extra,
                               const QString& message);
    QByteArray writeRecordBlock(QIODevice* device, const QString& levelText, const QString& time,
                                const QString& fileLine, const QString& extra,
                                const QString& message);
    QByteArray writeRecordTable(QIODevice* device, const QString& levelText, const QString& time,
                                const QString& fileLine, const QString& extra,
                                const QString& message);

    QHash<QString, QIODevice*> m_files;
    CAuditLog* m_auditLog = nullptr;
    int m_columnWidths[2];
    int m_layoutStyle;
    QByteArray m_auditBanner;
    QByteArray m_auditTexts1;
    QByteArray m_auditTexts7;
    QByteArray m_auditTexts8;
    // set while a buffer is offered to the audit log, whose own log lines
    // come back through this channel
    bool m_handingOver = false;
};

#endif  // ORQ_CLOGGERPRIVATE_H
