/*
 * Translates textual conditions and member paths into SQL, runs it and turns the rows into
 * records. The single-class finders build their statement in selectWhereSql and pass it to the
 * record loaders. The general query packs class, result name and type into each column alias, and
 * readColumn takes the same alias apart again, so the two must change together. Children are
 * loaded only after a row's columns have been read, because their links are looked up by the row
 * id of the owning class. The ok flag starts false, so an early return reports failure.
 */
#include <QHash>
#include <QSet>
#include <cstdio>

#include "database/CDBStatement.h"
#include "kintent/CConditionParser.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentRegistry.h"
#include "kintent/CKIntentTableLayout.h"

// The condition finders over one class table and the general query over
// several. Condition literals reach SQLite as bound parameters; class and
// member names only after the registry resolved them, as quoted identifiers.

namespace {

using TableLayout::decodeColumn;
using TableLayout::kTypeSeparator;
using TableLayout::limitClause;

const QString kId = QStringLiteral("h_id");
// Must stay equal to what columnName gives for a 64-bit h_id, because query compares columns with
// it to notice an id the caller selected.
const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");
// between the class and the result member in a result column's alias
const QString kClassSeparator = QStringLiteral("___");
// between the type tag and a child member's own name in an alias
const QString kOriginalSeparator = QStringLiteral("_orig_");
// Rows of the general query can mix columns of several classes, so their records get this class
// name rather than that of a selected class.
const QString kGenericClass = QStringLiteral("CKIntent");

void setOk(bool* ok, bool value) {
    if (ok != nullptr) {
        *ok = value;
    }
}

// The byte arrays are locals so that their text outlives the printf call. A format with one %s
// simply ignores the second argument.
void print(const char* format, const QString& first, const QString& second = QString()) {
    const QByteArray a = first.toUtf8();
    const QByteArray b = second.toUtf8();
    std::printf(format, a.constData(), b.constData());
    std::fflush(stdout);
}

// "Class.member_h_TAG" as SQL: both parts quoted, a wildcard left bare
QString sqlColumn(const QString& qualified) {
    // Expects a dot in the text: "A.x_h_BOOL" is cut into "A" and "x_h_BOOL", and each half is
    // quoted alone, since quoting the whole would name a single column containing a dot.
    const int dot = qualified.indexOf(QLatin1Char('.'));
    const QString column = qualified.mid(dot + 1);
    return CSqlQuery::name(qualified.left(dot)) + QLatin1Char('.') +
           (column == QLatin1String("*") ? column : CSqlQuery::name(column));
}

// a child or record-list member of a result row, loaded after the row
struct NotedMember {
    // For the field "Parent.kid(first)" the three parts are "first", "Parent" and "kid": the
    // result record stores under the first, while links are searched by the other two.
    QString resultMember;
    QString className;
    QString member;
};

}  // namespace

// ---- condition finders -----------------------------------------------------------------

CSqlQuery CKIntent::selectWhereSql(const QString& condition, int offset, int count,
                                   const QString& orderMember, bool ascending) const {
    // An empty query is the failure signal here, for an empty condition, one the parser rejects
    // and one that does not translate. The finders test isEmpty before running anything.
    if (condition.isEmpty()) {
        return CSqlQuery();
    }
    CConditionParser parser(condition);
    const QString normalised = parser.parse();
    if (normalised.trimmed().isEmpty()) {
        return CSqlQuery();
    }
    // Maps a member to its quoted column, for example total to total_h_LONGLONG for a 64-bit
    // value. A member this record lacks, or one whose type has no tag, resolves to an empty
    // string.
    const CConditionParser::Resolver resolver = [this](const QString& member) {
        const QString column = columnName(member);
        return column.isEmpty() ? QString() : CSqlQuery::name(column);
    };
    QString where;
    QStringList values;
    if (!CConditionParser::translate(normalised, resolver, &where, &values)) {
        return CSqlQuery();
    }
    CSqlQuery sql(
        QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 WHERE ").arg(CSqlQuery::name(m_className)));
    sql.append(where);
    // Values are bound in the order translate collected them, which has to match the order of the
    // placeholders in the where text.
    for (const QString& value : values) {
        sql.bind(value);
    }
    sql.append(orderByClause(orderMember, ascending)).append(limitClause(offset, count));
    return sql;
}

// Finds the matching record with the lowest id, since the query is ordered by h_id ascending and
// limited to one row. Returns null for an unregistered class or an unusable condition, with ok
// left false.
KSharedPtr CKIntent::findWhere(const QString& className, bool* ok, const QString& condition) {
    setOk(ok, false);
    if (!isClassRegistered(className) || condition.isEmpty()) {
        return KSharedPtr();
    }
    // A new instance is needed because the row is loaded into it; the registered prototype is
    // shared and must keep its default values.
    KSharedPtr record(createByClassName(className, false));
    if (record.isNull()) {
        return KSharedPtr();
    }
    const CSqlQuery sql = record->selectWhereSql(condition, 0, 1, kId, true);
    return sql.isEmpty() ? KSharedPtr() : loadFirstSelected(record, sql, ok);
}

KIntentList CKIntent::findAllWhere(const QString& className, bool* ok, const QString& condition,
                                   int offset, int count, const QString& orderMember,
                                   bool ascending) {
    setOk(ok, false);
    if (!isClassRegistered(className) || condition.isEmpty()) {
        return KIntentList();
    }
    // Here the prototype only supplies the column names for the SQL, so no scratch record is
    // created. The registration check above keeps this lookup from running on an unknown class.
    const CSqlQuery sql = registeredPrototype(className)->selectWhereSql(condition, offset, count,
                                                                         orderMember, ascending);
    return sql.isEmpty() ? KIntentList() : loadAllSelected(sql, className, ok);
}

// ---- general query ---------------------------------------------------------------------

QString CKIntent::qualifiedColumn(const QString& text) {
    // Resolves "Class.member" to "Class.member_h_TAG", and returns an empty string after printing
    // the reason when the class or member is unknown. Empty parts are kept, so "A." still counts
    // as two parts and fails later on the member, while "A.b.c" has three and is refused at once
    // without a message.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        return QString();
    }
    const KSharedPtr prototype = registeredPrototype(parts.at(0));
    if (prototype.isNull()) {
        print("Class %s not registered or doesn't exist\n", parts.at(0));
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        print("Class %s is not an active record enabled class\n", parts.at(0));
        return QString();
    }
    // A wildcard has no type tag, so it passes through unresolved.
    const QString column =
        parts.at(1) == QLatin1String("*") ? parts.at(1) : prototype->columnName(parts.at(1));
    if (column.isEmpty()) {
        print("Variable %s not found in class %s\n", parts.at(1), parts.at(0));
        return QString();
    }
    return prototype->className() + QLatin1Char('.') + column;
}

// Appends to the list without clearing it, which expandWildcards relies on to keep the fields it
// has already collected. Nothing is appended when it returns false.
bool CKIntent::qualifiedMemberNames(const QString& className, QStringList& list) {
    const KSharedPtr prototype = registeredPrototype(className);
    if (prototype.isNull()) {
        print("Class %s not registered or doesn't exist\n", className);
        return false;
    }
    if (!prototype->isActiveRecord()) {
        print("Class %s is not an active record enabled class\n", className);
        return false;
    }
    for (const QString& name : prototype->attributeNames()) {
        list << className + QLatin1Char('.') + name;
    }
    return true;
}

namespace {

// the head of a field entry: the member path without its alias
QString entryHead(const QString& entry) {
    // Turns "A.x(y)" into "A.x"; an entry lacking either bracket is returned whole.
    if (entry.contains(QLatin1Char('(')) && entry.contains(QLatin1Char(')'))) {
        return entry.left(entry.indexOf(QLatin1Char('(')));
    }
    return entry;
}

// replaces every wildcard entry by one entry per member of its class
bool expandWildcards(QStringList& fields) {
    // The members of a wildcard go to the end of the list, so ["A.*", "B.y"] becomes ["B.y",
    // "A.h_id", ...] and the column order changes with it. An alias written on a wildcard is
    // dropped.
    for (int i = 0; i < fields.size(); ++i) {
        fields[i].remove(QLatin1Char(' '));
        const QString entry = fields.at(i);
        if (!entry.contains(QLatin1Char('.'))) {
            return false;
        }
        const QString head = entryHead(entry);
        if (head.section(QLatin1Char('.'), 1, 1) != QLatin1String("*")) {
            continue;
        }
        fields.removeAt(i);
        if (!CKIntent::qualifiedMemberNames(entry.section(QLatin1Char('.'), 0, 0), fields)) {
            return false;
        }
        // Removal and appending have shifted the entries, so the scan starts over; the increment
        // makes this 0. It ends because each pass replaces one wildcard by member names.
        i = -1;
    }
    return true;
}

// The result columns that carry a class's row id, by the alias they are
// selected under: the id a caller asked for (under any alias) and the hidden
// ones selected only for child loading.
struct IdColumns {
    // Maps a full column alias to its class, so that readColumn can file the value under the right
    // class in currentIds.
    QHash<QString, QString> classByAlias;
    // A subset of the aliases above; their values are taken into currentIds and then removed from
    // the result record.
    QSet<QString> hidden;
};

// one column of a result row into the result record
void readColumn(CDBStatement& statement, int index, CKIntent& result,
                QHash<QString, qlonglong>& currentIds, const IdColumns& idColumns,
                QList<NotedMember>& noted) {
    // Undoes the alias built in query. "A___kid_h_KINTENT_orig_child" gives class A, result member
    // kid, tag KINTENT and own name child. A column whose name lacks either separator is skipped.
    const QString name = statement.columnName(index);
    const int classEnd = name.indexOf(kClassSeparator);
    if (classEnd < 0) {
        return;
    }
    const QString className = name.left(classEnd);
    const QString rest = name.mid(classEnd + kClassSeparator.size());
    const int tagStart = rest.indexOf(kTypeSeparator);
    if (tagStart < 0) {
        return;
    }
    const QString member = rest.left(tagStart);
    const QString typePart = rest.mid(tagStart + kTypeSeparator.size());
    // Only child and record-list columns carry the own name, because only they need it later to
    // find their links under the name used in the class.
    const int original = typePart.indexOf(kOriginalSeparator);
    const QString tag = original < 0 ? typePart : typePart.left(original);
    const QString ownName =
        original < 0 ? QString() : typePart.mid(original + kOriginalSeparator.size());
    const int type = CKIntent::typeFromTag(tag);
    const QString text = statement.columnText(index);
    decodeColumn(result, member, tag.trimmed().toUpper(), statement, index);
    if (type == QMetaType::LongLong) {
        // The caller may have selected the id under another name, so the whole alias is looked up
        // instead of testing for h_id.
        if (idColumns.classByAlias.contains(name)) {
            currentIds[idColumns.classByAlias.value(name)] = statement.columnInt64(index);
        }
        // an id the caller did not ask for is read only for child loading
        if (idColumns.hidden.contains(name)) {
            result.removeAttribute(member);
        }
    } else if (type == CKIntentRegistry::sharedPtrTypeId()) {
        // the stored text is the child's class; the child itself follows
        const KSharedPtr placeholder(CKIntent::createByClassName(text, true));
        // Sets the member's type to a record pointer, which loadChildren later reads to decide how
        // to attach the child. It also remains as the value when no linked child can be loaded.
        result.setChild(member, placeholder, false);
        noted << NotedMember{member, className, ownName};
    } else if (type == CKIntentRegistry::intentListTypeId()) {
        noted << NotedMember{member, className, ownName};
        // Starts the list empty so that loadChildren can append to it.
        result.setIntentList(member, KIntentList(), false);
    }
}

// loads the linked children of the noted members; false when a class
// cannot be instantiated or the links cannot be read
bool loadChildren(const DBConnectionPtr& connection, CKIntent& result,
                  const QList<NotedMember>& noted, const QHash<QString, qlonglong>& currentIds) {
    // Runs after the whole row has been read, so currentIds holds this row's ids even where the id
    // column stands after the child columns.
    for (const NotedMember& note : noted) {
        const KSharedPtr prototype = CKIntent::registeredPrototype(note.className);
        if (prototype.isNull()) {
            return false;
        }
        bool linksRead = false;
        const CKIntent::LinkMap links = prototype->readLinks(
            connection, note.member, note.className, currentIds.value(note.className), &linksRead);
        if (!linksRead) {
            return false;
        }
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            // Only the part of the link value before the type separator is the child's class name.
            const QString childClass = it.value().section(kTypeSeparator, 0, 0);
            const KSharedPtr child(CKIntent::createByClassName(childClass, false));
            if (child.isNull()) {
                return false;
            }
            child->setLongLong(kId, it.key());
            // Zero or less means no row was loaded; that link is skipped and the remaining ones
            // are still followed.
            if (child->loadRow(connection) <= 0) {
                continue;
            }
            // The type set by readColumn picks the way in: a single child is set, a list grows by
            // one record per link.
            const int held = result.attributeType(note.resultMember);
            if (held == CKIntentRegistry::sharedPtrTypeId()) {
                result.setChild(note.resultMember, child, false);
            } else if (held == CKIntentRegistry::intentListTypeId()) {
                result.appendToIntentList(note.resultMember, child, false);
            }
        }
    }
    return true;
}

}  // namespace

// Both fields and groupBy are changed for the caller: wildcards are expanded, spaces removed, and
// the group member is replaced by its full column name. Rows come back complete or not at all, and
// ok tells an empty result from a failure.
KIntentList CKIntent::query(QStringList& fields, bool* ok, const QString& condition,
                            QString& groupBy, bool distinct, int offset, int count) {
    setOk(ok, false);
    if (fields.isEmpty()) {
        return KIntentList();
    }
    QString normalised;
    // An empty condition selects without WHERE, but a condition that parses to nothing fails, so a
    // malformed filter never widens into the whole table.
    if (!condition.isEmpty()) {
        CConditionParser parser(condition);
        normalised = parser.parse();
        if (normalised.trimmed().isEmpty()) {
            return KIntentList();
        }
    }
    QString text = QStringLiteral("SELECT ");
    if (distinct) {
        text += QLatin1String("DISTINCT ");
    }
    if (!expandWildcards(fields)) {
        return KIntentList();
    }

    QStringList classes;
    QHash<QString, qlonglong> currentIds;
    QStringList idColumns;
    QStringList classesWithChildren;
    IdColumns ids;
    for (int i = 0; i < fields.size(); ++i) {
        fields[i].remove(QLatin1Char(' '));
        QString entry = fields.at(i);
        if (!entry.contains(QLatin1Char('.'))) {
            return KIntentList();
        }
        QString memberPath;
        QString alias;
        if (entry.contains(QLatin1Char('(')) && entry.contains(QLatin1Char(')'))) {
            entry.remove(QLatin1Char(')'));
            // "A.x(y)" yields the path A.x and the alias y; without brackets the member's own name
            // is the alias. An empty alias is refused below.
            alias = entry.section(QLatin1Char('('), 1, 1);
            memberPath = entry.left(entry.indexOf(QLatin1Char('(')));
        } else {
            memberPath = entry;
            alias = entry.section(QLatin1Char('.'), 1, 1);
        }
        const QString qualified = qualifiedColumn(memberPath);
        if (qualified.isEmpty() || alias.isEmpty()) {
            return KIntentList();
        }
        const QString className = qualified.section(QLatin1Char('.'), 0, 0);
        const QString column = qualified.mid(className.size() + 1);
        const int tagStart = column.indexOf(kTypeSeparator);
        if (tagStart < 0) {
            return KIntentList();
        }
        QString typePart = column.mid(tagStart + kTypeSeparator.size());
        // Matches both KINTENT and KINTENTLIST. The own name is added because the alias may have
        // replaced it, and the class is noted so that its row id gets selected.
        if (typePart.contains(QLatin1String("KINTENT"))) {
            typePart += kOriginalSeparator + column.left(tagStart);
            classesWithChildren << className;
        }
        // For the field "A.x(y)" with a text member this gives A___y_h_STRING. Keeping the class
        // in front also separates equal member names of two classes.
        const QString aliasName = className + kClassSeparator + alias + kTypeSeparator + typePart;
        text += sqlColumn(qualified) + QStringLiteral(" AS ") + CSqlQuery::name(aliasName) +
                QLatin1Char(',');
        if (!classes.contains(className)) {
            classes << className;
            currentIds.insert(className, 0);
            idColumns << className + QLatin1Char('.') + kIdColumn;
        }
        // a class whose id is selected explicitly gets no second id column
        if (column == kIdColumn) {
            // The class was entered just above or by an earlier field, and is never entered again,
            // so the removal works wherever the id stands in the list.
            idColumns.removeAll(qualified);
            ids.classByAlias.insert(aliasName, className);
        }
    }
    // a hidden id serves only to load the children of its class's row; added
    // to a row without children it would keep DISTINCT and GROUP BY from
    // ever merging rows
    for (int i = idColumns.size() - 1; i >= 0; --i) {
        // The loop runs backwards so that a removal does not shift entries still to be tested.
        if (!classesWithChildren.contains(idColumns.at(i).section(QLatin1Char('.'), 0, 0))) {
            idColumns.removeAt(i);
        }
    }
    for (const QString& idColumn : idColumns) {
        QString aliasName = idColumn;
        // A.h_id_h_LONGLONG becomes A___h_id_h_LONGLONG, the same shape as the other aliases, so
        // readColumn needs no special case for it.
        aliasName.replace(QLatin1Char('.'), kClassSeparator);
        text += sqlColumn(idColumn) + QStringLiteral(" AS ") + CSqlQuery::name(aliasName) +
                QLatin1Char(',');
        ids.classByAlias.insert(aliasName, idColumn.section(QLatin1Char('.'), 0, 0));
        ids.hidden.insert(aliasName);
    }
    // Drops the comma left by the last column; the fields are not empty, so there is one.
    text.chop(1);
    QStringList quotedClasses;
    for (const QString& className : classes) {
        quotedClasses << CSqlQuery::name(className);
    }
    text += QStringLiteral(" FROM ") + quotedClasses.join(QLatin1Char(','));

    // classes named only in the condition join the FROM list after the
    // selected ones
    CSqlQuery sql;
    if (!normalised.trimmed().isEmpty()) {
        QStringList otherClasses;
        // Besides naming the column it collects classes seen only in the condition. The FROM list
        // can therefore be finished only after translate has run.
        const CConditionParser::Resolver resolver = [&](const QString& identifier) {
            const QString qualified = qualifiedColumn(identifier);
            if (qualified.isEmpty()) {
                return QString();
            }
            const QString className = qualified.section(QLatin1Char('.'), 0, 0);
            if (!classes.contains(className) && !otherClasses.contains(className)) {
                otherClasses << className;
            }
            return sqlColumn(qualified);
        };
        QString where;
        QStringList values;
        if (!CConditionParser::translate(normalised, resolver, &where, &values)) {
            return KIntentList();
        }
        for (const QString& className : otherClasses) {
            text += QLatin1Char(',') + CSqlQuery::name(className);
        }
        text += QStringLiteral(" WHERE ") + where;
        for (const QString& value : values) {
            sql.bind(value);
        }
    }
    if (!groupBy.isEmpty()) {
        const QString qualified = qualifiedColumn(groupBy);
        if (qualified.isEmpty()) {
            return KIntentList();
        }
        // Hands the resolved name back to the caller, for example A.x turned into A.x_h_STRING.
        groupBy = qualified;
        text += QStringLiteral(" GROUP BY ") + sqlColumn(qualified);
    }
    // A count of -1 leaves the clause out, and the offset with it.
    if (count != -1) {
        text += limitClause(offset, count);
    }
    sql.append(text);

    KIntentList results;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    DBConnectionPtr connection = pool->acquire();
    CDBStatement* statement = sql.createStatement(*connection);
    if (statement == nullptr) {
        pool->release(connection);
        return results;
    }
    bool complete = statement->execute();
    if (!complete) {
        statement->printError(QString());
    }
    bool childrenLoaded = true;
    // Rows are read only after a successful execute. The ids in currentIds are overwritten from
    // row to row, so children must be loaded inside this callback.
    complete = complete && statement->eachRow([&](CDBStatement& row) {
        const KSharedPtr result(createByClassName(kGenericClass, true));
        QList<NotedMember> noted;
        for (int i = 0; i < row.columnCount(); ++i) {
            readColumn(row, i, *result, currentIds, ids, noted);
        }
        childrenLoaded = loadChildren(connection, *result, noted, currentIds);
        results << result;
        return childrenLoaded;
    });
    // A failed child load is tested separately, so the outcome does not depend on what eachRow
    // returns for a callback that gave false.
    complete = complete && childrenLoaded;
    if (!complete) {
        results.clear();
    }
    // The statement belongs to this connection and is given back before the connection returns to
    // the pool.
    connection->releaseStatement(statement);
    pool->release(connection);
    setOk(ok, complete);
    return results;
}
