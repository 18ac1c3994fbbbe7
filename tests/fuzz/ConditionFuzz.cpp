// The condition language: a text the parser accepts translates into an SQL
// condition made only of columns, operators, parentheses, AND, OR and "?",
// with one bound value per braced value of the text, in order.

#include <QRegularExpression>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "kintent/CConditionParser.h"

namespace {

// every identifier resolves to this column
const QString kColumn = QStringLiteral("C");
const QString kEncodedBlank = QStringLiteral("%20");

bool isSqlToken(const QString& token) {
    static const QStringList words = {kColumn,
                                      QStringLiteral("?"),
                                      QStringLiteral("("),
                                      QStringLiteral(")"),
                                      QStringLiteral("AND"),
                                      QStringLiteral("OR"),
                                      QStringLiteral("<"),
                                      QStringLiteral(">"),
                                      QStringLiteral("="),
                                      QStringLiteral("=="),
                                      QStringLiteral("<="),
                                      QStringLiteral(">="),
                                      QStringLiteral("!="),
                                      QStringLiteral("<>")};
    static const QRegularExpression like(QStringLiteral("^[lL][iI][kK][eE]$"));
    return words.contains(token) || like.match(token).hasMatch();
}

// the braced values of an accepted text, as the statement must receive them
QStringList bracedValues(const QString& text) {
    static const QRegularExpression braced(QStringLiteral("\\{([^{}]*)\\}"));
    QStringList values;
    auto matches = braced.globalMatch(text);
    while (matches.hasNext()) {
        values << matches.next().captured(1).replace(kEncodedBlank, QStringLiteral(" "));
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString text = input.text();
    const CConditionParser::Resolver resolver = [](const QString&) { return kColumn; };

    // the translation takes any text without harm
    QString sql;
    QStringList values;
    CConditionParser::translate(text, resolver, &sql, &values);

    QString normalised;
    try {
        CConditionParser parser(text);
        normalised = parser.parse();
    } catch (const CParserException&) {
        return 0;
    }
    ORQ_FUZZ_CHECK(CConditionParser::translate(normalised, resolver, &sql, &values), normalised);
    const QStringList tokens = sql.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        ORQ_FUZZ_CHECK(isSqlToken(token), sql);
    }
    ORQ_FUZZ_CHECK(tokens.count(QStringLiteral("?")) == values.size(), sql);
    ORQ_FUZZ_CHECK(values == bracedValues(text),
                   normalised + QStringLiteral("\n  values: ") + values.join(QLatin1Char('|')));
    return 0;
}
