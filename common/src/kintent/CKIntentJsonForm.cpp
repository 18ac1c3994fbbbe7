/*
 * Gives the record writer and both readers the same text and list rules, so that a document means
 * the same whichever code handles it. A reader feeds a CArray element by element, and store then
 * picks the list kind from how much each inner list has gathered.
 */
#include "kintent/CKIntentJsonForm.h"

#include <QLocale>
#include <QTextCodec>
#include <cmath>

#include "kintent/CKIntentBuilder.h"

const QString& CKIntentJsonForm::rootClassName() {
    static const QString s_name = QStringLiteral("anonymous");
    return s_name;
}

void CKIntentJsonForm::appendDouble(QString& out, double value) {
    if (!std::isfinite(value)) {
        out.append(QLatin1String("null"));
        return;
    }
    // 1 comes out as "1" and gets ".0" below, 2.5 stays as it is, and 1e+30 is left alone because
    // of its exponent.
    const QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    out.append(text);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        out.append(QLatin1String(".0"));
    }
}

QString CKIntentJsonForm::fromUtf8(const char* begin, const char* end) {
    const int size = static_cast<int>(end - begin);
    // A leading U+FEFF is the three bytes ef bb bf, so shorter text, or text with another first
    // byte, can take the plain path.
    if (size < 3 || static_cast<unsigned char>(begin[0]) != 0xef) {
        return QString::fromUtf8(begin, size);
    }
    // QString::fromUtf8 drops a leading U+FEFF, which is text here
    static QTextCodec* const s_utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return s_utf8->toUnicode(begin, size, &state);
}

void CKIntentJsonForm::CArray::addBool(bool value) {
    m_strings.append(value ? QStringLiteral("true") : QStringLiteral("false"));
}

// A number goes into the string list too, as its text, because a string may still follow: 1 then
// "a" ends as the strings "1" and "a".
void CKIntentJsonForm::CArray::addInteger(qlonglong value) {
    m_integers.append(value);
    m_doubles.append(static_cast<double>(value));
    m_strings.append(QString::number(value));
}

void CKIntentJsonForm::CArray::addDouble(double value) {
    m_allIntegers = false;
    m_doubles.append(value);
    QString text;
    appendDouble(text, value);
    m_strings.append(text);
}

void CKIntentJsonForm::CArray::store(CKIntent* record, const QString& name) const {
    // Strings and booleans lengthen m_strings alone, so equal sizes prove that nothing but numbers
    // came in.
    if (!m_doubles.isEmpty() && m_strings.size() == m_doubles.size() && m_records.isEmpty()) {
        if (m_allIntegers) {
            record->setIntList(name, m_integers);
        } else {
            record->setDoubleList(name, m_doubles);
        }
        return;
    }
    // A tie goes to the strings, which also covers the empty array.
    if (m_strings.size() >= m_records.size()) {
        record->setStringList(name, m_strings);
    } else {
        CKIntentBuilder::adoptList(record, name, m_records);
    }
}
