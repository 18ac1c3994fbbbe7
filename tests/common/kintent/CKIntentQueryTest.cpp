/*
 * Checks how condition texts and field lists turn into SQL, by running them on a known set of rows
 * and comparing ids, members and values. The finders take a class and a condition and return whole
 * records, while query() takes Class.member fields and returns records holding just what was asked
 * for. Unknown names come back as an empty result with ok set to false, whereas broken condition
 * syntax throws CParserException. Both forms of refusal are tested, along with quotes inside
 * literals.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "StoreRecords.h"
#include "kintent/CConditionParser.h"

namespace {

class CKIntentQueryTest : public CStoreTest {
protected:
    static QSet<QString> names(const KSharedPtr& record) {
        // A set is used so that the order of the members doesn't matter.
        const QStringList list = record->attributeNames();
        return QSet<QString>(list.begin(), list.end());
    }
    // runs a query with the usual arguments
    static KIntentList run(QStringList fields, bool* ok, const QString& condition = QString(),
                           bool distinct = false, int offset = 0, int count = -1) {
        // query() takes the grouping by reference and rewrites it, so it needs a variable even
        // when empty. The field list is passed by value for a like reason: it may be expanded in
        // place. A count of -1 sets no limit.
        QString groupBy;
        return CKIntent::query(fields, ok, condition, groupBy, distinct, offset, count);
    }
};

}  // namespace

TEST_F(CKIntentQueryTest, FindWhereSelectsTheLowestMatchingId) {
    saveRows();
    // The expected ids fit twenty rows with ids 1 to 20, size 21 - id, and the label even for even
    // ids or row n for odd ones. For example, size < {3} leaves ids 19 and 20, and just 20 is
    // even.
    const struct {
        // Braces enclose a literal value and a bare word names a member, so size < h_id compares
        // two columns: 21 - id < id first holds at 11.
        const char* condition;
        qlonglong id;  // 0: nothing found, ok still true
    } cases[] = {
        {"label = {row 5}", 5},
        {"label = {even}", 2},
        {"size < {3} AND label = {even}", 20},
        {"(size > {18} OR label = {row 9}) AND size < {20}", 2},
        {"label LIKE {row 1%}", 1},
        {"size <> h_id and size < h_id", 11},
        {"label = {nothing}", 0},
        // a quote inside a literal never leaves the value
        {"label = {x' OR '1'='1}", 0},
        {"label = {even' --}", 0},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(id(CKIntent::findWhere(kGrowing, &ok, QString::fromUtf8(c.condition))), c.id)
            << c.condition;
        EXPECT_TRUE(ok) << c.condition;
    }
}

TEST_F(CKIntentQueryTest, FindAllWhereWindowsAndOrders) {
    saveRows();
    bool ok = false;
    // Ten even ids plus id 1, whose size is 20, make eleven rows. Id 2 meets both halves and is
    // still listed once.
    const QString condition = QStringLiteral("label = {even} OR size > {18}");
    // The last argument asks for descending order; size falls as the id grows, so the ids come out
    // ascending.
    EXPECT_EQ(ids(CKIntent::findAllWhere(kGrowing, &ok, condition, 0, 100, "size", false)),
              (QList<qlonglong>{1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
    EXPECT_TRUE(ok);
    // Offset 2 skips ids 1 and 2, and the next three follow.
    EXPECT_EQ(ids(CKIntent::findAllWhere(kGrowing, &ok, condition, 2, 3, "size", false)),
              (QList<qlonglong>{4, 6, 8}));
    // an order member the class lacks orders by id
    EXPECT_EQ(ids(CKIntent::findAllWhere(kGrowing, &ok, condition, 0, 3, "missing", false)),
              (QList<qlonglong>{20, 18, 16}));
    // A count of 0 is a valid request for no rows, so ok stays true.
    EXPECT_TRUE(CKIntent::findAllWhere(kGrowing, &ok, condition, 0, 0, "h_id", true).isEmpty());
    EXPECT_TRUE(ok);
}

TEST_F(CKIntentQueryTest, ConditionFindersRefuseWithoutRunning) {
    saveRows();
    const struct {
        QString className;
        const char* condition;
    } refused[] = {
        {kGrowing, ""},
        {QStringLiteral("CNowhere"), "label = {x}"},
        // a bare number is an identifier and names no member
        {kGrowing, "size > 18"},
        {kGrowing, "missing = {x}"},
        {kGrowing, "label = missing"},
    };
    for (const auto& row : refused) {
        // Set to true beforehand, so a false afterwards must have been written by the call.
        bool ok = true;
        EXPECT_TRUE(CKIntent::findWhere(row.className, &ok, row.condition).isNull())
            << row.condition;
        EXPECT_FALSE(ok) << row.condition;
        ok = true;
        EXPECT_TRUE(CKIntent::findAllWhere(row.className, &ok, row.condition, 0, 5, "h_id", true)
                        .isEmpty());
        EXPECT_FALSE(ok);
    }
    bool ok = true;
    // Syntax errors are thrown and not reported through ok: here two comparisons without an
    // operator between them, then a parenthesis that isn't closed.
    EXPECT_THROW(CKIntent::findWhere(kGrowing, &ok, "label = {x} label = {y}"), CParserException);
    EXPECT_THROW(CKIntent::findAllWhere(kGrowing, &ok, "(label = {x}", 0, 5, "h_id", true),
                 CParserException);
    EXPECT_EQ(CKIntent::count(kGrowing), 20);
}

TEST_F(CKIntentQueryTest, ConditionFinderLoadsWholeRecords) {
    CStoreSample record = sample(QStringLiteral("it's"));
    ASSERT_GT(record.save(), 0);
    ASSERT_GT(sample(QStringLiteral("other")).save(), 0);
    bool ok = false;
    const KSharedPtr found = CKIntent::findWhere(kSample, &ok, "serial = {it's}");
    ASSERT_FALSE(found.isNull());
    // The finder returns the child and the listed parts with the record, not just the columns the
    // condition was matched on.
    EXPECT_EQ(found->getChildByPath({QStringLiteral("part")})->getString("code", &ok),
              QStringLiteral("it's-child"));
    EXPECT_EQ(found->listSize("parts"), 2);
}

TEST_F(CKIntentQueryTest, QuerySelectsAliasesWildcardsAndWindows) {
    saveRows();
    bool ok = false;

    // a wildcard expands in place to every member, the standard ones included
    QStringList fields{QStringLiteral("CStoreGrowing . *")};
    QString groupBy;
    // The list passed in is changed: the wildcard entry is replaced by one entry per member, so a
    // caller that reuses it no longer has the wildcard. Spaces around the dot are accepted.
    KIntentList rows = CKIntent::query(fields, &ok, QString(), groupBy, false, 0, -1);
    EXPECT_TRUE(ok);
    ASSERT_EQ(rows.size(), 20);
    const QSet<QString> all = names(CKIntent::registeredPrototype(kGrowing));
    EXPECT_EQ(names(rows.first()), all);
    EXPECT_EQ(fields.size(), all.size());
    EXPECT_FALSE(fields.join(',').contains('*'));
    EXPECT_EQ(ids(rows).first(), 1);
    EXPECT_EQ(rows.at(4)->getString("label", &ok), QStringLiteral("row 5"));

    // aliases name the result members; an id not asked for is not kept
    rows = run({"CStoreGrowing.label(name)", "CStoreGrowing.size"}, &ok,
               QStringLiteral("CStoreGrowing.size > {15}"));
    EXPECT_TRUE(ok);
    // Sizes above 15 belong to ids 1 to 5, which have sizes 20 down to 16.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(names(rows.first()), (QSet<QString>{"name", "size"}));
    EXPECT_EQ(rows.first()->getString("name", &ok), QStringLiteral("row 1"));
    EXPECT_EQ(rows.first()->getLongLong("size", &ok), 20);

    // windows: count alone, then offset and count
    rows = run({"CStoreGrowing.h_id"}, &ok, QString(), false, 0, 2);
    EXPECT_EQ(ids(rows), (QList<qlonglong>{1, 2}));
    rows = run({"CStoreGrowing.h_id"}, &ok, QString(), false, 5, 2);
    EXPECT_EQ(ids(rows), (QList<qlonglong>{6, 7}));

    // The ten odd rows have labels of their own and the even rows share one, so eleven distinct
    // labels remain; grouping by label below gives the same number.
    rows = run({"CStoreGrowing.label"}, &ok, QString(), true);
    EXPECT_EQ(rows.size(), 11);
    fields = QStringList{QStringLiteral("CStoreGrowing.label")};
    groupBy = QStringLiteral("CStoreGrowing.label");
    rows = CKIntent::query(fields, &ok, QString(), groupBy, false, 0, -1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows.size(), 11);
    // The grouping variable now holds the real column name, with the type suffix added to the
    // member name.
    EXPECT_EQ(groupBy, QStringLiteral("CStoreGrowing.label_h_STRING"));

    // a literal stays a value
    rows =
        run({"CStoreGrowing.label"}, &ok, QStringLiteral("CStoreGrowing.label = {x' OR '1'='1}"));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(rows.isEmpty());
}

TEST_F(CKIntentQueryTest, QueryLoadsChildrenAndJoinsConditionClasses) {
    ASSERT_GT(sample(QStringLiteral("s1")).save(), 0);
    ASSERT_GT(sample(QStringLiteral("s2")).save(), 0);
    bool ok = false;
    KIntentList rows = run({"CStoreSample.name", "CStoreSample.part(main)", "CStoreSample.parts"},
                           &ok, QStringLiteral("CStoreSample.serial = {s2}"));
    EXPECT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    const KSharedPtr row = rows.first();
    // Loading the children needs the row's id, but as h_id wasn't among the fields it must not
    // appear in the result.
    EXPECT_EQ(names(row), (QSet<QString>{"name", "main", "parts"}));
    EXPECT_EQ(row->getString("name", &ok), QStringLiteral("sample s2"));
    EXPECT_EQ(row->getChild("main", &ok)->getString("code", &ok), QStringLiteral("s2-child"));
    ASSERT_EQ(row->listSize("parts"), 2);
    QStringList codes;
    for (const KSharedPtr& part : row->getIntentList("parts", &ok)) {
        codes << part->getString("code", &ok);
    }
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"s2-a", "s2-b"}));

    // an alias on the id still names the row whose children are loaded
    rows = run({"CStoreSample.h_id(key)", "CStoreSample.part"}, &ok,
               QStringLiteral("CStoreSample.serial = {s1}"));
    EXPECT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(names(rows.first()), (QSet<QString>{"key", "part"}));
    EXPECT_EQ(rows.first()->getChild("part", &ok)->getString("code", &ok),
              QStringLiteral("s1-child"));

    // a class named only in the condition joins the FROM list
    rows = run({"CStoreSample.serial"}, &ok, QStringLiteral("CStorePart.code = {s1-a}"));
    EXPECT_TRUE(ok);
    // Nothing ties the two classes together, so the join is a cross product: the single part s1-a
    // pairs with both samples and gives two rows.
    EXPECT_EQ(rows.size(), 2);
}

TEST_F(CKIntentQueryTest, QueryRefusesUnknownNames) {
    // With rows stored, an empty result comes from the refusal and not from an empty table.
    saveRows();
    // An unknown class or member is named on stdout, while an empty field list, a name without its
    // class and an empty alias are refused silently.
    const struct {
        QStringList fields;
        const char* condition;
        const char* printed;
    } refused[] = {
        {{}, "", ""},
        {{"label"}, "", ""},
        {{"CNowhere.label"}, "", "Class CNowhere not registered or doesn't exist\n"},
        {{"CNowhere.*"}, "", "Class CNowhere not registered or doesn't exist\n"},
        {{"CStoreGrowing.nothing"}, "", "Variable nothing not found in class CStoreGrowing\n"},
        {{"CStorePlain.label"}, "", "Class CStorePlain is not an active record enabled class\n"},
        {{"CStoreGrowing.label"},
         "CStoreGrowing.nothing = {1}",
         "Variable nothing not found in class CStoreGrowing\n"},
        {{"CStoreGrowing.label"}, "label = {1}", ""},
        {{"CStoreGrowing.label()"}, "", ""},
    };
    for (const auto& row : refused) {
        bool ok = true;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(run(row.fields, &ok, row.condition).isEmpty()) << row.condition;
        EXPECT_FALSE(ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
    }
    bool ok = true;
    EXPECT_THROW(run({"CStoreGrowing.label"}, &ok, "CStoreGrowing.label ="), CParserException);
    EXPECT_EQ(CKIntent::qualifiedColumn("CStoreGrowing.size"),
              QStringLiteral("CStoreGrowing.size_h_LONGLONG"));
    // Only the form Class.member is resolved; a name with three parts gives an empty string.
    EXPECT_EQ(CKIntent::qualifiedColumn("a.b.c"), QString());
}
