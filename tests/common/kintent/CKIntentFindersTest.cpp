/*
 * Exercises the static finders, counters and deleters of CKIntent against a store database. Most
 * tests save rows through the fixture, then check two answers of each call: its result, and the ok
 * flag that separates "nothing matched" (true) from "could not be answered" (false). Later tests
 * change the store behind the class's back, with a link to an unknown class, a member without a
 * column and a damaged page, to check that such errors are not passed off as empty or partial
 * results. The expected ids fit 20 saved rows whose size is 21 minus the id.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "StoreRecords.h"
#include "database/CDBConnectionPool.h"

namespace {

using CKIntentFindersTest = CStoreTest;

// Covers the three outcomes of a lookup by one member: a match, a clean miss and a refused
// request.
TEST_F(CKIntentFindersTest, FindByMemberValue) {
    saveRows();
    bool ok = false;
    EXPECT_EQ(id(CKIntent::findBy(kGrowing, &ok, QStringLiteral("label"), QStringLiteral("row 5"))),
              5);
    EXPECT_TRUE(ok);
    // the lowest id among several matches
    EXPECT_EQ(id(CKIntent::findBy(kGrowing, &ok, QStringLiteral("label"), QStringLiteral("even"))),
              2);
    // integer members compare with their text
    EXPECT_EQ(id(CKIntent::findBy(kGrowing, &ok, QStringLiteral("size"), QStringLiteral("1"))), 20);

    // A miss gives a null pointer but leaves ok true, so callers have to read both to tell it from
    // a failure.
    EXPECT_TRUE(
        CKIntent::findBy(kGrowing, &ok, QStringLiteral("label"), QStringLiteral("none")).isNull());
    EXPECT_TRUE(ok);

    // A statement that fails in the database prints its error to stdout, as the test of the
    // missing column shows. Empty output below therefore means that these requests were turned
    // down without such an error.
    testing::internal::CaptureStdout();
    // The rows are an unknown member, a null value, a null member, an unregistered class and a
    // class name that carries SQL of its own.
    const struct {
        QString className;
        QString member;
        QString value;
    } refused[] = {
        {kGrowing, QStringLiteral("missing"), QStringLiteral("x")},
        {kGrowing, QStringLiteral("label"), QString()},
        {kGrowing, QString(), QStringLiteral("x")},
        {QStringLiteral("CNowhere"), QStringLiteral("label"), QStringLiteral("x")},
        {QStringLiteral("CStoreGrowing\"; DROP TABLE CStoreGrowing; --"), QStringLiteral("label"),
         QStringLiteral("x")},
    };
    for (const auto& row : refused) {
        // Set to true before each row, so the false below must come from this findBy and not from
        // the row before.
        ok = true;
        EXPECT_TRUE(CKIntent::findBy(row.className, &ok, row.member, row.value).isNull());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(CKIntent::existsBy(row.className, &ok, row.member, row.value));
        EXPECT_FALSE(CKIntent::deleteBy(row.className, row.member, row.value));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // All 20 rows survive, so neither the refused deletes nor the DROP TABLE inside the class name
    // had an effect.
    EXPECT_EQ(CKIntent::count(kGrowing), 20);
}

// A value is compared as data, whatever quotes it holds. The saved it's is found along with its
// child, whose code carries the same quote, and the text ' OR '1'='1 matches nothing because it is
// not read as a condition.
TEST_F(CKIntentFindersTest, QuotesInValuesMatchExactly) {
    CStoreSample record = sample(QStringLiteral("it's"));
    ASSERT_GT(record.save(), 0);
    bool ok = false;
    const KSharedPtr found =
        CKIntent::findBy(kSample, &ok, QStringLiteral("serial"), QStringLiteral("it's"));
    ASSERT_FALSE(found.isNull());
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        found->getChildByPath({QStringLiteral("part")})->getString(QStringLiteral("code"), &ok),
        QStringLiteral("it's-child"));
    EXPECT_TRUE(
        CKIntent::findBy(kSample, &ok, QStringLiteral("serial"), QStringLiteral("' OR '1'='1"))
            .isNull());
    EXPECT_TRUE(ok);
}

// Members and values pair up by position and the terms are joined with AND: label even and size 5
// leave only id 16, since 21 - 16 = 5.
TEST_F(CKIntentFindersTest, FindBySeveralMembers) {
    saveRows();
    bool ok = false;
    const QStringList members{QStringLiteral("label"), QStringLiteral("size")};
    EXPECT_EQ(
        id(CKIntent::findBy(kGrowing, &ok, members, {QStringLiteral("even"), QStringLiteral("5")})),
        16);
    EXPECT_TRUE(ok);
    // a pair whose member the class lacks gives no term
    EXPECT_EQ(
        id(CKIntent::findBy(kGrowing, &ok, {QStringLiteral("label"), QStringLiteral("missing")},
                            {QStringLiteral("even"), QStringLiteral("x")})),
        2);
    // The null value drops the size pair, so label alone selects. The even ids ordered by rising
    // size start with 20, 18 and 16, whose sizes are 1, 3 and 5.
    EXPECT_EQ(ids(CKIntent::findAllBy(kGrowing, &ok, members, {QStringLiteral("even"), QString()},
                                      0, 3, QStringLiteral("size"), true)),
              (QList<qlonglong>{20, 18, 16}));
    EXPECT_TRUE(CKIntent::existsBy(kGrowing, &ok, members,
                                   {QStringLiteral("row 3"), QStringLiteral("18")}));
    EXPECT_TRUE(ok);
    // Row 3 has size 18, so one of the two terms fails. That is an ordinary "no" and ok stays
    // true.
    EXPECT_FALSE(CKIntent::existsBy(kGrowing, &ok, members,
                                    {QStringLiteral("row 3"), QStringLiteral("17")}));
    EXPECT_TRUE(ok);

    // no pair left, or lists that do not pair up: nothing runs
    EXPECT_TRUE(CKIntent::findBy(kGrowing, &ok, {QStringLiteral("missing")}, {QStringLiteral("x")})
                    .isNull());
    // Dropping the only pair must not turn into a search without conditions, which would match
    // every row; the call fails instead.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        CKIntent::findAllBy(kGrowing, &ok, members, {QStringLiteral("even")}, 0, 5, QString(), true)
            .isEmpty());
    EXPECT_FALSE(ok);
}

TEST_F(CKIntentFindersTest, WindowsAndOrders) {
    saveRows();
    bool ok = false;
    // A count of 0 gives an empty list, and a window past the end is cut short: offset 18 of 20
    // rows leaves 19 and 20. An unknown or empty order member falls back to the id but keeps the
    // direction, hence 20, 19 for "missing" descending.
    const struct {
        int offset;
        int count;
        const char* order;
        bool ascending;
        QList<qlonglong> expected;
    } cases[] = {
        {0, 0, "h_id", true, {}},
        {0, 3, "h_id", true, {1, 2, 3}},
        {0, 3, "h_id", false, {20, 19, 18}},
        {0, 2, "size", true, {20, 19}},
        {18, 10, "h_id", true, {19, 20}},
        {0, 2, "missing", false, {20, 19}},
        {0, 2, "", true, {1, 2}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ids(CKIntent::findAll(kGrowing, &ok, row.offset, row.count,
                                        QString::fromLatin1(row.order), row.ascending)),
                  row.expected)
            << row.offset << " " << row.count << " " << row.order;
        EXPECT_TRUE(ok);
    }
    // rows 6 to 15 of the ordered selection
    EXPECT_EQ(ids(CKIntent::findAllBy(kGrowing, &ok, QStringLiteral("label"),
                                      QStringLiteral("even"), 5, 10, QStringLiteral("h_id"), true)),
              (QList<qlonglong>{12, 14, 16, 18, 20}));
    // Without a condition or an order, the first record is the one with the lowest id.
    EXPECT_EQ(id(CKIntent::findFirst(kGrowing, &ok)), 1);
    EXPECT_TRUE(ok);
    // No record of this class was saved here, and an empty selection is not an error.
    EXPECT_TRUE(CKIntent::findFirst(kSample, &ok).isNull());
    EXPECT_TRUE(ok);
}

TEST_F(CKIntentFindersTest, CountExistsAndDelete) {
    // -1 marks a class that cannot be counted, so it is not mistaken for a class without records,
    // which gives 0.
    EXPECT_EQ(CKIntent::count(QStringLiteral("CNowhere")), -1);
    EXPECT_EQ(CKIntent::count(QStringLiteral("CStorePlain")), -1);
    EXPECT_EQ(CKIntent::count(kSample), 0);
    CStoreSample first = sample(QStringLiteral("1"));
    CStoreSample second = sample(QStringLiteral("2"));
    ASSERT_GT(first.save(), 0);
    ASSERT_GT(second.save(), 0);
    EXPECT_EQ(CKIntent::count(kSample), 2);

    bool ok = false;
    EXPECT_TRUE(CKIntent::existsBy(kSample, &ok, QStringLiteral("serial"), QStringLiteral("2")));
    EXPECT_TRUE(ok);

    // A null value is refused rather than taken as "no condition"; the count of 1 further down
    // shows that only the delete for 2 removed a record.
    EXPECT_FALSE(CKIntent::deleteBy(kSample, QStringLiteral("serial"), QString()));
    EXPECT_TRUE(CKIntent::deleteBy(kSample, QStringLiteral("serial"), QStringLiteral("2")));
    EXPECT_FALSE(CKIntent::existsBy(kSample, &ok, QStringLiteral("serial"), QStringLiteral("2")));
    EXPECT_TRUE(ok);
    EXPECT_EQ(CKIntent::count(kSample), 1);
    // What remains belongs to record 1: three parts, three notes and three rows in the link table.
    // Deleting record 2 took its children and links along.
    EXPECT_EQ(CKIntent::count(QStringLiteral("CStorePart")), 3);
    EXPECT_EQ(CKIntent::count(QStringLiteral("CStoreNote")), 3);
    EXPECT_EQ(rows(QStringLiteral("CStoreSample_polymorphic")), 3);

    // a listed part deleted on its own leaves its parent's link table too
    EXPECT_TRUE(CKIntent::deleteBy(QStringLiteral("CStorePart"), QStringLiteral("code"),
                                   QStringLiteral("1-a")));
    // One link row and one note go with part 1-a, so a delete works in both directions: down to
    // the part's own child and up to the link that its parent held.
    EXPECT_EQ(rows(QStringLiteral("CStoreSample_polymorphic")), 2);
    EXPECT_EQ(CKIntent::count(QStringLiteral("CStoreNote")), 2);

    // True means that something was deleted. The repeat at the end finds an empty table and
    // returns false, the same answer a failed delete gives.
    EXPECT_TRUE(CKIntent::deleteAll(kSample));
    EXPECT_EQ(CKIntent::count(kSample), 0);
    EXPECT_EQ(CKIntent::count(QStringLiteral("CStorePart")), 0);
    EXPECT_EQ(CKIntent::count(QStringLiteral("CStoreNote")), 0);
    // nothing left to delete
    EXPECT_FALSE(CKIntent::deleteAll(kSample));
}

// Separates a row that exists from one that can be loaded. The added link names a class without a
// prototype, so the record's children cannot be rebuilt.
TEST_F(CKIntentFindersTest, RowThatCannotBeLoadedIsNotFound) {
    CStoreSample record = sample(QStringLiteral("x"));
    // The id is kept because the hand-written link row needs it as parent_id.
    const int saved = record.save();
    ASSERT_GT(saved, 0);
    // a link to a class nobody registered
    sqlite(QStringLiteral(
               "INSERT INTO CStoreSample_polymorphic (parent_id,child_id,child_type,child_name) "
               "VALUES (%1, 99, 'CGone', 'parts')")
               .arg(saved));
    // Starts as true so that the failing lookup has to clear it.
    bool ok = true;
    EXPECT_TRUE(
        CKIntent::findBy(kSample, &ok, QStringLiteral("serial"), QStringLiteral("x")).isNull());
    EXPECT_FALSE(ok);
    // One record that cannot be loaded fails the whole list, so the caller does not get a
    // shortened list that looks complete.
    EXPECT_TRUE(CKIntent::findAll(kSample, &ok, 0, 10, QString(), true).isEmpty());
    EXPECT_FALSE(ok);
    // Existence still holds although loading fails, so this answer does not promise that findBy
    // will return the record.
    EXPECT_TRUE(CKIntent::existsBy(kSample, &ok, QStringLiteral("serial"), QStringLiteral("x")));
}

// SQLite can read a double-quoted name that matches no column as a string literal. A comparison
// with a missing column would then compare two texts and could succeed for every row.
TEST_F(CKIntentFindersTest, MemberWithoutAColumnFailsInsteadOfMatching) {
    saveRows();
    // the class gained a member whose column the table does not have yet
    const KSharedPtr prototype = CKIntent::registeredPrototype(kGrowing);
    // This changes the registered prototype, which is shared state; the last line of the test
    // removes the member again so that later tests see the class as before.
    ASSERT_TRUE(prototype->setString(QStringLiteral("added"), QString("")));
    // The column's own name is used as the value searched for. If the name were read as a literal,
    // the comparison would be true for all 20 rows, and the deleteBy below would empty the table.
    const QString column = QStringLiteral("added_h_STRING");

    bool ok = true;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CKIntent::findBy(kGrowing, &ok, QStringLiteral("added"), column).isNull());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        CKIntent::findAllBy(kGrowing, &ok, QStringLiteral("added"), column, 0, 50, QString(), true)
            .isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(CKIntent::existsBy(kGrowing, &ok, QStringLiteral("added"), column));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(CKIntent::deleteBy(kGrowing, QStringLiteral("added"), column));
    // ordering by it fails too, rather than leaving the rows unordered
    EXPECT_TRUE(CKIntent::findAll(kGrowing, &ok, 0, 50, QStringLiteral("added"), true).isEmpty());
    EXPECT_FALSE(ok);
    const std::string out = testing::internal::GetCapturedStdout();
    // The error has to be the database's complaint about the column, which shows that the request
    // reached it and was not refused earlier, as an unknown member is.
    EXPECT_NE(out.find("no such column"), std::string::npos) << out;
    EXPECT_EQ(CKIntent::count(kGrowing), 20);
    EXPECT_TRUE(prototype->removeAttribute(QStringLiteral("added")));
}

// A page of the table that cannot be read ends the scan with an error: what
// was read before it is no result, and nothing is deleted on its strength.
TEST_F(CKIntentFindersTest, RowErrorWhileReadingIsAFailure) {
    // Sixty labels of 1000 characters make about 60 KB, enough to spread the table over several
    // leaf pages. Saving in order gives ids 1 to 60, equal to the sizes.
    for (int i = 1; i <= 60; ++i) {
        CStoreGrowing record;
        record.setString(QStringLiteral("label"), QString(1000, QLatin1Char('a' + i % 26)));
        record.setInt(QStringLiteral("size"), i);
        ASSERT_EQ(record.save(), i);
    }
    // The pool is closed before the file is edited, so that no open connection keeps using pages
    // it has cached. The checkpoint then moves the write-ahead log into the database file and
    // empties it; otherwise a good copy of the page in the log could hide the damage.
    CDBConnectionPool::instance()->close();
    sqlite(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    // dbstat lists the pages of each table. Only leaf pages hold the rows, and the last of them is
    // the one to damage.
    const QStringList leaves = sqlite(QStringLiteral(
        "SELECT pageno FROM dbstat WHERE name = 'CStoreGrowing' AND pagetype = 'leaf' "
        "ORDER BY pageno"));
    // With at least three leaves, a scan reads good rows before it meets the bad page, which is
    // the case under test.
    ASSERT_GE(leaves.size(), 3);
    const qint64 pageSize = sqlite(QStringLiteral("PRAGMA page_size")).value(0).toLongLong();
    QFile file(databasePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // SQLite numbers pages from 1, so page n starts at (n - 1) * pageSize: with pages of 4096
    // bytes, page 7 starts at 24576.
    ASSERT_TRUE(file.seek((leaves.last().toLongLong() - 1) * pageSize));
    // A page of zeros has no valid b-tree page type, so SQLite reports corruption when it reads
    // it.
    ASSERT_EQ(file.write(QByteArray(int(pageSize), '\0')), pageSize);
    file.close();
    // Opens the pool again only after the file is closed, so the queries below read the damaged
    // page from disk.
    CDBConnectionPool::instance()->initialize(databasePath());

    // The three flags start as true, so each call has to report its own failure.
    bool found = true;
    bool foundWhere = true;
    bool queried = true;
    QStringList fields{QStringLiteral("CStoreGrowing.size")};
    QString groupBy;
    // Keeps the expected database errors out of the test's output. The results are stored and
    // checked only after the capture ends, because a failed expectation also prints to stdout and
    // would be swallowed.
    testing::internal::CaptureStdout();
    const int all = CKIntent::findAll(kGrowing, &found, 0, 100, QString(), true).size();
    // The condition holds for all 60 rows, so this scan cannot avoid the damaged page either.
    const int where = CKIntent::findAllWhere(kGrowing, &foundWhere, QStringLiteral("size > {0}"), 0,
                                             100, QString(), true)
                          .size();
    const int rowsQueried =
        CKIntent::query(fields, &queried, QString(), groupBy, false, 0, -1).size();
    const bool deleted = CKIntent::deleteAll(kGrowing);
    testing::internal::GetCapturedStdout();
    // Zero and not some number below 60: the rows read before the error are dropped, so a partial
    // result is not handed out.
    EXPECT_EQ(all, 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(where, 0);
    EXPECT_FALSE(foundWhere);
    EXPECT_EQ(rowsQueried, 0);
    EXPECT_FALSE(queried);
    EXPECT_FALSE(deleted);
    // The row of size 1 was saved first and lies before the damage. Finding it shows that the
    // failed deleteAll did not remove the rows it could still read.
    bool ok = false;
    // the rows before the damaged page are all still there
    EXPECT_FALSE(
        CKIntent::findBy(kGrowing, &ok, QStringLiteral("size"), QStringLiteral("1")).isNull());
}

}  // namespace
