/*
 * Checks a condition text such as a = {x y} AND (b > c) and turns it into SQL in two passes.
 * parse() goes through the text once with up to two characters of lookahead, throws
 * CParserException at the first thing it cannot read and collects a normalised form in m_output.
 * translate() splits that form at its blanks, has a resolver name the columns and moves the
 * literals out into a list of values. The reading methods share m_position, m_output and m_depth;
 * parse() resets none of them, so one object serves one run of it.
 */
#include "kintent/CConditionParser.h"

#include "global/AsciiCase.h"

namespace {

const QString kAdditionalParenthesis = QStringLiteral("Error parsing, additional parenthese  ");
const QString kIdentifierError = QStringLiteral("Error parsing ident at ");
const QString kOperatorError = QStringLiteral("Error parsing operator at ");
const QString kValueError = QStringLiteral("Error parsing ident/value at ");
const QString kBooleanError = QStringLiteral("Error parsing string operator at ");
const QString kExpectingClose = QStringLiteral("Error parsing, expecting a ) at ");
const QString kExpectingSpace = QStringLiteral("Error parsing, expecting a space at ");

// separates the three parts of a term in the normalised form
const QString kTermSeparator = QStringLiteral("|$|");
// a blank inside a literal of the normalised form
const QString kEncodedBlank = QStringLiteral("%20");

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isIdentifierCharacter(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
           u == '_';
}

}  // namespace

CConditionParser::CConditionParser() = default;

CConditionParser::CConditionParser(const QString& text) : m_text(text) {}

CConditionParser::~CConditionParser() = default;

// m_position is the last character consumed, so the next one stands at m_position + 1. Past the
// end a null QChar comes back, which matches none of the character tests, and so the reading loops
// stop there.
QChar CConditionParser::next() const {
    return m_position + 1 < m_text.size() ? m_text.at(m_position + 1) : QChar();
}

QChar CConditionParser::afterNext() const {
    return m_position + 2 < m_text.size() ? m_text.at(m_position + 2) : QChar();
}

bool CConditionParser::atEnd() const {
    return m_position + 1 >= m_text.size();
}

void CConditionParser::consume() {
    if (!atEnd())
        ++m_position;
}

void CConditionParser::fail(const QString& text) const {
    // the report carries what was read before the failing character
    const QString read = m_position < 0 ? m_text : m_text.left(m_position);
    throw CParserException(text + read);
}

bool CConditionParser::openParenthesis() {
    if (next() != QLatin1Char('('))
        return false;
    // The blank makes the parenthesis a token of its own when translate() splits the text;
    // closeParenthesis() puts its blank in front for the same reason.
    m_output += QStringLiteral("( ");
    ++m_depth;
    consume();
    return true;
}

bool CConditionParser::closeParenthesis() {
    if (next() != QLatin1Char(')'))
        return false;
    m_output += QStringLiteral(" )");
    if (--m_depth < 0)
        fail(kAdditionalParenthesis);
    consume();
    return true;
}

bool CConditionParser::blanks() {
    bool any = false;
    while (isBlank(next())) {
        consume();
        any = true;
    }
    return any;
}

bool CConditionParser::identifierCharacters() {
    bool any = false;
    while (isIdentifierCharacter(next())) {
        m_output += next();
        consume();
        any = true;
    }
    return any;
}

void CConditionParser::identifier() {
    if (!identifierCharacters())
        fail(kIdentifierError);
}

void CConditionParser::comparisonOperator() {
    const QChar c = next();
    const QChar after = afterNext();
    auto take = [this](int characters) {
        for (int i = 0; i < characters; ++i) {
            m_output += next();
            consume();
        }
    };
    // A single < or > is taken only when the character after it does not make a longer operator,
    // so a<=b is read with <= and not with < and a value that starts with =.
    if (c == QLatin1Char('<') && after != QLatin1Char('=') && after != QLatin1Char('>')) {
        take(1);
    } else if (c == QLatin1Char('>') && after != QLatin1Char('=')) {
        take(1);
    } else if (c == QLatin1Char('=')) {
        take(after == QLatin1Char('=') ? 2 : 1);
    } else if ((c == QLatin1Char('<') || c == QLatin1Char('>')) && after == QLatin1Char('=')) {
        take(2);
    } else if ((c == QLatin1Char('!') && after == QLatin1Char('=')) ||
               (c == QLatin1Char('<') && after == QLatin1Char('>'))) {
        take(2);
    } else {
        // "like" in any case; the letters that match are taken as written.
        // only ascii letters count: the kelvin sign lowers to 'k' and would
        // reach the statement as an operator sqlite does not know
        static const char word[] = "like";
        int matched = 0;
        while (matched < 4 && AsciiCase::lower(next()) == QLatin1Char(word[matched])) {
            take(1);
            ++matched;
        }
        if (matched < 4)
            fail(kOperatorError);
    }
}

bool CConditionParser::bracedValue() {
    if (next() != QLatin1Char('{'))
        return false;
    consume();
    m_output += QLatin1Char('"');
    bool any = false;
    while (!atEnd() && next() != QLatin1Char('{') && next() != QLatin1Char('}')) {
        const QChar c = next();
        // A blank would split the literal into two tokens in translate(), so it is written as %20
        // and put back there.
        m_output += c == QLatin1Char(' ') ? kEncodedBlank : QString(c);
        consume();
        any = true;
    }
    if (!any || next() != QLatin1Char('}'))
        return false;
    consume();
    m_output += QLatin1Char('"');
    return true;
}

void CConditionParser::value() {
    // A braced value that breaks off has already consumed its {. What comes next is then {, } or
    // the end, none of them an identifier character, so the second try fails too and the error is
    // thrown.
    if (!bracedValue() && !identifierCharacters())
        fail(kValueError);
}

// Writes the term without any blank, as one token for translate(): a = {x y} becomes
// a|$|=|$|"x%20y".
void CConditionParser::term() {
    blanks();
    identifier();
    blanks();
    m_output += kTermSeparator;
    comparisonOperator();
    m_output += kTermSeparator;
    blanks();
    value();
}

bool CConditionParser::booleanOperator() {
    auto expect = [this](char upper) {
        if (AsciiCase::upper(next()) != QLatin1Char(upper))
            fail(kBooleanError);
        consume();
        // Written in upper case whatever was read, as translate() compares its tokens with AND and
        // OR exactly.
        m_output += QLatin1Char(upper);
    };
    const QChar c = AsciiCase::upper(next());
    if (c == QLatin1Char('A')) {
        expect('A');
        expect('N');
        expect('D');
        return true;
    }
    if (c == QLatin1Char('O')) {
        expect('O');
        expect('R');
        return true;
    }
    if (atEnd())
        return false;
    fail(kBooleanError);
}

QString CConditionParser::parse() {
    for (;;) {
        for (;;) {
            const bool opened = openParenthesis();
            const bool skipped = blanks();
            if (!opened && !skipped)
                break;
        }
        term();
        bool blankBeforeOperator = false;
        for (;;) {
            const bool closed = closeParenthesis();
            const bool skipped = blanks();
            if (!closed && !skipped)
                break;
            // The last round that took something decides. In "b ) AND" that round ends with a
            // blank and the operator may follow; in "b )AND" it ends with the parenthesis, and the
            // operator is refused below.
            blankBeforeOperator = skipped;
        }
        if (blankBeforeOperator)
            m_output += QLatin1Char(' ');
        if (!booleanOperator()) {
            // A ( that was never closed shows only here, at the end of the text; a ) too many has
            // already thrown in closeParenthesis().
            if (m_depth != 0)
                fail(kExpectingClose);
            return m_output;
        }
        // A blank is needed on both sides of the operator, before an opening parenthesis too: AND(
        // throws.
        if (!blankBeforeOperator || !blanks())
            fail(kExpectingSpace);
        m_output += QLatin1Char(' ');
    }
}

// Expects the output of parse(), since the operator goes into the SQL as it stands. It returns
// false for a term that is not in three parts or a name the resolver answers with an empty text;
// sql and values are then left untouched, and either may be null. With a resolved to col,
// a|$|=|$|"x%20y" gives col = ? and the value x y.
bool CConditionParser::translate(const QString& normalised, const Resolver& resolver, QString* sql,
                                 QStringList* values) {
    QString result;
    QStringList literals;
    // tokens are separated by spaces only: a tab can stand only inside a
    // literal, where it belongs to the value
    const QStringList tokens = normalised.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        if (token == QLatin1String("AND") || token == QLatin1String("OR") ||
            token == QLatin1String("(") || token == QLatin1String(")")) {
            result += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        // the value is everything after the operator, so a literal that
        // holds the separator itself stays whole
        const int first = token.indexOf(kTermSeparator);
        const int second =
            first < 0 ? -1 : token.indexOf(kTermSeparator, first + kTermSeparator.size());
        if (second < 0)
            return false;
        const QString left = token.left(first);
        const QString op =
            token.mid(first + kTermSeparator.size(), second - first - kTermSeparator.size());
        const QString right = token.mid(second + kTermSeparator.size());
        if (op.isEmpty() || right.isEmpty())
            return false;

        const QString leftColumn = resolver(left);
        if (leftColumn.isEmpty())
            return false;
        QString rightSide;
        if (right.startsWith(QLatin1Char('"'))) {
            if (right.size() < 2 || !right.endsWith(QLatin1Char('"')))
                return false;
            QString literal = right.mid(1, right.size() - 2);
            literal.replace(kEncodedBlank, QStringLiteral(" "));
            // Appended in the order of the ? marks, so the values can be bound by position.
            literals << literal;
            rightSide = QStringLiteral("?");
        } else {
            // Without quotes the right side is a name like the left one, even if it is all digits:
            // 5 goes to the resolver as well.
            rightSide = resolver(right);
            if (rightSide.isEmpty())
                return false;
        }
        result += leftColumn + QLatin1Char(' ') + op + QLatin1Char(' ') + rightSide;
    }
    if (sql)
        *sql = result;
    if (values)
        *values = literals;
    return true;
}
