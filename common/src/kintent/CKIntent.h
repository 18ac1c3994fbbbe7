#ifndef ORQ_CKINTENT_H
#define ORQ_CKINTENT_H

// The agent's one data object: a record made of a class name and named, typed
// attributes, where an attribute may hold a child record or a list of them.
// Record classes derive from CKIntentInheritor and declare their members with
// defaults in their constructor; the kind a member is declared with stays its
// kind for the record's life.
//
// Nothing here throws, logs or prints: every failure is a result (false, a
// sentinel with *ok false, -1, 0 or null).

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMultiMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>

#include "database/CDBConnectionPool.h"
#include "database/CSqlQuery.h"

namespace Json {
class Value;
}

class CKIntent;
class CDBStatement;
class QXmlStreamReader;

// The five value types of the framework. The four lists are Qt's automatic
// QList meta types; only the shared pointer needs a declaration.
using KSharedPtr = QSharedPointer<CKIntent>;
using KIntentList = QList<KSharedPtr>;
using IntList = QList<qlonglong>;
using DoubleList = QList<double>;
using BoolList = QList<bool>;

Q_DECLARE_METATYPE(KSharedPtr)

class CKIntent {
public:
    // results of a getter that could not read its attribute
    static constexpr qlonglong kMissingInteger = -3276890;
    static constexpr double kMissingDouble = -65335.0;
    static constexpr qlonglong kMissingIntListElement = -32768;

    // names of the standard members of an active record, in declaration order
    static const QStringList& standardMembers();

    CKIntent();
    explicit CKIntent(const QString& className);
    // deep copy (see copyFrom)
    CKIntent(const CKIntent& other);

    // ---- virtual operations, in slot order ---------------------------------
    // clear, then deep copy; the record keeps its own type
    virtual CKIntent& operator=(const CKIntent& other);
    virtual ~CKIntent();
    // a new heap record of the same record class, deep-copied from this one
    virtual CKIntent* clone() const;
    // a new default-constructed heap record of the same record class
    virtual CKIntent* createInstance() const;
    // persistence in the state database; the record's id on success, 0 on
    // failure (save, update) and true on success (remove)
    virtual int save(qlonglong attachableId = -1, const QString& attachableType = QString());
    virtual int update(bool write);
    virtual bool remove();
    // extension points: nothing overrides or calls them
    virtual void reservedHook1() {}
    virtual void reservedHook2() {}
    virtual void reservedHook3() {}
    virtual bool reservedPredicate1() { return true; }
    virtual bool reservedPredicate2() { return true; }

    // ---- identity -----------------------------------------------------------
    QString className() const { return m_className; }
    void setClassName(const QString& className) { m_className = className; }
    CKIntent* parent() const { return m_parent; }
    void setParent(CKIntent* parent) { m_parent = parent; }
    bool isActiveRecord() const { return m_activeRecord; }
    // declares the standard members, then marks the record as persistable
    void enableActiveRecord();
    // h_id and attachable_id -1, attachable_type, created_at, update_at empty
    void declareStandardMembers();
    void removeStandardMembers();
    // empties the class name, drops the parent link and every attribute; the
    // active-record flag and the unique members stay
    void clear();

    // ---- scalar getters (convert where QVariant can) -------------------------
    QString getString(const QString& name, bool* ok) const;
    qlonglong getLongLong(const QString& name, bool* ok) const;
    int getInt(const QString& name, bool* ok) const;
    bool getBool(const QString& name, bool* ok) const;
    double getDouble(const QString& name, bool* ok) const;

    // ---- list and record getters (the attribute must be of the kind) --------
    QStringList getStringList(const QString& name, bool* ok) const;
    IntList getIntList(const QString& name, bool* ok) const;
    DoubleList getDoubleList(const QString& name, bool* ok) const;
    BoolList getBoolList(const QString& name, bool* ok) const;
    // the stored records, shared, not copies
    KIntentList getIntentList(const QString& name, bool* ok) const;
    KSharedPtr getChild(const QString& name, bool* ok) const;
    KSharedPtr getIntentListAt(const QString& name, qint64 index, bool* ok) const;
    qlonglong getIntListAt(const QString& name, qint64 index, bool* ok) const;
    double getDoubleListAt(const QString& name, qint64 index, bool* ok) const;
    bool getBoolListAt(const QString& name, qint64 index, bool* ok) const;
    QString getStringListAt(const QString& name, qint64 index, bool* ok) const;

    // ---- setters ---------------------------------------------------------------
    // An absent name is created with the setter's kind, a present one of the
    // same kind is replaced; any other kind refuses, except that integers and
    // doubles store into each other's declared kind.
    bool setString(const QString& name, const QString& value);
    bool setString(const QString& name, const char* value);
    bool setString(const QString& name, const std::string& value);
    bool setLongLong(const QString& name, qlonglong value);
    bool setInt(const QString& name, int value);
    bool setBool(const QString& name, bool value);
    bool setDouble(const QString& name, double value);
    bool setStringList(const QString& name, const QStringList& value);
    bool setIntList(const QString& name, const IntList& value);
    bool setDoubleList(const QString& name, const DoubleList& value);
    bool setBoolList(const QString& name, const BoolList& value);
    // Children and lists are stored as clones (each of its own record class)
    // whose parent is this record; resetIdentity makes an active-record clone
    // count as never stored.
    bool setChild(const QString& name, const KSharedPtr& child, bool resetIdentity);
    bool setChild(const QString& name, const CKIntent* child, bool resetIdentity);
    bool setIntentList(const QString& name, const KIntentList& list, bool resetIdentity);

    // ---- appending to an existing list of the kind ----------------------------
    bool appendToStringList(const QString& name, const QString& value);
    bool appendToIntList(const QString& name, qlonglong value);
    bool appendToDoubleList(const QString& name, double value);
    bool appendToBoolList(const QString& name, bool value);
    bool appendToIntentList(const QString& name, const KSharedPtr& record, bool resetIdentity);
    bool appendToIntentList(const QString& name, const CKIntent* record, bool resetIdentity);

    // ---- structure --------------------------------------------------------------
    bool hasAttribute(const QString& name) const;
    // the stored value itself, owned by the record; null when absent
    QVariant* findAttribute(const QString& name) const;
    bool removeAttribute(const QString& name);
    // meta type id of the value (the registered id for the framework types);
    // 0 when absent
    int attributeType(const QString& name) const;
    // in the hash's iteration order, which is not stable
    QStringList attributeNames() const;
    // element count of any list kind; -1 when absent or not a list
    qint64 listSize(const QString& name) const;
    // turns a single value into a one-element list of the matching kind
    bool toListAttribute(const QString& name);
    // converts a scalar (bool, 64-bit integer, double, string) into another
    bool convertAttribute(const QString& name, int metaTypeId);
    bool addUniqueMember(const QString& name);
    QStringList uniqueMembers() const { return m_uniqueMembers; }
    // copies members through the typed setters, so the target's kinds apply;
    // skips the standard members, names holding "__attr" and the excluded
    bool copyAttributesTo(const KSharedPtr& target, const QStringList& excluded) const;
    static bool copyAttributes(const KSharedPtr& source, const KSharedPtr& target,
                               const QStringList& excluded);

    // ---- class registry, cloning and copying ---------------------------------
    // The first registration of a name wins; later ones are ignored.
    static void registerClass(const QString& className, const KSharedPtr& prototype);
    static bool isClassRegistered(const QString& className);
    static KSharedPtr registeredPrototype(const QString& className);
    // a default instance of the registered class (with the requested class
    // name), a plain record when unregistered and createIfUnregistered, else
    // null; the caller owns the result
    static CKIntent* createByClassName(const QString& className, bool createIfUnregistered);
    // deep copy into this record, which holds no attributes; children are
    // cloned with their own record class, nothing is reset
    void copyFrom(const CKIntent& source);

    // ---- SQLite table mapping ---------------------------------------------------
    // One table per class, named by the class; one column per member, named
    // member + "_h_" + the type tag of its value; a link table per class
    // (class + "_polymorphic") ties parent rows to their children's rows.
    // Unlike the rest of the record, the database operations print one line
    // to standard output when a statement fails.
    // the tag word of a value ("LONGLONG", "BOOL", ...); empty for no kind
    static QString typeTag(const QVariant& value);
    // the member's column; empty when absent or of no kind
    QString columnName(const QString& member) const;
    QString columnName(const QString& member, const QVariant& value) const;
    // the column's SQL type, with " NOT NULL" for a unique member
    QString sqlColumnType(const QString& member, const QVariant& value) const;
    // the value type (meta type id) of a tag word; 0 for no tag
    static int typeFromTag(const QString& tag);
    // on a prototype: table, unique index, link table and link indexes exist
    // and carry the prototype's members
    bool createTable();
    // 0: no table (or the check did not run), 1: a change failed, 2: in step
    int syncTableSchema(const DBConnectionPtr& connection);
    static void createRegisteredTables();
    bool beginTransaction(const DBConnectionPtr& connection);
    bool commitTransaction(const DBConnectionPtr& connection);
    bool rollbackTransaction(const DBConnectionPtr& connection);
    // one statement that returns no rows
    bool executeSql(const DBConnectionPtr& connection, const CSqlQuery& sql, bool rollbackOnError);
    // *ok tells whether the query ran; true when it gave a row
    static bool queryHasRow(const CSqlQuery& sql, bool* ok);
    static QStringList tableNames();
    static bool dropTables(const QStringList& classNames);
    static void dumpRegistry();

    // ---- record persistence in SQLite -------------------------------------------
    // child id -> child class + "_h_" + member, one entry per link row
    using LinkMap = QMultiMap<qlonglong, QString>;
    bool validateForSave() const;
    // the new id (-1 when the database gave none), 0 on failure; a top-level
    // insert (empty attachableType) runs its own transaction
    qlonglong insertRow(const DBConnectionPtr& connection, qlonglong attachableId,
                        const QString& attachableType);
    // This record's own row, its children left aside: the standard members
    // set (time stamps, the given parent) and every member but h_id written
    // in one INSERT. The new id (-1 when the database gave none), 0 on
    // failure.
    qlonglong insertOwnRow(const DBConnectionPtr& connection, qlonglong attachableId,
                           const QString& attachableType);
    bool saveChild(const DBConnectionPtr& connection, const KSharedPtr& child,
                   const QString& parentClass, qlonglong parentId, const QString& member);
    bool bindValue(const QString& member, int parameterIndex, CDBStatement* statement,
                   const QVariant& value) const;
    qlonglong updateRow(const DBConnectionPtr& connection, bool ownTransaction);
    // fills a fresh instance whose h_id is set; the id, 0 on failure
    qlonglong loadRow(const DBConnectionPtr& connection);
    // *ok false when the link rows could not all be read
    LinkMap readLinks(const DBConnectionPtr& connection, const QString& childName,
                      const QString& parentClass, qlonglong parentId, bool* ok = nullptr) const;
    bool removeRow(const DBConnectionPtr& connection, bool ownTransaction);
    bool deleteLinkedChild(const DBConnectionPtr& connection, qlonglong childId,
                           const QString& childClass, const QString& childName, qlonglong parentId,
                           const QString& parentClass);
    // on a prototype: deletes every record the select gives
    bool deleteSelected(const DBConnectionPtr& connection, const CSqlQuery& select);
    static bool deleteWhere(const KSharedPtr& prototype, const CSqlQuery& select);
    // the whole graph counts as never stored
    void resetIdentity();
    KSharedPtr getChildByPath(const QStringList& members) const;
    bool removeListElementAt(const QString& member, int index);

    // ---- queries and finders ------------------------------------------------------
    static KSharedPtr findBy(const QString& className, bool* ok, const QString& member,
                             const QString& value);
    static KSharedPtr findBy(const QString& className, bool* ok, const QStringList& members,
                             const QStringList& values);
    static KIntentList findAllBy(const QString& className, bool* ok, const QString& member,
                                 const QString& value, int offset, int count,
                                 const QString& orderMember, bool ascending);
    static KIntentList findAllBy(const QString& className, bool* ok, const QStringList& members,
                                 const QStringList& values, int offset, int count,
                                 const QString& orderMember, bool ascending);
    static KIntentList findAll(const QString& className, bool* ok, int offset, int count,
                               const QString& orderMember, bool ascending);
    static KSharedPtr findFirst(const QString& className, bool* ok);
    static bool existsBy(const QString& className, bool* ok, const QString& member,
                         const QString& value);
    static bool existsBy(const QString& className, bool* ok, const QStringList& members,
                         const QStringList& values);
    // rows of the class table; -1 on any failure
    static int count(const QString& className);
    static bool deleteBy(const QString& className, const QString& member, const QString& value);
    static bool deleteBy(const QString& className, const QStringList& members,
                         const QStringList& values);
    static bool deleteAll(const QString& className);
    QString orderByClause(const QString& orderMember, bool ascending) const;
    CSqlQuery selectByMemberSql(const QString& member, const QString& value, int offset, int count,
                                const QString& orderMember, bool ascending,
                                bool withAttachable) const;
    CSqlQuery selectByMembersSql(const QStringList& members, const QStringList& values, int offset,
                                 int count, const QString& orderMember, bool ascending,
                                 bool withAttachable) const;
    static KSharedPtr loadFirstSelected(const KSharedPtr& record, const CSqlQuery& sql, bool* ok);
    static KIntentList loadAllSelected(const CSqlQuery& sql, const QString& className, bool* ok);

    // ---- condition finders and the general query ------------------------------
    // Conditions are texts of the condition language (CConditionParser); one
    // that does not parse throws CParserException out of these operations.
    static KSharedPtr findWhere(const QString& className, bool* ok, const QString& condition);
    static KIntentList findAllWhere(const QString& className, bool* ok, const QString& condition,
                                    int offset, int count, const QString& orderMember,
                                    bool ascending);
    CSqlQuery selectWhereSql(const QString& condition, int offset, int count,
                             const QString& orderMember, bool ascending) const;
    // Selects members of several classes ("Class.member", "Class.member(alias)",
    // "Class.*") under a condition whose identifiers are "Class.member"; one
    // flat generic record per row, children loaded through the link tables.
    // fields and groupBy are rewritten in place; a count of -1 means no limit.
    static KIntentList query(QStringList& fields, bool* ok, const QString& condition,
                             QString& groupBy, bool distinct, int offset, int count);
    // "Class.member_h_TAG" for "Class.member"; empty (with a printed reason)
    // when the class or member is unknown
    static QString qualifiedColumn(const QString& text);
    // appends "Class.member" for every member of the class's prototype
    static bool qualifiedMemberNames(const QString& className, QStringList& list);

    // ---- JSON record files ------------------------------------------------------
    // record file names are plain names; the file is
    // "/opt/orq/vital/" + name + ".json"
    static QString jsonFilePath(const QString& name);
    // the compact record document
    static QString toJson(const CKIntent* record);
    // written atomically; *ok true once the whole document is on disk
    static void saveToJsonFile(const KSharedPtr& record, const QString& name, bool* ok);
    // null with *ok false when the file is missing, empty or not one whole
    // JSON object
    static KSharedPtr loadFromJsonFile(const QString& name, bool* ok);
    // null for empty text, a syntax error, a root that is not an object or
    // an object without members; the root's class name is "anonymous"
    static KSharedPtr fromJson(const QString& text);
    static KSharedPtr fromJsonValue(const Json::Value& value);
    // true when the file is gone afterwards
    static bool deleteJsonFile(const QString& name);
    // A record file that cannot be read is kept beside it as "<file>.damaged";
    // the copies kept before move on to "<file>.damaged.1", ".2", so a second
    // damaged file never replaces the first, and past kMaxDamagedCopies the
    // oldest goes. move renames the file, otherwise it is copied (mode 0600).
    // Returns the kept copy's path, empty when it could not be kept.
    static constexpr int kMaxDamagedCopies = 3;
    static QString keepDamagedFile(const QString& path, bool move);

    // ---- XML record forms -------------------------------------------------------
    // A document is read up to this many characters; a longer one is refused,
    // and so is a DTD that declares entities (the update manager's reports
    // are a few hundred kilobytes).
    static constexpr qint64 kMaxXmlTextChars = 16 * 1024 * 1024;
    // The attribute form maps any XML onto records (XML attributes become
    // "<name>__attr" members, the text beside them "<element>__value",
    // repeated elements lists); the typed form is a self-describing dump
    // ("CKIntent" and "Member" elements). Indented by 2, no XML declaration.
    static QString toXml(const CKIntent* record, bool attributeStyle);
    // reads the root element after the document start; null on a read error
    static KSharedPtr fromXml(QXmlStreamReader& reader, bool attributeStyle);
    // attribute form; null for an empty path or a file that cannot be read
    static KSharedPtr loadFromXmlFile(const QString& path);
    static KSharedPtr fromXmlText(const QString& xml);
    static KSharedPtr fromTypedXmlText(const QString& xml);
    // plain form: records come from the class registry, texts are converted
    // by the kinds the records declare; XML attributes are ignored
    static KSharedPtr fromPlainXmlText(const QString& xml);

private:
    friend class CKIntentBuilder;

    // stores value under name by the kind rules; takes nothing on refusal
    bool storeValue(const QString& name, const QVariant& value);
    KSharedPtr adoptClone(const CKIntent* record, bool resetIdentity);

    QHash<QString, QVariant*> m_attributes;
    CKIntent* m_parent = nullptr;
    QString m_className;
    bool m_activeRecord = false;
    QStringList m_uniqueMembers;
};

#endif  // ORQ_CKINTENT_H
