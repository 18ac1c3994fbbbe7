/*
 * Saves nested records into an SQLite store, reads them back through CMigrationSequence and
 * transfers them into a second store, whose rows are then compared as plain SQL output. SetUp
 * fills and closes the source store before each test. The connection pool is one shared instance,
 * so a test opens it on the source or the target with initialize and closes it before turning to
 * another file. A transfer needs this order: prototype of the child table, prototype of the parent
 * table, reading of the records, then the pool on the target with its tables created and the old
 * prototypes cleared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>

#include "COrqTest.h"
#include "DiskState.h"
#include "TestRecordClass.h"
#include "database/CDBConnectionPool.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentInheritor.h"
#include "kintent/CKIntentRegistry.h"
#include "migrationsequence/CMigrationSequence.h"
#include "records/CORQBMXDetails.h"

namespace {

class CTransferPart : public CKIntentInheritor {
public:
    // The values set here matter for their types: they give the record its attributes, and the
    // table columns follow from them. The integer "size", for example, ends up as the column
    // size_h_LONGLONG that the transfer test selects.
    CTransferPart() {
        setClassName(QStringLiteral("CTransferPart"));
        setString(QStringLiteral("code"), "");
        setInt(QStringLiteral("size"), 0);
        enableActiveRecord();
    }
    ORQ_TEST_RECORD_CLASS(CTransferPart)
};

class CTransferParent : public CKIntentInheritor {
public:
    // Covers the kinds of attribute a transfer has to carry: text, integer, flag, floating point,
    // two sorts of list, a single child and a list of children. An attribute left out here would
    // have no column in either store.
    CTransferParent() {
        setClassName(QStringLiteral("CTransferParent"));
        setString(QStringLiteral("name"), "");
        setInt(QStringLiteral("big"), 0);
        setBool(QStringLiteral("enabled"), false);
        setDouble(QStringLiteral("ratio"), 0.0);
        setStringList(QStringLiteral("tags"), QStringList());
        setIntList(QStringLiteral("numbers"), IntList());
        CTransferPart part;
        // The default child is a real part, so a parent saved without setting one still writes a
        // part row with an empty code and size 0.
        setChild(QStringLiteral("part"), &part, true);
        setIntentList(QStringLiteral("parts"), KIntentList(), true);
        enableActiveRecord();
    }
    ORQ_TEST_RECORD_CLASS(CTransferParent)
};

// Built during static initialization, so both classes are known before a test calls
// createRegisteredTables. The names must equal those given to setClassName, since tables and
// prototypes are looked up by them.
const CKIntentRegistration<CTransferPart> s_partRegistration("CTransferPart");
const CKIntentRegistration<CTransferParent> s_parentRegistration("CTransferParent");

CTransferPart part(const char* code, int size) {
    CTransferPart p;
    p.setString("code", code);
    p.setInt("size", size);
    return p;
}

class CMigrationTransferTest : public COrqTest {
protected:
    // A failed ASSERT in here makes the framework skip the test body but still run TearDown, so no
    // test works on a half-filled store.
    void SetUp() override {
        COrqTest::SetUp();
        makeDir("/opt/orq/vital");
        m_source = rooted("/opt/orq/vital/source.pdb");
        m_target = rooted("/opt/orq/vital/target.pdb");
        // the source store, laid out by the table mapping
        CDBConnectionPool::instance()->initialize(m_source);
        CKIntent::createRegisteredTables();
        CTransferParent first;
        // The apostrophe would end an SQL literal early if the text were not escaped or bound.
        first.setString("name", "it's first");
        // Larger than 2147483647, the greatest 32-bit value, so a narrowing on the way through
        // either store would show. The second entry of "numbers" does the same for list elements.
        first.setLongLong("big", 5000000000LL);
        first.setBool("enabled", true);
        first.setDouble("ratio", 0.25);
        // The empty middle element has to survive the trip; a reader that drops empty pieces would
        // return two tags in place of three.
        first.setStringList("tags", {"a", "", "c"});
        first.setIntList("numbers", {-1, 7000000000LL});
        const CTransferPart main = part("main", 1);
        first.setChild("part", &main, true);
        for (const CTransferPart& p : {part("x", 2), part("y", 3)}) {
            first.appendToIntentList("parts", &p, true);
        }
        ASSERT_GT(first.save(), 0);
        // Sets the name alone, so this parent shows how untouched defaults and empty lists are
        // stored and read.
        CTransferParent second;
        second.setString("name", "second");
        ASSERT_GT(second.save(), 0);
        CORQBMXDetails details;
        details.setString("username", "0ab1");
        details.setInt("providertype", 2);
        ASSERT_GT(details.save(), 0);
        CDBConnectionPool::instance()->close();
    }
    // Closes the pool before the base class cleans up, which also covers a test that stopped at an
    // ASSERT with the pool still open.
    void TearDown() override {
        CDBConnectionPool::instance()->close();
        COrqTest::TearDown();
    }

    // reads the parents of the source store with their children
    QList<KSharedPtr> readParents(CMigrationSequence& migration) {
        CDBConnectionPool* pool = CDBConnectionPool::instance();
        pool->initialize(m_source);
        DBConnectionPtr connection = pool->acquire();
        // The child's prototype is entered in the map before the parents are read, so that it is
        // in place when their part rows turn up.
        const KSharedPtr partPrototype = migration.prototypeFromTable("CTransferPart", connection);
        EXPECT_FALSE(partPrototype.isNull());
        // A prototype comes back with the generic class name CKIntent, so the caller has to give
        // it the real one, here and for the parent below.
        partPrototype->setClassName("CTransferPart");
        migration.prototypes().insert("CTransferPart", partPrototype);
        const KSharedPtr prototype = migration.prototypeFromTable("CTransferParent", connection);
        EXPECT_FALSE(prototype.isNull());
        prototype->setClassName("CTransferParent");
        QList<KSharedPtr> parents;
        migration.readAllRecords("CTransferParent", prototype, connection, parents);
        pool->release(connection);
        pool->close();
        return parents;
    }

    // the rows, one line each
    std::string target(const QString& sql) {
        bool ok = false;
        // Rows come back with "|" between their columns. The check on ok is an EXPECT because an
        // ASSERT cannot be used in a function that returns a value.
        const QStringList rows = sqliteCommand(m_target, sql, &ok);
        EXPECT_TRUE(ok) << sql.toStdString();
        return rows.join('\n').toStdString();
    }

    QString m_source;
    QString m_target;
};

}  // namespace

TEST_F(CMigrationTransferTest, PrototypeFromTheTableColumns) {
    CDBConnectionPool::instance()->initialize(m_source);
    DBConnectionPtr connection = CDBConnectionPool::instance()->acquire();
    CMigrationSequence migration;
    const KSharedPtr prototype = migration.prototypeFromTable("CTransferParent", connection);
    ASSERT_FALSE(prototype.isNull());
    EXPECT_EQ(prototype->className(), QStringLiteral("CKIntent"));
    // Declared through setInt, yet the column's type is the 64-bit one; that is why 5000000000
    // fits.
    EXPECT_EQ(prototype->attributeType("big"), int(QMetaType::LongLong));
    EXPECT_EQ(prototype->attributeType("name"), int(QMetaType::QString));
    EXPECT_EQ(prototype->attributeType("enabled"), int(QMetaType::Bool));
    EXPECT_EQ(prototype->attributeType("tags"), int(QMetaType::QStringList));
    // Integer lists, child pointers and child lists are not built-in Qt types, so their ids are
    // asked from the registry instead of being written as constants.
    EXPECT_EQ(prototype->attributeType("numbers"), CKIntentRegistry::intListTypeId());
    EXPECT_EQ(prototype->attributeType("part"), CKIntentRegistry::sharedPtrTypeId());
    EXPECT_EQ(prototype->attributeType("parts"), CKIntentRegistry::intentListTypeId());
    // The test classes never set h_id themselves; it is a column of the table that the prototype
    // picks up too.
    EXPECT_TRUE(prototype->hasAttribute("h_id"));
    // no such table
    testing::internal::CaptureStdout();
    // A missing table gives a null prototype and an empty list of ids. The output of these calls
    // is captured and dropped to keep the test's own output readable.
    EXPECT_TRUE(migration.prototypeFromTable("CNowhere", connection).isNull());
    EXPECT_TRUE(migration.readRowIds("CNowhere", connection).isEmpty());
    testing::internal::GetCapturedStdout();
    CDBConnectionPool::instance()->release(connection);
}

TEST_F(CMigrationTransferTest, ReadsRowsWithTheirChildren) {
    CMigrationSequence migration;
    const QList<KSharedPtr> parents = readParents(migration);
    ASSERT_EQ(parents.size(), 2);
    bool ok = false;
    const KSharedPtr first = parents.first();
    EXPECT_EQ(first->getString("name", &ok), QStringLiteral("it's first"));
    EXPECT_EQ(first->getLongLong("big", &ok), 5000000000LL);
    EXPECT_TRUE(first->getBool("enabled", &ok));
    EXPECT_EQ(first->getStringList("tags", &ok), (QStringList{"a", "", "c"}));
    EXPECT_EQ(first->getIntList("numbers", &ok), (IntList{-1, 7000000000LL}));
    EXPECT_EQ(first->getChild("part", &ok)->getString("code", &ok), QStringLiteral("main"));
    ASSERT_EQ(first->listSize("parts"), 2);
    // Index 1 is the part appended second, "y" with size 3, so this checks the order of the
    // children as well as their values.
    EXPECT_EQ(first->getIntentListAt("parts", 1, &ok)->getLongLong("size", &ok), 3);
    EXPECT_EQ(parents.at(1)->listSize("parts"), 0);

    // the details of the legacy store, through the process-wide pool
    CDBConnectionPool::instance()->initialize(m_source);
    // readLegacyDetails takes no connection, which is why the pool, closed by readParents, was
    // opened on the source again. The records it returns already carry their class name, unlike a
    // bare prototype.
    QList<KSharedPtr> details;
    EXPECT_TRUE(migration.readLegacyDetails(details));
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details.first()->className(), QStringLiteral("CORQBMXDetails"));
    EXPECT_EQ(details.first()->getString("username", &ok), QStringLiteral("0ab1"));
    EXPECT_EQ(details.first()->getLongLong("providertype", &ok), 2);
}

TEST_F(CMigrationTransferTest, TransfersRecordsIntoAnotherStore) {
    CMigrationSequence migration;
    migration.transferList() = readParents(migration);
    ASSERT_EQ(migration.transferList().size(), 2);

    CDBConnectionPool* pool = CDBConnectionPool::instance();
    pool->initialize(m_target);
    CKIntent::createRegisteredTables();
    // the target's own layout is read afresh
    migration.prototypes().clear();
    EXPECT_TRUE(migration.transferRecords());
    pool->close();

    // List elements are joined by "|$|", so "a", "" and "c" become a|$||$|c, while a single "|"
    // parts the columns. The second parent has two empty lists, hence the two bars after FALSE.
    EXPECT_EQ(target("SELECT h_id_h_LONGLONG, name_h_STRING, big_h_LONGLONG, enabled_h_BOOL,"
                     " tags_h_STRINGLIST, numbers_h_INTLIST FROM CTransferParent ORDER BY 1"),
              "1|it's first|5000000000|TRUE|a|$||$|c|-1|$|7000000000\n"
              "2|second|0|FALSE||");
    // Four rows come from two parents: "main", "x" and "y" of the first, and the default part of
    // the second, whose empty code sorts to the top.
    EXPECT_EQ(target("SELECT code_h_STRING, size_h_LONGLONG, attachable_type_h_STRING FROM "
                     "CTransferPart ORDER BY code_h_STRING"),
              "|0|CTransferParent\nmain|1|CTransferParent\nx|2|CTransferParent\n"
              "y|3|CTransferParent");
    // One row links each child to its parent, with child_name telling which attribute holds it.
    // "parts" appears twice for "x" and "y", and the second parent's empty list adds no row.
    EXPECT_EQ(target("SELECT parent_id, child_type, child_name FROM CTransferParent_polymorphic "
                     "ORDER BY parent_id, child_name"),
              "1|CTransferPart|part\n1|CTransferPart|parts\n1|CTransferPart|parts\n"
              "2|CTransferPart|part");

    // a record whose class has no table stops the transfer; earlier ones stay
    migration.transferList().clear();
    CKIntent stray(QStringLiteral("CNowhere"));
    stray.setString("name", "stray");
    KSharedPtr third(new CTransferParent);
    third->setString("name", "third");
    // The order matters: the valid record goes first, so the failure at the second one can show
    // that the first has been stored.
    migration.transferList() << third << KSharedPtr(new CKIntent(stray));
    pool->initialize(m_target);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(migration.transferRecords());
    testing::internal::GetCapturedStdout();
    pool->close();
    // Two parents from the first transfer plus "third" make 3; a transfer rolled back as a whole
    // would leave 2.
    EXPECT_EQ(target("SELECT count(*) FROM CTransferParent"), "3");
}
