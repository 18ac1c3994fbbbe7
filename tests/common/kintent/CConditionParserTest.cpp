/*
 * Checks the condition parser in two stages that share one text format. Parsing turns a condition
 * such as a = {x} into terms whose name, operator and value are joined by |$|, or throws with the
 * text read so far. Translation takes that normalised text, asks a resolver for the column behind
 * each identifier and writes SQL with one ? per literal, the literals going to a separate list.
 * The first two tests cover the parser's output and its error messages, the last two the
 * translation and its failures.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "kintent/CConditionParser.h"

namespace {

// Each row sets exactly one of normalised and message and leaves the other null, so one type
// serves both the accepting and the failing table.
struct ParseCase {
    const char* condition;
    const char* normalised;  // null when the parse fails
    const char* message;     // the exception's message when it fails
};

// Folds both outcomes into one string, so a row needs a single comparison; threw tells a
// normalised text from an exception's message. The flag is cleared first because callers may pass
// any value.
QString parseOrMessage(const QString& condition, bool* threw) {
    *threw = false;
    // The constructor is inside the try as well, so an exception counts whether it comes from
    // taking the condition or from parsing it.
    try {
        CConditionParser parser(condition);
        return parser.parse();
    } catch (const CParserException& e) {
        *threw = true;
        return e.message();
    }
}

}  // namespace

// Blanks around operators vanish, but one after a value or a closing parenthesis stays: "a=b "
// ends in "b ". AND and OR come out in upper case, while LiKe keeps its spelling. A braced literal
// becomes quoted text with its spaces as %20, so {hello world} gives "hello%20world" and a space
// inside a literal cannot be taken for one between terms.
TEST(CConditionParserTest, NormalisesConditions) {
    const ParseCase cases[] = {
        {"a=b", "a|$|=|$|b", nullptr},
        {"a = {hello world}", "a|$|=|$|\"hello%20world\"", nullptr},
        {"a\t=\t{x y}", "a|$|=|$|\"x%20y\"", nullptr},
        {"a<b", "a|$|<|$|b", nullptr},
        {"a > b", "a|$|>|$|b", nullptr},
        {"a==b", "a|$|==|$|b", nullptr},
        {"a <= b", "a|$|<=|$|b", nullptr},
        {"a>=b", "a|$|>=|$|b", nullptr},
        {"a != b", "a|$|!=|$|b", nullptr},
        {"a<>b", "a|$|<>|$|b", nullptr},
        {"x like{abc%}", "x|$|like|$|\"abc%\"", nullptr},
        {"x LiKe {a}", "x|$|LiKe|$|\"a\"", nullptr},
        {"a=b and c=d oR e=f", "a|$|=|$|b AND c|$|=|$|d OR e|$|=|$|f", nullptr},
        {" ( a<b ) ", "( a|$|<|$|b ) ", nullptr},
        {"a=b ", "a|$|=|$|b ", nullptr},
        {"  a=b", "a|$|=|$|b", nullptr},
        {"A=B Or (c.d = e_f AND g >= {1})", "A|$|=|$|B OR ( c.d|$|=|$|e_f AND g|$|>=|$|\"1\" )",
         nullptr},
        {"((a=b) AND (c={it's}))", "( ( a|$|=|$|b ) AND ( c|$|=|$|\"it's\" ) )", nullptr},
        {"a={x|$|y}", "a|$|=|$|\"x|$|y\"", nullptr},
    };
    // The checks in the loop are EXPECTs, so one bad row does not hide the rows after it, and each
    // failure names its condition.
    for (const ParseCase& c : cases) {
        bool threw = false;
        const QString result = parseOrMessage(QString::fromUtf8(c.condition), &threw);
        EXPECT_FALSE(threw) << c.condition << " -> " << result.toStdString();
        EXPECT_EQ(result, QString::fromUtf8(c.normalised)) << c.condition;
    }
}

// The messages are compared whole, including how far reading had got, which is often short of the
// end: "a={xy" reports a={x and "a=b AND" reports a=b AN. Two rows spell like with the Kelvin sign
// and with a dotted capital I, letters that Unicode case rules relate to k and i; the operator
// must still be refused, so its letters match as ASCII only.
TEST(CConditionParserTest, ReportsTheFirstErrorWithTheTextRead) {
    const ParseCase cases[] = {
        {"", nullptr, "Error parsing ident at "},
        {"   ", nullptr, "Error parsing ident at   "},
        {"((", nullptr, "Error parsing ident at ("},
        {"=b", nullptr, "Error parsing ident at =b"},
        {"a=b AND ", nullptr, "Error parsing ident at a=b AND"},
        {"a=b)", nullptr, "Error parsing, additional parenthese  a="},
        {"(a=b", nullptr, "Error parsing, expecting a ) at (a="},
        {"a=<b", nullptr, "Error parsing ident/value at a"},
        {"a={}", nullptr, "Error parsing ident/value at a="},
        {"a={xy", nullptr, "Error parsing ident/value at a={x"},
        {"a=", nullptr, "Error parsing ident/value at a"},
        {"a!b", nullptr, "Error parsing operator at "},
        {"a lik b", nullptr, "Error parsing operator at a li"},
        {"a li\u212Ae b", nullptr, "Error parsing operator at a l"},
        {"a l\u0130ke b", nullptr, "Error parsing operator at a "},
        {"a={x}AND b=c", nullptr, "Error parsing, expecting a space at a={x}AN"},
        {"(a=b)AND c=d", nullptr, "Error parsing, expecting a space at (a=b)AN"},
        {"a=b AND(c=d)", nullptr, "Error parsing, expecting a space at a=b AN"},
        {"a=b ANDc=d", nullptr, "Error parsing, expecting a space at a=b AN"},
        {"a=b AND", nullptr, "Error parsing, expecting a space at a=b AN"},
        {"a=bAND c=d", nullptr, "Error parsing string operator at a=bAND"},
        {"a=b c=d", nullptr, "Error parsing string operator at a=b"},
        {"a=b AN c=d", nullptr, "Error parsing string operator at a=b A"},
        {"a=b XOR c=d", nullptr, "Error parsing string operator at a=b"},
    };
    for (const ParseCase& c : cases) {
        bool threw = false;
        const QString result = parseOrMessage(QString::fromUtf8(c.condition), &threw);
        EXPECT_TRUE(threw) << c.condition << " -> " << result.toStdString();
        EXPECT_EQ(result, QString::fromUtf8(c.message)) << c.condition;
    }
}

// Feeds the parser's own output to the translation, so a change of the normalised form on one side
// alone fails here.
TEST(CConditionParserTest, TranslatesWithLiteralsAsParameters) {
    const QHash<QString, QString> columns = {
        {QStringLiteral("a"), QStringLiteral("a_h_STRING")},
        {QStringLiteral("b"), QStringLiteral("b_h_LONGLONG")},
        {QStringLiteral("c"), QStringLiteral("c_h_LONGLONG")},
        {QStringLiteral("d"), QStringLiteral("d_h_STRING")},
    };
    // A name missing from the hash yields a null string, which is how a resolver says that it
    // knows no column.
    const CConditionParser::Resolver resolver = [&](const QString& name) {
        return columns.value(name);
    };
    CConditionParser parser(QStringLiteral("a = {it's  x} AND (b > c OR d like {y%})"));
    QString sql;
    QStringList values;
    // The literal {it's  x} travels with its two spaces encoded and comes back decoded in values,
    // while the % of {y%} survives as it is. Neither text appears in sql, so a quote in a literal
    // cannot end an SQL string.
    ASSERT_TRUE(CConditionParser::translate(parser.parse(), resolver, &sql, &values));
    EXPECT_EQ(sql, QStringLiteral("a_h_STRING = ? AND  ( b_h_LONGLONG > c_h_LONGLONG OR "
                                  "d_h_STRING like ? ) "));
    EXPECT_EQ(values, (QStringList{QStringLiteral("it's  x"), QStringLiteral("y%")}));

    // a literal holding the term separator stays one value
    ASSERT_TRUE(
        CConditionParser::translate(QStringLiteral("a|$|=|$|\"x|$|y\""), resolver, &sql, &values));
    // The same sql and values are passed again without clearing, so these checks also show that a
    // translation replaces their contents instead of appending.
    EXPECT_EQ(sql, QStringLiteral("a_h_STRING = ?"));
    EXPECT_EQ(values, QStringList{QStringLiteral("x|$|y")});
}

// A failed translation must leave sql as it was, even when an earlier term was fine: in the AND b
// row the first term resolves before the second turns out to be no term. The values pointer is
// null here, so a caller may leave it out.
TEST(CConditionParserTest, TranslationFailsOnUnresolvedIdentifiers) {
    const CConditionParser::Resolver resolver = [](const QString& name) {
        return name == QLatin1String("a") ? QStringLiteral("a_h_STRING") : QString();
    };
    const char* failing[] = {
        "x|$|=|$|\"1\"",        // unknown left side
        "a|$|=|$|42",           // a bare number is an identifier
        "a|$|=|$|\"1\" AND b",  // not a term
        "a|$|=|$|\"1",          // literal without its closing quote
    };
    for (const char* text : failing) {
        QString sql = QStringLiteral("untouched");
        EXPECT_FALSE(CConditionParser::translate(QString::fromUtf8(text), resolver, &sql, nullptr))
            << text;
        EXPECT_EQ(sql, QStringLiteral("untouched"));
    }
}
