/*
 * Saves record graphs to an SQLite database, loads them back by id, and compares both the loaded
 * objects and the raw table contents. A test typically builds a sample with one child part, two
 * listed parts and a note under each, then changes it and counts rows with plain SQL, so a fault
 * that save and load share can't cancel itself out. Records refer to the database by h_id, where
 * -1 marks one that isn't stored. The failure tests check that a refused or broken operation
 * leaves the rows, the ids in memory and the pooled connection as they were before it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CActionClock.h"
#include "StoreRecords.h"
#include "database/CDBConnectionPool.h"
#include "database/CDBStatement.h"

namespace {

// The ok flag of the getters is dropped in these helpers, so a test that uses them judges by the
// returned value alone.
class CKIntentPersistenceTest : public CStoreTest {
protected:
    static QString text(const CKIntent& record, const char* member) {
        bool ok = false;
        return record.getString(QString::fromLatin1(member), &ok);
    }
    static qlonglong id(const CKIntent& record) {
        bool ok = false;
        return record.getLongLong(QStringLiteral("h_id"), &ok);
    }
    // Builds a blank record, gives it the id and lets update(false) fill it from the database.
    // That call returns the id when the load worked; any other result becomes a null pointer, so
    // callers check isNull() before they dereference.
    static KSharedPtr load(const QString& className, qlonglong rowId) {
        KSharedPtr record(CKIntent::createByClassName(className, false));
        record->setLongLong(QStringLiteral("h_id"), rowId);
        return record->update(false) == rowId ? record : KSharedPtr();
    }
    static QStringList partCodes(const CKIntent& record) {
        bool ok = false;
        QStringList codes;
        for (const KSharedPtr& part : record.getIntentList(QStringLiteral("parts"), &ok)) {
            codes << text(*part, "code");
        }
        // Sorting keeps the comparisons independent of the order in which the listed parts come
        // back.
        codes.sort();
        return codes;
    }
};

TEST_F(CKIntentPersistenceTest, SaveAndLoadKeepEveryValue) {
    QString binaryLooking;
    // Covers U+0001 to U+07FF, which is 2047 characters of one or two UTF-8 bytes, with control
    // characters and both quotes among them. Both | and $ occur, but not the sequence |$| that
    // stands between stored list elements, which matters because this text also goes into the tags
    // list.
    for (int c = 1; c < 0x800; ++c) {
        binaryLooking += QChar(c);
    }
    // Twelve characters repeated 20000 times make 240000, with quotes spread all through the text.
    const QString longText = QString(QStringLiteral("0123456789'\"")).repeated(20000);
    const struct {
        QString name;
    } values[] = {{QStringLiteral("it's \"quoted\"'); DROP TABLE CStoreSample; --")},
                  {binaryLooking},
                  {longText},
                  {QString("")}};
    int serial = 0;
    for (const auto& row : values) {
        // A new serial per pass gives the parts new codes such as 1-child and 2-child. Part codes
        // are unique in the table, so a repeated serial would make the second save fail.
        CStoreSample record = sample(QString::number(++serial));
        record.setString(QStringLiteral("name"), row.name);
        record.setInt(QStringLiteral("count"), -42);
        // Replaces the int just set on the same member. The value is 2^53 + 1, the first whole
        // number a double can't hold, so a detour through double would come back as
        // 9007199254740992.
        record.setLongLong(QStringLiteral("count"), Q_INT64_C(9007199254740993));
        // 0.1 has no exact binary form, and the check after loading is for equality, so the stored
        // form must keep enough digits to give back the same double.
        record.setDouble(QStringLiteral("ratio"), 0.1);
        record.setBool(QStringLiteral("enabled"), true);
        // The empty string sits between two other elements, so a split that skips empty pieces
        // would return two tags instead of three.
        record.setStringList(QStringLiteral("tags"), {row.name, QString(""), QStringLiteral("b")});
        // 1 << 40 doesn't fit in 32 bits, so a narrower conversion of list elements would show up
        // here.
        record.setIntList(QStringLiteral("numbers"), {-1, 0, Q_INT64_C(1) << 40});
        record.setDoubleList(QStringLiteral("weights"), {0.1, 1e300, -2.5});
        record.setBoolList(QStringLiteral("flags"), {true, false, true});

        // Save failures are reported on stdout, so a successful save has to print nothing.
        testing::internal::CaptureStdout();
        const int saved = record.save();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_GT(saved, 0);
        EXPECT_EQ(id(record), saved);
        // The save itself fills created_at in memory; the comparison after loading checks that the
        // same text reached the row.
        EXPECT_FALSE(text(record, "created_at").isEmpty());

        const KSharedPtr back = load(QStringLiteral("CStoreSample"), saved);
        ASSERT_FALSE(back.isNull());
        bool ok = false;
        EXPECT_EQ(text(*back, "name"), row.name);
        EXPECT_EQ(back->getLongLong(QStringLiteral("count"), &ok), Q_INT64_C(9007199254740993));
        EXPECT_EQ(back->getDouble(QStringLiteral("ratio"), &ok), 0.1);
        EXPECT_TRUE(back->getBool(QStringLiteral("enabled"), &ok));
        EXPECT_EQ(back->getStringList(QStringLiteral("tags"), &ok),
                  (QStringList{row.name, QString(""), QStringLiteral("b")}));
        EXPECT_EQ(back->getIntList(QStringLiteral("numbers"), &ok),
                  (IntList{-1, 0, Q_INT64_C(1) << 40}));
        EXPECT_EQ(back->getDoubleList(QStringLiteral("weights"), &ok),
                  (DoubleList{0.1, 1e300, -2.5}));
        EXPECT_EQ(back->getBoolList(QStringLiteral("flags"), &ok), (BoolList{true, false, true}));
        EXPECT_EQ(text(*back, "created_at"), text(record, "created_at"));

        const KSharedPtr child = back->getChild(QStringLiteral("part"), &ok);
        ASSERT_FALSE(child.isNull());
        EXPECT_EQ(text(*child, "code"), QString::number(serial) + "-child");
        // The child's row names its owner by id and class name together, so the new id of the
        // parent has to be known by the time the child is written.
        EXPECT_EQ(child->getLongLong(QStringLiteral("attachable_id"), &ok), saved);
        EXPECT_EQ(text(*child, "attachable_type"), QStringLiteral("CStoreSample"));
        const KSharedPtr note = child->getIntentListAt(QStringLiteral("notes"), 0, &ok);
        ASSERT_FALSE(note.isNull());
        EXPECT_EQ(text(*note, "text"), "note of " + QString::number(serial) + "-child");
        EXPECT_EQ(partCodes(*back),
                  (QStringList{QString::number(serial) + "-a", QString::number(serial) + "-b"}));
    }
    // Four passes store one sample each with three parts (the child and two listed ones), and each
    // part has one note. That gives 4 samples, 12 parts, 12 notes and 12 links from samples to
    // parts.
    EXPECT_EQ(rows(QStringLiteral("CStoreSample")), 4);
    EXPECT_EQ(rows(QStringLiteral("CStorePart")), 12);
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 12);
    EXPECT_EQ(rows(QStringLiteral("CStoreSample_polymorphic")), 12);
    // DISTINCT folds the four rows into one, which proves they are stored alike. In the result the
    // first | parts the two columns, while |$| parts the list elements 1, 0 and 1.
    EXPECT_EQ(sqlite(QStringLiteral(
                  "SELECT DISTINCT enabled_h_BOOL, flags_h_BOOLLIST FROM CStoreSample")),
              QStringList{QStringLiteral("TRUE|1|$|0|$|1")});
}

TEST_F(CKIntentPersistenceTest, EmptyListsAndLowerCaseBooleansLoadAsStored) {
    CStoreSample record = sample(QStringLiteral("e"));
    record.setBool(QStringLiteral("enabled"), true);
    const int saved = record.save();
    ASSERT_GT(saved, 0);
    // Puts a lower-case value into the column behind the record's back. Only the spelling differs
    // from the stored TRUE, yet it has to load as false, so the comparison is case-sensitive.
    sqlite(QStringLiteral("UPDATE CStoreSample SET enabled_h_BOOL = 'true'"));
    const KSharedPtr back = load(QStringLiteral("CStoreSample"), saved);
    ASSERT_FALSE(back.isNull());
    bool ok = false;
    EXPECT_FALSE(back->getBool(QStringLiteral("enabled"), &ok));
    // The lists were not filled by this test and have to come back with no elements, not with one
    // empty element, which is what splitting an empty text could give.
    EXPECT_EQ(back->listSize(QStringLiteral("tags")), 0);
    EXPECT_EQ(back->listSize(QStringLiteral("numbers")), 0);
    EXPECT_EQ(back->listSize(QStringLiteral("weights")), 0);
    EXPECT_EQ(back->listSize(QStringLiteral("flags")), 0);
}

TEST_F(CKIntentPersistenceTest, UpdateReconcilesChildren) {
    CStoreSample record = sample(QStringLiteral("u"));
    const int saved = record.save();
    ASSERT_GT(saved, 0);

    // a new child in place of the old one, one list element dropped, one changed
    record.setString(QStringLiteral("name"), QStringLiteral("renamed"));
    CStorePart replacement = part(QStringLiteral("u-new"), 9);
    ASSERT_TRUE(record.setChild(QStringLiteral("part"), &replacement, true));
    // The list starts as u-a, u-b. Dropping index 0 removes u-a and moves u-b down to index 0,
    // which is why the size change below addresses index 0 again.
    ASSERT_TRUE(record.removeListElementAt(QStringLiteral("parts"), 0));
    bool ok = false;
    record.getIntentListAt(QStringLiteral("parts"), 0, &ok)->setInt(QStringLiteral("size"), 33);
    CStorePart added = part(QStringLiteral("u-c"), 4);
    ASSERT_TRUE(record.appendToIntentList(QStringLiteral("parts"), &added, true));

    testing::internal::CaptureStdout();
    // The record already has an id, so this save updates the stored row and returns the same id
    // instead of inserting a second sample.
    EXPECT_EQ(record.save(), saved);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const KSharedPtr back = load(QStringLiteral("CStoreSample"), saved);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(text(*back, "name"), QStringLiteral("renamed"));
    EXPECT_EQ(text(*back->getChild(QStringLiteral("part"), &ok), "code"), QStringLiteral("u-new"));
    EXPECT_EQ(partCodes(*back), (QStringList{"u-b", "u-c"}));
    // The element is looked up by code because load order isn't assumed. The comparison of codes
    // just before guarantees that u-b is in the list, so the size check can't be skipped
    // unnoticed.
    for (const KSharedPtr& element : back->getIntentList(QStringLiteral("parts"), &ok)) {
        if (text(*element, "code") == QLatin1String("u-b")) {
            EXPECT_EQ(element->getInt(QStringLiteral("size"), &ok), 33);
        }
    }
    // the old child and the dropped element are gone with their notes and links
    EXPECT_EQ(sqlite(QStringLiteral("SELECT code_h_STRING FROM CStorePart ORDER BY code_h_STRING")),
              (QStringList{"u-b", "u-c", "u-new"}));
    // Three parts remain, each with one note. The two link tables therefore hold three rows from
    // the sample to its parts and three from the parts to their notes.
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 3);
    EXPECT_EQ(rows(QStringLiteral("CStoreSample_polymorphic")), 3);
    EXPECT_EQ(rows(QStringLiteral("CStorePart_polymorphic")), 3);
}

TEST_F(CKIntentPersistenceTest, RemoveDeletesTheGraph) {
    // This second graph has to survive, so a delete that reaches too far is noticed as well as one
    // that leaves rows behind.
    CStoreSample keep = sample(QStringLiteral("k"));
    ASSERT_GT(keep.save(), 0);
    CStoreSample record = sample(QStringLiteral("r"));
    ASSERT_GT(record.save(), 0);

    const KSharedPtr back = load(QStringLiteral("CStoreSample"), id(record));
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(back->remove());
    // A removed record goes back to -1, the id of one that was never stored, so a later save would
    // insert it.
    EXPECT_EQ(id(*back), -1);
    EXPECT_EQ(rows(QStringLiteral("CStoreSample")), 1);
    EXPECT_EQ(rows(QStringLiteral("CStorePart")), 3);
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 3);
    EXPECT_EQ(rows(QStringLiteral("CStoreSample_polymorphic")), 3);
    EXPECT_EQ(rows(QStringLiteral("CStorePart_polymorphic")), 3);

    // a stored child removed on its own takes its link row along
    bool ok = false;
    const KSharedPtr kept = load(QStringLiteral("CStoreSample"), id(keep));
    ASSERT_FALSE(kept.isNull());
    // The owner stays stored here. Its links drop from three to two and the parts from three to
    // two, so no link is left pointing at a deleted part.
    EXPECT_TRUE(kept->getChild(QStringLiteral("part"), &ok)->remove());
    EXPECT_EQ(rows(QStringLiteral("CStoreSample_polymorphic")), 2);
    EXPECT_EQ(rows(QStringLiteral("CStorePart")), 2);
}

TEST_F(CKIntentPersistenceTest, RemoveWhoseCommitFailsLeavesTheConnectionUsable) {
    CStoreNote note;
    note.setString(QStringLiteral("text"), QStringLiteral("kept"));
    ASSERT_GT(note.save(), 0);
    const qlonglong stored = id(note);

    // a deferred foreign key that the delete breaks makes the COMMIT fail
    // while the transaction stays open
    DBConnectionPtr connection = CDBConnectionPool::instance()->acquire();
    for (const char* sql :
         {"PRAGMA foreign_keys = ON", "CREATE TABLE guard_parent (id INTEGER PRIMARY KEY)",
          "CREATE TABLE guard_child (pid INTEGER REFERENCES guard_parent(id) DEFERRABLE "
          "INITIALLY DEFERRED)",
          "CREATE TRIGGER guard AFTER DELETE ON CStoreNote BEGIN INSERT INTO guard_child "
          "VALUES (999); END"}) {
        CDBStatement* statement = connection->createStatement(QString::fromLatin1(sql));
        ASSERT_TRUE(statement->execute()) << sql;
        connection->releaseStatement(statement);
    }
    // The connection goes back to the pool so that remove() can pick it up with foreign keys
    // switched on.
    CDBConnectionPool::instance()->release(connection);
    connection.clear();

    // Captured only to keep the expected error text out of the test log; its wording isn't
    // checked.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(note.remove());
    testing::internal::GetCapturedStdout();
    // the row is still there, and so is the record's identity
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 1);
    EXPECT_EQ(id(note), stored);

    // the pooled connection carries no open transaction into the next save
    ASSERT_EQ(CDBConnectionPool::instance()->idleCount(), 1);
    CStoreNote other;
    other.setString(QStringLiteral("text"), QStringLiteral("next"));
    testing::internal::CaptureStdout();
    EXPECT_GT(other.save(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 2);
}

TEST_F(CKIntentPersistenceTest, ValidationRefusesForeignShapes) {
    // The shapes differ in three ways: a class nobody registered, one member too many, and the
    // right number of members with text swapped for other. Each has its own message.
    const struct {
        std::function<void(CKIntent&)> change;
        QString className;
        const char* message;
    } cases[] = {
        {[](CKIntent&) {}, QStringLiteral("CNowhere"),
         "Save failed : class CNowhere is not registered with CKIntent\n"},
        {[](CKIntent& r) { r.setString(QStringLiteral("extra"), QString("")); },
         QStringLiteral("CStoreNote"), "Save failed : Original registered members list:\n"},
        {[](CKIntent& r) {
             r.removeAttribute(QStringLiteral("text"));
             r.setString(QStringLiteral("other"), QString(""));
         },
         QStringLiteral("CStoreNote"),
         "Save failed : CStoreNote registered member text type is different"},
    };
    for (const auto& row : cases) {
        CStoreNote note;
        note.setClassName(row.className);
        row.change(note);
        testing::internal::CaptureStdout();
        EXPECT_EQ(note.save(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        // rfind with position 0 can match at index 0 alone, so this is a prefix test; whatever
        // follows the expected text is left open.
        EXPECT_EQ(out.rfind(row.message, 0), 0u) << out;
    }
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 0);
}

TEST_F(CKIntentPersistenceTest, FailedInsertLeavesNothingStored) {
    // two listed parts with one unique code: the second insert fails
    CStoreSample record = sample(QStringLiteral("f"));
    // The sample already lists f-a and f-b, so the twin lands at index 2 with a code that is
    // taken. The rows before it are inserted first and have to be undone.
    CStorePart twin = part(QStringLiteral("f-a"), 5);
    ASSERT_TRUE(record.appendToIntentList(QStringLiteral("parts"), &twin, true));
    testing::internal::CaptureStdout();
    EXPECT_EQ(record.save(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // 19 is SQLite's result code for a violated constraint.
    EXPECT_NE(out.find("CStorePart Error 19 :: "), std::string::npos) << out;
    EXPECT_EQ(rows(QStringLiteral("CStoreSample")), 0);
    EXPECT_EQ(rows(QStringLiteral("CStorePart")), 0);
    // Ids handed out before the failure must be withdrawn from the record and its child too. If
    // one stayed, the next save would take the object for a stored one and update a row that was
    // rolled back.
    EXPECT_EQ(id(record), -1);
    bool ok = false;
    EXPECT_EQ(id(*record.getChild(QStringLiteral("part"), &ok)), -1);

    // once mended the record is inserted, not updated into nowhere
    ASSERT_TRUE(record.removeListElementAt(QStringLiteral("parts"), 2));
    const int saved = record.save();
    ASSERT_GT(saved, 0);
    const KSharedPtr back = load(QStringLiteral("CStoreSample"), saved);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(partCodes(*back), (QStringList{"f-a", "f-b"}));
    EXPECT_EQ(rows(QStringLiteral("CStorePart")), 3);
}

TEST_F(CKIntentPersistenceTest, SaveWaitsForAnotherWriter) {
    CDBConnection holder(databasePath());
    ASSERT_TRUE(holder.open());
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the save
    // below meets a locked database.
    CDBStatement* begin = holder.createStatement(QStringLiteral("BEGIN IMMEDIATE"));
    ASSERT_TRUE(begin->execute());
    holder.releaseStatement(begin);

    // Everything runs in one thread, so the lock can be let go only by a callback that the clock
    // runs while save() is waiting. A save that gave up at the first busy answer would never reach
    // the commit.
    CActionClock waits(3, [&] {
        CDBStatement* commit = holder.createStatement(QStringLiteral("COMMIT"));
        EXPECT_TRUE(commit->execute());
        holder.releaseStatement(commit);
    });
    CClock::setInstance(&waits);
    CStoreSample record = sample(QStringLiteral("w"));
    const int saved = record.save();
    // The usual clock goes back before any check, because waits lives on the stack and the global
    // pointer must not outlive it.
    CClock::setInstance(&clock());
    EXPECT_GT(saved, 0);
    EXPECT_GE(waits.count(), 3);
    EXPECT_FALSE(load(QStringLiteral("CStoreSample"), saved).isNull());
}

// Another process removes a stored row (or a stored child's row); saving the
// record changes nothing and says so.
TEST_F(CKIntentPersistenceTest, SavingARowAnotherProcessDeletedFails) {
    const struct {
        const char* removed;
        const char* table;
        const char* where;
    } rows[] = {
        {"the record's row", "CStoreSample", "serial_h_STRING = 'gone'"},
        {"the child's row", "CStorePart", "code_h_STRING = 'gone-child'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.removed);
        // Both rounds use the serial gone and so the same unique part codes; rows left from the
        // first round would make the second save fail.
        sqlite(QStringLiteral("DELETE FROM CStoreSample; DELETE FROM CStorePart;"));
        CStoreSample record = sample(QStringLiteral("gone"));
        ASSERT_GT(record.save(), 0);
        sqlite(QStringLiteral("DELETE FROM %1 WHERE %2").arg(row.table, row.where));
        // The new name acts as a marker: if it turns up in the table, a refused save has written
        // something.
        record.setString(QStringLiteral("name"), QStringLiteral("changed"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(record.save(), 0);
        EXPECT_EQ(record.update(true), 0);
        testing::internal::GetCapturedStdout();
        // In the first round this shows that the deleted sample wasn't inserted again. In the
        // second the sample's row still exists, so a count of 0 means its own update was undone
        // when the child's failed.
        EXPECT_EQ(sqlite(QStringLiteral("SELECT count(*) FROM CStoreSample WHERE name_h_STRING = "
                                        "'changed'")),
                  QStringList{"0"});
    }
}

TEST_F(CKIntentPersistenceTest, MembersDifferingInUnderscoresKeepTheirValues) {
    const KSharedPtr prototype = CKIntent::registeredPrototype(QStringLiteral("CStoreGrowing"));
    // The members are added to the registered prototype, which is what records of the class are
    // validated against, and createTable() then brings the table in line. The two names become
    // equal once underscores are stripped, so any key derived that way would mix up their values.
    ASSERT_TRUE(prototype->setString(QStringLiteral("ab"), QString("")));
    ASSERT_TRUE(prototype->setString(QStringLiteral("a_b"), QString("")));
    ASSERT_TRUE(prototype->createTable());

    CStoreGrowing record;
    record.setString(QStringLiteral("ab"), QStringLiteral("one"));
    record.setString(QStringLiteral("a_b"), QStringLiteral("two"));
    ASSERT_GT(record.save(), 0);
    record.setString(QStringLiteral("ab"), QStringLiteral("changed"));
    record.setString(QStringLiteral("a_b"), QStringLiteral("changed"));
    // update(false) reads from the database into the record, so both members must lose the text
    // changed and regain their own stored values.
    ASSERT_GT(record.update(false), 0);
    EXPECT_EQ(text(record, "ab"), QStringLiteral("one"));
    EXPECT_EQ(text(record, "a_b"), QStringLiteral("two"));
}

TEST_F(CKIntentPersistenceTest, UnregisteredNamesNeverReachTheDatabase) {
    DBConnectionPtr connection = CDBConnectionPool::instance()->acquire();
    CStoreNote note;
    note.setClassName(QStringLiteral("CStoreNote\" DROP TABLE CStoreSample; --"));
    // These row methods are called directly and not through save(), so its validation doesn't
    // stand in front of them; each has to refuse an unregistered name by itself.
    EXPECT_EQ(note.insertRow(connection, -1, QString()), 0);
    // With an id set, the load and the remove have a row to ask for, which leaves the class name
    // as the reason to refuse.
    note.setLongLong(QStringLiteral("h_id"), 1);
    EXPECT_EQ(note.loadRow(connection), 0);
    EXPECT_FALSE(note.removeRow(connection, true));
    CStoreNote shaped;
    // The class is registered this time and the member name is the odd part: it would close a
    // column list early if it were pasted into the statement.
    shaped.setString(QStringLiteral("text_h_STRING\") VALUES(1); --"), QString(""));
    EXPECT_EQ(shaped.insertRow(connection, -1, QString()), 0);
    CDBConnectionPool::instance()->release(connection);
    EXPECT_EQ(rows(QStringLiteral("CStoreSample")), 0);
    EXPECT_EQ(rows(QStringLiteral("CStoreNote")), 0);
}

TEST_F(CKIntentPersistenceTest, RecordGraphOperations) {
    CStoreSample record = sample(QStringLiteral("g"));
    ASSERT_GT(record.save(), 0);
    bool ok = false;
    const KSharedPtr child = record.getChildByPath({QStringLiteral("part")});
    ASSERT_FALSE(child.isNull());
    EXPECT_EQ(text(*child, "code"), QStringLiteral("g-child"));
    // An empty path gives null and not the record itself; a path whose last step doesn't exist
    // gives null as well.
    EXPECT_TRUE(record.getChildByPath({}).isNull());
    EXPECT_TRUE(
        record.getChildByPath({QStringLiteral("part"), QStringLiteral("missing")}).isNull());

    record.resetIdentity();
    EXPECT_EQ(id(record), -1);
    // The child pointer was fetched before the reset and still sees -1, so getChildByPath() hands
    // out the object inside the graph, not a copy.
    EXPECT_EQ(id(*child), -1);
    EXPECT_EQ(id(*record.getIntentListAt(QStringLiteral("parts"), 1, &ok)), -1);

    // With two parts the valid indexes are 0 and 1. The index equal to the size, a negative one
    // and a member that isn't a list are refused without changing anything.
    EXPECT_FALSE(record.removeListElementAt(QStringLiteral("parts"), 2));
    EXPECT_FALSE(record.removeListElementAt(QStringLiteral("parts"), -1));
    EXPECT_FALSE(record.removeListElementAt(QStringLiteral("name"), 0));
    EXPECT_TRUE(record.removeListElementAt(QStringLiteral("parts"), 1));
    EXPECT_EQ(record.listSize(QStringLiteral("parts")), 1);
}

}  // namespace
