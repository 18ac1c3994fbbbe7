#ifndef ORQ_CKINTENTTABLELAYOUT_H
#define ORQ_CKINTENTTABLELAYOUT_H

// The words of the record-to-table layout that the store, the queries and
// the legacy transfer share. Other programs read these databases, so none of
// them may change.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "database/CSqlQuery.h"

namespace TableLayout {

// between a member's name and its type tag in a column name
inline const QString kTypeSeparator = QStringLiteral("_h_");
// joins the elements of list columns
inline const QString kListSeparator = QStringLiteral("|$|");
// created_at and update_at; month and am/pm words follow the system locale
inline const QString kRecordTimestampFormat = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");

inline QString table(const QString& className) {
    return CSqlQuery::name(className);
}

inline QString linkTable(const QString& className) {
    return CSqlQuery::name(className + QStringLiteral("_polymorphic"));
}

inline QString now() {
    return QLocale::system().toString(QDateTime::currentDateTime(), kRecordTimestampFormat);
}

}  // namespace TableLayout

#endif  // ORQ_CKINTENTTABLELAYOUT_H
