/*
 * Maps record members to SQLite columns and creates, extends and drops the tables of the
 * registered classes. A column is named by member and type tag, so the schema itself tells how a
 * value is decoded, and typeTag and typeFromTag have to stay each other's inverse. createTable
 * opens one transaction, lets syncTableSchema adapt an existing table, creates everything when
 * there is none, and then commits or rolls back. Statements go through pooled connections, with
 * the statement released before its connection.
 */
#include <QDebug>
#include <cstdio>

#include "database/CDBStatement.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentRegistry.h"
#include "kintent/CKIntentTableLayout.h"

// The layout of records in SQLite. Table, column and index names are those
// other programs query by, letter for letter; only values travel as bound
// parameters.

namespace {

using TableLayout::kTypeSeparator;

QString tableOf(const QString& className) {
    return CSqlQuery::name(className);
}

}  // namespace

// These words are part of the stored column names. If BOOL were renamed, syncTableSchema would
// find x_h_BOOL, report a mismatch for x and still add no new column. A type without a tag gives
// an empty string and has no column.
QString CKIntent::typeTag(const QVariant& value) {
    const int type = value.userType();
    switch (type) {
        case QMetaType::LongLong:
            return QStringLiteral("LONGLONG");
        case QMetaType::Bool:
            return QStringLiteral("BOOL");
        case QMetaType::Double:
            return QStringLiteral("DOUBLE");
        case QMetaType::QString:
            return QStringLiteral("STRING");
        case QMetaType::QStringList:
            return QStringLiteral("STRINGLIST");
        default:
            break;
    }
    // These ids are assigned by Qt at run time, so they cannot be case labels in the switch above.
    if (type == CKIntentRegistry::sharedPtrTypeId()) {
        return QStringLiteral("KINTENT");
    }
    if (type == CKIntentRegistry::intListTypeId()) {
        return QStringLiteral("INTLIST");
    }
    if (type == CKIntentRegistry::doubleListTypeId()) {
        return QStringLiteral("DOUBLELIST");
    }
    if (type == CKIntentRegistry::boolListTypeId()) {
        return QStringLiteral("BOOLLIST");
    }
    if (type == CKIntentRegistry::intentListTypeId()) {
        return QStringLiteral("KINTENTLIST");
    }
    return QString();
}

// Uses the current value's type, so a member that changes its type also changes its column name.
// Empty when the member does not exist or its type has no tag.
QString CKIntent::columnName(const QString& member) const {
    const QVariant* value = findAttribute(member);
    return value == nullptr ? QString() : columnName(member, *value);
}

QString CKIntent::columnName(const QString& member, const QVariant& value) const {
    const QString tag = typeTag(value);
    return tag.isEmpty() ? QString() : member + kTypeSeparator + tag;
}

QString CKIntent::sqlColumnType(const QString& member, const QVariant& value) const {
    const QString tag = typeTag(value);
    QString type;
    if (tag == QLatin1String("LONGLONG")) {
        // SQLite allows AUTOINCREMENT only on a column declared exactly INTEGER PRIMARY KEY. It
        // also makes h_id the row id and keeps ids of deleted rows from being given out again.
        type = member == QLatin1String("h_id") ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                               : QStringLiteral("INTEGER");
    } else if (tag == QLatin1String("BOOL")) {
        type = QStringLiteral("VARCHAR(6)");
    } else if (tag == QLatin1String("DOUBLE")) {
        type = QStringLiteral("DOUBLE");
    } else if (!tag.isEmpty()) {
        type = QStringLiteral("TEXT");
    }
    // A unique index in SQLite treats NULLs as different from each other, so a nullable column
    // would let duplicates in. syncTableSchema also reads this flag back to tell which columns are
    // already unique.
    if (m_uniqueMembers.contains(member)) {
        type += QLatin1String(" NOT NULL");
    }
    return type;
}

// Accepts surrounding blanks and lower case. An unknown word gives 0, which is Qt's unknown type
// and matches none of the types handled here.
int CKIntent::typeFromTag(const QString& tag) {
    const QString word = tag.trimmed().toUpper();
    if (word == QLatin1String("LONGLONG")) {
        return QMetaType::LongLong;
    }
    if (word == QLatin1String("BOOL")) {
        return QMetaType::Bool;
    }
    if (word == QLatin1String("DOUBLE")) {
        return QMetaType::Double;
    }
    if (word == QLatin1String("STRING")) {
        return QMetaType::QString;
    }
    if (word == QLatin1String("KINTENT")) {
        return CKIntentRegistry::sharedPtrTypeId();
    }
    if (word == QLatin1String("STRINGLIST")) {
        return QMetaType::QStringList;
    }
    if (word == QLatin1String("INTLIST")) {
        return CKIntentRegistry::intListTypeId();
    }
    if (word == QLatin1String("DOUBLELIST")) {
        return CKIntentRegistry::doubleListTypeId();
    }
    if (word == QLatin1String("BOOLLIST")) {
        return CKIntentRegistry::boolListTypeId();
    }
    if (word == QLatin1String("KINTENTLIST")) {
        return CKIntentRegistry::intentListTypeId();
    }
    return 0;
}

// Runs a statement whose rows are of no interest. True means it executed; a null connection, an
// empty query or a statement that cannot be created gives false without a rollback, whatever the
// flag says.
bool CKIntent::executeSql(const DBConnectionPtr& connection, const CSqlQuery& sql,
                          bool rollbackOnError) {
    if (connection.isNull() || sql.isEmpty()) {
        return false;
    }
    CDBStatement* statement = sql.createStatement(*connection);
    if (statement == nullptr) {
        return false;
    }
    if (statement->execute()) {
        connection->releaseStatement(statement);
        return true;
    }
    // The error is printed before the release, while the statement still holds it.
    statement->printError(m_className);
    connection->releaseStatement(statement);
    if (rollbackOnError) {
        rollbackTransaction(connection);
    }
    return false;
}

bool CKIntent::beginTransaction(const DBConnectionPtr& connection) {
    // Every transaction here writes. Taking the write lock at the start means
    // a busy database is only ever met by BEGIN: a transaction that had read
    // first could meet a writer's newer snapshot and stay busy for good.
    return executeSql(connection, CSqlQuery(QStringLiteral("BEGIN IMMEDIATE")), false);
}

// Does not roll back on failure; createTable does so itself, since a COMMIT that meets a busy
// database leaves the transaction open.
bool CKIntent::commitTransaction(const DBConnectionPtr& connection) {
    return executeSql(connection, CSqlQuery(QStringLiteral("COMMIT")), false);
}

// Passes false because a failed ROLLBACK would otherwise call itself again through executeSql.
bool CKIntent::rollbackTransaction(const DBConnectionPtr& connection) {
    return executeSql(connection, CSqlQuery(QStringLiteral("ROLLBACK")), false);
}

// Brings an existing table up to the record's members. Returns 0 when no table description is
// available, which createTable answers by creating the table, 1 when a change failed and must be
// rolled back, and 2 when the table fits. It expects the caller's transaction to be open, so that
// added columns vanish if a later step fails.
int CKIntent::syncTableSchema(const DBConnectionPtr& connection) {
    if (connection.isNull()) {
        return 0;
    }
    const QString table = tableOf(m_className);
    CDBStatement* pragma = CSqlQuery(QStringLiteral("pragma table_info( %1 )").arg(table))
                               .createStatement(*connection);
    if (pragma == nullptr) {
        return 0;
    }
    if (!pragma->execute() || pragma->columnCount() < 1) {
        connection->releaseStatement(pragma);
        return 0;
    }
    int nameColumn = -1;
    int notNullColumn = -1;
    for (int i = 0; i < pragma->columnCount(); ++i) {
        if (pragma->columnName(i) == QLatin1String("name")) {
            nameColumn = i;
        } else if (pragma->columnName(i) == QLatin1String("notnull")) {
            notNullColumn = i;
        }
    }
    // Starts with all members and loses one for each column found; what is left has to be added.
    // Columns the record does not know are left alone.
    QStringList missing = attributeNames();
    // Starts with the unique members and loses those whose column is already NOT NULL. If anything
    // is left, the index has to be rebuilt.
    QStringList uniqueLeft = m_uniqueMembers;
    QStringList notNull;
    const bool read = pragma->eachRow([&](CDBStatement& row) {
        const QString column = row.columnText(nameColumn);
        const bool isNotNull = row.columnInt(notNullColumn) != 0;
        // "name_h_STRING" splits into name and STRING. A column without the separator gives an
        // empty tag, since value(1) falls back to an empty string.
        const QStringList parts = column.split(kTypeSeparator);
        const QString member = parts.value(0);
        const QString tag = parts.value(1);
        // A column with another type is only reported: the member counts as present, so no second
        // column is added for it, and the sync goes on.
        if (missing.removeOne(member) && typeFromTag(tag) != attributeType(member)) {
            std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                        m_className.toUtf8().constData(), member.toUtf8().constData(),
                        tag.toUtf8().constData());
        }
        if (isNotNull) {
            uniqueLeft.removeOne(member);
            notNull.append(column);
        }
        return true;
    });
    connection->releaseStatement(pragma);
    // columns that could not all be read are no reason to add any
    if (!read) {
        return 1;
    }

    for (const QString& member : missing) {
        const QVariant* value = findAttribute(member);
        if (value == nullptr) {
            continue;
        }
        // the default is the text 0 for every type; a NOT NULL column needs one
        const QString alter = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT 0")
                                  .arg(table, CSqlQuery::name(columnName(member, *value)),
                                       sqlColumnType(member, *value));
        // The columns must exist before the index below can name them, which is why the additions
        // come first.
        if (!executeSql(connection, CSqlQuery(alter), false)) {
            return 1;
        }
    }

    // Say name is already NOT NULL and city has just become unique: uniqueLeft holds city, notNull
    // holds name_h_STRING, and the new index covers both. A unique member whose old column is
    // nullable stays in uniqueLeft, so its index is rebuilt at every run.
    if (!uniqueLeft.isEmpty()) {
        const QString index = CSqlQuery::name(m_className + QStringLiteral("_index"));
        // Without the drop, IF NOT EXISTS below would find the old index and keep its shorter
        // column list.
        if (!executeSql(connection, CSqlQuery(QStringLiteral("DROP INDEX IF EXISTS %1").arg(index)),
                        false)) {
            return 1;
        }
        QStringList columns;
        for (const QString& member : uniqueLeft) {
            if (hasAttribute(member)) {
                columns << CSqlQuery::name(columnName(member));
            }
        }
        for (const QString& column : notNull) {
            columns << CSqlQuery::name(column);
        }
        const QString create = QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                   .arg(index, table, columns.join(QLatin1Char(',')));
        // Fails when existing rows already clash in these columns; the caller then rolls back the
        // added columns and the dropped index too, as SQLite keeps schema changes inside the
        // transaction.
        if (!executeSql(connection, CSqlQuery(create), false)) {
            return 1;
        }
    }
    return 2;
}

// Creates or updates the tables of this class in one transaction, so other connections see the old
// schema or the finished one. Calling it again on a table that fits changes nothing but an index
// due for a rebuild.
bool CKIntent::createTable() {
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    if (connection.isNull()) {
        return false;
    }
    bool done = beginTransaction(connection);
    if (done) {
        // 1 rolls back, 0 builds the tables below, and 2 goes straight to the commit.
        const int schema = syncTableSchema(connection);
        if (schema == 1) {
            rollbackTransaction(connection);
            done = false;
        } else if (schema == 0) {
            const QString table = tableOf(m_className);
            QStringList columns;
            QStringList uniqueColumns;
            for (const QString& member : attributeNames()) {
                const QVariant* value = findAttribute(member);
                const QString column = CSqlQuery::name(columnName(member, *value));
                // For a text member called name this gives the quoted name_h_STRING followed by
                // TEXT, with NOT NULL added if the member is unique.
                columns << column + QLatin1Char(' ') + sqlColumnType(member, *value);
                if (m_uniqueMembers.contains(member)) {
                    uniqueColumns << column;
                }
            }
            QStringList ddl;
            ddl << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                       .arg(table, columns.join(QLatin1Char(',')));
            if (!uniqueColumns.isEmpty()) {
                // One index spans all unique members together: rows may share a single value, but
                // not the whole combination.
                ddl << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                           .arg(CSqlQuery::name(m_className + QStringLiteral("_index")), table,
                                uniqueColumns.join(QLatin1Char(',')));
            }
            // Links to child records are rows of their own table, each holding parent id, child
            // id, child type and the member name. The three indexes serve searches by parent with
            // member, by parent alone, and by parent with a given child.
            const QString links = TableLayout::linkTable(m_className);
            const auto indexName = [this](const char* suffix) {
                return CSqlQuery::name(m_className + QLatin1String(suffix));
            };
            ddl << QStringLiteral(
                       "CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER NOT "
                       "NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)")
                       .arg(links)
                << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_name)")
                       .arg(indexName("_index_ONE"), links)
                << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id )")
                       .arg(indexName("_index_TWO"), links)
                << QStringLiteral(
                       "CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_id,child_type)")
                       .arg(indexName("_index_THREE"), links);
            // The order matters, because an index can only be created once its table exists.
            for (const QString& statement : ddl) {
                // a failed statement has rolled the whole class back
                if (!executeSql(connection, CSqlQuery(statement), true)) {
                    done = false;
                    break;
                }
            }
        }
        // Skipped after a failure, as the transaction has then already ended.
        if (done && !commitTransaction(connection)) {
            // a pooled connection must not carry an open transaction
            rollbackTransaction(connection);
            done = false;
        }
    }
    pool->release(connection);
    return done;
}

// Each class has its own transaction, so a failing one is reported and the others are still
// created. The order is that of the hash and must not be relied on.
void CKIntent::createRegisteredTables() {
    const QHash<QString, KSharedPtr>* classes = CKIntentRegistry::classes();
    if (classes == nullptr) {
        return;
    }
    for (auto it = classes->constBegin(); it != classes->constEnd(); ++it) {
        const KSharedPtr& prototype = it.value();
        if (prototype.isNull() || !prototype->isActiveRecord()) {
            continue;
        }
        if (!prototype->createTable()) {
            std::printf("Error creating table for class %s\n",
                        prototype->className().toUtf8().constData());
        }
    }
}

// The return value answers whether there is a row, ok whether the query ran at all; false with ok
// false therefore does not mean the table is empty.
bool CKIntent::queryHasRow(const CSqlQuery& sql, bool* ok) {
    if (ok != nullptr) {
        *ok = false;
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    CDBStatement* statement = sql.createStatement(*connection);
    bool hasRow = false;
    if (statement != nullptr) {
        if (statement->execute()) {
            if (ok != nullptr) {
                *ok = true;
            }
            // No row is read here: after a successful execute, a column count above zero is taken
            // as a row being there.
            hasRow = statement->columnCount() > 0;
        } else {
            statement->printError(QString());
        }
        connection->releaseStatement(statement);
    }
    pool->release(connection);
    return hasRow;
}

// Lists the tables of the whole database, not just those of registered classes. SQLite's own
// sqlite_sequence is among them once a table uses AUTOINCREMENT. An empty list can also mean that
// the query failed.
QStringList CKIntent::tableNames() {
    QStringList names;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    CDBStatement* statement =
        CSqlQuery(QStringLiteral("SELECT Name FROM sqlite_master WHERE type = ?"),
                  {QStringLiteral("table")})
            .createStatement(*connection);
    if (statement != nullptr) {
        if (statement->execute()) {
            const bool read = statement->eachRow([&names](CDBStatement& row) {
                for (int i = 0; i < row.columnCount(); ++i) {
                    // SQLite does not promise the spelling of a column label without an AS clause,
                    // so case is ignored.
                    if (row.columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) ==
                        0) {
                        names << row.columnText(i);
                    }
                }
                return true;
            });
            // a list that could not be read whole is no list of the tables
            if (!read) {
                names.clear();
            }
        } else {
            statement->printError(QStringLiteral("sqlite_master"));
        }
        connection->releaseStatement(statement);
    }
    pool->release(connection);
    return names;
}

// Drops each table on its own, without a common transaction: a failure makes the result false, but
// tables dropped before or after it stay dropped. A registered class whose table does not exist
// also counts as a failure, since the statement has no IF EXISTS.
bool CKIntent::dropTables(const QStringList& classNames) {
    bool allDropped = true;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    for (const QString& className : classNames) {
        // a name enters SQL only once the registry knows it
        if (!isClassRegistered(className)) {
            allDropped = false;
            continue;
        }
        DBConnectionPtr connection = pool->acquire();
        CDBStatement* statement = CSqlQuery(QStringLiteral("DROP TABLE %1").arg(tableOf(className)))
                                      .createStatement(*connection);
        if (statement == nullptr) {
            allDropped = false;
        } else {
            if (!statement->execute()) {
                statement->printError(className);
                allDropped = false;
            }
            connection->releaseStatement(statement);
        }
        pool->release(connection);
    }
    return allDropped;
}

// Debug aid that prints each registered name beside the class name its prototype reports, so a
// difference between the two shows up. A null prototype prints an empty name.
void CKIntent::dumpRegistry() {
    const QHash<QString, KSharedPtr>* classes = CKIntentRegistry::classes();
    if (classes == nullptr) {
        return;
    }
    for (auto it = classes->constBegin(); it != classes->constEnd(); ++it) {
        qDebug() << it.key() << "=" << (it.value() ? it.value()->className() : QString());
    }
}
