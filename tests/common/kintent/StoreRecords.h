#ifndef ORQ_TESTS_STORERECORDS_H
#define ORQ_TESTS_STORERECORDS_H

#include <QDir>
#include <QString>

#include "COrqTest.h"
#include "TestRecordClass.h"
#include "kintent/CKIntentInheritor.h"

// Record classes of the store tests (registered in StoreRecords.cpp): a
// sample holding every kind, whose child and list hold parts, and parts that
// hold notes, so that removals reach grandchildren.
class CStoreNote : public CKIntentInheritor {
public:
    CStoreNote() {
        setClassName(QStringLiteral("CStoreNote"));
        setString(QStringLiteral("text"), "");
        enableActiveRecord();
    }
    ORQ_TEST_RECORD_CLASS(CStoreNote)
};

class CStorePart : public CKIntentInheritor {
public:
    CStorePart() {
        setClassName(QStringLiteral("CStorePart"));
        setString(QStringLiteral("code"), "");
        setInt(QStringLiteral("size"), 0);
        setIntentList(QStringLiteral("notes"), KIntentList(), true);
        enableActiveRecord();
        addUniqueMember(QStringLiteral("code"));
    }
    ORQ_TEST_RECORD_CLASS(CStorePart)
};

class CStoreSample : public CKIntentInheritor {
public:
    CStoreSample() {
        setClassName(QStringLiteral("CStoreSample"));
        setString(QStringLiteral("name"), "");
        setString(QStringLiteral("serial"), "");
        setInt(QStringLiteral("count"), 0);
        setDouble(QStringLiteral("ratio"), 0.0);
        setBool(QStringLiteral("enabled"), false);
        setStringList(QStringLiteral("tags"), QStringList());
        setIntList(QStringLiteral("numbers"), IntList());
        setDoubleList(QStringLiteral("weights"), DoubleList());
        setBoolList(QStringLiteral("flags"), BoolList());
        CStorePart part;
        setChild(QStringLiteral("part"), &part, true);
        setIntentList(QStringLiteral("parts"), KIntentList(), true);
        enableActiveRecord();
        addUniqueMember(QStringLiteral("serial"));
    }
    ORQ_TEST_RECORD_CLASS(CStoreSample)
};

// a class whose prototype the schema tests change
class CStoreGrowing : public CKIntentInheritor {
public:
    CStoreGrowing() {
        setClassName(QStringLiteral("CStoreGrowing"));
        setString(QStringLiteral("label"), "");
        setInt(QStringLiteral("size"), 0);
        enableActiveRecord();
    }
    ORQ_TEST_RECORD_CLASS(CStoreGrowing)
};

// a record class that is not persisted
class CStorePlain : public CKIntentInheritor {
public:
    CStorePlain() {
        setClassName(QStringLiteral("CStorePlain"));
        setString(QStringLiteral("label"), "");
    }
    ORQ_TEST_RECORD_CLASS(CStorePlain)
};

// Each test gets the state database in its own root, created as the agent
// creates it, and the process-wide pool closed again afterwards.
class CStoreTest : public COrqTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QString databasePath() const;
    // the sqlite3 command's answer to one statement, one line per row
    QStringList sqlite(const QString& sql) const;
    int rows(const QString& table) const;
    // a sample with a child part and two listed parts, each part with a note
    static CStoreSample sample(const QString& serial);
    static CStorePart part(const QString& code, int size);

    // twenty rows: labels "row 1" .. "row 20", sizes 20 .. 1, even rows
    // share the label "even"
    void saveRows() {
        for (int i = 1; i <= 20; ++i) {
            CStoreGrowing record;
            record.setString(QStringLiteral("label"),
                             i % 2 == 0 ? QStringLiteral("even") : QStringLiteral("row %1").arg(i));
            record.setInt(QStringLiteral("size"), 21 - i);
            ASSERT_EQ(record.save(), i);
        }
    }
    static QList<qlonglong> ids(const KIntentList& records) {
        QList<qlonglong> result;
        bool ok = false;
        for (const KSharedPtr& record : records) {
            result << record->getLongLong(QStringLiteral("h_id"), &ok);
        }
        return result;
    }
    static qlonglong id(const KSharedPtr& record) {
        bool ok = false;
        return record.isNull() ? 0 : record->getLongLong(QStringLiteral("h_id"), &ok);
    }

    const QString kSample = QStringLiteral("CStoreSample");
    const QString kGrowing = QStringLiteral("CStoreGrowing");
};

#endif  // ORQ_TESTS_STORERECORDS_H
