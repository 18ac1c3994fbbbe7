#include "database/CSqlQuery.h"

#include "database/CDBConnection.h"
#include "database/CDBStatement.h"

QString CSqlQuery::name(const QString& identifier) {
    // grave accents, not double quotes: SQLite reads a double-quoted name
    // that matches no column as a string literal, so a missing column would
    // compare as text instead of failing the statement
    QString quoted = identifier;
    quoted.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

CDBStatement* CSqlQuery::createStatement(CDBConnection& connection) const {
    CDBStatement* statement = connection.createStatement(m_text);
    if (statement == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < m_values.size(); ++i) {
        if (!bindValue(*statement, i + 1, m_values.at(i))) {
            break;
        }
    }
    return statement;
}

bool CSqlQuery::bindValue(CDBStatement& statement, int index, const QVariant& value) {
    switch (value.userType()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
            return statement.bindInt64(index, value.toLongLong());
        case QMetaType::Double:
            return statement.bindDouble(index, value.toDouble());
        default:
            return statement.bindText(index, value.toString());
    }
}
