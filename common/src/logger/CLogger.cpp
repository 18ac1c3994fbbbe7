/*
 * Routes records to log files and events to the audit log, with the work done by a CLoggerPrivate
 * that initialize() creates. Until then, and again after an assignment, d is null: openLogFile
 * fails and the logging calls do nothing. The calls that use d hold m_mutex, which is recursive,
 * so a log call made by the same thread under the lock goes through instead of blocking itself.
 */
#include "logger/CLogger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include "logger/CAuditLog.h"
#include "logger/CLoggerPrivate.h"

CLogger::CLogger() : m_name(QStringLiteral("General")) {}

CLogger::CLogger(const QString& name, int mode, bool fileAndLine, bool reserved, int layoutStyle)
    : m_name(name),
      m_mode(mode),
      m_layoutStyle(layoutStyle),
      m_fileAndLine(fileAndLine),
      m_reserved(reserved) {}

// Takes over settings but no open files: d stays null, so the copy needs its own initialize() and
// openLogFile() calls.
CLogger::CLogger(const CLogger& other)
    : m_name(other.m_name),
      m_mode(other.m_mode),
      m_layoutStyle(other.m_layoutStyle),
      m_debugEnabled(other.m_debugEnabled) {
    m_columnWidths[0] = other.m_columnWidths[0];
    m_columnWidths[1] = other.m_columnWidths[1];
}

CLogger& CLogger::operator=(const CLogger& other) {
    // Without this test, assigning an object to itself would throw away its working part.
    if (this == &other) {
        return *this;
    }
    QMutexLocker locker(&m_mutex);
    m_name = other.m_name;
    m_mode = other.m_mode;
    m_debugEnabled = other.m_debugEnabled;
    // the files belong to the old working part; initialise again before use
    delete d;
    // The other methods test d for null, so it must not keep pointing at the deleted object.
    d = nullptr;
    return *this;
}

CLogger::~CLogger() {
    QMutexLocker locker(&m_mutex);
    if (d != nullptr) {
        d->closeAllFiles();
        delete d;
        d = nullptr;
    }
    m_thread = nullptr;
}

bool CLogger::initialize() {
    QMutexLocker locker(&m_mutex);
    // A repeated call starts with an empty file table, so files have to be opened again. Column
    // widths and layout style are handed over here; their setters only store the value, so call
    // them first.
    delete d;
    d = new CLoggerPrivate(m_columnWidths[0], m_columnWidths[1], m_layoutStyle);
    return true;
}

bool CLogger::openLogFile(const QString& path, const QString& title) {
    QMutexLocker locker(&m_mutex);
    // False can therefore also mean that the path is already open; the existing entry is then left
    // as it is.
    if (path.isEmpty() || d == nullptr || d->hasFile(path)) {
        return false;
    }
    auto* file = new QFile(path);
    // Append keeps what earlier runs wrote, and Unbuffered passes each write on without holding it
    // in Qt's buffer.
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    if (m_thread != nullptr) {
        file->moveToThread(m_thread);
    }
    d->addFile(path, title, file);
    return true;
}

void CLogger::closeLogFile(const QString& path) {
    QMutexLocker locker(&m_mutex);
    if (d != nullptr) {
        d->removeFile(path);
    }
}

void CLogger::log(const QString& target, int level, const QByteArray& sourceFile, int line,
                  const QString& message, int auditCodeType) {
    // Dropped before the lock is taken or any text is formatted, which keeps disabled debug output
    // cheap.
    if (level == LogLevel::Debug && !m_debugEnabled) {
        return;
    }
    // warnings and errors reach the service's event-log feeder unless the
    // caller chose a feeder
    if (auditCodeType == 0 && (level == LogLevel::Warn || level == LogLevel::Error)) {
        auditCodeType = CAuditLog::Service;
    }
    QMutexLocker locker(&m_mutex);
    if (d == nullptr) {
        return;
    }
    QString fileLine;
    if (m_fileAndLine) {
        const int end = sourceFile.indexOf('\0');
        const QByteArray path = end < 0 ? sourceFile : sourceFile.left(end);
        fileLine = QStringLiteral("%1:%2")
                       .arg(QFileInfo(QString::fromLocal8Bit(path)).fileName())
                       .arg(line);
    }
    // The time is read under the lock, so records are stamped in the order they are written.
    d->write(target, CLoggerPrivate::levelText(level), QDateTime::currentDateTime(), fileLine,
             QString(), message, auditCodeType);
}

void CLogger::logAuditEvent(const QString& message, int resultCode, const QString& component,
                            bool withResult, int targetMask, int value) {
    QMutexLocker locker(&m_mutex);
    if (d == nullptr) {
        return;
    }
    // Must come before auditLog() is used, as the audit log is set up on demand.
    d->ensureAuditLog();
    // the audit log reports its own failure; nothing more to do here
    (void)d->auditLog()->logEvent(message, resultCode, component, withResult, targetMask, value);
}

void CLogger::flushAuditLog() {
    QMutexLocker locker(&m_mutex);
    if (d == nullptr) {
        return;
    }
    d->ensureAuditLog();
    d->flushAuditTexts();
}

void CLogger::setDebugEnabled(bool enabled) {
    m_debugEnabled = enabled;
}

bool CLogger::isDebugEnabled() const {
    return m_debugEnabled;
}

void CLogger::setColumnWidth(int index, int width) {
    // Other indexes are ignored, which keeps the write inside the two-element array.
    if (index == 0 || index == 1) {
        m_columnWidths[index] = width;
    }
}

int CLogger::columnWidth(int index) const {
    return (index == 0 || index == 1) ? m_columnWidths[index] : 0;
}

void CLogger::setLayoutStyle(int style) {
    m_layoutStyle = style;
}

int CLogger::layoutStyle() const {
    return m_layoutStyle;
}
