#ifndef ORQ_ASCIICASE_H
#define ORQ_ASCIICASE_H

#include <QChar>
#include <QString>
#include <QStringList>

// Letter case by ASCII rules alone, for words of the agent's own vocabulary
// (command words, parameter and option keys, operators). Unicode rules would
// let other letters stand in for them: "ß" upper-cases to "SS", the long s
// and the Kelvin sign fold to "s" and "k", so a key the parser took would be
// one the password mask does not know.
namespace AsciiCase {

inline QChar upper(QChar c) {
    return c >= QLatin1Char('a') && c <= QLatin1Char('z') ? QChar(c.unicode() - 0x20) : c;
}

inline QChar lower(QChar c) {
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 0x20) : c;
}

inline QString upper(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        c = upper(c);
    }
    return result;
}

inline bool equal(const QString& a, const QString& b) {
    return upper(a) == upper(b);
}

inline bool contains(const QString& text, const QString& part) {
    return upper(text).contains(upper(part));
}

inline bool startsWith(const QString& text, const QString& prefix) {
    return upper(text).startsWith(upper(prefix));
}

inline bool endsWith(const QString& text, const QString& suffix) {
    return upper(text).endsWith(upper(suffix));
}

inline bool listContains(const QStringList& words, const QString& word) {
    for (const QString& entry : words) {
        if (equal(entry, word)) {
            return true;
        }
    }
    return false;
}

}  // namespace AsciiCase

#endif  // ORQ_ASCIICASE_H
