#include "constants/BaseConstants.h"
#include "global/CGlobal.h"

#include <QRegularExpression>

namespace {

const QString kPasswordKey = QStringLiteral("BMXPASSWORD");
const QString kPasswordSwitch = QStringLiteral("-p");

bool isQuote(QChar c) {
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

// the quote left open at the end of word, given the one open before it
QChar openQuoteAfter(const QString& word, QChar open) {
    for (QChar c : word) {
        if (open.isNull()) {
            if (isQuote(c)) {
                open = c;
            }
        } else if (c == open) {
            open = QChar();
        }
    }
    return open;
}

QString withoutQuotes(QString word) {
    word.remove(QLatin1Char('\''));
    word.remove(QLatin1Char('"'));
    return word;
}

// BMXPASSWORD, also with a command prefix ("-bmxpassword=..." would
// otherwise be logged whole as an unknown command word)
bool isPasswordKey(const QString& word) {
    int start = 0;
    while (start < word.size() &&
           (word.at(start) == QLatin1Char('-') || word.at(start) == QLatin1Char('/'))) {
        ++start;
    }
    return word.midRef(start).compare(kPasswordKey, Qt::CaseInsensitive) == 0;
}

int leadingQuotes(const QString& word) {
    int n = 0;
    while (n < word.size() && isQuote(word.at(n))) {
        ++n;
    }
    return n;
}

QString trailingQuotes(const QString& word, int from) {
    int n = word.size();
    while (n > from && isQuote(word.at(n - 1))) {
        --n;
    }
    return word.mid(n);
}

// word from offset on replaced by the mask; closing quotes stay, so the
// logged line still shows where the argument ended
QString maskFrom(const QString& word, int offset) {
    return word.left(offset) + CREDENTIAL_MASK + trailingQuotes(word, offset);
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

// Masks one argument, given as its blank-separated words (quote characters
// included). Returns true when the next argument is a password value.
bool maskArgument(QStringList& words, bool maskWhole) {
    int maskWord = -1;  // first word masked, from maskOffset on
    int maskOffset = 0;
    bool maskNext = false;
    if (maskWhole) {
        maskWord = 0;
        maskOffset = words.isEmpty() ? 0 : leadingQuotes(words.first());
    }
    for (int k = 0; k < words.size(); ++k) {
        const QString bare = withoutQuotes(words.at(k));
        const bool last = k == words.size() - 1;
        const int eq = bare.indexOf(QLatin1Char('='));
        bool valueFollows = false;
        if (eq >= 0) {
            const QString key = bare.left(eq);
            if (isPasswordKey(key) || key.compare(kPasswordSwitch, Qt::CaseInsensitive) == 0) {
                if (bare.mid(eq + 1).isEmpty()) {
                    valueFollows = true;
                } else if (maskWord < 0) {
                    maskWord = k;
                    // an opening quote of the value stays in view
                    maskOffset = words.at(k).indexOf(QLatin1Char('=')) + 1;
                    while (maskOffset < words.at(k).size() && isQuote(words.at(k).at(maskOffset))) {
                        ++maskOffset;
                    }
                }
            }
        } else if (isPasswordKey(bare)) {
            valueFollows = true;
        }
        if (bare.contains(kPasswordSwitch, Qt::CaseInsensitive)) {
            valueFollows = true;
        }
        if (valueFollows) {
            if (last) {
                maskNext = true;
            } else if (maskWord < 0) {
                maskWord = k + 1;
                maskOffset = leadingQuotes(words.at(k + 1));
            }
        }
    }
    // an empty argument (two blanks in a row) is not the value: the mask
    // passes on to the next one
    if (maskWhole && words.join(QString()).isEmpty()) {
        maskNext = true;
    }
    for (int k = 0; k < words.size(); ++k) {
        if (maskWord >= 0 && k >= maskWord) {
            words[k] = maskFrom(words.at(k), k == maskWord ? maskOffset : 0);
        } else {
            words[k] = maskUrlCredentials(words.at(k));
        }
    }
    return maskNext;
}

}  // namespace

QString CGlobal::maskSecrets(const QString& text) {
    QStringList tokens = text.split(QLatin1Char(' '));
    bool maskNext = false;
    int first = 0;
    while (first < tokens.size()) {
        // one argument: the words up to the one that closes every quote
        int end = first;
        QChar open;
        do {
            open = openQuoteAfter(tokens.at(end), open);
            ++end;
        } while (!open.isNull() && end < tokens.size());
        QStringList words = tokens.mid(first, end - first);
        maskNext = maskArgument(words, maskNext);
        for (int k = 0; k < words.size(); ++k) {
            tokens[first + k] = words.at(k);
        }
        first = end;
    }
    return tokens.join(QLatin1Char(' '));
}

QString CGlobal::maskSecrets(const QStringList& arguments) {
    QStringList masked;
    bool maskNext = false;
    for (const QString& argument : arguments) {
        QStringList words = argument.split(QLatin1Char(' '));
        maskNext = maskArgument(words, maskNext);
        masked << words.join(QLatin1Char(' '));
    }
    return masked.join(QLatin1Char(' '));
}
