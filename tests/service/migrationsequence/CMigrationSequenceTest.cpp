/*
 * Checks which credentials CMigrationSequence leaves in the JSON record file, and which source
 * files and directories survive, when they can come from that file, a legacy SQLite database or an
 * earlier installation directory. The fixture tests lay out files, run a migration entry point and
 * compare the result with the expected details. The directories in CGlobal and the
 * CDBConnectionPool singleton are process-wide state shared with the code under test, so SetUp
 * points the directories anew for each test, and both writeDatabase and TearDown close the pool.
 * The version comparisons are static functions and are tested without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <functional>

#include "CActionClock.h"
#include "CLogSession.h"
#include "COrqTest.h"
#include "DiskState.h"
#include "HostCommand.h"
#include "database/CDBConnectionPool.h"
#include "global/CGlobal.h"
#include "migrationsequence/CMigrationSequence.h"
#include "records/CORQBMXDetails.h"

namespace {

// Paths as the program sees them. Direct file access in the tests has to go through rooted(),
// which turns them into host paths.
const QString kVital = QStringLiteral("/opt/orq/vital");
const QString kRecordFile = QStringLiteral("/opt/orq/vital/CORQBMXDetails.json");
const QString kLegacyDatabase = QStringLiteral("/opt/orq/vital/orq.pdb");

// the credential members every row checks
struct Details {
    QString username;
    QString password;
    qlonglong providertype;
};

// The five sets differ pairwise in all three members, so an expectation can only pass with details
// from the intended source. These are the values expected when no source supplies any.
const Details kDefaults{"", "", 0};
const Details kFromFile{"f11e", "f1a9", 2};
const Details kFromDatabase{"d8ba5e", "d8ba5ef0", 3};
const Details kPrevious{"9e71", "9e7105", 4};
const Details kOlder{"01de", "01def0", 1};

// The two-argument arg() fills %1 and %2 in a single pass, then the next calls fill %3 and %4 in
// that order. Nothing is escaped for JSON, so a quote or backslash in a value would make the text
// invalid. The object has ten members, the number expectDetails counts.
QByteArray recordText(const Details& d, const char* version = "6.1.0.") {
    return QStringLiteral(R"({"bmxname":"localbmx","passphrase":"c0ffee","username":"%1",)"
                          R"("password":"%2","certificatepath":"","privatekeypath":"",)"
                          R"("privatekeypassword":"","providertype":%3,"orqversionDB":"%4",)"
                          R"("isread":false})")
        .arg(d.username, d.password)
        .arg(d.providertype)
        .arg(QString::fromUtf8(version))
        .toUtf8();
}

// the migration seen from outside: a sequence whose start-up version gate
// a test can reach directly
class CTestMigration : public CMigrationSequence {
public:
    using CMigrationSequence::migrateRowOfNewDatabase;
};

// Fixture that builds the directory layout, writes legacy databases and inspects the record file.
// Its helpers take program paths and apply rooted() themselves.
class CMigrationSequenceTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(kVital);
        ::chmod(QFile::encodeName(rooted(kVital)).constData(), 0700);
        // Static state that outlives a test, so it has to be set again each time; one test below
        // replaces it with an empty QDir.
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        CGlobal::s_logDir = QDir(makeDir(QStringLiteral("/opt/orq/tmp")));
    }
    // The pool is a singleton, so a connection left open would reach into the next test. It is
    // closed before the base class tears down, while the files are still the current test's own.
    void TearDown() override {
        CDBConnectionPool::instance()->close();
        COrqTest::TearDown();
    }

    // a state database in the store's own layout, with one details row
    // per entry (bmxname, details)
    void writeDatabase(const QString& hostPath, const QList<QPair<QString, Details>>& rows) {
        // Databases of previous installations go into directories such as 2_6_0_5 that no one has
        // made yet.
        QDir().mkpath(QFileInfo(rooted(hostPath)).path());
        // This is the same pool the migration uses. It must be initialized before the tables are
        // created and the records saved, since neither call names a database.
        CDBConnectionPool* pool = CDBConnectionPool::instance();
        pool->initialize(rooted(hostPath));
        CKIntent::createRegisteredTables();
        for (const auto& row : rows) {
            CORQBMXDetails record;
            record.setString("bmxname", row.first);
            record.setString("username", row.second.username);
            record.setString("password", row.second.password);
            record.setInt("providertype", row.second.providertype);
            record.setString("orqversionDB", QStringLiteral("2_6_0_"));
            // ASSERT_GT returns from this helper only, so the calling test goes on after a
            // failure. The close below is then skipped and left to TearDown.
            ASSERT_GT(record.save(), 0);
        }
        // Releases the database so that the code under test starts with a closed pool and a byte
        // comparison sees finished contents.
        pool->close();
    }

    // the record file as python reads it; fails the test when it is not
    // strict JSON
    QJsonObject recordFile() {
        // EXPECT is used because the ASSERT macros need a function returning void. After a failure
        // the caller still gets a document and reports its own mismatches too.
        bool ok = false;
        const QJsonObject document = DiskState::jsonFile(rooted(kRecordFile), &ok);
        EXPECT_TRUE(ok) << "no readable record file";
        return document;
    }

    // The default version is the current one, written with its trailing dot. A test passes another
    // version when the migration has to leave the stored stamp alone.
    void expectDetails(const Details& expected, const char* version = "6.2.1.") {
        const QJsonObject document = recordFile();
        EXPECT_EQ(document.value("username").toString(), expected.username);
        EXPECT_EQ(document.value("password").toString(), expected.password);
        // With -1 as fallback, a missing or non-numeric member cannot pass for the default
        // provider type 0.
        EXPECT_EQ(document.value("providertype").toInt(-1), expected.providertype);
        EXPECT_EQ(document.value("bmxname").toString(), QStringLiteral("localbmx"));
        EXPECT_EQ(document.value("orqversionDB").toString(), QString::fromUtf8(version));
        // Counts the members so that one dropped or added by a migration is noticed even though
        // only five are compared by value.
        EXPECT_EQ(document.size(), 10);
    }

    QStringList tables(const QString& hostPath) {
        bool ok = false;
        const QStringList rows =
            sqliteCommand(rooted(hostPath),
                          "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", &ok);
        EXPECT_TRUE(ok);
        return rows;
    }
};

}  // namespace

// A readable record file wins over the database, the database is used when the record file is
// missing, damaged or blank, and defaults come last. Only the localbmx row of the database counts.
TEST_F(CMigrationSequenceTest, StartUpCarriesTheDetailsOfEveryStartSituation) {
    // The first 60 bytes end inside the username value: 44 bytes for the first two members, 11 for
    // the name and colon, then the opening quote and f11e. The string and the object both stay
    // unclosed, so this is not valid JSON.
    const QByteArray damaged = recordText(kFromFile).left(60);
    const struct {
        const char* situation;
        QByteArray recordFile;  // empty: none
        int database;           // 0 none, 1 with the row, 2 without it
        Details expected;
        bool databaseAfter;
    } rows[] = {
        {"record file and database", recordText(kFromFile), 1, kFromFile, true},
        {"record file only", recordText(kFromFile), 0, kFromFile, false},
        {"database with the row", "", 1, kFromDatabase, true},
        {"database without the row", "", 2, kDefaults, true},
        {"nothing", "", 0, kDefaults, true},
        {"damaged record file and database", damaged, 1, kFromDatabase, true},
        {"damaged record file only", damaged, 0, kDefaults, true},
        {"empty record file and database", " ", 1, kFromDatabase, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // The rows share one directory tree, so leftovers of the previous row have to go. That
        // includes SQLite's -wal and -shm files, which belong to one particular database and must
        // not meet its successor.
        QFile::remove(rooted(kRecordFile));
        QFile::remove(rooted(kRecordFile + ".damaged"));
        QFile::remove(rooted(kLegacyDatabase));
        QFile::remove(rooted(kLegacyDatabase + "-wal"));
        QFile::remove(rooted(kLegacyDatabase + "-shm"));
        // The row with a blank record file holds one space, because a zero-length array means that
        // no file is written.
        if (!row.recordFile.isEmpty()) {
            writeFile(kRecordFile, row.recordFile);
        }
        if (row.database == 1) {
            // The other controller's row comes first, so a reader that takes the first row instead
            // of selecting by bmxname would deliver kOlder and fail.
            writeDatabase(kLegacyDatabase, {{"remotebmx", kOlder}, {"localbmx", kFromDatabase}});
        } else if (row.database == 2) {
            // With only a remotebmx row the expected result is kDefaults: details of another
            // controller are not borrowed.
            writeDatabase(kLegacyDatabase, {{"remotebmx", kOlder}});
        }
        const QByteArray databaseBefore = exists(kLegacyDatabase) ? readFile(kLegacyDatabase) : "";

        EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
        // Ends the connection the start-up may have left open before the files are inspected and,
        // in the next row, deleted.
        CDBConnectionPool::instance()->close();

        expectDetails(row.expected);
        // A missing database is created when there is no readable record file, but not when there
        // is one. An existing database is never removed by a start-up in this table.
        EXPECT_EQ(exists(kLegacyDatabase), row.databaseAfter);
        if (row.database == 0 && row.databaseAfter) {
            // created with the tables of the registered classes
            EXPECT_TRUE(tables(kLegacyDatabase).contains("CORQBMXDetails"));
        }
        if (row.database != 0) {
            bool ok = false;
            // Two rows or one is what writeDatabase put in, so reading the details, or falling
            // back to defaults, must not have added or removed a record.
            EXPECT_EQ(
                sqliteCommand(rooted(kLegacyDatabase), "SELECT count(*) FROM CORQBMXDetails", &ok),
                QStringList{QString::number(row.database == 1 ? 2 : 1)});
        }
        if (row.database == 1 && !row.recordFile.isEmpty() && row.recordFile != damaged &&
            row.recordFile != " ") {
            // a readable record file: the database is not even opened
            EXPECT_EQ(readFile(kLegacyDatabase), databaseBefore);
        }
        // The damaged text has to survive byte for byte under the .damaged name, while a new
        // record file takes its place.
        if (row.recordFile == damaged) {
            EXPECT_EQ(readFile(kRecordFile + ".damaged"), damaged);
        }
        struct stat info {};
        // The file holds credentials, so only its owner may read or write it: the permission bits
        // must be exactly 0600.
        ASSERT_EQ(::stat(QFile::encodeName(rooted(kRecordFile)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(CMigrationSequenceTest, StartUpReadsAnOlderTableLayout) {
    // an older store: fewer columns, one the class no longer has
    bool ok = false;
    // The doubled quote is SQL escaping, so the stored username is it's. The quote, the p|$|w
    // separators and a number beyond 32 bits show that values pass through the reader unchanged.
    sqliteCommand(rooted(kLegacyDatabase),
                  "CREATE TABLE CORQBMXDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " bmxname_h_STRING TEXT, username_h_STRING TEXT, password_h_STRING TEXT,"
                  " providertype_h_LONGLONG INTEGER, legacy_h_STRING TEXT);"
                  "INSERT INTO CORQBMXDetails (bmxname_h_STRING, username_h_STRING,"
                  " password_h_STRING, providertype_h_LONGLONG, legacy_h_STRING)"
                  " VALUES ('localbmx', 'it''s', 'p|$|w', 5000000000, 'x');",
                  &ok, false);
    ASSERT_TRUE(ok);

    testing::internal::CaptureStdout();
    EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
    testing::internal::GetCapturedStdout();
    const QJsonObject document = recordFile();
    EXPECT_EQ(document.value("username").toString(), QStringLiteral("it's"));
    EXPECT_EQ(document.value("password").toString(), QStringLiteral("p|$|w"));
    // 5000000000 does not fit a 32-bit int (at most 2147483647), so toInt() would give its
    // fallback. A double holds this number exactly.
    EXPECT_EQ(document.value("providertype").toDouble(), 5000000000.0);
    EXPECT_EQ(document.value("orqversionDB").toString(), QStringLiteral("6.2.1."));
    // The old table has no such column, so the value has to come from the class. The fallback true
    // makes a missing member fail.
    EXPECT_EQ(document.value("isread").toBool(true), false);
    // A column the class does not know is dropped, not copied into the JSON.
    EXPECT_FALSE(document.contains("legacy"));
    EXPECT_TRUE(exists(kLegacyDatabase));
}

// A legacy database that cannot be read gives no defaults, which would hide
// its details for good: the record file stays missing, the database stays,
// and the next start reads it again.
TEST_F(CMigrationSequenceTest, StartUpKeepsAnUnreadableDatabaseForTheNextStart) {
    const struct {
        const char* situation;
        std::function<void()> damage;
    } rows[] = {
        {"not a database", [this] { writeFile(kLegacyDatabase, "not a database"); }},
        {"a directory in its place", [this] { makeDir(kLegacyDatabase); }},
        {"no details table",
         [this] {
             // A valid SQLite file in which the details table is missing. This must count as
             // unreadable, unlike a details table without the localbmx row, which yields defaults.
             bool ok = false;
             sqliteCommand(rooted(kLegacyDatabase), "CREATE TABLE other (a TEXT)", &ok, false);
             ASSERT_TRUE(ok);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // Both removals are needed: the first clears a directory and leaves a plain file alone,
        // the second removes a file but not a directory.
        QDir(rooted(kLegacyDatabase)).removeRecursively();
        QFile::remove(rooted(kLegacyDatabase));
        row.damage();
        // googletest allows one stdout capture at a time, so each one has to be ended by
        // GetCapturedStdout before the next row starts another. The captured text itself is not
        // checked.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
        CDBConnectionPool::instance()->close();
        testing::internal::GetCapturedStdout();
        // Writing defaults here would make the next start prefer the record file and never look at
        // the database again. The return value is still 0.
        EXPECT_FALSE(exists(kRecordFile));
        EXPECT_TRUE(exists(kLegacyDatabase));
    }
    QDir(rooted(kLegacyDatabase)).removeRecursively();
    // With a readable details table in place, the next start succeeds, because the failed starts
    // left no record file that would take precedence.
    writeDatabase(kLegacyDatabase, {{"localbmx", kFromDatabase}});
    EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
    expectDetails(kFromDatabase);
}

// Another process holds the legacy database: the start-up waits for it and
// then carries the details, instead of taking the lock for an empty store.
TEST_F(CMigrationSequenceTest, StartUpWaitsForADatabaseAnotherProcessHolds) {
    writeDatabase(kLegacyDatabase, {{"localbmx", kFromDatabase}});
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {rooted(kLegacyDatabase)});
    ASSERT_TRUE(commandStarted(holder, 30000));
    // The word is printed after BEGIN EXCLUSIVE has run, so seeing it tells the test that the
    // other process has reached that point.
    holder.write("PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n.print locked\n");
    QByteArray answer;
    while (!answer.contains("locked") && holder.waitForReadyRead(30000)) {
        answer += holder.readAllStandardOutput();
    }
    ASSERT_TRUE(answer.contains("locked")) << answer.constData();

    // The lock is released from within the clock's action, so the test needs neither a second
    // thread nor a timed sleep. Waiting for sqlite3 to end makes sure that its lock is gone before
    // the migration tries again.
    CActionClock waits(1, [&] {
        holder.write(".quit\n");
        holder.closeWriteChannel();
        EXPECT_TRUE(commandEnded(holder, 30000));
    });
    CClock::setInstance(&waits);
    EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
    // waits is a local object, so the fixture's clock has to be put back before it goes out of
    // scope and leaves a dangling pointer.
    CClock::setInstance(&clock());
    CDBConnectionPool::instance()->close();
    // Proves that the migration really asked the clock to wait and did not get through at the
    // first attempt.
    EXPECT_GE(waits.count(), 1);
    expectDetails(kFromDatabase);
}

TEST_F(CMigrationSequenceTest, NextStartOnlyStampsTheVersion) {
    // This first start finds nothing and leaves a default record file and a new database. The file
    // is then overwritten with details stamped 5.0.0., and the next start may change only the
    // stamp.
    EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
    CDBConnectionPool::instance()->close();
    writeFile(kRecordFile, recordText(kFromFile, "5.0.0."));
    EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
    expectDetails(kFromFile);
    EXPECT_EQ(recordFile().value("passphrase").toString(), QStringLiteral("c0ffee"));
    // a start of the same version leaves the file as it is
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(rooted(kRecordFile)).constData(), &before), 0);
    EXPECT_EQ(CMigrationSequence().migrateOnStartup(), 0);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(rooted(kRecordFile)).constData(), &after), 0);
    // An equal inode number shows that the same file is still there and no new one was moved into
    // its place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    expectDetails(kFromFile);
}

// Only a row older than the current 6.2.1. may be carried over, so equal and newer versions are
// refused. The stored version may use underscores or dots: 6_1_0_ and 2.6.0. both pass.
TEST_F(CMigrationSequenceTest, VersionGateOfARowInTheNewDatabase) {
    const struct {
        const char* stored;
        bool allowed;
    } rows[] = {
        {"6_1_0_", true}, {"2.6.0.", true}, {"6.2.1.", false}, {"6.3.0", false}, {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        QFile::remove(rooted(kRecordFile));
        // This text is no SQLite database, so the start-up below can take no details from it, and
        // what ends up in the record file comes from the row.
        writeFile(kLegacyDatabase, "legacy");
        KSharedPtr details(new CORQBMXDetails);
        details->setString("username", kFromDatabase.username);
        details->setString("orqversionDB", QString::fromUtf8(row.stored));
        CTestMigration migration;
        migration.migrateOnStartup();  // sets the current version
        CDBConnectionPool::instance()->close();
        // Puts the files back to the state before the start-up, so the checks below see the effect
        // of the gate alone.
        QFile::remove(rooted(kRecordFile));
        writeFile(kLegacyDatabase, "legacy");
        migration.migrateRowOfNewDatabase(details);
        // An allowed row replaces the legacy database by the record file; a refused one leaves the
        // database and writes nothing. The two files are therefore never both present here.
        EXPECT_EQ(exists(kRecordFile), row.allowed);
        EXPECT_EQ(exists(kLegacyDatabase), !row.allowed);
        if (row.allowed) {
            EXPECT_EQ(recordFile().value("username").toString(), kFromDatabase.username);
            EXPECT_EQ(recordFile().value("orqversionDB").toString(), QStringLiteral("6.2.1."));
        }
    }
    // a record file that cannot be written keeps the database
    QFile::remove(rooted(kRecordFile));
    // A directory at this path cannot be opened for writing as a file.
    makeDir(kRecordFile);
    writeFile(kLegacyDatabase, "legacy");
    KSharedPtr details(new CORQBMXDetails);
    details->setString("orqversionDB", QStringLiteral("6_1_0_"));
    CTestMigration migration;
    migration.migrateRowOfNewDatabase(details);
    EXPECT_TRUE(exists(kLegacyDatabase));
}

// The installation is chosen first, then carried over if its version allows it, and directories
// are removed only where no credentials would be lost. Rows that expect 6.1.0. show that this
// entry point, unlike a start-up, can leave an older record file unstamped.
TEST_F(CMigrationSequenceTest, MigrateDbCarriesThePreviousInstallation) {
    using Layout = std::function<void()>;
    const struct {
        const char* layout;
        Layout prepare;
        Details expected;  // of the record file afterwards
        const char* version;
        QStringList removed;
        QStringList kept;
    } rows[] = {
        {"nothing", [] {}, kDefaults, "6.2.1.", {}, {}},
        {"no previous installation, a record file",
         [this] { writeFile(kRecordFile, recordText(kFromFile)); },
         kFromFile,
         "6.1.0.",
         {},
         {}},
        {"names that are no installations",
         [this] {
             // An installation name consists of exactly four numbers, as in 6_1_0_123. These have
             // too few parts, no numbers, a fifth part or a letter in the last place.
             for (const char* name : {"6_1_0", "backup", "6_1_0_1_x", "6_1_0_a"}) {
                 writeFile(QStringLiteral("/opt/orq/%1/CORQBMXDetails.json").arg(name),
                           recordText(kPrevious));
             }
         },
         kDefaults,
         "6.2.1.",
         {},
         {"6_1_0", "backup", "6_1_0_1_x", "6_1_0_a"}},
        {"record file of 6.1.0",
         [this] { writeFile("/opt/orq/6_1_0_123/CORQBMXDetails.json", recordText(kPrevious)); },
         kPrevious,
         "6.2.1.",
         {"6_1_0_123"},
         {}},
        {"record file of 6.1.0 over a default record file",
         [this] {
             writeFile(kRecordFile, recordText(kDefaults, "6.2.1."));
             writeFile("/opt/orq/6_1_0_123/CORQBMXDetails.json", recordText(kPrevious));
         },
         kPrevious,
         "6.2.1.",
         {"6_1_0_123"},
         {}},
        // an installation goes only with its credentials carried over, or
        // when it holds none
        {"the latest of two",
         [this] {
             // The numbers are compared as numbers: 10 is later than 9, although 9 sorts after 10
             // as text. The older directory stays because its different credentials were not
             // carried.
             writeFile("/opt/orq/6_1_0_9/CORQBMXDetails.json", recordText(kOlder));
             writeFile("/opt/orq/6_1_0_10/CORQBMXDetails.json", recordText(kPrevious));
         },
         kPrevious,
         "6.2.1.",
         {"6_1_0_10"},
         {"6_1_0_9"}},
        {"the latest of two, the older without credentials",
         [this] {
             writeFile("/opt/orq/6_1_0_9/CORQBMXDetails.json", recordText(kDefaults));
             writeFile("/opt/orq/6_1_0_10/CORQBMXDetails.json", recordText(kPrevious));
         },
         kPrevious,
         "6.2.1.",
         {"6_1_0_9", "6_1_0_10"},
         {}},
        {"the one the hint names, with its line break",
         [this] {
             writeFile("/opt/orq/6_1_0_9/CORQBMXDetails.json", recordText(kPrevious));
             writeFile("/opt/orq/6_1_0_10/CORQBMXDetails.json", recordText(kOlder));
             // The hint uses dots where the directory uses underscores, and it outranks the search
             // for the latest: 6_1_0_9 is taken although 6_1_0_10 exists.
             writeFile("/opt/orq/tmp/orqversion.txt", "6.1.0.9\n");
         },
         kPrevious,
         "6.2.1.",
         {"6_1_0_9"},
         {"6_1_0_10"}},
        {"database of 2.6.0",
         [this] {
             // An installation before 2.7 that has a database takes precedence over the later
             // 3_0_0_1 with its record file. The latter is kept, since its credentials went
             // nowhere.
             writeDatabase("/opt/orq/2_6_0_5/orq.pdb", {{"localbmx", kOlder}});
             writeFile("/opt/orq/3_0_0_1/CORQBMXDetails.json", recordText(kPrevious));
         },
         kOlder,
         "6.2.1.",
         {"2_6_0_5"},
         {"3_0_0_1"}},
        {"database of 2.6.0 without the row",
         [this] {
             writeDatabase("/opt/orq/2_6_0_5/orq.pdb", {{"remotebmx", kDefaults}});
         },
         kDefaults,
         "6.2.1.",
         {"2_6_0_5"},
         {}},
        {"database of 2.6.0 without the row, credentials of another controller",
         [this] {
             // The same layout as in the previous row, but this remotebmx record has credentials.
             // They are not used for localbmx, and the directory is kept because removing it would
             // lose them.
             writeDatabase("/opt/orq/2_6_0_5/orq.pdb", {{"remotebmx", kOlder}});
         },
         kDefaults,
         "6.2.1.",
         {},
         {"2_6_0_5"}},
        {"the latest database without the row, an older one with it",
         [this] {
             // Version 2_6_0_7 is the latest readable one and decides alone: without a localbmx
             // row the result is defaults, with no fallback to 2_6_0_5. Directories 3 and 7 hold
             // no credentials and go; 5 holds some, and 1 cannot be read, so both stay.
             writeDatabase("/opt/orq/2_6_0_3/orq.pdb", {{"localbmx", kDefaults}});
             writeDatabase("/opt/orq/2_6_0_5/orq.pdb", {{"localbmx", kOlder}});
             writeDatabase("/opt/orq/2_6_0_7/orq.pdb", {{"remotebmx", kDefaults}});
             writeFile("/opt/orq/2_6_0_1/orq.pdb", "damaged");
         },
         kDefaults,
         "6.2.1.",
         {"2_6_0_3", "2_6_0_7"},
         {"2_6_0_1", "2_6_0_5"}},
        {"same version as the current one",
         [this] {
             writeFile("/opt/orq/6_2_1_7/CORQBMXDetails.json", recordText(kPrevious));
             writeFile(kRecordFile, recordText(kFromFile));
         },
         kFromFile,
         "6.1.0.",
         {},
         {"6_2_1_7"}},
        {"newer installation",
         [this] {
             writeFile("/opt/orq/7_0_0_1/CORQBMXDetails.json", recordText(kPrevious));
             writeFile(kRecordFile, recordText(kFromFile));
         },
         kFromFile,
         "6.1.0.",
         {},
         {"7_0_0_1"}},
        {"damaged record file of 6.1.0",
         [this] {
             // Fifty bytes end inside the member name username, so nothing can be read from it.
             // The present record file keeps its details but does get the current version stamp,
             // and the damaged source stays.
             writeFile("/opt/orq/6_1_0_123/CORQBMXDetails.json", recordText(kPrevious).left(50));
             writeFile(kRecordFile, recordText(kFromFile));
         },
         kFromFile,
         "6.2.1.",
         {},
         {"6_1_0_123"}},
        {"record file only in an installation older than 2.7",
         [this] { writeFile("/opt/orq/2_5_0_1/CORQBMXDetails.json", recordText(kPrevious)); },
         kDefaults,
         "6.2.1.",
         {},
         {"2_5_0_1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        // Gives each row a fixture of its own. The pairs stay balanced, because googletest has
        // called SetUp before the loop and calls TearDown after it.
        TearDown();
        SetUp();
        row.prepare();
        EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstallation(), 0);
        expectDetails(row.expected, row.version);
        for (const QString& name : row.removed) {
            EXPECT_FALSE(exists("/opt/orq/" + name)) << name.toStdString();
        }
        for (const QString& name : row.kept) {
            EXPECT_TRUE(exists("/opt/orq/" + name)) << name.toStdString();
        }
        // SQLite creates a missing file when it opens one for writing, so looking for a database
        // in the 2_5_0_1 directory must not leave one behind.
        EXPECT_FALSE(exists("/opt/orq/2_5_0_1/orq.pdb"));
    }
}

TEST_F(CMigrationSequenceTest, MigrateDbFromAnOldDatabaseCreatesTheVersionDirectory) {
    writeDatabase("/opt/orq/2_6_0_5/orq.pdb", {{"localbmx", kOlder}});
    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstallation(), 0);
    // The directory name is the current version 6.2.1. with its dots turned into underscores, the
    // trailing one included.
    EXPECT_TRUE(QFileInfo(rooted("/opt/orq/6_2_1_")).isDir());
    expectDetails(kOlder);
}

TEST_F(CMigrationSequenceTest, MigrateDbWithoutAnApplicationDirectoryLooksBesideTheProgram) {
    // an installation beside the working directory is none of the program's
    writeFile("/opt/orq/6_1_0_1/CORQBMXDetails.json", recordText(kPrevious));
    // With bin as working directory, a path relative to this empty QDir would lead to /opt/orq and
    // find 6_1_0_1. The untouched installation and the default details show that it was not picked
    // up.
    CGlobal::s_applicationDir = QDir(QString());
    const QString workingDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(rooted("/opt/orq/bin")));
    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstallation(), 0);
    // The working directory belongs to the whole process. The check before this line is an EXPECT,
    // so the restore is reached even when it fails.
    QDir::setCurrent(workingDir);
    EXPECT_TRUE(exists("/opt/orq/6_1_0_1/CORQBMXDetails.json"));
    expectDetails(kDefaults);
}

// isNewerVersion compares three numbers and ignores a fourth: 6.2.1. is not newer than 6.2.1.55.
// Parts compare as numbers, so 6.10.0 is later than 6.2.1., and a reference without numbers counts
// as older.
TEST(CMigrationSequenceVersionTest, ComparesVersions) {
    const struct {
        const char* candidate;
        const char* reference;
        bool newer;
    } newer[] = {
        {"6.2.1.", "6.1.0.", true},  {"6.2.1.", "6.2.1.55", false}, {"6.2.1.", "6.2.1.", false},
        {"6.2.1.", "6.3.0", false},  {"6.2.1.", "5.9.9", true},     {"6.2.1.", "6.2.0.999", true},
        {"6.2.1.", "6.10.0", false}, {"6.2.1.", "x.y.z", true},
    };
    for (const auto& row : newer) {
        EXPECT_EQ(CMigrationSequence::isNewerVersion(row.candidate, row.reference), row.newer)
            << row.candidate << " " << row.reference;
    }
    const struct {
        const char* version;
        bool before;
    } before[] = {{"2.6.9", true},   {"1.9.0", true},  {"2.7.0", false},
                  {"2.10.0", false}, {"5.0.0", false}, {"0.0.0", true}};
    for (const auto& row : before) {
        EXPECT_EQ(CMigrationSequence::isBeforeVersion27(row.version), row.before) << row.version;
    }
    // Here the fourth number does count, but only after the first three: 6_0_9_99 loses to
    // 6_1_0_10 because 0 is less than 1 in the second place.
    EXPECT_EQ(CMigrationSequence::latestVersionDirectory({"6_1_0_9", "6_1_0_10", "6_0_9_99"}),
              QStringLiteral("6_1_0_10"));
    // Of equal versions the first in the list wins. The result keeps the path in front of the
    // name.
    EXPECT_EQ(CMigrationSequence::latestVersionDirectory({"a/6_1_0_1", "b/6_1_0_1"}),
              QStringLiteral("a/6_1_0_1"));
    EXPECT_EQ(CMigrationSequence::latestVersionDirectory({"0_0_0_0"}), QString());
}

TEST_F(CMigrationSequenceTest, LogsEachStepAndNoSecret) {
    {
        CLogSession log;
        CMigrationSequence().migrateOnStartup();
        CDBConnectionPool::instance()->close();
        for (const char* message :
             {"The JSON file is empty", "No previous version of ORQ DB detected to migrate",
              "No entry in the DB..adding default values", "written to JSON file"}) {
            EXPECT_TRUE(log.logged(message)) << message << "\n" << log.text().toStdString();
        }
    }
    {
        CLogSession log;
        // Numbered messages list the candidates in ascending order, and the last one is chosen. As
        // 6_2_1_7 has the current version, the migration is refused, although 6_1_0_9 would
        // qualify. The double dot in that message is the version's own trailing dot plus the full
        // stop.
        writeFile("/opt/orq/6_2_1_7/CORQBMXDetails.json", recordText(kPrevious));
        writeFile("/opt/orq/6_1_0_9/CORQBMXDetails.json", recordText(kPrevious));
        CMigrationSequence().migrateFromPreviousInstallation();
        for (const char* message :
             {"Found a DB file in 6_1_0_9 directory.", "Found a DB file in 6_2_1_7 directory.",
              "1. Version 6_1_0_9 exists.", "2. Version 6_2_1_7 exists.",
              "Migration not allowed from 6.2.1.7 to 6.2.1.."}) {
            EXPECT_TRUE(log.logged(message)) << message << "\n" << log.text().toStdString();
        }
    }
    {
        CLogSession log;
        // With the refused directory gone, 6_1_0_9 left from the block above becomes the latest
        // and is migrated.
        QDir(rooted("/opt/orq/6_2_1_7")).removeRecursively();
        CMigrationSequence().migrateFromPreviousInstallation();
        for (const char* message : {"major = 6 minor=1", "Version is greater than or equal to 270",
                                    "File copied successfully"}) {
            EXPECT_TRUE(log.logged(message)) << message << "\n" << log.text().toStdString();
        }
        // The password must be absent from the log of a run that really handled it, which the
        // expectDetails call after this confirms.
        EXPECT_FALSE(log.text().contains(kPrevious.password));
        expectDetails(kPrevious);
    }
}
