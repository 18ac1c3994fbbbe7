/*
 * Registers the record classes of the store tests and implements the fixture that gives each test
 * a fresh state database. SetUp() restores the shared prototype and creates the database, sample()
 * and part() build record trees to save, and sqlite() reads the file through the external command,
 * so results are checked without the pool. TearDown() closes that pool.
 */
#include "StoreRecords.h"

#include "SqliteCommand.h"
#include "database/CDBConnectionPool.h"
#include "global/CGlobal.h"
#include "kintent/CKIntentRegistry.h"

namespace {
// Each name given here equals the one its constructor passes to setClassName().
const CKIntentRegistration<CStoreNote> s_noteRegistration("CStoreNote");
const CKIntentRegistration<CStorePart> s_partRegistration("CStorePart");
const CKIntentRegistration<CStoreSample> s_sampleRegistration("CStoreSample");
const CKIntentRegistration<CStoreGrowing> s_growingRegistration("CStoreGrowing");
const CKIntentRegistration<CStorePlain> s_plainRegistration("CStorePlain");
}  // namespace

void CStoreTest::SetUp() {
    COrqTest::SetUp();
    // the schema tests change this prototype: each test starts from the class
    // as declared
    *CKIntent::registeredPrototype(kGrowing) = CStoreGrowing();
    // SQLite creates a missing database file but not its directory.
    makeDir(QStringLiteral("/opt/orq/vital"));
    // Creating the database must succeed without printing anything.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CGlobal::createStateDatabase(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "") << out;
}

void CStoreTest::TearDown() {
    // Closed before the base class cleans up, so no pooled connection carries over to the next
    // test's database.
    CDBConnectionPool::instance()->close();
    COrqTest::TearDown();
}

QString CStoreTest::databasePath() const {
    return rooted(QStringLiteral("/opt/orq/vital/orq.pdb"));
}

QStringList CStoreTest::sqlite(const QString& sql) const {
    bool ok = false;
    const QStringList rows = sqliteCommand(databasePath(), sql, &ok, false);
    if (!ok) {
        ADD_FAILURE() << "sqlite3 failed: " << sql.toStdString();
    }
    return rows;
}

int CStoreTest::rows(const QString& table) const {
    // A failed query returns no row and counts as 0, besides the failure sqlite() records.
    return sqlite(QStringLiteral("SELECT count(*) FROM %1").arg(table)).value(0).toInt();
}

CStorePart CStoreTest::part(const QString& code, int size) {
    CStorePart part;
    part.setString(QStringLiteral("code"), code);
    part.setInt(QStringLiteral("size"), size);
    CStoreNote note;
    note.setString(QStringLiteral("text"), QStringLiteral("note of ") + code);
    part.appendToIntentList(QStringLiteral("notes"), &note, true);
    return part;
}

// All codes derive from the serial: "s" gives s-child, s-a and s-b. Samples with different serials
// thus never clash on the unique code.
CStoreSample CStoreTest::sample(const QString& serial) {
    CStoreSample sample;
    sample.setString(QStringLiteral("serial"), serial);
    sample.setString(QStringLiteral("name"), QStringLiteral("sample ") + serial);
    CStorePart child = part(serial + QStringLiteral("-child"), 1);
    sample.setChild(QStringLiteral("part"), &child, true);
    CStorePart first = part(serial + QStringLiteral("-a"), 2);
    CStorePart second = part(serial + QStringLiteral("-b"), 3);
    sample.appendToIntentList(QStringLiteral("parts"), &first, true);
    sample.appendToIntentList(QStringLiteral("parts"), &second, true);
    return sample;
}
