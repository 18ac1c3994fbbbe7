#ifndef ORQ_CSQLQUERY_H
#define ORQ_CSQLQUERY_H

#include <QString>
#include <QVariant>
#include <QVariantList>

class CDBConnection;
class CDBStatement;

// An SQL text and the values bound, in order, to its "?" places. Values never
// become part of the text; names enter it only through name(), after the
// caller checked them against the class registry.
class CSqlQuery {
public:
    CSqlQuery() = default;
    explicit CSqlQuery(const QString& text, const QVariantList& values = QVariantList())
        : m_text(text), m_values(values) {}

    bool isEmpty() const { return m_text.isEmpty(); }
    const QString& text() const { return m_text; }
    const QVariantList& values() const { return m_values; }
    CSqlQuery& append(const QString& text) {
        m_text += text;
        return *this;
    }
    CSqlQuery& bind(const QVariant& value) {
        m_values.append(value);
        return *this;
    }

    // A table, column or index name as a quoted identifier: the name SQLite
    // stores is the name itself, whatever characters it holds.
    static QString name(const QString& identifier);

    // Creates the statement and binds the values; null when the connection
    // gives none. A refused bind stays in the statement and fails its step.
    CDBStatement* createStatement(CDBConnection& connection) const;
    // binds value to place index: integers as integers, doubles as reals,
    // everything else as UTF-8 text
    static bool bindValue(CDBStatement& statement, int index, const QVariant& value);

private:
    QString m_text;
    QVariantList m_values;
};

#endif  // ORQ_CSQLQUERY_H
