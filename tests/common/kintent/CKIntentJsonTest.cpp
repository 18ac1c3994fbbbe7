/*
 * Checks how a record is written as JSON, how JSON becomes a record again, and how records are
 * saved, loaded, deleted and set aside as files in /opt/orq/vital under the test's root. The
 * writer tests parse both the written and the expected text with JsonCpp and compare the values,
 * so member order and number spelling do not matter. The reader tests give text to fromJson() and
 * look at the kind, class and value of the members. The file tests share a fixture that creates
 * the directory, and they prepare its files before calling the code under test, as the outcome
 * depends on what is already there.
 */
#include <fcntl.h>
#include <json/json.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <limits>

#include "COrqTest.h"
#include "TestRecords.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// Parses strictly and returns the value. Text that does not parse is recorded as a failure with
// the parser's message, but the test goes on with whatever root then holds, so a comparison after
// it may fail as well.
Json::Value parsed(const QString& text) {
    Json::CharReaderBuilder builder;
    // JsonCpp by default accepts comments, text after the value, and repeated names. Without these
    // settings a writer that produced any of them would pass.
    builder["allowComments"] = false;
    builder["strictRoot"] = true;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const QByteArray bytes = text.toUtf8();
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors))
        << errors << " in " << bytes.constData();
    return root;
}

class CKIntentJsonTest : public COrqTest {
protected:
    // The mode is set outright, so it does not depend on the umask; FailedSaveKeepsTheOldFile
    // later takes the write permission away and gives it back.
    void SetUp() override {
        COrqTest::SetUp();
        QDir().mkpath(rooted("/opt/orq/vital"));
        ::chmod(QFile::encodeName(rooted("/opt/orq/vital")).constData(), 0700);
    }
};

}  // namespace

// Puts the kinds side by side in one record. Two results are easy to miss: h_id is set but must
// not appear in the text, and a string member spelled "null" in any case becomes JSON null, while
// "null" inside a string list stays a string.
TEST(CKIntentJsonWriterTest, WritesEachKind) {
    CKIntent record;
    record.setString("name", QStringLiteral("a\"b"));
    record.setInt("count", 3);
    record.setDouble("ratio", 0.5);
    record.setBool("enabled", true);
    record.setStringList("tags", {"x", "null"});
    CKIntent owner;
    owner.setString("id", "7");
    // Whatever this call sets up in the record must stay out of the JSON, so the owner is expected
    // with its id alone.
    owner.enableActiveRecord();
    record.setChild("owner", &owner, false);
    record.setInt("h_id", -1);
    record.setIntList("numbers", {-1, std::numeric_limits<qlonglong>::max()});
    record.setDoubleList("fractions", {0.1, 2.0});
    record.setBoolList("flags", {true, false});
    // The shared pointer deletes what it holds, so it gets a copy on the heap and not the address
    // of the local owner.
    record.setIntentList("owners", {KSharedPtr(new CKIntent(owner))}, false);
    record.setString("nothing", QStringLiteral("NuLL"));

    const QString text = CKIntent::toJson(&record);
    // None of the values above contains a space or a newline, so one found in the text could only
    // come from formatting.
    EXPECT_FALSE(text.contains(' ') || text.contains('\n')) << text.toStdString();
    const Json::Value expected = parsed(QStringLiteral(
        R"({"name":"a\"b","count":3,"ratio":0.5,"enabled":true,"tags":["x","null"],)"
        R"("owner":{"id":"7"},"numbers":[-1,9223372036854775807],"fractions":[0.1,2.0],)"
        R"("flags":[true,false],"owners":[{"id":"7"}],"nothing":null})"));
    // JsonCpp compares objects by name, so order is free, but it tells integers from reals: a 2.0
    // written as 2 would not be equal.
    EXPECT_EQ(parsed(text), expected) << text.toStdString();
    // the largest integer is written exactly, not as a double
    EXPECT_TRUE(text.contains("9223372036854775807"));
}

TEST(CKIntentJsonWriterTest, EdgeForms) {
    // attribute set-up, then the expected document
    const struct {
        std::function<void(CKIntent&)> fill;
        const char* json;
    } rows[] = {
        {[](CKIntent& r) { r.enableActiveRecord(); }, "{}"},
        {[](CKIntent& r) {
             r.setString("a", "1");
             r.enableActiveRecord();
         },
         R"({"a":"1"})"},
        {[](CKIntent& r) { r.setString("s", QStringLiteral("\\n")); }, R"({"s":"\\n"})"},
        {[](CKIntent& r) { r.setString("s", QString::fromUtf8("\n\r\t\b\f\x01\x1f/\xc3\xa9")); },
         R"({"s":"\n\r\t\b\f\u0001\u001f/)"
         "\xc3\xa9"
         R"("})"},
        {[](CKIntent& r) { r.setString(QStringLiteral("q\"n\\\n"), "v"); }, R"({"q\"n\\\n":"v"})"},
        {[](CKIntent& r) { r.setDouble("d", 2.0); }, R"({"d":2.0})"},
        {[](CKIntent& r) { r.setDouble("d", 1234567.0); }, R"({"d":1234567.0})"},
        {[](CKIntent& r) { r.setDouble("d", 1e20); }, R"({"d":1e20})"},
        {[](CKIntent& r) { r.setDouble("d", 0.00001); }, R"({"d":1e-05})"},
        {[](CKIntent& r) { r.setDouble("d", std::numeric_limits<double>::quiet_NaN()); },
         R"({"d":null})"},
        {[](CKIntent& r) { r.setDouble("d", std::numeric_limits<double>::infinity()); },
         R"({"d":null})"},
        {[](CKIntent& r) { r.setIntentList("l", {}, false); }, R"({"l":[]})"},
        {[](CKIntent& r) {
             // The member is first created with a real child and then emptied, so that it exists
             // but holds a null pointer. Such a member is left out of the text altogether, not
             // written as null; the boolean shows that the writer carries on after it.
             r.setChild("c", KSharedPtr(new CKIntent), false);
             r.findAttribute("c")->setValue(KSharedPtr());
             r.setBool("b", false);
         },
         R"({"b":false})"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        CKIntent record;
        rows[i].fill(record);
        const QString text = CKIntent::toJson(&record);
        // Both sides go through the parser, so 1e20 may be spelled in another way with the same
        // value. The kind still counts: a 2 where the row says 2.0 fails.
        EXPECT_EQ(parsed(text), parsed(QString::fromUtf8(rows[i].json)))
            << "row " << i << ": " << text.toStdString();
    }
    // doubles keep their full value
    CKIntent record;
    // The sum is 0.30000000000000004, which takes 17 significant digits. Written with 15 it would
    // come back as 0.3 and differ.
    record.setDouble("d", 0.1 + 0.2);
    bool ok = false;
    EXPECT_EQ(CKIntent::fromJson(CKIntent::toJson(&record))->getDouble("d", &ok), 0.1 + 0.2);
}

// A number without fraction or exponent becomes a 64-bit integer if it fits. 9223372036854775807
// still does; one more turns into a double, whose text 9223372036854776000 shows the lost digits.
// 2.0 stays a double although its text is "2".
TEST(CKIntentJsonReaderTest, NumbersBecomeIntegersOrDoubles) {
    const struct {
        const char* literal;
        int type;
        const char* text;
    } rows[] = {
        {"2147483647", QMetaType::LongLong, "2147483647"},
        {"4294967290", QMetaType::LongLong, "4294967290"},
        {"-2147483640", QMetaType::LongLong, "-2147483640"},
        {"10000000000", QMetaType::LongLong, "10000000000"},
        {"9223372036854775807", QMetaType::LongLong, "9223372036854775807"},
        {"-9223372036854775808", QMetaType::LongLong, "-9223372036854775808"},
        {"9223372036854775808", QMetaType::Double, "9223372036854776000"},
        {"2.0", QMetaType::Double, "2"},
        {"1e20", QMetaType::Double, "1e+20"},
        {"-0.5", QMetaType::Double, "-0.5"},
    };
    bool ok = false;
    for (const auto& row : rows) {
        const KSharedPtr record = CKIntent::fromJson(QStringLiteral("{\"n\":%1}").arg(row.literal));
        ASSERT_FALSE(record.isNull()) << row.literal;
        // The kind is checked separately because the text alone cannot tell the double 2 from the
        // integer 2.
        EXPECT_EQ(record->attributeType("n"), row.type) << row.literal;
        EXPECT_EQ(record->getString("n", &ok), row.text) << row.literal;
    }
}

// Reads one document that mixes the cases. Its comments and the repeated "dup" are things the
// one-pass reader leaves to the tree reader, so this test covers the tree reader's result.
TEST(CKIntentJsonReaderTest, MembersArraysAndClasses) {
    const KSharedPtr record = CKIntent::fromJson(QStringLiteral(
        R"({ /* comment */ "nul":null, "s":"x\u00e9\ud83d\ude00", "t":true, // line comment
            "empty":[], "nulls":[null,null], "items":["a",{"k":1},{"k":2}],
            "two":["a","b",{"k":3}], "flags":[true,false], "ints":[1,-2,3],
            "mixed":[1,2.5], "text":["a",1], "nested":[[1]],
            "CTestOwner":{"id":"x"}, "dup":1, "dup":"last", "obj":{}})"));
    ASSERT_FALSE(record.isNull());
    bool ok = false;
    EXPECT_EQ(record->className(), "anonymous");
    // JSON null becomes the string "null", the counterpart of the writer's rule for that string.
    EXPECT_EQ(record->getString("nul", &ok), "null");
    EXPECT_EQ(record->getString("s", &ok), QString::fromUtf8("x\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_EQ(record->attributeType("t"), QMetaType::Bool);
    // An empty array has no item to show its kind and is read as a string list.
    EXPECT_EQ(record->attributeType("empty"), QMetaType::QStringList);
    EXPECT_EQ(record->listSize("empty"), 0);
    // Null items are dropped, so an array of two nulls has size 0.
    EXPECT_EQ(record->listSize("nulls"), 0);
    EXPECT_EQ(record->attributeType("items"), CKIntentRegistry::intentListTypeId());
    // An array that mixes strings and objects keeps only one of the two kinds. Here one string and
    // two objects give the two records; "two" below, with two strings and one object, keeps its
    // strings.
    EXPECT_EQ(record->listSize("items"), 2);
    // Records whose member name is not a registered class take that name as their class name.
    EXPECT_EQ(record->getIntentListAt("items", 1, &ok)->className(), "items");
    EXPECT_EQ(record->getIntentListAt("items", 1, &ok)->getLongLong("k", &ok), 2);
    EXPECT_EQ(record->getStringList("two", &ok), QStringList({"a", "b"}));
    // Boolean arrays come back as strings, because the reader makes no boolean list.
    EXPECT_EQ(record->getStringList("flags", &ok), QStringList({"true", "false"}));
    EXPECT_EQ(record->getIntList("ints", &ok), IntList({1, -2, 3}));
    // One fraction makes the whole array doubles, so 1 becomes 1.0. In "text" below one string
    // does the same for strings, and 1 becomes "1".
    EXPECT_EQ(record->getDoubleList("mixed", &ok), DoubleList({1.0, 2.5}));
    EXPECT_EQ(record->getStringList("text", &ok), QStringList({"a", "1"}));
    // Inner arrays add nothing, so [[1]] leaves an empty list.
    EXPECT_EQ(record->getStringList("nested", &ok), QStringList());
    const KSharedPtr owner = record->getChild("CTestOwner", &ok);
    ASSERT_TRUE(ok);
    // The member's name matches a registered class, so the child is an object of that class and
    // not a plain record.
    EXPECT_NE(dynamic_cast<CTestOwner*>(owner.data()), nullptr);
    EXPECT_EQ(owner->getString("id", &ok), "x");
    // The JSON has no h_id; -1 comes from the class's own declared members, which exist before the
    // text is applied.
    EXPECT_EQ(owner->getLongLong("h_id", &ok), -1);
    // The last of two members with the same name wins.
    EXPECT_EQ(record->getString("dup", &ok), "last");
    EXPECT_TRUE(record->getChild("obj", &ok)->attributeNames().isEmpty());

    // a registered class at the root keeps its declared kinds
    std::unique_ptr<CKIntent> typed(CKIntent::createByClassName("CTestRecord", false));
    // The class declares count as a number, so text that is not a number is refused, where a plain
    // record would take it.
    EXPECT_FALSE(typed->setString("count", "x"));
}

// fromJson() returns null for "{}" too, so its callers cannot tell an empty object from unreadable
// text. fromJsonValue() does make the difference: the empty object value below gives a record
// without members.
TEST(CKIntentJsonReaderTest, RefusesWhatIsNotOneObject) {
    for (const char* text :
         {"", "{}", "null", "[1,2]", "\"text\"", "3", "{\"a\":", "{\"a\":1} x", "{'a':1}"}) {
        EXPECT_TRUE(CKIntent::fromJson(QString::fromUtf8(text)).isNull()) << text;
    }
    EXPECT_TRUE(CKIntent::fromJsonValue(Json::Value()).isNull());
    EXPECT_TRUE(CKIntent::fromJsonValue(Json::Value(Json::arrayValue)).isNull());
    const KSharedPtr empty = CKIntent::fromJsonValue(Json::Value(Json::objectValue));
    ASSERT_FALSE(empty.isNull());
    EXPECT_EQ(empty->className(), "anonymous");
}

TEST_F(CKIntentJsonTest, SaveLoadAndDelete) {
    KSharedPtr record(new CTestRecord);
    record->setString("name", QString::fromUtf8("caf\xc3\xa9 \"x\""));
    record->setLongLong("count", 1LL << 53);
    bool ok = false;
    // The file is named after this argument, not after the record's class; that the two are alike
    // here is the test's choice.
    CKIntent::saveToJsonFile(record, "CTestRecord", &ok);
    ASSERT_TRUE(ok);
    const QString path = rooted("/opt/orq/vital/CTestRecord.json");
    EXPECT_EQ(CKIntent::jsonFilePath("CTestRecord"), path);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QByteArray bytes = readFile("/opt/orq/vital/CTestRecord.json");
    EXPECT_FALSE(bytes.startsWith("\xef\xbb\xbf"));
    EXPECT_FALSE(bytes.endsWith('\n'));
    // Hidden files are listed too, so a temporary left behind by a successful save would show up
    // here.
    EXPECT_EQ(QDir(rooted("/opt/orq/vital")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"CTestRecord.json"}));

    const KSharedPtr loaded = CKIntent::loadFromJsonFile("CTestRecord", &ok);
    ASSERT_TRUE(ok);
    // The file does not record the class of its root, so what was saved as a CTestRecord loads as
    // a plain record.
    EXPECT_EQ(loaded->className(), "anonymous");
    EXPECT_EQ(loaded->getString("name", &ok), QString::fromUtf8("caf\xc3\xa9 \"x\""));
    EXPECT_EQ(loaded->getLongLong("count", &ok), 1LL << 53);
    // ratio was never set in this test: the 0.5 is the class's default, which is written like any
    // other member. h_id is not written, and a plain record declares none, so it is missing below.
    EXPECT_EQ(loaded->getDouble("ratio", &ok), 0.5);
    EXPECT_EQ(loaded->attributeType("ratio"), QMetaType::Double);
    EXPECT_FALSE(loaded->hasAttribute("h_id"));
    EXPECT_EQ(loaded->getChild("owner", &ok)->className(), "owner");

    EXPECT_TRUE(CKIntent::deleteJsonFile("CTestRecord"));
    EXPECT_FALSE(exists("/opt/orq/vital/CTestRecord.json"));
    // Deleting a file that is already gone counts as success.
    EXPECT_TRUE(CKIntent::deleteJsonFile("CTestRecord"));
    EXPECT_TRUE(CKIntent::loadFromJsonFile("CTestRecord", &ok).isNull());
    EXPECT_FALSE(ok);
}

// A file cut off in the middle gives no record at all, not one with the members read so far. A
// file holding {} does load, with no members, although fromJson() gives null for that text, and a
// comment before the object is accepted.
TEST_F(CKIntentJsonTest, DamagedFilesLoadAsFailures) {
    bool ok = true;
    // file content, loads, member count
    const struct {
        const char* content;
        bool loads;
        int members;
    } rows[] = {
        {"{}", true, 0},
        {"{\"a\":\"1\",\"b\":", false, 0},
        {"{\"a\":\"1\"", false, 0},
        {"", false, 0},
        {"[1]", false, 0},
        {"garbage", false, 0},
        {"// note\n{\"a\":1}", true, 1},
    };
    for (const auto& row : rows) {
        writeFile("/opt/orq/vital/r.json", row.content);
        const KSharedPtr record = CKIntent::loadFromJsonFile("r", &ok);
        EXPECT_EQ(ok, row.loads) << row.content;
        EXPECT_EQ(record.isNull(), !row.loads) << row.content;
        if (!record.isNull()) {
            EXPECT_EQ(record->attributeNames().size(), row.members) << row.content;
            EXPECT_EQ(record->className(), "anonymous");
        }
    }
}

// Each damaged file is kept, the newest under "<file>.damaged" and the ones
// before it numbered on, three at most; a copy leaves the file and is 0600.
TEST_F(CKIntentJsonTest, DamagedFilesAreKeptThreeAtMostTheNewestFirst) {
    const QString path = rooted("/opt/orq/vital/r.json");
    for (const char* content : {"first", "second", "third", "fourth"}) {
        writeFile("/opt/orq/vital/r.json", content);
        // With true the file is moved away, so its own path is free afterwards. Each call shifts
        // the older copies up by one: by the fourth, "third" is at .1, "second" at .2, and "first"
        // has dropped off the end.
        EXPECT_EQ(CKIntent::keepDamagedFile(path, true), path + ".damaged");
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_EQ(readFile("/opt/orq/vital/r.json.damaged"), QByteArray("fourth"));
    EXPECT_EQ(readFile("/opt/orq/vital/r.json.damaged.1"), QByteArray("third"));
    EXPECT_EQ(readFile("/opt/orq/vital/r.json.damaged.2"), QByteArray("second"));
    EXPECT_EQ(QDir(rooted("/opt/orq/vital")).entryList(QDir::Files).size(),
              CKIntent::kMaxDamagedCopies);
    // none of them is a record
    bool ok = true;
    // Only r.json itself is ever loaded; the kept copies are not used in its place.
    EXPECT_TRUE(CKIntent::loadFromJsonFile("r", &ok).isNull());
    EXPECT_FALSE(ok);

    writeFile("/opt/orq/vital/r.json", "fifth");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // With false the file is copied and stays where it is. The copies shift all the same: "fourth"
    // moves to .1, "third" to .2, and "second" is dropped.
    EXPECT_EQ(CKIntent::keepDamagedFile(path, false), path + ".damaged");
    EXPECT_EQ(readFile("/opt/orq/vital/r.json"), QByteArray("fifth"));
    EXPECT_EQ(readFile("/opt/orq/vital/r.json.damaged"), QByteArray("fifth"));
    EXPECT_EQ(readFile("/opt/orq/vital/r.json.damaged.2"), QByteArray("third"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path + ".damaged").constData(), &info), 0);
    // The source was given 0644 just before, so 0600 shows that the copy does not take over the
    // mode of the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // a file that cannot be kept reports so
    EXPECT_TRUE(CKIntent::keepDamagedFile(rooted("/opt/orq/vital/missing.json"), true).isEmpty());
}

// A writer killed between its temporary file and the rename leaves the
// temporary behind; the next save of the same record removes it. A
// temporary a live writer still holds, other records' and other names stay.
TEST_F(CKIntentJsonTest, NextSaveRemovesTemporariesOfAnInterruptedOne) {
    // Has the form of a temporary for r.json, a dot, the file name and six more characters, and
    // nobody holds it, so the next save must remove it.
    const QString stale = writeFile(QStringLiteral("/opt/orq/vital/.r.json.Ab3dE9"), "half");
    const QString held = writeFile(QStringLiteral("/opt/orq/vital/.r.json.Zz0000"), "writing");
    // Near misses that must survive: another record's temporary, a suffix of seven characters
    // instead of six, and a name without the leading dot.
    const QStringList kept = {
        writeFile(QStringLiteral("/opt/orq/vital/.other.json.Ab3dE9"), "x"),
        writeFile(QStringLiteral("/opt/orq/vital/.r.json.Ab3dE9x"), "x"),
        writeFile(QStringLiteral("/opt/orq/vital/r.json.Ab3dE9"), "x"),
    };
    const QString target = writeFile(QStringLiteral("/outside/target"), "untouched");
    const QString link = rooted(QStringLiteral("/opt/orq/vital/.r.json.LinkEd"));
    // A link whose name fits the pattern. Neither the link nor the file it points to may be
    // touched.
    ASSERT_TRUE(QFile::link(target, link));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock plays the live writer. flock() locks belong to the open file and not to the
    // process, so this one also stands against a descriptor that the save opens in the same
    // process. It has to be held until the save returns, since closing the descriptor gives it up.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    KSharedPtr record(new CKIntent);
    record->setString("v", "new");
    bool ok = false;
    CKIntent::saveToJsonFile(record, "r", &ok);
    ::close(holder);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(held));
    for (const QString& path : kept) {
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
    // Asks about the link itself, as QFileInfo::exists() would follow it to the target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(QStringLiteral("/outside/target")), QByteArray("untouched"));
    EXPECT_EQ(CKIntent::loadFromJsonFile("r", &ok)->getString("v", &ok), QStringLiteral("new"));
}

TEST_F(CKIntentJsonTest, FailedSaveKeepsTheOldFile) {
    KSharedPtr record(new CKIntent);
    record->setString("v", "old");
    bool ok = false;
    CKIntent::saveToJsonFile(record, "r", &ok);
    ASSERT_TRUE(ok);
    // a directory that cannot be written: the save fails, the file stays
    ::chmod(QFile::encodeName(rooted("/opt/orq/vital")).constData(), 0500);
    record->setString("v", "new");
    CKIntent::saveToJsonFile(record, "r", &ok);
    ::chmod(QFile::encodeName(rooted("/opt/orq/vital")).constData(), 0700);
    // Root may write to the directory whatever its mode, so the save can succeed there and these
    // checks would not hold. The mode is restored before this point, so the steps below work for
    // either user.
    if (::geteuid() != 0) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(CKIntent::loadFromJsonFile("r", &ok)->getString("v", &ok), "old");
    }
    // a missing directory
    QDir(rooted("/opt/orq/vital")).removeRecursively();
    // Saving does not create the directory; a missing one is reported through ok.
    CKIntent::saveToJsonFile(record, "r", &ok);
    EXPECT_FALSE(ok);
    CKIntent::saveToJsonFile(KSharedPtr(), "r", &ok);
    EXPECT_FALSE(ok);
}
