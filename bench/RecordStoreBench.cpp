/*
 * Measures saving 10,000 nested records to a database and reading them back. Two record classes
 * are registered by name, and the database fixture looks up their prototypes to create the tables
 * in a new temporary file. After that, records save themselves, and loading finds them by class
 * name. The fixture works on the process-wide connection pool, so it has to exist before the first
 * save and outlive the last database call.
 */
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "database/CDBConnectionPool.h"
#include "kintent/CKIntentInheritor.h"
#include "kintent/CKIntentRegistry.h"

// Saving and loading records with a child and a list of two children, each
// top-level save in its own transaction, as the agent writes them.

namespace {

const int kRecords = 10000;

class CBenchPart : public CKIntentInheritor {
public:
    // The defaults set here give the class its members. The class name is the same string that the
    // registration and the table creation use, so a rename has to change all of them.
    CBenchPart() {
        setClassName(QStringLiteral("CBenchPart"));
        setString(QStringLiteral("code"), "");
        setInt(QStringLiteral("size"), 0);
        enableActiveRecord();
    }
    CBenchPart(const CKIntent& other) : CKIntentInheritor(other) {}
    // Since *this is a CBenchPart, this picks the implicit copy constructor, not the one above
    // that takes any CKIntent.
    CKIntent* clone() const override { return new CBenchPart(*this); }
    CKIntent* createInstance() const override { return new CBenchPart(); }
};

class CBenchRecord : public CKIntentInheritor {
public:
    CBenchRecord() {
        setClassName(QStringLiteral("CBenchRecord"));
        setString(QStringLiteral("name"), "");
        setInt(QStringLiteral("count"), 0);
        setDouble(QStringLiteral("ratio"), 0.0);
        setBool(QStringLiteral("enabled"), false);
        setStringList(QStringLiteral("tags"), QStringList());
        CBenchPart part;
        setChild(QStringLiteral("part"), &part, true);
        setIntentList(QStringLiteral("parts"), KIntentList(), true);
        enableActiveRecord();
    }
    CBenchRecord(const CKIntent& other) : CKIntentInheritor(other) {}
    CKIntent* clone() const override { return new CBenchRecord(*this); }
    // Returns a new record holding the constructor's defaults, where clone() starts from this
    // record's values.
    CKIntent* createInstance() const override { return new CBenchRecord(); }
};

// Both registrations run during static initialisation, so the names can be looked up by the time a
// benchmark starts.
const CKIntentRegistration<CBenchPart> s_partRegistration("CBenchPart");
const CKIntentRegistration<CBenchRecord> s_recordRegistration("CBenchRecord");

// Values follow from the index, so every run stores the same data. For i = 7 the record is "record
// 7" with count 7, ratio 1.0 and enabled false; its child is "child 7" and its list holds "element
// 7.0" with size 0 and "element 7.1" with size 1.
CBenchRecord makeRecord(int i) {
    CBenchRecord record;
    record.setString(QStringLiteral("name"), QStringLiteral("record %1").arg(i));
    record.setInt(QStringLiteral("count"), i);
    record.setDouble(QStringLiteral("ratio"), i / 7.0);
    record.setBool(QStringLiteral("enabled"), i % 2 == 0);
    record.setStringList(QStringLiteral("tags"), {QStringLiteral("a"), QStringLiteral("b")});
    CBenchPart part;
    part.setString(QStringLiteral("code"), QStringLiteral("child %1").arg(i));
    record.setChild(QStringLiteral("part"), &part, true);
    for (int j = 0; j < 2; ++j) {
        part.setString(QStringLiteral("code"), QStringLiteral("element %1.%2").arg(i).arg(j));
        part.setInt(QStringLiteral("size"), j);
        record.appendToIntentList(QStringLiteral("parts"), &part, true);
    }
    return record;
}

// a fresh database with the tables of the bench classes on the process pool
class CBenchDatabase {
public:
    // The pool must be opened on the new file before the tables are created.
    CBenchDatabase() {
        CDBConnectionPool::instance()->initialize(m_dir.path() + QStringLiteral("/bench.pdb"));
        CKIntent::registeredPrototype(QStringLiteral("CBenchPart"))->createTable();
        CKIntent::registeredPrototype(QStringLiteral("CBenchRecord"))->createTable();
    }
    // The destructor body runs before m_dir is destroyed, so the pool is closed before the
    // directory with the database file is removed.
    ~CBenchDatabase() { CDBConnectionPool::instance()->close(); }

private:
    QTemporaryDir m_dir;
};

void BM_SaveRecordsWithChildren(benchmark::State& state) {
    for (auto _ : state) {
        // The database and all records are prepared with the clock stopped, so building the
        // records does not count as saving.
        state.PauseTiming();
        CBenchDatabase database;
        QList<CBenchRecord> records;
        for (int i = 0; i < kRecords; ++i) {
            records << makeRecord(i);
        }
        state.ResumeTiming();
        for (CBenchRecord& record : records) {
            // A result of zero or less counts as a failed save and stops the pass at that record.
            if (record.save() <= 0) {
                state.SkipWithError("save failed");
                break;
            }
        }
    }
    // Counts top-level records only; the three parts each one carries are included in its cost,
    // not in the item count.
    state.SetItemsProcessed(state.iterations() * kRecords);
}
// One iteration is already 10,000 saves into an empty database.
BENCHMARK(BM_SaveRecordsWithChildren)->Unit(benchmark::kMillisecond)->Iterations(1);

// The database is filled once, before timing. Save results are not checked here, but a missing
// record shows up in the size check after each load.
void BM_LoadRecordsWithChildren(benchmark::State& state) {
    CBenchDatabase database;
    for (int i = 0; i < kRecords; ++i) {
        CBenchRecord record = makeRecord(i);
        record.save();
    }
    for (auto _ : state) {
        bool ok = false;
        const KIntentList records =
            CKIntent::findAll(QStringLiteral("CBenchRecord"), &ok, 0, kRecords, QString(), true);
        if (!ok || records.size() != kRecords) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LoadRecordsWithChildren)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
