/*
 * Turns the text of host commands into versions, numbers and flags, keeping no state between
 * calls. esxiVersion(), rpmVersion() and serverGeneration() leave their results untouched when
 * they return false, whereas bootTime() sets its result either way. Unreadable numbers become 0
 * instead of an error, so a caller cannot tell them from a real 0.
 */
#include "global/CHostOutput.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "constants/ApplicationConstants.h"
#include "constants/BaseConstants.h"

namespace {

const QString kServiceArgument = QStringLiteral("svc");
// one second of uptime in the microseconds esxcli reports
constexpr qint64 kMicrosecondsPerSecond = 1000000;

// text up to the first NUL byte, as UTF-8
QString textUpToNul(const QByteArray& bytes) {
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

}  // namespace

bool CHostOutput::esxiVersion(const QByteArray& output, QString& version) {
    const QString text = textUpToNul(output);
    if (text.isEmpty()) {
        return false;
    }
    const QStringList parts = text.split(QLatin1Char(' '));
    // Each blank separates, so two in a row yield an empty part that counts. "VMware ESXi 7.0.3
    // build-1" has "7.0.3" at index 2.
    if (parts.size() <= 2) {
        return false;
    }
    version = parts.at(2);
    return true;
}

int CHostOutput::esxiMajorVersion(const QString& version) {
    // The whole of "7.0.3" is no number and would give 0; its first three characters, "7.0", are
    // one.
    return truncatedNumber(version.left(3));
}

int CHostOutput::truncatedNumber(const QString& text) {
    // "inf", "nan" or "9e9" would not fit an int: converting them is undefined
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The bounds lie one outside the range of int and are themselves excluded, because truncation
    // comes last: 2147483647.5 still becomes 2147483647.
    if (!ok || !std::isfinite(value) || value <= std::numeric_limits<int>::min() - 1.0 ||
        value >= std::numeric_limits<int>::max() + 1.0) {
        return 0;
    }
    return static_cast<int>(value);
}

quint64 CHostOutput::freeSpaceBytes(const QByteArray& output) {
    // POSIX df counts in 1024-byte blocks
    return output.trimmed().toULongLong() * 1024;
}

bool CHostOutput::bootTime(const QString& uptimeText, const QDateTime& now, QDateTime& bootTime) {
    // Text that is no number reads as 0, which sets bootTime to now and returns false. 90500000
    // microseconds count as 90 seconds, the division dropping the rest.
    const qint64 uptime = uptimeText.trimmed().toLongLong();
    bootTime = now.addSecs(-(uptime / kMicrosecondsPerSecond));
    return uptime >= kMicrosecondsPerSecond;
}

int CHostOutput::maintenanceMode(const QString& content) {
    // Any other answer, an empty one included, counts as maintenance mode.
    return content.contains(QStringLiteral("Disabled"), Qt::CaseInsensitive) ? 0 : 1;
}

bool CHostOutput::listsProcess(const QByteArray& output, const QString& processName) {
    // Only the end of the name is bound: "hostd" matches "/bin/hostd -a" but not "hostd-probe".
    const QRegularExpression pattern(processName + QStringLiteral("($|\\s)"));
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (pattern.match(line.trimmed()).hasMatch()) {
            return true;
        }
    }
    return false;
}

void CHostOutput::countServiceProcesses(const QByteArray& output, int& serviceInstances,
                                        int& otherInstances) {
    serviceInstances = 0;
    otherInstances = 0;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.simplified();
        // The last occurrence is used, so a directory of the same name earlier in the path is
        // passed over. The search ignores case; the comparisons below do not.
        const int at = line.lastIndexOf(TOOL_PROCESS_NAME, -1, Qt::CaseInsensitive);
        if (at < 0) {
            continue;
        }
        const QString tail = line.mid(at).trimmed();
        const QStringList bySlash = tail.split(QLatin1Char('/'));
        // A tail with a slash is judged here alone and never reaches the dash test, so no line is
        // counted twice.
        if (bySlash.size() >= 2) {
            if (bySlash.at(0).trimmed() == TOOL_PROCESS_NAME &&
                bySlash.at(1).trimmed() == kServiceArgument) {
                ++serviceInstances;
            }
            continue;
        }
        const QStringList byDash = tail.split(QLatin1Char('-'));
        if (byDash.size() >= 2 && byDash.at(0).trimmed() == TOOL_PROCESS_NAME) {
            ++otherInstances;
        }
    }
}

bool CHostOutput::rpmVersion(const QByteArray& output, int& major, int& minor) {
    // "4.14.2" gives 4 and 14; further parts are ignored.
    const QStringList parts = textUpToNul(output).split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return false;
    }
    major = parts.at(0).toInt();
    minor = parts.at(1).toInt();
    return true;
}

bool CHostOutput::serverGeneration(const QByteArray& output, QString& generation) {
    // The label is searched only within the captured product name, so a similar text elsewhere in
    // the output is not taken for it.
    const QRegularExpressionMatch product =
        QRegularExpression(PRODUCT_NAME_REGEX).match(textUpToNul(output));
    if (!product.hasMatch()) {
        return false;
    }
    const QRegularExpressionMatch label =
        QRegularExpression(SERVER_GENERATION_REGEX).match(product.captured(1));
    if (!label.hasMatch()) {
        return false;
    }
    generation = label.captured(1);
    return true;
}
