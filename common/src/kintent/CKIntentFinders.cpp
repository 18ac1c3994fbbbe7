/*
 * Turns member and value pairs into SELECTs over a class's table, then loads, tests for, counts or
 * deletes the rows they pick. The static entry points check the class name and arguments first,
 * then have a record or the registered prototype build the query. An empty query means there is
 * nothing to run, and the finders stop there. Those that take an ok flag clear it at the start, so
 * a null or empty result with ok true means no match, while ok false means bad input or a failure.
 */
#include "database/CDBStatement.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentTableLayout.h"

// Finders over one class table. Each selects ids and reads every selected row
// back with loadRow on the same pooled connection.

namespace {

using TableLayout::limitClause;

const QString kId = QStringLiteral("h_id");
// the window of findFirst and of deleteBy
const int kWholeSelection = 9999;

void setOk(bool* ok, bool value) {
    if (ok != nullptr) {
        *ok = value;
    }
}

// The id stays the first column in both forms because selectIds reads column 0.
QString selectList(bool withAttachable) {
    return withAttachable
               ? QStringLiteral("h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG")
               : QStringLiteral("h_id_h_LONGLONG");
}

}  // namespace

// An empty or unknown order member falls back to h_id instead of failing. A column name cannot be
// bound like a value, so the hasAttribute test is what keeps arbitrary text out of the clause.
QString CKIntent::orderByClause(const QString& orderMember, bool ascending) const {
    QString member = orderMember.isEmpty() ? kId : orderMember;
    if (!hasAttribute(member)) {
        member = kId;
    }
    return QStringLiteral(" ORDER BY %1 %2")
        .arg(CSqlQuery::name(columnName(member)),
             ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

CSqlQuery CKIntent::selectByMemberSql(const QString& member, const QString& value, int offset,
                                      int count, const QString& orderMember, bool ascending,
                                      bool withAttachable) const {
    const QString column = columnName(member);
    if (column.isEmpty()) {
        return CSqlQuery();
    }
    // The value is bound to the placeholder and never becomes part of the SQL text; only the table
    // and column names are written in, through CSqlQuery::name.
    CSqlQuery sql(
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
            .arg(selectList(withAttachable), CSqlQuery::name(m_className), CSqlQuery::name(column)),
        {value});
    sql.append(orderByClause(orderMember, ascending)).append(limitClause(offset, count));
    return sql;
}

// Joins the usable pairs with AND. A pair with an unknown column or an empty value is left out,
// which widens the selection: members a, b with values "1", "" select by a alone. Lists of
// different length give an empty query.
CSqlQuery CKIntent::selectByMembersSql(const QStringList& members, const QStringList& values,
                                       int offset, int count, const QString& orderMember,
                                       bool ascending, bool withAttachable) const {
    if (members.isEmpty() || values.isEmpty() || members.size() != values.size()) {
        return CSqlQuery();
    }
    CSqlQuery sql;
    QStringList terms;
    for (int i = 0; i < members.size(); ++i) {
        const QString column = columnName(members.at(i));
        if (column.isEmpty() || values.at(i).isEmpty()) {
            continue;
        }
        terms << CSqlQuery::name(column) + QStringLiteral(" = ?");
        // Bound in the same step as its term, so the placeholders and values stay in the same
        // order even when pairs between them are skipped.
        sql.bind(values.at(i));
    }
    // no term left: nothing to select by, so nothing runs
    if (terms.isEmpty()) {
        return CSqlQuery();
    }
    sql.append(QStringLiteral("SELECT %1 FROM %2 WHERE ")
                   .arg(selectList(withAttachable), CSqlQuery::name(m_className)))
        .append(terms.join(QStringLiteral(" AND ")))
        .append(orderByClause(orderMember, ascending))
        .append(limitClause(offset, count));
    return sql;
}

namespace {

// the ids the query selects, in row order; false when it did not run
bool selectIds(CDBConnection& connection, const CSqlQuery& sql, QList<qlonglong>& ids,
               bool firstOnly) {
    CDBStatement* statement = sql.createStatement(connection);
    if (statement == nullptr) {
        return false;
    }
    // The statement goes back to the connection on this path too, after printError has used it.
    if (!statement->execute()) {
        statement->printError(QString());
        connection.releaseStatement(statement);
        return false;
    }
    // Turns false once an id cannot be read, and stays false for the rows after it.
    bool readable = true;
    const bool read = statement->eachRow([&](CDBStatement& row) {
        bool ok = false;
        const qlonglong id = row.columnInt64(0, &ok);
        if (ok) {
            ids << id;
        }
        readable = readable && ok;
        return !firstOnly;
    });
    connection.releaseStatement(statement);
    // An unreadable id fails the call only when a single row was wanted. For a full selection it
    // is just left out: rows 4, unreadable, 9 give the ids 4 and 9 and still true.
    return read && (readable || !firstOnly);
}

}  // namespace

// Fills the record passed in and returns that same object, so callers must hand over a fresh
// instance and not the shared prototype. Null with ok true means the query ran and matched
// nothing; null with ok false means it did not run or the row could not be read.
KSharedPtr CKIntent::loadFirstSelected(const KSharedPtr& record, const CSqlQuery& sql, bool* ok) {
    setOk(ok, false);
    if (record.isNull() || sql.isEmpty()) {
        return KSharedPtr();
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    QList<qlonglong> ids;
    KSharedPtr found;
    if (selectIds(*connection, sql, ids, true)) {
        if (ids.isEmpty()) {
            setOk(ok, true);
        } else {
            // loadRow is given only the connection, so the id has to be in the record before the
            // call.
            record->setLongLong(kId, ids.first());
            // a row that cannot be read back is not a record found
            if (record->loadRow(connection) != 0) {
                setOk(ok, true);
                found = record;
            }
        }
    }
    pool->release(connection);
    return found;
}

// Keeps the rows that could be read and reports the loss through ok: if ids 3, 5 and 8 are
// selected and 5 fails to load, the list holds 3 and 8 and ok is false.
KIntentList CKIntent::loadAllSelected(const CSqlQuery& sql, const QString& className, bool* ok) {
    setOk(ok, false);
    KIntentList records;
    if (sql.isEmpty()) {
        return records;
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    QList<qlonglong> ids;
    // All ids are collected and the statement is released before the first loadRow uses the same
    // connection.
    if (selectIds(*connection, sql, ids, false)) {
        bool complete = true;
        for (qlonglong id : ids) {
            KSharedPtr record(createByClassName(className, false));
            if (record.isNull()) {
                continue;
            }
            record->setLongLong(kId, id);
            if (record->loadRow(connection) != 0) {
                records << record;
            } else {
                complete = false;
            }
        }
        setOk(ok, complete);
    }
    pool->release(connection);
    return records;
}

KSharedPtr CKIntent::findBy(const QString& className, bool* ok, const QString& member,
                            const QString& value) {
    setOk(ok, false);
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty()) {
        return KSharedPtr();
    }
    KSharedPtr record(createByClassName(className, false));
    if (record.isNull()) {
        return KSharedPtr();
    }
    // Ordered by ascending h_id with a count of 1, so among several matches the lowest id is the
    // one found.
    const CSqlQuery sql = record->selectByMemberSql(member, value, 0, 1, kId, true, false);
    return sql.isEmpty() ? KSharedPtr() : loadFirstSelected(record, sql, ok);
}

KSharedPtr CKIntent::findBy(const QString& className, bool* ok, const QStringList& members,
                            const QStringList& values) {
    setOk(ok, false);
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty()) {
        return KSharedPtr();
    }
    KSharedPtr record(createByClassName(className, false));
    if (record.isNull()) {
        return KSharedPtr();
    }
    const CSqlQuery sql = record->selectByMembersSql(members, values, 0, 1, kId, true, false);
    return sql.isEmpty() ? KSharedPtr() : loadFirstSelected(record, sql, ok);
}

KIntentList CKIntent::findAllBy(const QString& className, bool* ok, const QString& member,
                                const QString& value, int offset, int count,
                                const QString& orderMember, bool ascending) {
    setOk(ok, false);
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty()) {
        return KIntentList();
    }
    // The shared prototype is enough here, since it only builds the query; loadAllSelected creates
    // a new record for each row.
    const CSqlQuery sql = registeredPrototype(className)->selectByMemberSql(
        member, value, offset, count, orderMember, ascending, false);
    return sql.isEmpty() ? KIntentList() : loadAllSelected(sql, className, ok);
}

KIntentList CKIntent::findAllBy(const QString& className, bool* ok, const QStringList& members,
                                const QStringList& values, int offset, int count,
                                const QString& orderMember, bool ascending) {
    setOk(ok, false);
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty()) {
        return KIntentList();
    }
    const CSqlQuery sql = registeredPrototype(className)->selectByMembersSql(
        members, values, offset, count, orderMember, ascending, false);
    return sql.isEmpty() ? KIntentList() : loadAllSelected(sql, className, ok);
}

KIntentList CKIntent::findAll(const QString& className, bool* ok, int offset, int count,
                              const QString& orderMember, bool ascending) {
    setOk(ok, false);
    if (!isClassRegistered(className)) {
        return KIntentList();
    }
    const KSharedPtr prototype = registeredPrototype(className);
    // No value is bound in this query. The class name has passed the registration check above, and
    // the order member goes through the fallback in orderByClause.
    QString text =
        QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2")
            .arg(CSqlQuery::name(className), prototype->orderByClause(orderMember, ascending));
    text += limitClause(offset, count);
    return loadAllSelected(CSqlQuery(text), className, ok);
}

KSharedPtr CKIntent::findFirst(const QString& className, bool* ok) {
    // Loads up to 9999 rows to return one, so ok speaks for all of them: a later row that fails
    // clears it although a record is returned. If the lowest id fails to load, the next readable
    // row comes back instead.
    const KIntentList records = findAll(className, ok, 0, kWholeSelection, kId, true);
    return records.isEmpty() ? KSharedPtr() : records.first();
}

bool CKIntent::existsBy(const QString& className, bool* ok, const QString& member,
                        const QString& value) {
    setOk(ok, false);
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty()) {
        return false;
    }
    // Only the presence of a row matters, so no record is created or loaded; queryHasRow reports
    // through ok.
    const CSqlQuery sql =
        registeredPrototype(className)->selectByMemberSql(member, value, 0, 1, kId, true, false);
    return !sql.isEmpty() && queryHasRow(sql, ok);
}

bool CKIntent::existsBy(const QString& className, bool* ok, const QStringList& members,
                        const QStringList& values) {
    setOk(ok, false);
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty()) {
        return false;
    }
    const CSqlQuery sql =
        registeredPrototype(className)->selectByMembersSql(members, values, 0, 1, kId, true, false);
    return !sql.isEmpty() && queryHasRow(sql, ok);
}

// Returns -1 for an unregistered class, a statement that cannot be created or executed, or a
// result without exactly one column. Zero therefore means an empty table, and callers must test
// for a negative result separately.
int CKIntent::count(const QString& className) {
    if (!isClassRegistered(className)) {
        return -1;
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    CDBStatement* statement =
        CSqlQuery(QStringLiteral("SELECT Count(*) FROM %1").arg(CSqlQuery::name(className)))
            .createStatement(*connection);
    int rows = -1;
    if (statement != nullptr) {
        if (!statement->execute()) {
            statement->printError(QString());
        } else if (statement->columnCount() == 1) {
            rows = statement->columnInt(0);
        }
        // Released before the connection returns to the pool, whether or not the execution
        // succeeded.
        connection->releaseStatement(statement);
    }
    pool->release(connection);
    return rows;
}

bool CKIntent::deleteBy(const QString& className, const QString& member, const QString& value) {
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty()) {
        return false;
    }
    const KSharedPtr prototype = registeredPrototype(className);
    // The selection also carries the attachable columns, and it stops at the 9999 lowest ids: of
    // 12000 matches, 2001 lie outside it. Unlike the finders, this passes an empty query on to
    // deleteWhere.
    return deleteWhere(prototype, prototype->selectByMemberSql(member, value, 0, kWholeSelection,
                                                               kId, true, true));
}

bool CKIntent::deleteBy(const QString& className, const QStringList& members,
                        const QStringList& values) {
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty()) {
        return false;
    }
    const KSharedPtr prototype = registeredPrototype(className);
    // The skipping of pairs in selectByMembersSql applies here as well, so a pair with an empty
    // value does not narrow what is selected for deletion.
    return deleteWhere(prototype, prototype->selectByMembersSql(members, values, 0, kWholeSelection,
                                                                kId, true, true));
}

bool CKIntent::deleteAll(const QString& className) {
    if (!isClassRegistered(className)) {
        return false;
    }
    // This selection has no window and no attachable columns, so deleteWhere receives rows of one
    // column here and of three from deleteBy.
    return deleteWhere(
        registeredPrototype(className),
        CSqlQuery(
            QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(CSqlQuery::name(className))));
}
