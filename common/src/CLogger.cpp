/*
 * Keeps a log channel's settings in memory and answers the file, record and audit calls without
 * any effect. initialize() reports success but openLogFile() reports failure, so a caller that
 * needs a file must look at the second result. The settings can be changed and read back in any
 * order, as no call here depends on an earlier one.
 */
#include "CLogger.h"

// Least form of the channel: it stores its settings and writes nothing until
// the record writer arrives. Callers already use the final interface.

CLogger::CLogger() : m_name(QStringLiteral("General")) {}

CLogger::CLogger(const QString& name, int mode, bool fileAndLine, bool reserved, int layoutStyle)
    : m_name(name),
      m_mode(mode),
      m_layoutStyle(layoutStyle),
      m_fileAndLine(fileAndLine),
      m_reserved(reserved) {}

CLogger::CLogger(const CLogger& other)
    : m_name(other.m_name),
      m_mode(other.m_mode),
      m_layoutStyle(other.m_layoutStyle),
      m_debugEnabled(other.m_debugEnabled) {
    m_columnWidths[0] = other.m_columnWidths[0];
    m_columnWidths[1] = other.m_columnWidths[1];
}

CLogger& CLogger::operator=(const CLogger& other) {
    m_name = other.m_name;
    m_mode = other.m_mode;
    m_debugEnabled = other.m_debugEnabled;
    return *this;
}

CLogger::~CLogger() = default;

bool CLogger::initialize() { return true; }

bool CLogger::openLogFile(const QString&, const QString&) { return false; }

void CLogger::closeLogFile(const QString&) {}

void CLogger::log(const QString&, int, const QByteArray&, int, const QString&, int) {}

void CLogger::logAuditEvent(const QString&, int, const QString&, bool, int, int) {}

void CLogger::flushAuditLog() {}

void CLogger::setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }

bool CLogger::isDebugEnabled() const { return m_debugEnabled; }

// An index other than 0 or 1 is ignored without a report: setColumnWidth(2, 20) changes nothing,
// and columnWidth(2) still gives 0. The width itself is stored unchecked.
void CLogger::setColumnWidth(int index, int width) {
    if (index == 0 || index == 1) {
        m_columnWidths[index] = width;
    }
}

int CLogger::columnWidth(int index) const {
    // A result of 0 can therefore mean a bad index or a stored width of 0.
    return (index == 0 || index == 1) ? m_columnWidths[index] : 0;
}

void CLogger::setLayoutStyle(int style) { m_layoutStyle = style; }

int CLogger::layoutStyle() const { return m_layoutStyle; }
