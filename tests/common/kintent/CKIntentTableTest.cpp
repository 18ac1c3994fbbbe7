/*
 * Checks the SQLite schema that record classes get: which columns, indexes and link tables exist,
 * how a table follows when its class gains, drops or retypes a member, and how a column name
 * carries the member's type. The fixture reads the schema back with SQLite's own queries and
 * flattens it into sorted strings, so a whole table compares in one assertion. Tests that need a
 * schema change alter the registered prototype of CStoreGrowing in place and call createTable()
 * again, so the steps inside such a test build on one another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "StoreRecords.h"
#include "database/CDBConnectionPool.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// Both readers sort their result, so expectations have to be written in string order and do not
// depend on the order in which columns or indexes were created.
class CKIntentTableTest : public CStoreTest {
protected:
    // "name|type|notnull|default|pk" of every column of a table
    QStringList columns(const QString& table) const {
        QStringList result;
        for (const QString& line : sqlite(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            // The first field is the column's position, which is dropped: a row
            // "3|name_h_STRING|TEXT|0||0" becomes "name_h_STRING|TEXT|0||0".
            result << line.section(QLatin1Char('|'), 1);
        }
        result.sort();
        return result;
    }
    // "name|unique|column,column" of every index of a table
    QStringList indexes(const QString& table) const {
        QStringList result;
        for (const QString& line : sqlite(QStringLiteral("PRAGMA index_list(%1)").arg(table))) {
            const QString name = line.section(QLatin1Char('|'), 1, 1);
            // SQLite reserves this prefix for objects it makes itself, such as automatic indexes
            // behind constraints; the tests compare only indexes with names of their own.
            if (name.startsWith(QLatin1String("sqlite_"))) {
                continue;
            }
            QStringList indexed;
            for (const QString& column :
                 sqlite(QStringLiteral("PRAGMA index_info(%1)").arg(name))) {
                // An index_info row is position|table column|name. The columns stay in index order
                // and are not sorted, because that order is part of what an index is.
                indexed << column.section(QLatin1Char('|'), 2, 2);
            }
            result << name + QLatin1Char('|') + line.section(QLatin1Char('|'), 2, 2) +
                          QLatin1Char('|') + indexed.join(QLatin1Char(','));
        }
        result.sort();
        return result;
    }
    // Returns the shared prototype and not a copy, so a member set through one call is still there
    // at the next call and is what createTable() compares with the table.
    KSharedPtr growing() const {
        return CKIntent::registeredPrototype(QStringLiteral("CStoreGrowing"));
    }
};

TEST_F(CKIntentTableTest, StateDatabaseIsWalAndPrivate) {
    // The write-ahead mode is stored in the database file itself, so a query over another
    // connection reports it as well.
    EXPECT_EQ(sqlite(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    // the pool keeps a connection, so the write-ahead files are there too
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        // Fatal on failure, since info would stay zeroed and the mode check below would say
        // nothing about the file.
        ASSERT_EQ(
            ::stat(QFile::encodeName(databasePath() + QLatin1String(suffix)).constData(), &info), 0)
            << suffix;
        // st_mode also holds the file type, so a regular file reads 0100600; the mask leaves 0600,
        // read and write for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
}

TEST_F(CKIntentTableTest, StateDatabaseRegistersTheDatabaseLog) {
    CDBConnectionPool::instance()->close();
    // The directory and the application logger are set up before createStateDatabase() runs, and
    // the log file is then looked for in that directory.
    makeDir(QStringLiteral("/opt/orq/tmp"));
    CGlobal::initApplicationLog(QStringLiteral("orq"));
    ASSERT_NE(CGlobal::s_globalLogger, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CGlobal::createStateDatabase(), 0);
    // The text is thrown away, but the capture still has to be ended: googletest allows one stdout
    // capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/tmp/database.log")));
    CGlobal::closeApplicationLog();
}

TEST_F(CKIntentTableTest, SampleClassHasItsTableLinkTableAndIndexes) {
    // An empty default field means the column has none. Only serial, the unique member, is NOT
    // NULL; h_id carries the primary key flag while its notnull flag stays 0, as the two are
    // reported separately.
    EXPECT_EQ(columns(QStringLiteral("CStoreSample")), (QStringList{
                                                           "attachable_id_h_LONGLONG|INTEGER|0||0",
                                                           "attachable_type_h_STRING|TEXT|0||0",
                                                           "count_h_LONGLONG|INTEGER|0||0",
                                                           "created_at_h_STRING|TEXT|0||0",
                                                           "enabled_h_BOOL|VARCHAR(6)|0||0",
                                                           "flags_h_BOOLLIST|TEXT|0||0",
                                                           "h_id_h_LONGLONG|INTEGER|0||1",
                                                           "name_h_STRING|TEXT|0||0",
                                                           "numbers_h_INTLIST|TEXT|0||0",
                                                           "part_h_KINTENT|TEXT|0||0",
                                                           "parts_h_KINTENTLIST|TEXT|0||0",
                                                           "ratio_h_DOUBLE|DOUBLE|0||0",
                                                           "serial_h_STRING|TEXT|1||0",
                                                           "tags_h_STRINGLIST|TEXT|0||0",
                                                           "update_at_h_STRING|TEXT|0||0",
                                                           "weights_h_DOUBLELIST|TEXT|0||0",
                                                       }));
    // table_info does not tell whether a key is AUTOINCREMENT, so the stored CREATE statement is
    // read instead.
    const QStringList tableSql =
        sqlite(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'CStoreSample'"));
    ASSERT_EQ(tableSql.size(), 1);
    EXPECT_TRUE(tableSql.first().contains(QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT")));
    EXPECT_EQ(indexes(QStringLiteral("CStoreSample")),
              QStringList{QStringLiteral("CStoreSample_index|1|serial_h_STRING")});

    EXPECT_EQ(columns(QStringLiteral("CStoreSample_polymorphic")),
              (QStringList{"child_id|INTEGER|1||0", "child_name|TEXT|1||0", "child_type|TEXT|1||0",
                           "h_id|INTEGER|0||1", "parent_id|INTEGER|1||0"}));
    // The 0 marks these indexes as not unique, so they do not stop repeated links. THREE comes
    // before TWO because the list is sorted by name.
    EXPECT_EQ(indexes(QStringLiteral("CStoreSample_polymorphic")),
              (QStringList{"CStoreSample_index_ONE|0|parent_id,child_name",
                           "CStoreSample_index_THREE|0|parent_id,child_id,child_type",
                           "CStoreSample_index_TWO|0|parent_id"}));

    // no unique members, no unique index; no active record, no table
    EXPECT_EQ(indexes(QStringLiteral("CStoreNote")), QStringList());
    const QStringList tables = CKIntent::tableNames();
    EXPECT_TRUE(tables.contains(QStringLiteral("CStoreNote_polymorphic")));
    EXPECT_FALSE(tables.contains(QStringLiteral("CStorePlain")));
}

TEST_F(CKIntentTableTest, ClassInStepChangesNothing) {
    // Ordering by name makes the two snapshots comparable; any table or index that was added,
    // dropped or rebuilt differently would show up as a difference.
    const QStringList before =
        sqlite(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CKIntent::registeredPrototype(QStringLiteral("CStoreSample"))->createTable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sqlite(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name")), before);
}

TEST_F(CKIntentTableTest, GainedMembersGetColumns) {
    // Members are set before addUniqueMember() is called, because it refuses a name the record
    // does not have.
    ASSERT_TRUE(growing()->setString(QStringLiteral("added"), QString("")));
    ASSERT_TRUE(growing()->setString(QStringLiteral("code"), QString("")));
    ASSERT_TRUE(growing()->addUniqueMember(QStringLiteral("code")));
    EXPECT_TRUE(growing()->createTable());

    // Columns added to an existing table show default 0, while those made with the table show
    // none. SQLite accepts a new NOT NULL column only with a default that is not null, which the
    // unique member code relies on.
    const QStringList now = columns(QStringLiteral("CStoreGrowing"));
    EXPECT_TRUE(now.contains(QStringLiteral("added_h_STRING|TEXT|0|0|0")))
        << now.join(' ').toStdString();
    EXPECT_TRUE(now.contains(QStringLiteral("code_h_STRING|TEXT|1|0|0")))
        << now.join(' ').toStdString();
    EXPECT_EQ(indexes(QStringLiteral("CStoreGrowing")),
              QStringList{QStringLiteral("CStoreGrowing_index|1|code_h_STRING")});

    // a second unique member joins the columns that are already NOT NULL
    ASSERT_TRUE(growing()->setString(QStringLiteral("zone"), QString("")));
    ASSERT_TRUE(growing()->addUniqueMember(QStringLiteral("zone")));
    EXPECT_TRUE(growing()->createTable());
    // An SQLite index cannot be altered, so the same name with other columns means it was
    // replaced. The newly gained column comes first, ahead of code.
    EXPECT_EQ(indexes(QStringLiteral("CStoreGrowing")),
              QStringList{QStringLiteral("CStoreGrowing_index|1|zone_h_STRING,code_h_STRING")});

    // columns of members the class dropped stay
    ASSERT_TRUE(growing()->removeAttribute(QStringLiteral("added")));
    EXPECT_TRUE(growing()->createTable());
    EXPECT_TRUE(columns(QStringLiteral("CStoreGrowing"))
                    .contains(QStringLiteral("added_h_STRING|TEXT|0|0|0")));
}

TEST_F(CKIntentTableTest, ChangedMemberTypeIsReportedAndLeftAlone) {
    // The member has to be removed first: setString() on an existing LONGLONG member would be
    // refused, as setters keep the kind.
    ASSERT_TRUE(growing()->removeAttribute(QStringLiteral("size")));
    ASSERT_TRUE(growing()->setString(QStringLiteral("size"), QString("")));
    testing::internal::CaptureStdout();
    // A mismatch is printed but does not make createTable() fail, so callers cannot learn of it
    // from the result.
    EXPECT_TRUE(growing()->createTable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error CStoreGrowing data mismatch for variable size got LONGLONG type from table\n");
    // The old column stays and no second column for size appears beside it.
    const QStringList now = columns(QStringLiteral("CStoreGrowing"));
    EXPECT_TRUE(now.contains(QStringLiteral("size_h_LONGLONG|INTEGER|0||0")));
    EXPECT_FALSE(now.contains(QStringLiteral("size_h_STRING|TEXT|0|0|0")));
}

TEST_F(CKIntentTableTest, MemberNamedWithTheSeparatorFailsItsClass) {
    // The column becomes odd_h_name_h_STRING, which holds the separator "_h_" twice, so splitting
    // at it no longer gives one member name and one type tag.
    ASSERT_TRUE(growing()->setString(QStringLiteral("odd_h_name"), QString("")));
    // the first check adds the column; the next no longer recognises it
    EXPECT_TRUE(growing()->createTable());
    testing::internal::CaptureStdout();
    CKIntent::createRegisteredTables();
    const std::string out = testing::internal::GetCapturedStdout();
    // The failing class is reported by name, while CStoreSample draws no such message in the same
    // run.
    EXPECT_NE(out.find("Error creating table for class CStoreGrowing\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("class CStoreSample"), std::string::npos);
}

TEST_F(CKIntentTableTest, TagsAndTypes) {
    const CStoreSample record;
    // A column name is the member, "_h_" and a type tag. Lists and child records are all TEXT in
    // SQLite, so only the tag tells them apart when a table is read back.
    const struct {
        const char* member;
        const char* column;
        const char* type;
    } cases[] = {
        {"h_id", "h_id_h_LONGLONG", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"count", "count_h_LONGLONG", "INTEGER"},
        {"enabled", "enabled_h_BOOL", "VARCHAR(6)"},
        {"ratio", "ratio_h_DOUBLE", "DOUBLE"},
        {"serial", "serial_h_STRING", "TEXT NOT NULL"},
        {"part", "part_h_KINTENT", "TEXT"},
        {"tags", "tags_h_STRINGLIST", "TEXT"},
        {"numbers", "numbers_h_INTLIST", "TEXT"},
        {"weights", "weights_h_DOUBLELIST", "TEXT"},
        {"flags", "flags_h_BOOLLIST", "TEXT"},
        {"parts", "parts_h_KINTENTLIST", "TEXT"},
    };
    for (const auto& row : cases) {
        const QString member = QString::fromLatin1(row.member);
        EXPECT_EQ(record.columnName(member), QLatin1String(row.column)) << row.member;
        EXPECT_EQ(record.sqlColumnType(member, *record.findAttribute(member)),
                  QLatin1String(row.type))
            << row.member;
        // For h_id the column h_id_h_LONGLONG splits into "h_id" and "LONGLONG"; the leading "h_"
        // is no separator, as it has no underscore before it.
        const QString tag = record.columnName(member).section(QStringLiteral("_h_"), 1);
        EXPECT_EQ(CKIntent::typeFromTag(tag), record.attributeType(member)) << row.member;
    }
    EXPECT_EQ(record.columnName(QStringLiteral("missing")), QString());
    // Tags are matched without regard to case or surrounding blanks. An SQL type such as TEXT is
    // not a tag and gives 0, Qt's unknown type.
    EXPECT_EQ(CKIntent::typeFromTag(QStringLiteral("  stringlist ")), int(QMetaType::QStringList));
    EXPECT_EQ(CKIntent::typeFromTag(QStringLiteral("TEXT")), 0);
}

}  // namespace
