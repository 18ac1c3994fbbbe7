#include <QRegularExpression>

#include "constants/BaseConstants.h"
#include "constants/CommandConstants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"

// The password mask of logged command lines. A command line is a row of
// blank-separated words (or of arguments, each a word or several); what
// follows a password key is its value up to the next parameter key the
// command-line validators take, so a password with blanks, with "=" or with
// quote characters never shows in part.

namespace {

const QString kPasswordSwitch = QStringLiteral("-p");
const QString kSlashPasswordSwitch = QStringLiteral("/p");

bool isQuote(QChar c) {
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

QString withoutQuotes(QString word) {
    word.remove(QLatin1Char('\''));
    word.remove(QLatin1Char('"'));
    return word;
}

QString trailingQuotes(const QString& word, int from) {
    int n = word.size();
    while (n > from && isQuote(word.at(n - 1))) {
        --n;
    }
    return word.mid(n);
}

// word from offset on replaced by the mask; quotes around the value stay,
// so the logged line still shows where the argument began and ended
QString maskFrom(const QString& word, int offset) {
    while (offset < word.size() && isQuote(word.at(offset))) {
        ++offset;
    }
    return word.left(offset) + CREDENTIAL_MASK + trailingQuotes(word, offset);
}

// the part of a word before its first "=", quotes left out
QString keyOf(const QString& word) {
    const QString bare = withoutQuotes(word);
    const int eq = bare.indexOf(QLatin1Char('='));
    return eq < 0 ? bare : bare.left(eq);
}

// BMXPASSWORD (also behind command prefixes: "-bmxpassword=..." would be
// logged whole as an unknown command word), "-p" and "/p", in any ASCII case
bool isPasswordKey(const QString& key) {
    int start = 0;
    while (start < key.size() &&
           (key.at(start) == QLatin1Char('-') || key.at(start) == QLatin1Char('/'))) {
        ++start;
    }
    return AsciiCase::equal(key.mid(start), PARAMETER_BMXPASSWORD) ||
           AsciiCase::equal(key, kPasswordSwitch) || AsciiCase::equal(key, kSlashPasswordSwitch);
}

// a password key without a value of its own in the word
bool isBarePasswordKey(const QString& word) {
    const QString key = keyOf(word);
    if (!isPasswordKey(key) && !AsciiCase::contains(key, kPasswordSwitch)) {
        return false;
    }
    const int eq = word.indexOf(QLatin1Char('='));
    return eq < 0 || withoutQuotes(word.mid(eq + 1)).isEmpty();
}

bool isParameterKey(const QString& word) {
    return AsciiCase::listContains(COMMAND_LINE_KEYS, keyOf(word));
}

// "http(s)://user:password@host" -> "http(s)://<mask>host"; the user part
// ends at the last "@" before the next URL, because a typed password often
// holds an unencoded "@"
QString maskUrlCredentials(const QString& word) {
    static const QRegularExpression scheme(QStringLiteral("https?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    QList<int> schemeStarts;
    QList<int> hostStarts;
    QRegularExpressionMatchIterator it = scheme.globalMatch(word);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        schemeStarts << match.capturedStart();
        hostStarts << match.capturedEnd();
    }
    QString result;
    int pos = 0;
    for (int i = 0; i < hostStarts.size(); ++i) {
        const int hostStart = hostStarts.at(i);
        const int regionEnd = i + 1 < schemeStarts.size() ? schemeStarts.at(i + 1) : word.size();
        const int at = word.lastIndexOf(QLatin1Char('@'), regionEnd - 1);
        if (at >= hostStart && word.midRef(hostStart, at - hostStart).contains(QLatin1Char(':'))) {
            result += word.midRef(pos, hostStart - pos);
            result += CREDENTIAL_MASK;
            pos = at + 1;
        }
    }
    result += word.midRef(pos);
    return result;
}

// A control character would let logged text forge a line of its own; the
// common ones keep their short forms, the rest are shown as everywhere else.
QString escapeControls(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return PrintableText::of(text);
}

// Masks a row of units, each one argument made of its blank-separated words
// (a unit of the text form is a single word). A password key's value runs
// to the end of its unit and on over the units up to the next parameter
// key; the unit right after a bare key (or an empty "=" value) is the value
// whatever it holds, as the validators take it. A word that holds "-p"
// (such as "--password") counts as a password key too.
void maskUnits(QList<QStringList>& units) {
    bool valueNext = false;  // the next unit is a value, whatever it holds
    bool inValue = false;    // units are values until a parameter key
    for (QStringList& words : units) {
        if (valueNext || (inValue && !isParameterKey(words.value(0)))) {
            // a value that is itself a bare password key ("-p" after a word
            // the mask took for one) may be the key the validators take:
            // what follows it is masked as its value too
            valueNext = isBarePasswordKey(words.value(words.size() - 1));
            for (int k = 0; k < words.size(); ++k) {
                words[k] = maskFrom(words.at(k), 0);
            }
            inValue = true;
            continue;
        }
        inValue = false;
        bool maskRest = false;
        for (int k = 0; k < words.size(); ++k) {
            const QString word = words.at(k);
            if (maskRest) {
                words[k] = maskFrom(word, 0);
                continue;
            }
            const QString key = keyOf(word);
            if (!isPasswordKey(key) && !AsciiCase::contains(key, kPasswordSwitch)) {
                words[k] = maskUrlCredentials(word);
                continue;
            }
            const int eq = word.indexOf(QLatin1Char('='));
            if (eq >= 0 && !withoutQuotes(word.mid(eq + 1)).isEmpty()) {
                words[k] = maskFrom(word, eq + 1);
                maskRest = true;
            } else if (k == words.size() - 1) {
                valueNext = true;
            } else {
                maskRest = true;
            }
        }
        inValue = maskRest;
    }
}

QString joined(const QList<QStringList>& units) {
    QStringList parts;
    for (const QStringList& words : units) {
        parts << words.join(QLatin1Char(' '));
    }
    return escapeControls(parts.join(QLatin1Char(' ')));
}

}  // namespace

QString CGlobal::maskSecrets(const QString& text) {
    QList<QStringList> units;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        units << QStringList{word};
    }
    maskUnits(units);
    return joined(units);
}

QString CGlobal::maskSecrets(const QStringList& arguments) {
    QList<QStringList> units;
    for (const QString& argument : arguments) {
        units << argument.split(QLatin1Char(' '));
    }
    maskUnits(units);
    return joined(units);
}
