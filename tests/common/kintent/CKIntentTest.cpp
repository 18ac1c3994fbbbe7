/*
 * Pins down how a CKIntent, a record of named and typed attributes, stores, converts, clones and
 * copies its values, and how the registry makes records from a class name. A few rules run through
 * the tests: a setter keeps the kind an attribute already has, a failed read clears the ok flag
 * and returns a fallback value, and child records are stored as clones whose parent is the holder.
 * Several tests walk a table of rows over one record, and in some of them a row changes what later
 * rows see.
 */
#include <gtest/gtest.h>

#include <QTextCodec>
#include <functional>
#include <limits>

#include "TestRecords.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// one record holding every kind once
CKIntent everyKind() {
    CKIntent record(QStringLiteral("every"));
    record.setBool("b", true);
    record.setLongLong("i", 5);
    record.setDouble("d", 2.5);
    record.setString("s", QStringLiteral("text"));
    record.setStringList("sl", {"x", "y"});
    record.setIntList("il", {1, 2, 3});
    record.setDoubleList("dl", {0.5});
    record.setBoolList("bl", {true, false});
    CKIntent child(QStringLiteral("child"));
    child.setString("id", "7");
    // The record is cloned on storing, so passing the address of a local is fine; the holder keeps
    // no pointer to child. The false leaves the clone's identity as it is.
    record.setChild("c", &child, false);
    record.setIntentList("rl", {KSharedPtr(new CKIntent(child))}, false);
    return record;
}

}  // namespace

TEST(CKIntentTest, StoresEachKindUnderItsMetaType) {
    const CKIntent record = everyKind();
    // The list and record kinds are types registered with Qt at run time, so their ids come from
    // the registry instead of from constants. An absent name gives 0.
    const struct {
        const char* name;
        int type;
    } rows[] = {
        {"b", QMetaType::Bool},
        {"i", QMetaType::LongLong},
        {"d", QMetaType::Double},
        {"s", QMetaType::QString},
        {"sl", QMetaType::QStringList},
        {"il", CKIntentRegistry::intListTypeId()},
        {"dl", CKIntentRegistry::doubleListTypeId()},
        {"bl", CKIntentRegistry::boolListTypeId()},
        {"c", CKIntentRegistry::sharedPtrTypeId()},
        {"rl", CKIntentRegistry::intentListTypeId()},
        {"missing", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(record.attributeType(row.name), row.type) << row.name;
    }
    // The ids must also be found by type name: QMetaType::type() gives 0 for a name that was not
    // registered.
    EXPECT_EQ(QMetaType::type("KSharedPtr"), CKIntentRegistry::sharedPtrTypeId());
    EXPECT_EQ(QMetaType::type("KIntentList"), CKIntentRegistry::intentListTypeId());
    EXPECT_EQ(QMetaType::type("IntList"), CKIntentRegistry::intListTypeId());
    EXPECT_EQ(QMetaType::type("DoubleList"), CKIntentRegistry::doubleListTypeId());
    EXPECT_EQ(QMetaType::type("BoolList"), CKIntentRegistry::boolListTypeId());
    // Ten attributes were set by everyKind(), so this also shows that asking for "missing" above
    // did not create it.
    EXPECT_EQ(record.attributeNames().size(), 10);
    // a list type can be walked as Qt's generic sequence
    EXPECT_TRUE(record.findAttribute("il")->canConvert<QVariantList>());
}

TEST(CKIntentTest, ScalarGettersConvertOrGiveSentinels) {
    CKIntent record = everyKind();
    record.setString("word", QStringLiteral("not a number"));
    record.setString("five", QStringLiteral("5"));
    record.setLongLong("big", 5000000000LL);
    bool ok = true;

    // name, getter, expected text of the result, expected ok
    using Getter = std::function<QString(const CKIntent&, const QString&, bool*)>;
    // Each wrapper turns its result into text, which lets getters with different return types
    // share one table.
    const Getter str = [](const CKIntent& r, const QString& n, bool* o) {
        return r.getString(n, o);
    };
    const Getter ll = [](const CKIntent& r, const QString& n, bool* o) {
        return QString::number(r.getLongLong(n, o));
    };
    const Getter in = [](const CKIntent& r, const QString& n, bool* o) {
        return QString::number(r.getInt(n, o));
    };
    const Getter bo = [](const CKIntent& r, const QString& n, bool* o) {
        return QString(r.getBool(n, o) ? "true" : "false");
    };
    const Getter db = [](const CKIntent& r, const QString& n, bool* o) {
        return QString::number(r.getDouble(n, o));
    };
    // Failed reads give -3276890 for both integer getters, -65335 for double and false for bool. A
    // stored value could equal one of these, so only ok tells them apart. Text that is no number
    // still counts as converted: "word" gives 0 with ok true. A child or list has no scalar form
    // and fails. The double 2.5 reads as 3.
    const struct {
        const char* name;
        Getter get;
        const char* value;
        bool ok;
    } rows[] = {
        {"missing", ll, "-3276890", false},
        {"missing", in, "-3276890", false},
        {"missing", db, "-65335", false},
        {"missing", bo, "false", false},
        {"", ll, "-3276890", false},
        {"word", ll, "0", true},
        {"five", ll, "5", true},
        {"i", str, "5", true},
        {"b", str, "true", true},
        {"d", ll, "3", true},  // Qt rounds
        {"i", db, "5", true},
        {"big", ll, "5000000000", true},
        {"c", ll, "-3276890", false},
        {"sl", db, "-65335", false},
        {"il", bo, "false", false},
    };
    for (const auto& row : rows) {
        // The flag starts as the opposite of what is expected, so a getter that forgets to write
        // it fails the check in either direction.
        ok = !row.ok;
        EXPECT_EQ(row.get(record, row.name, &ok), QString(row.value)) << row.name;
        EXPECT_EQ(ok, row.ok) << row.name;
    }
    // The fallback for text is a null string, both for an absent name and for a child record.
    EXPECT_TRUE(record.getString("missing", &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(record.getString("c", &ok).isNull());
    EXPECT_FALSE(ok);
}

TEST(CKIntentTest, ListGettersNeedTheExactKind) {
    const CKIntent record = everyKind();
    bool ok = false;
    EXPECT_EQ(record.getStringList("sl", &ok), QStringList({"x", "y"}));
    EXPECT_TRUE(ok);
    // A single text is not wrapped into a list of one; toListAttribute() does that, and changes
    // the attribute.
    EXPECT_TRUE(record.getStringList("s", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(record.getBoolList("bl", &ok), BoolList({true, false}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(record.getIntList("il", &ok), IntList({1, 2, 3}));
    EXPECT_TRUE(ok);
    // Lists are not converted element by element either, so a list of doubles does not read as
    // integers.
    EXPECT_TRUE(record.getIntList("dl", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(record.getChild("rl", &ok).isNull());
    EXPECT_FALSE(ok);

    // element getters: index, expected, ok
    EXPECT_EQ(record.getIntListAt("il", 2, &ok), 3);
    EXPECT_TRUE(ok);
    EXPECT_EQ(record.getIntListAt("il", -1, &ok), -32768);
    EXPECT_FALSE(ok);
    EXPECT_EQ(record.getIntListAt("il", 3, &ok), -32768);
    EXPECT_FALSE(ok);
    EXPECT_EQ(record.getDoubleListAt("dl", 1, &ok), -65335.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(record.getBoolListAt("bl", 0, &ok), true);
    EXPECT_TRUE(ok);
    // Unlike getString(), which gives a null string on failure, the element getter gives one that
    // is empty but not null.
    const QString none = record.getStringListAt("sl", 9, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(none.isEmpty() && !none.isNull());
    EXPECT_EQ(record.getIntentListAt("rl", 0, &ok)->getString("id", &ok), "7");

    // -1 stands for both an absent attribute and one that is not a list, which keeps 0 free for a
    // list without elements.
    const struct {
        const char* name;
        qint64 size;
    } sizes[] = {{"sl", 2}, {"il", 3}, {"dl", 1}, {"bl", 2}, {"rl", 1}, {"s", -1}, {"nope", -1}};
    for (const auto& row : sizes) {
        EXPECT_EQ(record.listSize(row.name), row.size) << row.name;
    }
    CKIntent empty;
    empty.setIntList("l", {});
    EXPECT_EQ(empty.listSize("l"), 0);
}

TEST(CKIntentTest, SettersKeepTheDeclaredKind) {
    CKIntent record;
    // There is no separate 32-bit kind: setInt() stores a LongLong, which is why the rows below
    // expect that type for n.
    ASSERT_TRUE(record.setInt("n", 7));
    EXPECT_EQ(record.attributeType("n"), QMetaType::LongLong);
    EXPECT_TRUE(record.setDouble("ratio", 1.5));
    EXPECT_TRUE(record.setString("s", "x"));
    EXPECT_TRUE(record.setBool("flag", true));
    EXPECT_TRUE(record.setStringList("list", {"a"}));
    CKIntent child;
    // An empty list is enough to create the attribute and fix its kind.
    EXPECT_TRUE(record.setIntentList("records", {}, true));

    // setter, expected result, then the member's kind and text afterwards
    const struct {
        // The setters run later, inside the loop and in row order, so each text is the state left
        // by the rows before it. For n that is 7, then 2 and -2, as a double is cut towards zero
        // here, while reading 2.5 as an integer rounds to 3. NaN and 1e300 have no 64-bit integer
        // value, so they are refused and -2 stays. The std::string of three characters ends at its
        // embedded zero and is stored as "a".
        std::function<bool()> set;
        bool result;
        const char* name;
        int type;
        const char* text;
    } rows[] = {
        {[&] { return record.setString("n", "8"); }, false, "n", QMetaType::LongLong, "7"},
        {[&] { return record.setDouble("n", 2.9); }, true, "n", QMetaType::LongLong, "2"},
        {[&] { return record.setDouble("n", -2.9); }, true, "n", QMetaType::LongLong, "-2"},
        {[&] { return record.setDouble("n", std::numeric_limits<double>::quiet_NaN()); }, false,
         "n", QMetaType::LongLong, "-2"},
        {[&] { return record.setDouble("n", 1e300); }, false, "n", QMetaType::LongLong, "-2"},
        {[&] { return record.setLongLong("ratio", 3); }, true, "ratio", QMetaType::Double, "3"},
        {[&] { return record.setInt("ratio", 4); }, true, "ratio", QMetaType::Double, "4"},
        {[&] { return record.setBool("s", true); }, false, "s", QMetaType::QString, "x"},
        {[&] { return record.setString("flag", "x"); }, false, "flag", QMetaType::Bool, "true"},
        {[&] { return record.setStringList("s", {"y"}); }, false, "s", QMetaType::QString, "x"},
        {[&] { return record.setString("s", std::string("a\0b", 3)); }, true, "s",
         QMetaType::QString, "a"},
        {[&] { return record.setChild("records", &child, true); }, false, "records",
         CKIntentRegistry::intentListTypeId(), ""},
        {[&] { return record.setIntList("list", {1}); }, false, "list", QMetaType::QStringList,
         "a"},
        {[&] { return record.setString("", "x"); }, false, "", 0, ""},
        {[&] { return record.setChild("c", KSharedPtr(), true); }, false, "c", 0, ""},
    };
    bool ok = false;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const auto& row = rows[i];
        // This call runs the setter, so it has to come before the checks on kind and text. Rows
        // are named by index because several share an attribute name.
        EXPECT_EQ(row.set(), row.result) << "row " << i;
        EXPECT_EQ(record.attributeType(row.name), row.type) << "row " << i;
        // The text is compared according to kind: string lists are joined with commas, scalars go
        // through getString(), and for record lists and absent names the kind alone is checked.
        if (row.type == QMetaType::QStringList) {
            EXPECT_EQ(record.getStringList(row.name, &ok).join(","), row.text) << "row " << i;
        } else if (row.type != 0 && row.type != CKIntentRegistry::intentListTypeId()) {
            EXPECT_EQ(record.getString(row.name, &ok), row.text) << "row " << i;
        }
    }
    // The typed variable selects the const char* overload. A null pointer is stored as a null
    // string and reads back with ok true, so a null result alone does not mean failure.
    const char* nullText = nullptr;
    EXPECT_TRUE(record.setString("s", nullText));
    EXPECT_TRUE(record.getString("s", &ok).isNull());
    EXPECT_TRUE(ok);
    // Plain char text is taken as UTF-8: the two bytes c3 a9 become the single character U+00E9.
    EXPECT_TRUE(record.setString("s", "\xc3\xa9"));
    EXPECT_EQ(record.getString("s", &ok), QString(QChar(0xe9)));

    // a large value is never cut to 32 bits
    EXPECT_TRUE(record.setLongLong("n", 1LL << 40));
    // Cut to 32 bits, 1 << 40 would read as 0, because its only set bit lies above them.
    EXPECT_EQ(record.getLongLong("n", &ok), 1LL << 40);
}

TEST(CKIntentTest, EmptyNameIsRefusedEverywhere) {
    CKIntent record;
    bool ok = true;
    // The name is checked whatever the value is; even an empty list or a valid bool is refused.
    EXPECT_FALSE(record.setBool("", true));
    EXPECT_FALSE(record.setIntList("", {}));
    EXPECT_FALSE(record.setIntentList("", {}, true));
    EXPECT_FALSE(record.hasAttribute(""));
    EXPECT_FALSE(record.removeAttribute(""));
    EXPECT_EQ(record.findAttribute(""), nullptr);
    // The result false could also be a stored value, so the flag, set to true beforehand, is what
    // shows the refusal.
    EXPECT_FALSE(record.getBool("", &ok));
    EXPECT_FALSE(ok);
    // None of the refused calls above may leave an attribute behind.
    EXPECT_TRUE(record.attributeNames().isEmpty());
}

TEST(CKIntentTest, ChildrenAreStoredAsClonesAndReadShared) {
    CKIntent holder;
    CTestOwner owner;
    owner.setString("id", "first");
    // A positive h_id makes the record look stored, so the checks below can tell a kept identity
    // from a reset one.
    owner.setInt("h_id", 42);
    ASSERT_TRUE(holder.setChild("owner", &owner, false));
    // Changed after storing, to show that the holder has its own clone with the old text.
    owner.setString("id", "changed");
    bool ok = false;
    KSharedPtr stored = holder.getChild("owner", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stored->getString("id", &ok), "first");
    EXPECT_EQ(stored->getLongLong("h_id", &ok), 42);
    // The clone belongs to the record that holds it, whatever parent the source had.
    EXPECT_EQ(stored->parent(), &holder);
    // Cloning keeps the C++ class, so overridden behaviour of the child survives being stored.
    EXPECT_NE(dynamic_cast<CTestOwner*>(stored.data()), nullptr);
    // The getter hands out the stored record itself and not a copy, so a change made through it is
    // a change to the holder's attribute.
    stored->setString("id", "through getter");
    EXPECT_EQ(holder.getChild("owner", &ok)->getString("id", &ok), "through getter");

    // resetIdentity makes an active-record clone count as never stored
    ASSERT_TRUE(holder.setChild("owner", KSharedPtr(new CTestOwner(owner)), true));
    // With the identity reset, 42 becomes -1, the value of a record that has not been saved.
    EXPECT_EQ(holder.getChild("owner", &ok)->getLongLong("h_id", &ok), -1);

    // lists: null elements skipped, each element a clone
    KIntentList list{KSharedPtr(new CTestOwner(owner)), KSharedPtr(), KSharedPtr(new CKIntent)};
    ASSERT_TRUE(holder.setIntentList("all", list, false));
    // Three elements went in and the null one was left out, so positions after it move down by
    // one.
    EXPECT_EQ(holder.listSize("all"), 2);
    // This compares pointers: the stored element is a different object from the one in the list
    // passed in.
    EXPECT_NE(holder.getIntentListAt("all", 0, &ok), list[0]);
    EXPECT_EQ(holder.getIntentListAt("all", 0, &ok)->getLongLong("h_id", &ok), 42);
    EXPECT_FALSE(holder.appendToIntentList("all", KSharedPtr(), false));
    EXPECT_TRUE(holder.appendToIntentList("all", &owner, true));
    // The list held two elements and the refused null added none, so the appended clone sits at
    // position 2. Appending resets the identity and sets the parent just as the setters do.
    EXPECT_EQ(holder.getIntentListAt("all", 2, &ok)->getLongLong("h_id", &ok), -1);
    EXPECT_EQ(holder.getIntentListAt("all", 2, &ok)->parent(), &holder);
    EXPECT_FALSE(holder.appendToIntentList("missing", &owner, true));

    // a list refused by the kind rules leaves the attribute as it was
    EXPECT_FALSE(holder.setIntentList("owner", list, true));
    EXPECT_EQ(holder.attributeType("owner"), CKIntentRegistry::sharedPtrTypeId());
}

TEST(CKIntentTest, AppendNeedsAnExistingListOfTheKind) {
    CKIntent record;
    // Appending does not create a list. The attribute has to be set first, if only to an empty
    // list, because that fixes its kind.
    EXPECT_FALSE(record.appendToIntList("l", 1));
    EXPECT_FALSE(record.hasAttribute("l"));
    record.setIntList("l", {1});
    record.setDoubleList("d", {});
    record.setBoolList("b", {});
    record.setStringList("s", {});
    // Integer elements are 64 bits wide, like the scalar kind.
    EXPECT_TRUE(record.appendToIntList("l", 1LL << 40));
    EXPECT_TRUE(record.appendToDoubleList("d", 0.25));
    EXPECT_TRUE(record.appendToBoolList("b", true));
    EXPECT_TRUE(record.appendToStringList("s", "x"));
    // Appending asks for the exact kind: an integer is refused by a list of doubles, although a
    // single double attribute accepts one.
    EXPECT_FALSE(record.appendToStringList("l", "x"));
    EXPECT_FALSE(record.appendToIntList("d", 2));
    bool ok = false;
    EXPECT_EQ(record.getIntList("l", &ok), IntList({1, 1LL << 40}));
    EXPECT_EQ(record.getDoubleList("d", &ok), DoubleList({0.25}));
    EXPECT_EQ(record.getBoolList("b", &ok), BoolList({true}));
    EXPECT_EQ(record.getStringList("s", &ok), QStringList({"x"}));
}

TEST(CKIntentTest, ActiveRecordMembers) {
    CKIntent record(QStringLiteral("r"));
    // Set before active record is enabled, to show that enabling overwrites an h_id already there:
    // 42 turns into -1.
    record.setInt("h_id", 42);
    record.enableActiveRecord();
    EXPECT_TRUE(record.isActiveRecord());
    bool ok = false;
    EXPECT_EQ(record.getLongLong("h_id", &ok), -1);
    EXPECT_EQ(record.getLongLong("attachable_id", &ok), -1);
    // The text members exist from the start, empty, so they can be read before the record has been
    // saved.
    for (const char* name : {"attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(record.attributeType(name), QMetaType::QString) << name;
        EXPECT_EQ(record.getString(name, &ok), "") << name;
    }
    // The member is spelled update_at; the column names of the tables depend on that spelling.
    EXPECT_FALSE(record.hasAttribute("updated_at"));

    EXPECT_TRUE(record.setString("key", "k"));
    EXPECT_TRUE(record.addUniqueMember("key"));
    // A unique member is accepted once, must exist and must not be a list. The refused calls leave
    // the list of names as it was.
    EXPECT_FALSE(record.addUniqueMember("key"));
    EXPECT_FALSE(record.addUniqueMember("missing"));
    record.setStringList("list", {});
    EXPECT_FALSE(record.addUniqueMember("list"));
    EXPECT_EQ(record.uniqueMembers(), QStringList({"key"}));

    // Takes away the standard attributes but not the active-record flag, so the flag does not
    // prove that h_id is present.
    record.removeStandardMembers();
    EXPECT_FALSE(record.hasAttribute("h_id"));
    EXPECT_TRUE(record.isActiveRecord());

    record.clear();
    EXPECT_TRUE(record.className().isEmpty());
    // The name is reset to an empty string that is not null, which matters to callers that test
    // isNull().
    EXPECT_FALSE(record.className().isNull());
    EXPECT_TRUE(record.attributeNames().isEmpty());
    // clear() drops the name and the attributes but keeps the flag and the unique names, so "key"
    // is still listed as unique although no attribute of that name is left.
    EXPECT_TRUE(record.isActiveRecord());
    EXPECT_EQ(record.uniqueMembers(), QStringList({"key"}));
}

TEST(CKIntentTest, ToListAndConvertAttribute) {
    CKIntent record = everyKind();
    bool ok = false;
    // Each scalar kind turns into the list of its own kind, with the old value as sole element. An
    // attribute that is a list already gives false and is left unchanged.
    const struct {
        const char* name;
        bool result;
        int type;
    } rows[] = {
        {"s", true, QMetaType::QStringList},
        {"i", true, CKIntentRegistry::intListTypeId()},
        {"d", true, CKIntentRegistry::doubleListTypeId()},
        {"b", true, CKIntentRegistry::boolListTypeId()},
        {"c", true, CKIntentRegistry::intentListTypeId()},
        {"sl", false, QMetaType::QStringList},
        {"missing", false, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(record.toListAttribute(row.name), row.result) << row.name;
        EXPECT_EQ(record.attributeType(row.name), row.type) << row.name;
    }
    EXPECT_EQ(record.getStringList("s", &ok), QStringList({"text"}));
    // A second call must not wrap the list again; s is a list by now.
    EXPECT_FALSE(record.toListAttribute("s"));
    EXPECT_EQ(record.getIntList("i", &ok), IntList({5}));
    EXPECT_EQ(record.getIntentListAt("c", 0, &ok)->getString("id", &ok), "7");
    // The child moves into the new list with the holder still as its parent.
    EXPECT_EQ(record.getIntentListAt("c", 0, &ok)->parent(), &record);

    CKIntent scalars;
    scalars.setString("s", "12");
    scalars.setLongLong("i", 1);
    scalars.setStringList("l", {});
    // convertAttribute() changes the kind as well as the value, which the setters do not do: the
    // text "12" becomes the LongLong 12.
    EXPECT_TRUE(scalars.convertAttribute("s", QMetaType::LongLong));
    EXPECT_EQ(scalars.attributeType("s"), QMetaType::LongLong);
    EXPECT_EQ(scalars.getLongLong("s", &ok), 12);
    EXPECT_TRUE(scalars.convertAttribute("i", QMetaType::Bool));
    EXPECT_TRUE(scalars.getBool("i", &ok));
    // Converting to the kind the attribute already has counts as success.
    EXPECT_TRUE(scalars.convertAttribute("i", QMetaType::Bool));
    // Conversion works between scalars only; a scalar to a list and a list to a scalar are both
    // refused, and so is an absent name.
    EXPECT_FALSE(scalars.convertAttribute("i", QMetaType::QStringList));
    EXPECT_FALSE(scalars.convertAttribute("l", QMetaType::QString));
    EXPECT_FALSE(scalars.convertAttribute("missing", QMetaType::QString));
    EXPECT_EQ(scalars.attributeType("i"), QMetaType::Bool);
}

TEST(CKIntentTest, CopyAttributesGoesThroughTheTargetsKinds) {
    KSharedPtr source(new CTestRecord);
    source->setString("name", "src");
    source->setLongLong("count", 5000000000LL);
    source->setInt("h_id", 42);
    // Names ending in "__attr" are left out of the copy, and so are the standard members such as
    // h_id and the names the caller excludes.
    source->setString("x__attr", "skip");
    source->setString("excluded", "skip");
    source->setDouble("ratio", 0.25);
    KSharedPtr target(new CKIntent(QStringLiteral("target")));
    // Declares count as text in the target, so the integer from the source meets an attribute of
    // another kind.
    target->setString("count", "declared as text");
    // The result is true although count could not be taken over: one refused attribute does not
    // fail the whole copy. A caller that needs every value must check the target.
    EXPECT_TRUE(source->copyAttributesTo(target, {"excluded"}));
    bool ok = false;
    EXPECT_EQ(target->getString("name", &ok), "src");
    EXPECT_EQ(target->getString("count", &ok), "declared as text");
    EXPECT_EQ(target->getDouble("ratio", &ok), 0.25);
    EXPECT_FALSE(target->hasAttribute("h_id"));
    EXPECT_FALSE(target->hasAttribute("x__attr"));
    EXPECT_FALSE(target->hasAttribute("excluded"));
    EXPECT_TRUE(target->hasAttribute("owner"));
    // The copied child counts as never stored, so saving the target does not point back to the
    // source's row.
    EXPECT_EQ(target->getChild("owner", &ok)->getLongLong("h_id", &ok), -1);

    // Without a declared count the source's kind is taken over, and 5000000000, too large for 32
    // bits, arrives whole.
    KSharedPtr wide(new CKIntent);
    EXPECT_TRUE(CKIntent::copyAttributes(source, wide, {}));
    EXPECT_EQ(wide->getLongLong("count", &ok), 5000000000LL);

    EXPECT_FALSE(CKIntent::copyAttributes(source, KSharedPtr(), {}));
    EXPECT_FALSE(CKIntent::copyAttributes(KSharedPtr(), wide, {}));
    // Holds nothing but standard members, so no attribute is copied and the result is false.
    KSharedPtr onlyStandard(new CKIntent);
    onlyStandard->enableActiveRecord();
    EXPECT_FALSE(onlyStandard->copyAttributesTo(wide, {}));
}

// ---- class registry, cloning and copying ----------------------------------------

TEST(CKIntentRegistryTest, CreatesByClassName) {
    EXPECT_TRUE(CKIntent::isClassRegistered("CTestRecord"));
    EXPECT_FALSE(CKIntent::isClassRegistered("ctestrecord"));
    EXPECT_TRUE(CKIntent::registeredPrototype("NoSuchClass").isNull());
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));

    // The caller owns the returned raw pointer, hence the unique_ptr. Each call gives a new
    // object.
    std::unique_ptr<CKIntent> first(CKIntent::createByClassName("CTestRecord", false));
    std::unique_ptr<CKIntent> second(CKIntent::createByClassName("CTestRecord", false));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(dynamic_cast<CTestRecord*>(first.get()), nullptr);
    bool ok = false;
    // A new instance starts with the values its class sets up, not as an empty record.
    EXPECT_EQ(first->getString("name", &ok), "none");
    EXPECT_EQ(first->attributeNames().size(),
              CKIntent::registeredPrototype("CTestRecord")->attributeNames().size());

    // The second argument decides about unknown names: false gives a null pointer, true a plain
    // record that carries the name but has no attributes.
    EXPECT_EQ(CKIntent::createByClassName("NoSuchClass", false), nullptr);
    std::unique_ptr<CKIntent> plain(CKIntent::createByClassName("NoSuchClass", true));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->className(), "NoSuchClass");
    EXPECT_TRUE(plain->attributeNames().isEmpty());
    EXPECT_FALSE(plain->isActiveRecord());

    // the first registration of a name wins
    const KSharedPtr prototype = CKIntent::registeredPrototype("CTestOwner");
    // A later registration under a taken name is ignored without an error. The same prototype
    // stays in place, and new records still have its class.
    CKIntent::registerClass("CTestOwner", KSharedPtr(new CTestRecord));
    EXPECT_EQ(CKIntent::registeredPrototype("CTestOwner"), prototype);
    std::unique_ptr<CKIntent> owner(CKIntent::createByClassName("CTestOwner", false));
    EXPECT_NE(dynamic_cast<CTestOwner*>(owner.get()), nullptr);
}

TEST(CKIntentRegistryTest, DeepCopyKeepsEachChildsClass) {
    CTestRecord source;
    CKIntent parent;
    source.setParent(&parent);
    source.setInt("h_id", 42);
    bool ok = false;
    // The getter shares the stored child, so this writes into source and gives the child an
    // identity of its own to follow through the copy.
    source.getChild("owner", &ok)->setInt("h_id", 43);
    source.setIntentList("owners", {KSharedPtr(new CTestOwner)}, false);
    // a list element and a child holding no record, as only raw values can
    source.findAttribute("owners")->setValue(
        KIntentList{KSharedPtr(), source.getIntentListAt("owners", 0, &ok)});
    source.setString("empty", "");
    source.removeAttribute("empty");
    *source.findAttribute("tags") = QVariant(QStringList{"t"});
    CKIntent holder;
    holder.setString("x", "y");

    std::unique_ptr<CKIntent> copy(source.clone());
    ASSERT_NE(dynamic_cast<CTestRecord*>(copy.get()), nullptr);
    // The copy takes over the parent of its source, whereas the children inside it get the copy as
    // their parent.
    EXPECT_EQ(copy->parent(), &parent);
    EXPECT_EQ(copy->className(), "CTestRecord");
    EXPECT_TRUE(copy->isActiveRecord());
    // A plain clone keeps the identity, here 42 and 43 for the child; the reset happens only where
    // a setter or copy asks for it.
    EXPECT_EQ(copy->getLongLong("h_id", &ok), 42);
    const KSharedPtr child = copy->getChild("owner", &ok);
    EXPECT_NE(child, source.getChild("owner", &ok));
    EXPECT_NE(dynamic_cast<CTestOwner*>(child.data()), nullptr);
    EXPECT_EQ(child->parent(), copy.get());
    EXPECT_EQ(child->getLongLong("h_id", &ok), 43);
    // Writing to the copy's child must not reach the source, which would happen if the shared
    // pointers were merely copied.
    child->setString("id", "changed");
    EXPECT_EQ(source.getChild("owner", &ok)->getString("id", &ok), "");
    // The source list holds a null and an owner; the null is dropped in copying, so one element
    // remains.
    EXPECT_EQ(copy->listSize("owners"), 1);
    EXPECT_EQ(copy->getIntentListAt("owners", 0, &ok)->parent(), copy.get());
    EXPECT_EQ(copy->getStringList("tags", &ok), QStringList({"t"}));

    // a child attribute holding no record is copied holding no record
    CKIntent withNull;
    withNull.setChild("c", &holder, false);
    // setChild() refuses a null record, so the attribute is first created with a real one to fix
    // its kind, and the raw value is replaced afterwards.
    withNull.findAttribute("c")->setValue(KSharedPtr());
    CKIntent nullCopy(withNull);
    EXPECT_EQ(nullCopy.attributeType("c"), CKIntentRegistry::sharedPtrTypeId());
    EXPECT_TRUE(nullCopy.getChild("c", &ok).isNull());
}

TEST(CKIntentRegistryTest, AssignmentReplacesEverything) {
    CTestRecord record;
    CKIntent plain(QStringLiteral("plain"));
    plain.setString("only", "member");
    record = plain;
    EXPECT_EQ(record.className(), "plain");
    // The members CTestRecord had before are gone; assignment does not merge. The C++ type of the
    // object stays CTestRecord, even though its class name is now "plain".
    EXPECT_EQ(record.attributeNames(), QStringList({"only"}));
    EXPECT_FALSE(record.isActiveRecord());

    record.setString("only", "kept");
    // Self-assignment has to keep the attributes, which an assignment that clears its target
    // before copying would lose.
    record = record;
    bool ok = false;
    EXPECT_EQ(record.getString("only", &ok), "kept");

    // a record class built from a plain record has exactly its members
    CTestRecord fromPlain(plain);
    EXPECT_EQ(fromPlain.attributeNames(), QStringList({"only"}));
    // createInstance() starts from the C++ class and not from the current contents, so the new
    // record has the name CTestRecord and the member owner, which fromPlain itself lacks.
    std::unique_ptr<CKIntent> instance(fromPlain.createInstance());
    EXPECT_EQ(instance->className(), "CTestRecord");
    EXPECT_TRUE(instance->hasAttribute("owner"));
}
