/*
 * Builds the text of a settings file and, beside it, a console summary, both held in memory until
 * the caller fetches them. The entry methods all end in appendEntry, which refuses a value that
 * would break the two-line layout; number entries first pass a test for the missing integer. A
 * refused entry changes neither text.
 */
#include "config/CSettingsFileWriter.h"

#include "global/CGlobal.h"
#include "global/PrintableText.h"
#include "kintent/CKIntent.h"

namespace {

const QString kKeyBegin = QStringLiteral("[<");
const QString kKeyEnd = QStringLiteral(">]");

}  // namespace

bool CSettingsFileWriter::isWritableValue(const QString& value) {
    // readers split lines at either character
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
        return false;
    }
    // readers trim a line before they look for a key, and match the markers
    // without regard to case (they have none)
    const QString trimmed = value.trimmed();
    // Both markers are needed to refuse a value: " [<X>] " is refused because trimming makes it a
    // key line, while "[<X" can be written.
    return !(trimmed.startsWith(kKeyBegin) && trimmed.endsWith(kKeyEnd));
}

bool CSettingsFileWriter::appendEntry(const QString& key, const QString& value) {
    if (!isWritableValue(value)) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("The value of %1 holds a line break or reads as a key; it is not "
                               "exported")
                    .arg(key));
        return false;
    }
    // Key, value and line ends go in together, so the text never holds half an entry. KEY with 5
    // adds "[<KEY>]", a line feed, "5" and a line feed.
    m_fileText += kKeyBegin + key + kKeyEnd + QLatin1Char('\n') + value + QLatin1Char('\n');
    return true;
}

bool CSettingsFileWriter::appendPublicEntry(const QString& key, const QString& value,
                                            const QString& label) {
    // The file entry goes first, so the summary never lists a setting that the file lacks.
    if (!appendEntry(key, value)) {
        return false;
    }
    m_summaryText += summaryLine(label, value);
    return true;
}

namespace {

bool isReadNumber(const QString& key, qlonglong value) {
    if (value != CKIntent::kMissingInteger) {
        return true;
    }
    ORQ_LOG(LogLevel::Warn,
            QStringLiteral("The number of %1 cannot be read; it is not exported").arg(key));
    return false;
}

}  // namespace

bool CSettingsFileWriter::appendNumberEntry(const QString& key, qlonglong value) {
    // The missing integer is stopped before it becomes text, since appendEntry would see only
    // ordinary digits.
    return isReadNumber(key, value) && appendEntry(key, numberText(value));
}

bool CSettingsFileWriter::appendPublicNumberEntry(const QString& key, qlonglong value,
                                                  const QString& label) {
    return isReadNumber(key, value) && appendPublicEntry(key, numberText(value), label);
}

QString CSettingsFileWriter::flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString CSettingsFileWriter::numberText(qlonglong value) {
    return QString::number(value);
}

// A label of 5 characters gets 45 dots, and the value "5" gets 49 blanks. A label over 50
// characters shifts the rest of its line to the right.
QString CSettingsFileWriter::summaryLine(const QString& label, const QString& value) {
    // leftJustified pads and never cuts; a value the controller wrote goes
    // to the console escaped
    return label.leftJustified(kSummaryColumnWidth, QLatin1Char('.')) + QStringLiteral(":  ") +
           PrintableText::of(value).leftJustified(kSummaryColumnWidth, QLatin1Char(' ')) +
           QLatin1Char('\n');
}
