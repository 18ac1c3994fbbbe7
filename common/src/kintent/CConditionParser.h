#ifndef ORQ_CCONDITIONPARSER_H
#define ORQ_CCONDITIONPARSER_H

#include <QString>
#include <QStringList>
#include <functional>

#include "kintent/CParserException.h"

// Checks a condition text ("a = {x} AND (b > c OR d like {y%})") in one
// left-to-right pass and rewrites it into the normalised form: tokens
// separated by single blanks, a term written "left|$|operator|$|value", a
// braced value as a double-quoted literal with its blanks as "%20", AND and
// OR in upper case. The first error throws CParserException.
//
// A parser serves one parse() call; its state is not reset.
class CConditionParser {
public:
    // maps an identifier to its SQL column; empty when it cannot
    using Resolver = std::function<QString(const QString& identifier)>;

    CConditionParser();
    explicit CConditionParser(const QString& text);
    virtual ~CConditionParser();

    // the normalised text
    QString parse();

    // Turns a normalised condition into an SQL condition. Identifiers become
    // their resolver's columns; every literal becomes one positional
    // parameter "?" whose value is appended to *values, so no value ever
    // enters the statement text. False when the text is not a normalised
    // condition or an identifier does not resolve.
    static bool translate(const QString& normalised, const Resolver& resolver, QString* sql,
                          QStringList* values);

private:
    // reading primitives; past the end of the text both give NUL
    QChar next() const;
    QChar afterNext() const;
    bool atEnd() const;
    void consume();
    [[noreturn]] void fail(const QString& text) const;

    bool openParenthesis();
    bool closeParenthesis();
    bool blanks();
    bool identifierCharacters();
    void identifier();
    void comparisonOperator();
    bool bracedValue();
    void value();
    void term();
    bool booleanOperator();

    int m_position = -1;
    int m_depth = 0;
    QString m_output;
    QString m_text;
};

#endif  // ORQ_CCONDITIONPARSER_H
