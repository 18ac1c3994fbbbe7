#ifndef ORQ_CKINTENTTABLELAYOUT_H
#define ORQ_CKINTENTTABLELAYOUT_H

// The words of the record-to-table layout that the store, the queries and
// the legacy transfer share. Other programs read these databases, so none of
// them may change.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "database/CSqlQuery.h"

class CDBStatement;
class CKIntent;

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

// the elements of a list column; an empty text is the empty list for every
// list kind
inline QStringList splitList(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(kListSeparator, Qt::KeepEmptyParts);
}

// the window of a select: count rows, from offset on when it is not 0
inline QString limitClause(int offset, int count) {
    return offset != 0 ? QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(count)
                       : QStringLiteral(" LIMIT %1 ").arg(count);
}

// Sets member of record from column index of the current row by the column's
// type tag (compared exactly), in the stored forms of the layout. False for
// a child or record-list tag (their records come from the link table) and
// for a tag the layout does not know: the caller decides what they give.
bool decodeColumn(CKIntent& record, const QString& member, const QString& tag,
                  const CDBStatement& statement, int index);

}  // namespace TableLayout

#endif  // ORQ_CKINTENTTABLELAYOUT_H
