/*
 * Turns one column of a statement's current row into a typed record member. The tag picks the
 * conversion, and list kinds are first cut up by splitList.
 */
#include "kintent/CKIntentTableLayout.h"

#include "database/CDBStatement.h"
#include "kintent/CKIntent.h"

bool TableLayout::decodeColumn(CKIntent& record, const QString& member, const QString& tag,
                               const CDBStatement& statement, int index) {
    const QString text = statement.columnText(index);
    if (tag == QLatin1String("LONGLONG")) {
        record.setLongLong(member, statement.columnInt64(index));
    } else if (tag == QLatin1String("DOUBLE")) {
        record.setDouble(member, statement.columnDouble(index));
    } else if (tag == QLatin1String("BOOL")) {
        // Only the exact text TRUE gives true; "true" or "1" gives false.
        record.setBool(member, text == QLatin1String("TRUE"));
    } else if (tag == QLatin1String("STRING")) {
        record.setString(member, text);
    } else if (tag == QLatin1String("STRINGLIST")) {
        record.setStringList(member, splitList(text));
    } else if (tag == QLatin1String("INTLIST")) {
        IntList numbers;
        for (const QString& piece : splitList(text)) {
            // A piece that does not parse becomes 0 and keeps its place: 4|$|x|$|6 gives 4, 0, 6.
            numbers << piece.toLongLong(nullptr, 10);
        }
        record.setIntList(member, numbers);
    } else if (tag == QLatin1String("DOUBLELIST")) {
        DoubleList numbers;
        for (const QString& piece : splitList(text)) {
            numbers << piece.toDouble();
        }
        record.setDoubleList(member, numbers);
    } else if (tag == QLatin1String("BOOLLIST")) {
        BoolList flags;
        for (const QString& piece : splitList(text)) {
            // Entries are integers here, unlike BOOL: 1|$|0|$|2 gives true, false, true, and the
            // word TRUE gives false.
            flags << (piece.toLongLong(nullptr, 10) != 0);
        }
        record.setBoolList(member, flags);
    } else {
        // No setter has run, so record is unchanged.
        return false;
    }
    return true;
}
