/*
 * Keeps the open log files of one channel and turns each message into a record in one of three
 * layouts. A device enters through addFile, which puts the file header ahead of the first record;
 * write then finds it by target, lays out the record and flushes it. The same bytes go into an
 * audit buffer chosen by code type, which is offered to the audit log once it is large enough or
 * on an explicit flush. These buffers fill even before ensureAuditLog has run, but nothing leaves
 * them until the audit log exists and is initialized.
 */
#include "logger/CLoggerPrivate.h"

#include <QFileDevice>
#include <QIODevice>
#include <QLocale>

#include <cstdarg>
#include <cstdio>

#include "logger/CAuditLog.h"
#include "logger/CSystemLog.h"

const char* const CLoggerPrivate::kBuildString =
    "6.2.1..KXTOOLS_SVN_BRANCH.KXTOOLS_SVN_VERSION.x64";

namespace {

const char* const kTimestampFormat = "MMM-dd-yyyy hh:mm:ss:zzz ap";
const char* const kSeparator = " :: ";
// left margin of the file header's lines
const char* const kHeaderIndent = "*          ";

// a record is in the file when the call returns, also if the process dies
// right after
void flushDevice(QIODevice* device) {
    if (auto* file = qobject_cast<QFileDevice*>(device)) {
        file->flush();
    }
}

}  // namespace

namespace {

// The notice replaces the refused text and goes out at error priority, whatever priority the text
// had.
void syslogTooLarge() {
    char notice[128];
    std::snprintf(notice, sizeof notice,
                  "MultipleLineSyslog received a message too large, max is %u characters\n",
                  unsigned(CLoggerPrivate::kSyslogLimit));
    CSystemLog::write(CSystemLog::kError, QByteArray(notice));
}

}  // namespace

void MultipleLineSyslog(int priority, const char* format, ...) {
    // The extra byte holds the terminating NUL, so a text of exactly 1500 characters still fits.
    char buffer[CLoggerPrivate::kSyslogLimit + 1];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text would have had, so 1501 or more means the buffer
    // holds a cut text, and a negative value means the formatting failed. Either way no part of
    // the text is sent.
    if (length < 0 || length > CLoggerPrivate::kSyslogLimit) {
        syslogTooLarge();
        return;
    }
    CLoggerPrivate::syslogLines(priority, QByteArray(buffer, length));
}

void CLoggerPrivate::syslogLines(int priority, const QByteArray& data) {
    // the text "%s" would print: up to the first NUL
    const int nul = data.indexOf('\0');
    const QByteArray text = nul < 0 ? data : data.left(nul);
    // The limit counts the bytes of the whole text, line breaks included, not those of a single
    // line.
    if (text.size() > kSyslogLimit) {
        syslogTooLarge();
        return;
    }
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        // The line break stays with its line: "a\nb" goes out as "a\n" and "b". A break at the
        // very end causes no extra empty call, and an empty text sends nothing.
        end = end < 0 ? text.size() : end + 1;
        CSystemLog::write(priority, text.mid(start, end - start));
        start = end;
    }
}

CLoggerPrivate::CLoggerPrivate(int columnWidth0, int columnWidth1, int layoutStyle)
    : QObject(nullptr), m_columnWidths{columnWidth0, columnWidth1}, m_layoutStyle(layoutStyle) {
    const QString banner = QStringLiteral("ORQ Version: ") + QLatin1String(kBuildString);
    // leftJustified pads but does not cut: with widths 30 and 50 the banner is filled up to 79
    // characters, while a longer one stays whole. The two breaks leave a blank line before the
    // first record.
    m_auditBanner = banner.leftJustified(columnWidth0 + columnWidth1 - 1).toUtf8() + "\n\n";
}

CLoggerPrivate::~CLoggerPrivate() {
    closeAllFiles();
    // The audit log is owned by this object. Texts still in the buffers are not offered here, so
    // flushAuditTexts has to run before destruction if they are to go out.
    delete m_auditLog;
    m_auditLog = nullptr;
}

QString CLoggerPrivate::timestamp(const QDateTime& time) {
    // Month names and the am/pm text follow the system locale, so the same moment can read
    // differently on two hosts.
    return QLocale::system().toString(time, QLatin1String(kTimestampFormat));
}

QString CLoggerPrivate::levelText(int level) {
    switch (level) {
        case 0:
            return QStringLiteral("[INFO]");
        case 1:
            return QStringLiteral("[WARN]");
        case 2:
            return QStringLiteral("[ERROR]");
        case 3:
            return QStringLiteral("[DEBUG]");
        default:
            return QStringLiteral("UNKNOWN");
    }
}

// Splits at line breaks first and then cuts each part by length, without regard to words. A boxed
// line spends four characters on its borders, so a width of 20 leaves 16 for the text.
QStringList CLoggerPrivate::wrapLines(const QString& text, int width, bool boxed) {
    // a width too small to hold anything still takes one character a line,
    // so a long part always comes to an end
    const int take = qMax(1, boxed ? width - 4 : width);
    QStringList lines;
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (const QString& part : parts) {
        int start = 0;
        // The body runs once even for an empty part, so a blank line in the message, or an empty
        // text, still yields a line.
        do {
            int count = take;
            // a character outside the basic plane is two QChars: the line
            // ends before it or, with room for one only, takes it whole
            if (start + count < part.size() && part.at(start + count - 1).isHighSurrogate() &&
                part.at(start + count).isLowSurrogate()) {
                count += count > 1 ? -1 : 1;
            }
            // Trimming removes the blanks at both ends of a piece, indentation included. The
            // position still moves on by the untrimmed count, so no text is repeated or skipped.
            const QString piece = part.mid(start, count).trimmed();
            if (boxed) {
                lines << QStringLiteral("| ") + piece.leftJustified(take) + QStringLiteral(" |");
            } else {
                lines << piece;
            }
            start += count;
        } while (start < part.size());
    }
    return lines;
}

QByteArray CLoggerPrivate::fileHeader(const QString& title) const {
    const int width = m_columnWidths[0] + m_columnWidths[1];
    const QString rule = QString(width, QLatin1Char('*')) + QLatin1Char('\n');
    auto line = [width](const QString& text) {
        // The closing star lands in the last column of the rule only while the text fits; a longer
        // title is kept whole and pushes the star to the right.
        return (QLatin1String(kHeaderIndent) + text).leftJustified(width - 1) +
               QStringLiteral("*\n");
    };
    const QString header = rule + line(title) + line(timestamp(QDateTime::currentDateTime())) +
                           line(QStringLiteral("ORQ Version: ") + QLatin1String(kBuildString)) +
                           rule;
    return header.toUtf8();
}

// Ownership of device passes to this object on every path: it is either registered or deleted
// before the return.
void CLoggerPrivate::addFile(const QString& path, const QString& title, QIODevice* device) {
    // Without this check the insert below would replace the pointer of the device already
    // registered, which would then stay open with no owner.
    if (m_files.contains(path)) {
        delete device;
        return;
    }
    if (path.isEmpty() || device == nullptr) {
        delete device;
        return;
    }
    const QByteArray header = fileHeader(title);
    // A header over the system log limit is replaced there by the notice; the file gets it in full
    // either way.
    syslogLines(CSystemLog::kInfo, header);
    device->write(header);
    m_files.insert(path, device);
}

// An unknown path is ignored. After a removal the same path can be added again, and its device
// then starts with a new header.
void CLoggerPrivate::removeFile(const QString& path) {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        return;
    }
    if (it.value() != nullptr) {
        it.value()->close();
        delete it.value();
    }
    m_files.erase(it);
}

void CLoggerPrivate::closeAllFiles() {
    // qAsConst keeps the loop from detaching the hash, which could copy it just to read it.
    for (QIODevice* device : qAsConst(m_files)) {
        if (device != nullptr) {
            device->close();
            delete device;
        }
    }
    // The stored pointers are dangling by now; emptying the hash also makes a second call, such as
    // the one from the destructor, harmless.
    m_files.clear();
}

void CLoggerPrivate::write(const QString& target, const QString& levelText, const QDateTime& time,
                           const QString& fileLine, const QString& extra, const QString& message,
                           int auditCodeType) {
    QIODevice* device = m_files.value(target, nullptr);
    // A message for a target that is not registered is dropped whole, its audit text included.
    if (device == nullptr) {
        return;
    }
    const QString stamp = timestamp(time);
    QByteArray record;
    if (m_layoutStyle == 1) {
        record = writeRecordTable(device, levelText, stamp, fileLine, extra, message);
    } else if (m_layoutStyle == 2) {
        record = writeRecordBlock(device, levelText, stamp, fileLine, extra, message);
    } else {
        // Any style other than 1 and 2 ends up in the line layout.
        record = writeRecordLine(device, levelText, stamp, fileLine, extra, message);
    }
    // A code type of zero or less keeps the record out of the audit buffers. The append comes
    // first so that the size check counts this record too.
    if (auditCodeType > 0) {
        appendAuditText(record, auditCodeType);
        flushAuditTextIfLarge(auditCodeType);
    }
}

QByteArray CLoggerPrivate::writeRecordLine(QIODevice* device, const QString& levelText,
                                           const QString& time, const QString& fileLine,
                                           const QString& extra, const QString& message) {
    // Holds what the file record and its system log copy share. The file gets "[WARN] :: time ::
    // [a.cpp:10] :: text" and a blank line; the copy is "[WARN] :: [a.cpp:10] :: text", without
    // the time.
    QString tail;
    if (!fileLine.isEmpty()) {
        tail += QStringLiteral(" :: [") + fileLine + QLatin1Char(']');
    }
    if (!extra.isEmpty()) {
        tail += QLatin1String(kSeparator) + extra;
    }
    tail += QLatin1String(kSeparator);
    const QStringList lines = wrapLines(message, kMessageWidth, false);
    for (const QString& line : lines) {
        tail += line + QLatin1Char('\n');
    }
    // the copy is data: a message holding "%s" or "%n" is printed as it is
    syslogLines(CSystemLog::kInfo, (levelText + tail).toUtf8());
    const QByteArray record =
        (levelText + QLatin1String(kSeparator) + time + tail + QLatin1Char('\n')).toUtf8();
    device->write(record);
    flushDevice(device);
    return record;
}

QByteArray CLoggerPrivate::writeRecordBlock(QIODevice* device, const QString& levelText,
                                            const QString& time, const QString& fileLine,
                                            const QString& extra, const QString& message) {
    QByteArray record;
    // Writes each part and collects the same bytes, so the returned record matches what the device
    // was given. Unlike the line layout, this one sends no copy to the system log.
    auto put = [&](const QString& part) {
        const QByteArray bytes = part.toUtf8();
        device->write(bytes);
        record += bytes;
    };
    put(levelText + QLatin1Char(' ') + time + QLatin1Char(' ') + fileLine + QStringLiteral("  ") +
        extra + QLatin1Char('\n'));
    put(QStringLiteral("-- Message --\n"));
    for (const QString& line : wrapLines(message, kMessageWidth, false)) {
        put(line + QLatin1Char('\n'));
    }
    put(QStringLiteral("\n"));
    flushDevice(device);
    return record;
}

QByteArray CLoggerPrivate::writeRecordTable(QIODevice* device, const QString& levelText,
                                            const QString& time, const QString& fileLine,
                                            const QString& extra, const QString& message) {
    const int w0 = m_columnWidths[0];
    const int w1 = m_columnWidths[1];
    // Each field takes at least one row even when empty, so a table record has four rows or more.
    const QStringList left = wrapLines(levelText, w0, true) + wrapLines(time, w0, true) +
                             wrapLines(fileLine, w0, true) + wrapLines(extra, w0, true);
    const QStringList right = wrapLines(message, w1, true);
    auto emptyCell = [](int width) {
        return QStringLiteral("| ") + QString(qMax(0, width - 4), QLatin1Char(' ')) +
               QStringLiteral(" |");
    };
    QByteArray record;
    const int rows = qMax(left.size(), right.size());
    for (int row = 0; row < rows; ++row) {
        // The shorter column is filled up with empty cells, so that the borders run down to the
        // last row.
        const QString line = (row < left.size() ? left.at(row) : emptyCell(w0)) +
                             (row < right.size() ? right.at(row) : emptyCell(w1)) +
                             QLatin1Char('\n');
        const QByteArray bytes = line.toUtf8();
        device->write(bytes);
        record += bytes;
    }
    const QByteArray rule = QByteArray(qMax(0, w0 + w1), '=') + '\n';
    device->write(rule);
    record += rule;
    flushDevice(device);
    return record;
}

void CLoggerPrivate::ensureAuditLog() {
    // Later calls keep the existing object. Creating it is not enough for a hand-over, as the
    // flush methods also ask whether it is initialized.
    if (m_auditLog == nullptr) {
        m_auditLog = new CAuditLog();
    }
}

// Returns null for a code type without a buffer. appendAuditText checks for that; the flush
// methods use the result unchecked because they let only types with a buffer get this far.
QByteArray* CLoggerPrivate::auditBuffer(int auditCodeType) {
    switch (auditCodeType) {
        case CAuditLog::ComponentInstallation:
            return &m_auditTexts1;
        case CAuditLog::OnDemand:
        case CAuditLog::Service:
            return &m_auditTexts7;
        case CAuditLog::Installer:
            return &m_auditTexts8;
        default:
            return nullptr;
    }
}

void CLoggerPrivate::appendAuditText(const QByteArray& text, int auditCodeType) {
    QByteArray* buffer = auditBuffer(auditCodeType);
    if (buffer == nullptr) {
        return;
    }
    if (buffer->isEmpty()) {
        // Each batch opens with the banner, added only when the buffer starts from empty.
        buffer->append(m_auditBanner);
    }
    buffer->append(text);
}

bool CLoggerPrivate::handOver(QByteArray& buffer, int codeType) {
    // A record logged while the audit log is at work may come back here through write. It stays in
    // its buffer, and refusing it here prevents an endless recursion.
    if (m_handingOver) {
        return false;
    }
    m_handingOver = true;
    // This copy keeps its content when the buffer grows during the call, and its size tells how
    // much to remove afterwards. If 1100 bytes are offered and 80 arrive meanwhile, those 80
    // remain and get a banner of their own.
    const QByteArray offered = buffer;
    const bool accepted = m_auditLog->logMessage(QString::fromUtf8(offered), codeType);
    m_handingOver = false;
    if (accepted) {
        // texts the audit log itself logged meanwhile stay for the next time
        buffer.remove(0, offered.size());
        if (!buffer.isEmpty()) {
            buffer.prepend(m_auditBanner);
        }
    }
    // After a refusal the buffer is unchanged, so the same text is offered again with whatever has
    // been added by then.
    return accepted;
}

void CLoggerPrivate::flushAuditTextIfLarge(int auditCodeType) {
    if (m_auditLog == nullptr || !m_auditLog->isInitialized()) {
        return;
    }
    // type 6 shares the type-7 buffer but never starts a hand-over
    if (auditCodeType != CAuditLog::ComponentInstallation && auditCodeType != CAuditLog::Service &&
        auditCodeType != CAuditLog::Installer) {
        return;
    }
    QByteArray* buffer = auditBuffer(auditCodeType);
    // The size includes the banner, and exactly 1024 bytes still wait. OnDemand text that has
    // passed the limit leaves with the next Service record or the next full flush.
    if (buffer->size() > kAuditHandOverBytes) {
        handOver(*buffer, auditCodeType);
    }
}

void CLoggerPrivate::flushAuditTexts() {
    if (m_auditLog == nullptr || !m_auditLog->isInitialized()) {
        return;
    }
    // Service stands for both types that share its buffer, so OnDemand text is handed over under
    // the Service code type.
    const int types[] = {CAuditLog::ComponentInstallation, CAuditLog::Service,
                         CAuditLog::Installer};
    for (int type : types) {
        QByteArray* buffer = auditBuffer(type);
        if (!buffer->isEmpty()) {
            handOver(*buffer, type);
        }
    }
}
