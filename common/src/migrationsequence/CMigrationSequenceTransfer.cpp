/*
 * Rebuilds records from database tables whose column names carry each member's name and type, and
 * writes records back as rows joined by link rows. Reading makes a prototype from the table's
 * columns, clones it for each row id, fills the clone from its row and then attaches children
 * through the link table. Writing first converts a record to the column layout of its target
 * table, then inserts it and its children inside one transaction. Both directions share
 * m_prototypes, keyed by class name: readChildren follows only child types already stored there,
 * while convertToTableSchema adds the ones it lacks.
 */
#include "constants/BmxDetailsConstants.h"
#include "database/CDBConnectionPool.h"
#include "database/CDBStatement.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentTableLayout.h"
#include "migrationsequence/CMigrationSequence.h"

// The legacy table transfer: records rebuilt from tables of the table
// mapping without the class registry, and written into another store.
// Values are bound as parameters and integers carried as 64-bit values;
// table names come from the caller or from link rows of the source and
// enter statements only as quoted identifiers.

namespace {

using namespace TableLayout;

// The identity member as records name it; the statements here use the full column name
// h_id_h_LONGLONG, which also carries the type tag.
const QString kId = QStringLiteral("h_id");

// Logged whenever a read query on the table fails, whatever the reason; callers report the failure
// through their own result.
void tableMissing(const QString& className) {
    ORQ_LOG(LogLevel::Error, QStringLiteral("ERROR :: Table %1 does not exist.").arg(className));
}

// One row of a link table. The rows are collected first, so the link query is finished before the
// children's queries run on the same connection.
struct Link {
    qlonglong childId = 0;
    QString childType;
    QString childName;
};

}  // namespace

// ---- read side --------------------------------------------------------------------------

bool CMigrationSequence::eachRow(const DBConnectionPtr& connection, const CSqlQuery& sql,
                                 const std::function<void(CDBStatement&)>& reader) {
    if (connection.isNull()) {
        return false;
    }
    // Once a statement exists, each way out must give it back to the connection; with a null one
    // there is nothing to release.
    CDBStatement* statement = sql.createStatement(*connection);
    if (statement == nullptr) {
        return false;
    }
    if (!statement->execute()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        return false;
    }
    // The wrapper answers true for each row, so a reader cannot report a failure; the result comes
    // from the statement alone.
    const bool read = statement->eachRow([&reader](CDBStatement& row) {
        reader(row);
        return true;
    });
    connection->releaseStatement(statement);
    return read;
}

// Returns true on every path, even when the table is missing. What was found shows only in out,
// which is appended to and not cleared.
bool CMigrationSequence::readLegacyDetails(QList<KSharedPtr>& out) {
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    const KSharedPtr prototype = prototypeFromTable(BMX_DETAILS_CLASS, connection);
    if (!prototype.isNull()) {
        // prototypeFromTable names its result CKIntent. The real class name is set before the
        // prototype is cloned and stored, because the write side picks prototypes and link tables
        // by className().
        prototype->setClassName(BMX_DETAILS_CLASS);
        readAllRecords(BMX_DETAILS_CLASS, prototype, connection, out);
        m_prototypes.insert(BMX_DETAILS_CLASS, prototype);
    }
    pool->release(connection);
    return true;
}

// Turns the table's column names into a record of zero values: h_id_h_LONGLONG, for example, gives
// the member h_id holding the integer 0. The caller has to set the class name. Null means that the
// table could not be described.
KSharedPtr CMigrationSequence::prototypeFromTable(const QString& className,
                                                  const DBConnectionPtr& connection) {
    QStringList columns;
    const bool ran = eachRow(
        connection, CSqlQuery(QStringLiteral("pragma table_info( %1 )").arg(table(className))),
        [&columns](CDBStatement& row) {
            for (int i = 0; i < row.columnCount(); ++i) {
                if (row.columnName(i) == QLatin1String("name")) {
                    columns << row.columnText(i);
                }
            }
        });
    // SQLite runs table_info for an unknown table without an error and returns no rows, so an
    // empty column list is the sign of a missing table.
    if (!ran || columns.isEmpty()) {
        tableMissing(className);
        return KSharedPtr();
    }
    KSharedPtr prototype(new CKIntent(QStringLiteral("CKIntent")));
    for (const QString& column : columns) {
        const int separator = column.indexOf(kTypeSeparator);
        if (separator < 0) {
            continue;
        }
        const QString member = column.left(separator);
        // The tag is trimmed and compared in upper case; an unknown tag adds no member.
        const QString tag = column.mid(separator + kTypeSeparator.size()).trimmed().toUpper();
        if (tag == QLatin1String("LONGLONG")) {
            // The value set here matters mainly for its type: readRow fills only members that
            // exist, and convertToTableSchema copies only where both types agree.
            prototype->setInt(member, 0);
        } else if (tag == QLatin1String("BOOL")) {
            prototype->setBool(member, false);
        } else if (tag == QLatin1String("DOUBLE")) {
            prototype->setDouble(member, 0.0);
        } else if (tag == QLatin1String("STRING")) {
            prototype->setString(member, QStringLiteral(""));
        } else if (tag == QLatin1String("KINTENT")) {
            // A default record stands for "no child" until readChildren sets a real one.
            const CKIntent plain;
            prototype->setChild(member, &plain, true);
        } else if (tag == QLatin1String("STRINGLIST")) {
            prototype->setStringList(member, QStringList());
        } else if (tag == QLatin1String("INTLIST")) {
            prototype->setIntList(member, IntList());
        } else if (tag == QLatin1String("DOUBLELIST")) {
            prototype->setDoubleList(member, DoubleList());
        } else if (tag == QLatin1String("BOOLLIST")) {
            prototype->setBoolList(member, BoolList());
        } else if (tag == QLatin1String("KINTENTLIST")) {
            prototype->setIntentList(member, KIntentList(), true);
        }
    }
    return prototype;
}

// Reads the ids completely before any row is fetched, so this query is closed when the row queries
// start. An empty list means either no rows or a failed query.
IntList CMigrationSequence::readRowIds(const QString& className,
                                       const DBConnectionPtr& connection) {
    IntList ids;
    const bool ran =
        eachRow(connection,
                CSqlQuery(QStringLiteral("select h_id_h_LONGLONG from %1").arg(table(className))),
                [&ids](CDBStatement& row) { ids << row.columnInt64(0); });
    if (!ran) {
        tableMissing(className);
        // Ids collected before the failure are dropped, so a partly read table is not taken for a
        // complete one.
        return IntList();
    }
    return ids;
}

// The result tells whether the query ran, not whether a row matched; without a match the record
// keeps the values it came with.
bool CMigrationSequence::readRow(const QString& className, const KSharedPtr& record,
                                 const DBConnectionPtr& connection, qlonglong id) {
    if (record.isNull()) {
        return false;
    }
    CSqlQuery sql(QStringLiteral("select * from %1").arg(table(className)));
    if (id != -1) {
        sql.append(QStringLiteral(" where h_id_h_LONGLONG=?")).bind(id);
    }
    // without an id every row is applied in turn: the last one wins
    const bool ran = eachRow(connection, sql, [&record](CDBStatement& row) {
        for (int i = 0; i < row.columnCount(); ++i) {
            const QString column = row.columnName(i);
            const int separator = column.indexOf(kTypeSeparator);
            if (separator < 0) {
                continue;
            }
            const QString member = column.left(separator);
            // The record's own members decide what is taken over: a column without a matching
            // member is passed over and adds nothing.
            if (!record->hasAttribute(member)) {
                continue;
            }
            const QString tag = column.mid(separator + kTypeSeparator.size());
            // A list of records that does not decode from its column becomes an empty list, to
            // which readChildren then appends the linked children.
            if (!decodeColumn(*record, member, tag, row, i) &&
                tag == QLatin1String("KINTENTLIST")) {
                record->setIntentList(member, KIntentList(), false);
            }
            // a child comes from the link table, not from its column
        }
    });
    if (!ran) {
        tableMissing(className);
    }
    return ran;
}

bool CMigrationSequence::readChildren(const QString& className, const KSharedPtr& record,
                                      const DBConnectionPtr& connection) {
    // The parent id is taken from the record itself, so readRow must have filled h_id before this
    // method runs.
    bool ok = false;
    const qlonglong parentId = record->getLongLong(kId, &ok);
    QList<Link> links;
    const bool ran = eachRow(
        connection,
        CSqlQuery(QStringLiteral("select * from %1 where parent_id = ?").arg(linkTable(className)),
                  {parentId}),
        [&links](CDBStatement& row) {
            // Columns are matched by name because "select *" leaves their order to the table; a
            // column that is absent leaves the field at its default.
            Link link;
            for (int i = 0; i < row.columnCount(); ++i) {
                const QString column = row.columnName(i);
                if (column == QLatin1String("child_id")) {
                    link.childId = row.columnInt64(i);
                } else if (column == QLatin1String("child_type")) {
                    link.childType = row.columnText(i);
                } else if (column == QLatin1String("child_name")) {
                    link.childName = row.columnText(i);
                }
            }
            links << link;
        });
    if (!ran) {
        tableMissing(className);
        return false;
    }
    for (const Link& link : links) {
        // A child type without a stored prototype is skipped and does not fail the read.
        // Prototypes of child classes therefore have to be in m_prototypes before the parents are
        // read.
        const KSharedPtr prototype = m_prototypes.value(link.childType);
        if (prototype.isNull()) {
            continue;
        }
        const KSharedPtr child(prototype->clone());
        readRow(link.childType, child, connection, link.childId);
        // The type of the parent's member decides how the child is attached. Two link rows with
        // the same child_name both end up in a list, but for a single child the later row is set
        // over the earlier; a member of another type takes no child.
        const int held = record->attributeType(link.childName);
        if (held == m_sharedPtrTypeId) {
            record->setChild(link.childName, child, true);
        } else if (held == m_intentListTypeId) {
            record->appendToIntentList(link.childName, child, true);
        }
        // children of children are not read
    }
    return true;
}

void CMigrationSequence::readAllRecords(const QString& className, const KSharedPtr& prototype,
                                        const DBConnectionPtr& connection, QList<KSharedPtr>& out) {
    if (prototype.isNull()) {
        return;
    }
    for (qlonglong id : readRowIds(className, connection)) {
        const KSharedPtr record(prototype->clone());
        // A record counts as read once its own row was. The result of readChildren is not used, so
        // a class without a link table still yields its records.
        if (readRow(className, record, connection, id)) {
            readChildren(className, record, connection);
            out << record;
        }
    }
}

// ---- write side -------------------------------------------------------------------------

bool CMigrationSequence::transferRecords() {
    // Each record is inserted in its own transaction and the loop stops at the first failure: if
    // the second of three fails, the first stays stored, the third is not tried and the result is
    // false. Null entries are skipped. The list is left unchanged, so a second call would insert
    // its records again.
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    bool done = true;
    for (const KSharedPtr& record : m_transferList) {
        if (record.isNull()) {
            continue;
        }
        const KSharedPtr converted = convertToTableSchema(record, connection);
        // Zero means failure, so a record that could not be converted takes the same path as one
        // that could not be inserted.
        qlonglong id = 0;
        if (!converted.isNull()) {
            // This has to follow the conversion, which copies h_id from the source record along
            // with the other integers; the copy must be inserted as a new row.
            converted->resetIdentity();
            id = insertRecord(converted, connection, -1, QString());
        }
        if (id == 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("ERROR :: to save data for %1").arg(record->className()));
            done = false;
            break;
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Successfully transfered and saved data for %1")
                                    .arg(record->className()));
    }
    pool->release(connection);
    return done;
}

// The result has the members of the target table and no others. A source member that is unknown
// there is dropped, and one that is missing or of another type leaves the table's zero value: a
// string "port" does not fill an integer "port", which stays 0. Children are converted the same
// way by recursion.
KSharedPtr CMigrationSequence::convertToTableSchema(const KSharedPtr& record,
                                                    const DBConnectionPtr& connection) {
    if (record.isNull()) {
        return KSharedPtr();
    }
    // The table is described once per class; an entry that is already in m_prototypes decides the
    // layout without another look at the database.
    KSharedPtr prototype = m_prototypes.value(record->className());
    if (prototype.isNull()) {
        prototype = prototypeFromTable(record->className(), connection);
        if (prototype.isNull()) {
            return KSharedPtr();
        }
        prototype->setClassName(record->className());
        m_prototypes.insert(record->className(), prototype);
    }
    KSharedPtr result(prototype->clone());
    result->enableActiveRecord();
    bool ok = false;
    for (const QString& member : result->attributeNames()) {
        const int type = result->attributeType(member);
        if (!record->hasAttribute(member) || record->attributeType(member) != type) {
            continue;
        }
        if (type == QMetaType::LongLong) {
            result->setLongLong(member, record->getLongLong(member, &ok));
        } else if (type == QMetaType::Bool) {
            result->setBool(member, record->getBool(member, &ok));
        } else if (type == QMetaType::Double) {
            result->setDouble(member, record->getDouble(member, &ok));
        } else if (type == QMetaType::QString) {
            result->setString(member, record->getString(member, &ok));
        } else if (type == QMetaType::QStringList) {
            result->setStringList(member, record->getStringList(member, &ok));
        } else if (type == m_intListTypeId) {
            result->setIntList(member, record->getIntList(member, &ok));
        } else if (type == m_doubleListTypeId) {
            result->setDoubleList(member, record->getDoubleList(member, &ok));
        } else if (type == m_boolListTypeId) {
            result->setBoolList(member, record->getBoolList(member, &ok));
        } else if (type == m_sharedPtrTypeId) {
            const KSharedPtr child = record->getChild(member, &ok);
            if (child.isNull()) {
                continue;
            }
            const KSharedPtr converted = convertToTableSchema(child, connection);
            // A child that cannot be converted fails the whole record, so no parent is written
            // with a part of it left out.
            if (converted.isNull()) {
                return KSharedPtr();
            }
            result->setChild(member, converted, true);
        } else if (type == m_intentListTypeId) {
            KIntentList list;
            for (const KSharedPtr& element : record->getIntentList(member, &ok)) {
                // A null element fails the conversion too, unlike a null single child, which is
                // passed over.
                const KSharedPtr converted = convertToTableSchema(element, connection);
                if (converted.isNull()) {
                    return KSharedPtr();
                }
                list << converted;
            }
            result->setIntentList(member, list, true);
        }
    }
    return result;
}

// Writes the record's own row, then its children through insertChild, which calls back here for
// each of them. Returns 0 on failure, else the result of insertOwnRow.
qlonglong CMigrationSequence::insertRecord(const KSharedPtr& record,
                                           const DBConnectionPtr& connection,
                                           qlonglong attachableId, const QString& attachableType) {
    if (record.isNull() || connection.isNull()) {
        return 0;
    }
    // An empty parent type marks the outermost record, which alone begins, commits or rolls back.
    // Nested calls run inside its transaction.
    const bool own = attachableType.isEmpty();
    if (own && !beginOrCommit(connection, true)) {
        return 0;
    }
    // A nested failure only returns 0; insertChild turns that into false and the level above fails
    // in turn, until the outermost call rolls back parent and children together.
    const auto fail = [&]() -> qlonglong {
        if (own) {
            rollbackTransaction(connection);
        }
        return 0;
    };
    // The own row goes first because the children's link rows need its id as parent_id.
    const qlonglong id = record->insertOwnRow(connection, attachableId, attachableType);
    if (id == 0) {
        return fail();
    }
    // -1 is no row id and is not stored in h_id; insertChild accepts only ids above 0.
    if (id != -1) {
        record->setLongLong(kId, id);
    }

    const QStringList members = record->attributeNames();
    bool ok = false;
    for (const QString& member : members) {
        const int type = record->attributeType(member);
        if (type == m_sharedPtrTypeId) {
            // the zero value of a child column (a record of no class) is no child
            const KSharedPtr child = record->getChild(member, &ok);
            if (child.isNull() || child->className().isEmpty()) {
                continue;
            }
            if (!insertChild(connection, child, record->className(), id, member)) {
                return fail();
            }
        } else if (type == m_intentListTypeId) {
            for (const KSharedPtr& element : record->getIntentList(member, &ok)) {
                if (!insertChild(connection, element, record->className(), id, member)) {
                    return fail();
                }
            }
        }
    }
    // A COMMIT that fails can leave the transaction open, so it is rolled back before the
    // connection goes back to the pool.
    if (own && !beginOrCommit(connection, false)) {
        return fail();
    }
    return id;
}

// Stores a child and the link row by which readChildren finds it again: child 3 of parent 7 gives
// parent_id 7 and child_id 3, with the child's class and the member's name.
bool CMigrationSequence::insertChild(const DBConnectionPtr& connection, const KSharedPtr& child,
                                     const QString& parentClass, qlonglong parentId,
                                     const QString& memberName) {
    if (child.isNull()) {
        return false;
    }
    // only new children are written here
    bool ok = false;
    // The getter must stand left of the "||" because it sets ok; a child without a readable h_id
    // is refused as well.
    if (child->getLongLong(kId, &ok) != -1 || !ok) {
        return false;
    }
    // parentClass must not be empty: insertRecord would take the child for an outermost record and
    // begin a transaction inside the open one, which SQLite rejects.
    const qlonglong id = insertRecord(child, connection, parentId, parentClass);
    if (id <= 0) {
        return false;
    }
    return executeSql(
        connection,
        CSqlQuery(QStringLiteral(
                      "INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?,?,?,?);")
                      .arg(linkTable(parentClass)),
                  {parentId, id, child->className(), memberName}),
        false);
}

// A null record or an unknown member gives false and binds nothing.
bool CMigrationSequence::bindMember(const QString& memberName, int parameterIndex,
                                    CDBStatement* statement, const KSharedPtr& record) {
    const QVariant* value = record.isNull() ? nullptr : record->findAttribute(memberName);
    return value != nullptr && record->bindValue(memberName, parameterIndex, statement, *value);
}

QString CMigrationSequence::columnName(const KSharedPtr& record, const QString& memberName) {
    return record.isNull() ? QString() : record->columnName(memberName);
}

bool CMigrationSequence::beginOrCommit(const DBConnectionPtr& connection, bool begin) {
    // a transaction here always writes: take the write lock at its start
    return executeSql(
        connection, CSqlQuery(begin ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("COMMIT")),
        false);
}

// The flag must stay false here: with true, a failing ROLLBACK would make executeSql call this
// method again without end.
bool CMigrationSequence::rollbackTransaction(const DBConnectionPtr& connection) {
    return executeSql(connection, CSqlQuery(QStringLiteral("ROLLBACK")), false);
}

bool CMigrationSequence::executeSql(const DBConnectionPtr& connection, const CSqlQuery& sql,
                                    bool rollbackOnFailure) {
    if (connection.isNull() || sql.isEmpty()) {
        return false;
    }
    CDBStatement* statement = sql.createStatement(*connection);
    if (statement == nullptr) {
        return false;
    }
    const bool executed = statement->execute();
    if (!executed) {
        // The error is read from the statement, so it has to be printed before the release.
        statement->printError(QString());
    }
    // Released before the rollback, so this statement is no longer open on the connection when
    // ROLLBACK runs.
    connection->releaseStatement(statement);
    if (!executed && rollbackOnFailure) {
        rollbackTransaction(connection);
    }
    return executed;
}
