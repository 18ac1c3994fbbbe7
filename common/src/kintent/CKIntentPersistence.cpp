/*
 * Stores, loads and deletes trees of records in SQLite. The public calls borrow a pooled
 * connection and pass it to the row methods, which recurse through the children on that same
 * connection. The outermost write normally owns the transaction, and nested calls join it and
 * report failure upward. Link rows hold the parent id, child id, child class and member name, and
 * they let a load rebuild the tree and an update or a delete find children that are no longer in
 * memory. An h_id of -1 marks a record without a row, and the row methods that return an id use 0
 * for failure.
 */
#include <QDateTime>
#include <QLocale>
#include <cstdio>
#include <typeinfo>

#include "database/CDBStatement.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentRegistry.h"
#include "kintent/CKIntentTableLayout.h"

// A record is one row of its class's table; each child is a row of its own
// class's table, tied to the parent by a row of the parent's link table.

namespace {

using namespace TableLayout;

// The member's name; in the tables its column is h_id_h_LONGLONG, which the WHERE clauses below
// spell out.
const QString kId = QStringLiteral("h_id");
const QString kAttachableId = QStringLiteral("attachable_id");
const QString kAttachableType = QStringLiteral("attachable_type");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kUpdateAt = QStringLiteral("update_at");
// an update never writes a member of this name
const QString kSkippedOnUpdate = QStringLiteral("id");

bool isChild(const QVariant* value) {
    return value != nullptr && value->userType() == CKIntentRegistry::sharedPtrTypeId();
}

bool isChildList(const QVariant* value) {
    return value != nullptr && value->userType() == CKIntentRegistry::intentListTypeId();
}

// Dereferences value without a test, so call it only after isChild has said yes; the same holds
// for childListOf and isChildList.
KSharedPtr childOf(const QVariant* value) {
    return value->value<KSharedPtr>();
}

KIntentList childListOf(const QVariant* value) {
    return value->value<KIntentList>();
}

// A record whose id cannot be read counts as unstored, just like one that holds -1.
qlonglong idOf(const CKIntent& record) {
    bool ok = false;
    const qlonglong id = record.getLongLong(kId, &ok);
    return ok ? id : -1;
}

bool isStored(const CKIntent& record) {
    return idOf(record) != -1;
}

// The second half of a link entry. Readers split it at the same separator and take part 0 as the
// child's class and part 1 as the member.
QString linkText(const QString& childClass, const QString& member) {
    return childClass + kTypeSeparator + member;
}

// removes one link entry; true when there was one
bool takeLink(CKIntent::LinkMap& links, qlonglong childId, const QString& text) {
    // The id alone does not identify a link: children of two classes live in two tables and may
    // both have id 7, and one child may sit under two members. So id and text must both match.
    auto it = links.find(childId, text);
    if (it == links.end()) {
        return false;
    }
    links.erase(it);
    return true;
}

// The records that received an id in the transaction of the running top-level
// operation. When it rolls back, their ids name rows that never came to be;
// they are set back so that the next save inserts them again instead of
// updating nothing.
class CInsertedRecords {
public:
    // only the operation that owns the transaction keeps the list
    explicit CInsertedRecords(bool owner) : m_owner(owner) {
        // The previous list is remembered and put back by the destructor, so an owning operation
        // that runs inside another on the same thread does not lose the outer one's records.
        if (m_owner) {
            m_outer = s_current;
            s_current = this;
        }
    }
    ~CInsertedRecords() {
        if (m_owner) {
            s_current = m_outer;
        }
    }
    CInsertedRecords(const CInsertedRecords&) = delete;
    CInsertedRecords& operator=(const CInsertedRecords&) = delete;

    // Nested inserts call this as well and land in the list of the operation that owns the
    // transaction. Without such an operation nothing is noted.
    static void note(CKIntent* record) {
        if (s_current != nullptr) {
            s_current->m_records.append(record);
        }
    }
    void forget() {
        // The list holds plain pointers, so the noted records must still be alive when the
        // operation fails. Setting -1 makes isStored answer false again.
        for (CKIntent* record : m_records) {
            record->setLongLong(kId, -1);
        }
        m_records.clear();
    }

private:
    // One per thread, so writes running at the same time on different threads do not mix their
    // records.
    static thread_local CInsertedRecords* s_current;
    bool m_owner = false;
    CInsertedRecords* m_outer = nullptr;
    QList<CKIntent*> m_records;
};

thread_local CInsertedRecords* CInsertedRecords::s_current = nullptr;

// The transaction a top-level write owns, with the ids it hands out: a
// failure rolls it back and sets those ids back. A nested write owns none.
class COwnTransaction {
public:
    // There is no rollback in a destructor: once begin has succeeded, each way out must pass
    // through commit or fail, or the connection keeps its transaction open.
    COwnTransaction(CKIntent& record, const DBConnectionPtr& connection, bool own)
        : m_record(record), m_connection(connection), m_own(own), m_inserted(own) {}
    bool begin() { return !m_own || m_record.beginTransaction(m_connection); }
    // A false result leaves the transaction to the caller, which still has to call fail to roll it
    // back.
    bool commit() { return !m_own || m_record.commitTransaction(m_connection); }
    // the result of a failed write
    qlonglong fail() {
        // A nested write only passes the 0 on. The rollback and the reset of ids belong to the
        // owner, since rows written earlier in the same transaction are lost too.
        if (m_own) {
            m_record.rollbackTransaction(m_connection);
            m_inserted.forget();
        }
        return 0;
    }

private:
    CKIntent& m_record;
    const DBConnectionPtr& m_connection;
    bool m_own;
    CInsertedRecords m_inserted;
};

// Names enter SQL only once the registry knows them: the class, and every
// member as one of its registered prototype's.
bool hasRegisteredShape(const CKIntent& record) {
    // Checks one direction: a record that lacks some of the prototype's members still passes.
    // validateForSave compares both ways.
    const KSharedPtr prototype = CKIntent::registeredPrototype(record.className());
    if (prototype.isNull()) {
        return false;
    }
    for (const QString& member : record.attributeNames()) {
        if (!prototype->hasAttribute(member)) {
            return false;
        }
    }
    return true;
}

// Turns a list into the text of one column, with the elements joined by kListSeparator. The tag
// must fit the type the value holds. Booleans become 1 and 0, so true, false, true gives the three
// parts 1, 0 and 1. An empty list, or a tag not named here, gives an empty text.
QString joinedList(const QVariant& value, const QString& tag) {
    QStringList parts;
    if (tag == QLatin1String("STRINGLIST")) {
        return value.toStringList().join(kListSeparator);
    }
    if (tag == QLatin1String("INTLIST")) {
        for (qlonglong element : value.value<IntList>()) {
            parts << QString::number(element);
        }
    } else if (tag == QLatin1String("DOUBLELIST")) {
        // the shortest text that reads back as the same double
        for (double element : value.value<DoubleList>()) {
            parts << QString::number(element, 'g', QLocale::FloatingPointShortest);
        }
    } else if (tag == QLatin1String("BOOLLIST")) {
        for (bool element : value.value<BoolList>()) {
            parts << QString(element ? QLatin1Char('1') : QLatin1Char('0'));
        }
    }
    return parts.join(kListSeparator);
}

}  // namespace

// Compares the record with its registered prototype before anything is written and prints the
// reason for most refusals. It works down the tree, so a child held by a member is checked by the
// same rules before its parent's row goes in.
bool CKIntent::validateForSave() const {
    const QByteArray name = m_className.toUtf8();
    const KSharedPtr prototype = registeredPrototype(m_className);
    if (prototype.isNull()) {
        std::printf("Save failed : class %s is not registered with CKIntent\n", name.constData());
        return false;
    }
    if (prototype->className() != m_className && prototype->isActiveRecord() == m_activeRecord) {
        std::printf(
            "Save failed : Original class name %s is different from the registered class name %s\n",
            prototype->className().toUtf8().constData(), name.constData());
        return false;
    }
    const QStringList registered = prototype->attributeNames();
    QStringList current = attributeNames();
    // A prototype without members skips this test; the last line of the method then accepts the
    // record only if it has no members either.
    if (!registered.isEmpty() && registered.size() != current.size()) {
        std::printf("%s",
                    QStringLiteral("Save failed : Original registered members list:\n %1 \n "
                                   "Current saveing members list: \n %2 \n")
                        .arg(registered.join(QLatin1Char('\n')), current.join(QLatin1Char('\n')))
                        .toUtf8()
                        .constData());
        return false;
    }
    for (const QString& member : registered) {
        const QVariant* value = findAttribute(member);
        if (value == nullptr) {
            std::printf(
                "Save failed : %s registered member %s type is different from the saving member "
                "type\n",
                name.constData(), member.toUtf8().constData());
            return false;
        }
        if (isChild(value)) {
            const KSharedPtr child = childOf(value);
            // A null child passes this check; it is saveChild that refuses it later, during the
            // write.
            if (!child.isNull() && !child->validateForSave()) {
                return false;
            }
        } else if (isChildList(value)) {
            const KIntentList list = childListOf(value);
            for (int i = 0; i < list.size(); ++i) {
                const KSharedPtr& element = list.at(i);
                if (element.isNull() || element->validateForSave()) {
                    continue;
                }
                const KSharedPtr& first = list.at(0);
                const char* firstType = first.isNull() ? "null" : typeid(*first).name();
                if (first.isNull() || typeid(*element) != typeid(*first)) {
                    std::printf(
                        "Save failed : KIntent array %s has mismatched objects. Array start with = "
                        "%s got one %s at index %d\n",
                        member.toUtf8().constData(), firstType, typeid(*element).name(), i);
                    return false;
                }
            }
        }
        // Ticks off the members that were found. Whatever is left at the end is a member the
        // prototype does not know, and the save is refused.
        current.removeOne(member);
    }
    return current.isEmpty();
}

// Inserts a new record or, if it already has an id, passes it on to update, in which case
// attachableId and attachableType are not used. Returns the row's id, or 0 when validation or the
// write fails.
int CKIntent::save(qlonglong attachableId, const QString& attachableType) {
    if (!validateForSave()) {
        return 0;
    }
    if (isStored(*this)) {
        return update(true);
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    const qlonglong id = insertRow(connection, attachableId, attachableType);
    pool->release(connection);
    return static_cast<int>(id);
}

// With write set it writes the record to its row; without it the direction is reversed and the
// record is filled from the row. Both need a record that passes validateForSave.
int CKIntent::update(bool write) {
    if (!validateForSave()) {
        return 0;
    }
    // save and update call each other but cannot loop: save comes here only with an id other than
    // -1, and this line goes back only with -1. Loading a record that has no id gives 0.
    if (idOf(*this) == -1) {
        return write ? save(-1, QString()) : 0;
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    const qlonglong id = write ? updateRow(connection, true) : loadRow(connection);
    pool->release(connection);
    return static_cast<int>(id);
}

// Unlike save and update this does not validate the members; removeRow asks only that the class is
// registered. The record itself remains as an object.
bool CKIntent::remove() {
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    const bool removed = removeRow(connection, true);
    pool->release(connection);
    return removed;
}

// Binds one value in the form that loadRow expects to find in the column. The type tag of the
// value decides the form, and parameterIndex counts from 1. False means that nothing usable was
// bound, and the callers then give up the whole statement.
bool CKIntent::bindValue(const QString& member, int parameterIndex, CDBStatement* statement,
                         const QVariant& value) const {
    Q_UNUSED(member);
    if (statement == nullptr) {
        return false;
    }
    const QString tag = typeTag(value);
    if (tag == QLatin1String("LONGLONG")) {
        return statement->bindInt64(parameterIndex, value.toLongLong());
    }
    if (tag == QLatin1String("DOUBLE")) {
        return statement->bindDouble(parameterIndex, value.toDouble());
    }
    if (tag == QLatin1String("BOOL")) {
        return statement->bindText(
            parameterIndex, value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }
    if (tag == QLatin1String("STRING")) {
        return statement->bindText(parameterIndex, value.toString());
    }
    // The column of a child holds just its class name, from which loadRow creates an empty child.
    // Which row belongs to it is recorded in the link table.
    if (tag == QLatin1String("KINTENT")) {
        const KSharedPtr child = value.value<KSharedPtr>();
        return statement->bindText(parameterIndex, child.isNull() ? QString() : child->className());
    }
    // For a list the class of the first element is written, or an empty text if there is none.
    // loadRow does not rely on it: it takes each element's class from its link.
    if (tag == QLatin1String("KINTENTLIST")) {
        const KIntentList list = value.value<KIntentList>();
        const bool named = !list.isEmpty() && !list.first().isNull();
        return statement->bindText(parameterIndex, named ? list.first()->className() : QString());
    }
    // A value whose type has no tag has no column form, so the write fails here and does not store
    // a wrong text.
    if (tag.isEmpty()) {
        return false;
    }
    return statement->bindText(parameterIndex, joinedList(value, tag));
}

// Writes the record's own row without its children and returns the new id. 0 means that a
// statement failed; the caller is then responsible for the transaction.
qlonglong CKIntent::insertOwnRow(const DBConnectionPtr& connection, qlonglong attachableId,
                                 const QString& attachableType) {
    // These four members are set on the record first, so that the loop below picks them up as
    // ordinary columns and the object agrees with its row.
    setLongLong(kAttachableId, attachableId);
    setString(kAttachableType, attachableType);
    setString(kCreatedAt, now());
    setString(kUpdateAt, now());

    QStringList columns;
    QStringList places;
    QStringList bound;
    for (const QString& member : attributeNames()) {
        const QString column = columnName(member);
        // The id is left out so that the database assigns it. A member without a column name has
        // no place in the table.
        if (member == kId || column.isEmpty()) {
            continue;
        }
        columns << CSqlQuery::name(column);
        places << QStringLiteral("?");
        bound << member;
    }
    CDBStatement* statement = CSqlQuery(QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                                            .arg(table(m_className), columns.join(QLatin1Char(',')),
                                                 places.join(QLatin1Char(','))))
                                  .createStatement(*connection);
    if (statement == nullptr) {
        return 0;
    }
    bool done = true;
    for (int i = 0; i < bound.size() && done; ++i) {
        // The places were added in the order of bound, so element 0 belongs to parameter 1,
        // element 1 to parameter 2, and so on.
        done = bindValue(bound.at(i), i + 1, statement, *findAttribute(bound.at(i)));
    }
    if (!done || !statement->execute()) {
        statement->printError(m_className);
        connection->releaseStatement(statement);
        return 0;
    }
    connection->releaseStatement(statement);

    // SQLite keeps this value per connection and changes it with the next insert, so it must be
    // asked on the same connection and before any child is written.
    statement = connection->createStatement(QStringLiteral("SELECT last_insert_rowid()"));
    if (statement == nullptr) {
        return 0;
    }
    if (!statement->execute()) {
        statement->printError(m_className);
        connection->releaseStatement(statement);
        return 0;
    }
    // -1 says that the row went in but its id could not be read, which keeps it apart from the 0
    // of a failed insert.
    const qlonglong id = statement->columnCount() > 0 ? statement->columnInt64(0) : -1;
    connection->releaseStatement(statement);
    return id;
}

// Writes the record's row first and the children after it, because each child row and each link
// row needs the parent's id. If the parent gets id 5 and a child in member "part" gets 9, the
// child's row carries attachable_id 5 and the link row reads 5, 9, the child's class, "part".
qlonglong CKIntent::insertRow(const DBConnectionPtr& connection, qlonglong attachableId,
                              const QString& attachableType) {
    if (!hasRegisteredShape(*this)) {
        return 0;
    }
    // An empty attachableType marks the outermost record, which owns the transaction. saveChild
    // passes the parent's class here, so a child's insert joins the transaction already running.
    COwnTransaction transaction(*this, connection, attachableType.isEmpty());
    if (!transaction.begin()) {
        return 0;
    }
    const auto fail = [&] { return transaction.fail(); };

    const qlonglong id = insertOwnRow(connection, attachableId, attachableType);
    if (id == 0) {
        return fail();
    }
    if (id != -1) {
        // The id is set before the children are saved, so from here on the record looks stored.
        // The note below lets the owner take that back on a rollback.
        setLongLong(kId, id);
        CInsertedRecords::note(this);
    }

    const QStringList members = attributeNames();
    for (const QString& member : members) {
        const QVariant* value = findAttribute(member);
        if (isChild(value)) {
            if (!saveChild(connection, childOf(value), m_className, id, member)) {
                return fail();
            }
        } else if (isChildList(value)) {
            for (const KSharedPtr& element : childListOf(value)) {
                // One child that cannot be saved, a null element included, ends the insert. At the
                // top level this rolls back the parent and the children already written.
                if (!saveChild(connection, element, m_className, id, member)) {
                    return fail();
                }
            }
        }
    }

    if (!transaction.commit()) {
        return fail();
    }
    return id;
}

// Brings one child into the database under the given parent and member: it inserts or updates the
// child's own row, then adds the link row. It starts no transaction, so a false result must make
// the caller fail or remember the failure.
bool CKIntent::saveChild(const DBConnectionPtr& connection, const KSharedPtr& child,
                         const QString& parentClass, qlonglong parentId, const QString& member) {
    if (child.isNull()) {
        return false;
    }
    qlonglong id = 0;
    if (!isStored(*child)) {
        id = child->insertRow(connection, parentId, parentClass);
        if (id == 0) {
            return false;
        }
    } else {
        // A child that was stored before is attached to this parent first, so that the update
        // writes the new attachment together with its other members.
        child->setLongLong(kAttachableId, parentId);
        child->setString(kAttachableType, parentClass);
        id = child->updateRow(connection, false);
    }
    // Catches the 0 of a failure and also an id of -1, which must not end up in a link row.
    if (id <= 0) {
        return false;
    }
    // The link is inserted without looking for an existing one. updateRow therefore comes here
    // only for children whose link it did not find; otherwise a second row for the same child
    // would appear.
    const CSqlQuery link(
        QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?,?,?,?);")
            .arg(linkTable(parentClass)),
        {parentId, id, child->className(), member});
    return executeSql(connection, link, false);
}

// Rewrites the record's row and then brings its children in step: kept ones are updated, new ones
// saved, dropped ones deleted. Nested calls pass false for ownTransaction and work inside the
// transaction of the outermost update or insert.
qlonglong CKIntent::updateRow(const DBConnectionPtr& connection, bool ownTransaction) {
    if (!hasRegisteredShape(*this)) {
        return 0;
    }
    COwnTransaction transaction(*this, connection, ownTransaction);
    if (!transaction.begin()) {
        return 0;
    }
    const auto fail = [&] { return transaction.fail(); };
    setString(kUpdateAt, now());
    const qlonglong id = idOf(*this);

    const QStringList members = attributeNames();
    QStringList assignments;
    QStringList bound;
    for (const QString& member : members) {
        if (member == kSkippedOnUpdate) {
            continue;
        }
        // The h_id member is not left out here, unlike in the insert; its column is set to the
        // value it already has.
        assignments << CSqlQuery::name(columnName(member)) + QStringLiteral("=?");
        bound << member;
    }
    CDBStatement* statement =
        CSqlQuery(QStringLiteral("UPDATE %1 SET %2 WHERE h_id_h_LONGLONG=?")
                      .arg(table(m_className), assignments.join(QLatin1Char(','))))
            .createStatement(*connection);
    if (statement == nullptr) {
        return fail();
    }
    bool done = true;
    for (int i = 0; i < bound.size() && done; ++i) {
        done = bindValue(bound.at(i), i + 1, statement, *findAttribute(bound.at(i)));
    }
    // The id belongs to the last question mark, the one in the WHERE clause: after 6 assignments
    // it is parameter 7.
    done = done && statement->bindInt64(bound.size() + 1, id);
    if (!done || !statement->execute()) {
        statement->printError(m_className);
        connection->releaseStatement(statement);
        return fail();
    }
    connection->releaseStatement(statement);
    // the row is gone (another process deleted it): nothing was written
    if (connection->changes() == 0) {
        std::printf("Update failed : %s row %lld does not exist\n",
                    m_className.toUtf8().constData(), id);
        return fail();
    }

    // bring the stored children in step with the ones the members now hold
    bool childrenDone = true;
    // Each member is compared with its own stored links. Suppose the links name children 3 and 4,
    // and the member now holds 4 and a new record: 4 is updated and its link struck from the map,
    // the new record is saved and linked, and 3, still in the map, is deleted. A member that is
    // neither a child nor a list of children has no links and is passed over.
    for (const QString& member : members) {
        const QVariant* value = findAttribute(member);
        KIntentList children;
        if (isChild(value)) {
            children << childOf(value);
        } else if (isChildList(value)) {
            children = childListOf(value);
        } else {
            continue;
        }
        bool linksRead = false;
        LinkMap links = readLinks(connection, member, m_className, id, &linksRead);
        // Without the full set of links a kept child would look new and get a second link, so the
        // update stops.
        if (!linksRead) {
            return fail();
        }
        // A stored child whose link is not found, for example one moved here from another member,
        // takes the saveChild branch, as does a new one. A null child goes there as well and is
        // refused.
        for (const KSharedPtr& child : children) {
            if (!child.isNull() && isStored(*child) &&
                takeLink(links, idOf(*child), linkText(child->className(), member))) {
                // The call stands before the && on purpose: in the other order one failure would
                // keep the remaining children from being written. The same holds for the two calls
                // below.
                childrenDone = child->updateRow(connection, false) != 0 && childrenDone;
            } else {
                childrenDone =
                    saveChild(connection, child, m_className, id, member) && childrenDone;
            }
        }
        // What is left in the map are children that the member no longer holds. Their rows go,
        // with everything linked below them.
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            const QStringList parts = it.value().split(kTypeSeparator);
            childrenDone = deleteLinkedChild(connection, it.key(), parts.value(0), parts.value(1),
                                             id, m_className) &&
                           childrenDone;
        }
    }
    // a nested update does not report its children's failures upward
    if (ownTransaction && !childrenDone) {
        return fail();
    }
    if (!transaction.commit()) {
        return fail();
    }
    return id;
}

// Fills the record from the row that its h_id names, then loads its children through the links.
// Returns the id, or 0 if anything could not be read. By then some members may already have new
// values, so a record whose load failed should not be used as if it were whole.
qlonglong CKIntent::loadRow(const DBConnectionPtr& connection) {
    if (connection.isNull() || !isClassRegistered(m_className)) {
        return 0;
    }
    const qlonglong id = idOf(*this);
    CDBStatement* statement =
        CSqlQuery(
            QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = ?").arg(table(m_className)),
            {id})
            .createStatement(*connection);
    if (statement == nullptr) {
        return 0;
    }
    if (!statement->execute()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        return 0;
    }
    if (statement->columnCount() < 1) {
        connection->releaseStatement(statement);
        return 0;
    }
    for (int i = 0; i < statement->columnCount(); ++i) {
        // A column name is the member's name and the type tag joined by the separator; the tag
        // tells how to read the text or number back.
        const QStringList parts = statement->columnName(i).split(kTypeSeparator);
        const QString member = parts.value(0);
        const QString tag = parts.value(1);
        // Columns that this record has no member for are passed over, so a table may have more
        // columns than the class has members.
        if (!hasAttribute(member)) {
            continue;
        }
        if (decodeColumn(*this, member, tag, *statement, i)) {
            continue;
        }
        // decodeColumn has declined the column, which leaves the two kinds that hold records. They
        // get an empty child or an empty list here and their content from the links further down.
        if (tag == QLatin1String("KINTENT")) {
            CKIntent* child = createByClassName(statement->columnText(i), false);
            if (child != nullptr) {
                setChild(member, child, false);
                // The object made above still belongs to this method after setChild, hence the
                // delete.
                delete child;
            }
        } else if (tag == QLatin1String("KINTENTLIST")) {
            // The list must start empty, because the loop over the links appends to it; loading
            // the same record twice would otherwise double its elements.
            setIntentList(member, KIntentList(), false);
        }
    }
    // Released before the links and the children are read, which run their own statements on this
    // connection.
    connection->releaseStatement(statement);

    // only child and list members take links (an older store's table may
    // come without a link table)
    bool holdsChildren = false;
    for (const QString& member : attributeNames()) {
        const QVariant* value = findAttribute(member);
        holdsChildren = holdsChildren || isChild(value) || isChildList(value);
    }
    // With no child members there is nothing to read, so this starts as true and the test below
    // lets the record through.
    bool linksRead = !holdsChildren;
    // The empty member name asks for the links of all members in one query; each entry's text says
    // which member it belongs to.
    const LinkMap links =
        holdsChildren ? readLinks(connection, QString(), m_className, id, &linksRead) : LinkMap();
    if (!linksRead) {
        return 0;
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QStringList parts = it.value().split(kTypeSeparator);
        const QString childClass = parts.value(0);
        const QString member = parts.value(1);
        const QVariant* value = findAttribute(member);
        if (isChild(value)) {
            const KSharedPtr child = childOf(value);
            if (!child.isNull()) {
                // loadRow selects by h_id, so the child must have the id from the link before it
                // is called. The same goes for the list elements below.
                child->setLongLong(kId, it.key());
                // a child that cannot be read leaves a half-read record
                if (child->loadRow(connection) == 0) {
                    return 0;
                }
            }
        } else if (isChildList(value)) {
            CKIntent* element = createByClassName(childClass, false);
            // createByClassName may give nothing or an object of another class. Either ends the
            // load, since the element could not be read as what was stored. Deleting a null
            // pointer does nothing.
            if (element == nullptr || element->className() != childClass) {
                delete element;
                return 0;
            }
            element->setLongLong(kId, it.key());
            const bool loaded = element->loadRow(connection) != 0;
            if (loaded) {
                // An element joins the list only after its own subtree has been read, so the list
                // gets no half-read elements.
                appendToIntentList(member, element, false);
            }
            delete element;
            if (!loaded) {
                return 0;
            }
        }
    }
    return id;
}

// Collects the links of one parent row as a map from child id to child class and member. An empty
// childName means every member. The result may be empty for two reasons, no links or a failure,
// and only ok tells them apart, so callers check it before they delete or insert by the map.
CKIntent::LinkMap CKIntent::readLinks(const DBConnectionPtr& connection, const QString& childName,
                                      const QString& parentClass, qlonglong parentId,
                                      bool* ok) const {
    LinkMap links;
    if (ok != nullptr) {
        *ok = false;
    }
    // the parent class names a table: only a registered one may
    if (connection.isNull() || parentClass.isEmpty() || !isClassRegistered(parentClass)) {
        return links;
    }
    // a row that was never stored has no links
    if (parentId <= 0) {
        if (ok != nullptr) {
            *ok = true;
        }
        return links;
    }
    CSqlQuery sql(
        QStringLiteral("SELECT child_id , child_type , child_name FROM  %1 WHERE parent_id=?")
            .arg(linkTable(parentClass)),
        {parentId});
    if (!childName.isEmpty()) {
        // Narrows the query to one member; the name becomes the second bound value, after
        // parentId.
        sql.append(QStringLiteral(" AND child_name=?")).bind(childName);
    }
    CDBStatement* statement = sql.createStatement(*connection);
    if (statement == nullptr) {
        return links;
    }
    if (!statement->execute()) {
        statement->printError(m_className);
        connection->releaseStatement(statement);
        return links;
    }
    // The result of reading the rows is handed out through ok. A map cut short by an error must
    // not pass for the full set, since a delete based on it would leave children behind.
    const bool read = statement->eachRow([&links](CDBStatement& row) {
        qlonglong childId = 0;
        QString childType;
        QString name;
        for (int i = 0; i < row.columnCount(); ++i) {
            const QString column = row.columnName(i);
            if (column == QLatin1String("child_id")) {
                childId = row.columnInt64(i);
            } else if (column == QLatin1String("child_type")) {
                // The query names three columns, so whatever is neither child_id nor child_type in
                // this chain is child_name.
                childType = row.columnText(i);
            } else {
                name = row.columnText(i);
            }
        }
        // A row without an id, class or member cannot be followed to a child and is left out of
        // the map.
        if (childId != 0 && !childType.isEmpty() && !name.isEmpty()) {
            links.insert(childId, linkText(childType, name));
        }
        return true;
    });
    connection->releaseStatement(statement);
    if (ok != nullptr) {
        *ok = read;
    }
    return links;
}

// Deletes the record's whole subtree from the database: first the children held in memory, then
// linked ones that are not, then the parent's link to this record, its own links and finally its
// row. Nested calls run in the caller's transaction and pass false for ownTransaction.
bool CKIntent::removeRow(const DBConnectionPtr& connection, bool ownTransaction) {
    if (!isClassRegistered(m_className)) {
        return false;
    }
    if (ownTransaction && !beginTransaction(connection)) {
        return false;
    }
    const auto fail = [&]() {
        if (ownTransaction) {
            rollbackTransaction(connection);
        }
        return false;
    };
    const qlonglong id = idOf(*this);
    bool linksRead = false;
    LinkMap links = readLinks(connection, QString(), m_className, id, &linksRead);
    if (!linksRead) {
        return fail();
    }
    for (const QString& member : attributeNames()) {
        const QVariant* value = findAttribute(member);
        KIntentList children;
        if (isChild(value)) {
            children << childOf(value);
        } else if (isChildList(value)) {
            children = childListOf(value);
        }
        // Children in memory are removed through their own objects, so that those objects give up
        // their ids as well. Each one is then struck from the map, or the loop below would try to
        // delete it again.
        for (const KSharedPtr& child : children) {
            const qlonglong childId = child.isNull() ? -1 : idOf(*child);
            // A null child or one that was never stored has no row to delete.
            if (childId <= 0) {
                continue;
            }
            if (!child->removeRow(connection, false)) {
                return fail();
            }
            takeLink(links, childId, linkText(child->className(), member));
        }
    }
    // These children are known to the database but not to the object, for example because the
    // record was never loaded or was changed since. They are deleted by id and class alone.
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QStringList parts = it.value().split(kTypeSeparator);
        // a nested removal ignores left-over links it cannot delete
        if (!deleteLinkedChild(connection, it.key(), parts.value(0), parts.value(1), id,
                               m_className) &&
            ownTransaction) {
            return fail();
        }
    }
    // A record that was never stored has no rows. It skips the deletes, and the call still
    // succeeds.
    if (id > 0) {
        bool ok = false;
        const QString parentClass = getString(kAttachableType, &ok);
        const qlonglong parentId = getLongLong(kAttachableId, &ok);
        // The parent's class was read from the record and names a table here, so it has to be
        // registered. The outermost record usually has an empty class and the id -1, and then
        // there is no link to remove.
        if (!parentClass.isEmpty() && parentId != -1 && isClassRegistered(parentClass)) {
            const CSqlQuery unlink(
                QStringLiteral("DELETE FROM %1 WHERE parent_id=? AND child_id=? AND child_type=?")
                    .arg(linkTable(parentClass)),
                {parentId, id, m_className});
            if (!executeSql(connection, unlink, ownTransaction)) {
                return false;
            }
        }
        if (!executeSql(
                connection,
                CSqlQuery(
                    QStringLiteral("DELETE FROM %1 WHERE parent_id=?").arg(linkTable(m_className)),
                    {id}),
                ownTransaction) ||
            !executeSql(connection,
                        CSqlQuery(QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=?")
                                      .arg(table(m_className)),
                                  {id}),
                        ownTransaction)) {
            return false;
        }
    }
    if (ownTransaction && !commitTransaction(connection)) {
        // a pooled connection must not carry an open transaction; the row
        // stays, and so does the record's identity
        return fail();
    }
    // Reached only after the deletes and, for the owner, the commit have succeeded. Resetting the
    // standard members earlier would lose the id of a row that still exists.
    declareStandardMembers();
    return true;
}

// Deletes a child and everything below it from ids and class names alone, without creating a
// record object. It goes depth first: each call for a grandchild also removes the link that led to
// it, so the child's own links are gone before its row is. There is no rollback here; a false
// result leaves that to the operation that owns the transaction.
bool CKIntent::deleteLinkedChild(const DBConnectionPtr& connection, qlonglong childId,
                                 const QString& childClass, const QString& childName,
                                 qlonglong parentId, const QString& parentClass) {
    Q_UNUSED(childName);
    // both class names come from stored rows; they name tables only when the
    // registry knows them
    if (!isClassRegistered(childClass) || !isClassRegistered(parentClass)) {
        return false;
    }
    bool linksRead = false;
    // The child now takes the role of the parent: its links are looked up in the link table of its
    // own class.
    const LinkMap links = readLinks(connection, QString(), childClass, childId, &linksRead);
    if (!linksRead) {
        return false;
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QStringList parts = it.value().split(kTypeSeparator);
        if (!deleteLinkedChild(connection, it.key(), parts.value(0), parts.value(1), childId,
                               childClass)) {
            return false;
        }
    }
    // The child's row goes first and the link from its parent second; if the first statement
    // fails, the second is not run.
    return executeSql(
               connection,
               CSqlQuery(
                   QStringLiteral("DELETE  FROM %1 WHERE h_id_h_LONGLONG=?").arg(table(childClass)),
                   {childId}),
               false) &&
           executeSql(connection,
                      CSqlQuery(QStringLiteral("DELETE FROM %1 WHERE parent_id=? AND child_id=?")
                                    .arg(linkTable(parentClass)),
                                {parentId, childId}),
                      false);
}

// Deletes the rows that a query selects from this record's class, each with its subtree. The
// object serves only to name the class; its own members are neither read nor changed. Returns
// false when nothing was selected, so false does not always mean an error.
bool CKIntent::deleteSelected(const DBConnectionPtr& connection, const CSqlQuery& select) {
    if (connection.isNull() || !isClassRegistered(m_className)) {
        return false;
    }
    CDBStatement* statement = select.createStatement(*connection);
    if (statement == nullptr) {
        return false;
    }
    if (!statement->execute()) {
        statement->printError(QString());
        connection->releaseStatement(statement);
        return false;
    }
    struct Row {
        // The defaults stand for columns that the query did not deliver: a row with id 0 is
        // skipped later, and a parent id of -1 means there is no link to remove.
        qlonglong id = 0;
        qlonglong parentId = -1;
        QString parentClass;
    };
    // read the whole selection before anything of it is deleted
    QList<Row> rows;
    const bool read = statement->eachRow([&rows](CDBStatement& selected) {
        Row row;
        for (int i = 0; i < selected.columnCount(); ++i) {
            const QString column = selected.columnName(i);
            // Column names carry a type tag behind the member's name, as in h_id_h_LONGLONG, so
            // the test looks for the name inside the column name.
            if (column.contains(QLatin1String("h_id"))) {
                row.id = selected.columnInt64(i);
            } else if (column.contains(QLatin1String("attachable_id"))) {
                row.parentId = selected.columnInt64(i);
            } else if (column.contains(QLatin1String("attachable_type"))) {
                row.parentClass = selected.columnText(i);
            }
        }
        rows << row;
        return true;
    });
    connection->releaseStatement(statement);
    // a selection that could not be read whole deletes nothing
    if (!read || rows.isEmpty() || !beginTransaction(connection)) {
        return false;
    }
    // One transaction covers the whole selection: if the third of five rows cannot be deleted, the
    // first two should come back as well. For each row the order is as in removeRow: linked
    // children, the parent's link, its own links, the row.
    for (const Row& row : rows) {
        if (row.id <= 0) {
            continue;
        }
        bool linksRead = false;
        const LinkMap links = readLinks(connection, QString(), m_className, row.id, &linksRead);
        if (!linksRead) {
            rollbackTransaction(connection);
            return false;
        }
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            const QStringList parts = it.value().split(kTypeSeparator);
            if (!deleteLinkedChild(connection, it.key(), parts.value(0), parts.value(1), row.id,
                                   m_className)) {
                rollbackTransaction(connection);
                return false;
            }
        }
        // A row that was stored as a child is also listed in its parent's link table. Left there,
        // that entry would make a later load of the parent look for a row that no longer exists.
        if (!row.parentClass.isEmpty() && row.parentId != -1 &&
            isClassRegistered(row.parentClass)) {
            const CSqlQuery unlink(
                QStringLiteral("DELETE FROM %1 WHERE parent_id=? AND child_id=? AND child_type=?")
                    .arg(linkTable(row.parentClass)),
                {row.parentId, row.id, m_className});
            if (!executeSql(connection, unlink, true)) {
                return false;
            }
        }
        if (!executeSql(
                connection,
                CSqlQuery(
                    QStringLiteral("DELETE FROM %1 WHERE parent_id=?").arg(linkTable(m_className)),
                    {row.id}),
                true) ||
            !executeSql(connection,
                        CSqlQuery(QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=?")
                                      .arg(table(m_className)),
                                  {row.id}),
                        true)) {
            return false;
        }
    }
    if (!commitTransaction(connection)) {
        // The connection goes back to the pool after this, so a transaction whose commit failed
        // must be closed first.
        rollbackTransaction(connection);
        return false;
    }
    return true;
}

// Runs deleteSelected on a pooled connection; the prototype supplies the class. An empty query is
// refused before a connection is taken, and the connection is released whether or not the delete
// succeeds.
bool CKIntent::deleteWhere(const KSharedPtr& prototype, const CSqlQuery& select) {
    if (prototype.isNull() || select.isEmpty()) {
        return false;
    }
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    const bool deleted = connection->isOpen() && prototype->deleteSelected(connection, select);
    pool->release(connection);
    return deleted;
}

// Makes the whole tree look unsaved, so that the next save inserts new rows. It runs no SQL: rows
// already stored stay as they are. The walk goes through records that are not active records too,
// since active ones may sit below them.
void CKIntent::resetIdentity() {
    for (const QString& member : attributeNames()) {
        const QVariant* value = findAttribute(member);
        if (isChild(value)) {
            const KSharedPtr child = childOf(value);
            if (!child.isNull()) {
                child->resetIdentity();
            }
        } else if (isChildList(value)) {
            for (const KSharedPtr& element : childListOf(value)) {
                if (!element.isNull()) {
                    element->resetIdentity();
                }
            }
        }
    }
    if (m_activeRecord) {
        declareStandardMembers();
    }
}

// Follows child members from this record downward: for the path "a", "b" it returns child b of
// child a. The walk stops at the first missing child and returns null, as it does for an empty
// path. The ok flag is not looked at, because the null pointer already says enough.
KSharedPtr CKIntent::getChildByPath(const QStringList& members) const {
    if (members.isEmpty()) {
        return KSharedPtr();
    }
    bool ok = false;
    KSharedPtr current = getChild(members.first(), &ok);
    for (int i = 1; i < members.size() && !current.isNull(); ++i) {
        current = current->getChild(members.at(i), &ok);
    }
    return current;
}

namespace {
// Edits the list inside the variant, without copying it out and back. The cast checks nothing, so
// List must be exactly the type that the variant holds; the caller below makes sure of it by the
// type id.
template <class List>
bool removeFromList(QVariant* value, int index) {
    auto* list = static_cast<List*>(value->data());
    // Valid indexes run from 0 to size - 1: with 3 elements, index 3 and index -1 both give false
    // and leave the list alone.
    if (index < 0 || index >= list->size()) {
        return false;
    }
    list->removeAt(index);
    return true;
}
}  // namespace

// Removes one element from a member of any of the five list types. False covers a missing member,
// a value that is not a list and an index out of range. Taking a record out of a list changes
// memory only; its row is deleted by the next update of the parent, which finds its link left
// over.
bool CKIntent::removeListElementAt(const QString& member, int index) {
    QVariant* value = findAttribute(member);
    if (value == nullptr) {
        return false;
    }
    const int type = value->userType();
    if (type == QMetaType::QStringList) {
        return removeFromList<QStringList>(value, index);
    }
    if (type == CKIntentRegistry::intListTypeId()) {
        return removeFromList<IntList>(value, index);
    }
    if (type == CKIntentRegistry::doubleListTypeId()) {
        return removeFromList<DoubleList>(value, index);
    }
    if (type == CKIntentRegistry::boolListTypeId()) {
        return removeFromList<BoolList>(value, index);
    }
    if (type == CKIntentRegistry::intentListTypeId()) {
        return removeFromList<KIntentList>(value, index);
    }
    return false;
}
