#ifndef ORQ_BENCH_BENCHRECORDS_H
#define ORQ_BENCH_BENCHRECORDS_H

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "constants/BaseConstants.h"
#include "kintent/CKIntent.h"
#include "platform/CPlatform.h"

// What the record-file benchmarks share: the record they save and load, and
// a test root for the record files.

// A name, a 64-bit integer and a list of child records, each with three
// strings (one with quotes), a 64-bit integer, a double, a boolean, a
// two-element string list and the five standard members (not written).
inline KSharedPtr benchRecord(int children) {
    KSharedPtr record(new CKIntent(QStringLiteral("CBenchInventory")));
    record->setString("name", "inventory");
    record->setLongLong("generation", 1234567890123LL);
    KIntentList list;
    list.reserve(children);
    for (int i = 0; i < children; ++i) {
        KSharedPtr child(new CKIntent(QStringLiteral("components")));
        child->setString("ComponentName", QStringLiteral("Component \"%1\" firmware").arg(i));
        child->setString("Version", QStringLiteral("6.2.%1").arg(i));
        child->setLongLong("Size", 1000000LL + i);
        child->setDouble("Progress", i / 7.0);
        child->setBool("Installed", i % 2 == 0);
        child->setStringList("Targets", {QStringLiteral("target-%1").arg(i), "all"});
        child->enableActiveRecord();
        list.append(child);
    }
    record->setIntentList("components", list, false);
    return record;
}

// a test root for the record files, made once for the whole run
class CBenchRecordRoot {
public:
    CBenchRecordRoot() {
        qputenv(CPlatform::kRootVariable, QFile::encodeName(m_dir.path()));
        QDir().mkpath(m_dir.path() + VITAL_DIRECTORY_PATH);
        // record classes make UTF-8 the locale codec; do as they do
        CKIntent::registerClass(QStringLiteral("CBenchInventory"), KSharedPtr(new CKIntent));
    }

private:
    QTemporaryDir m_dir;
};

inline CBenchRecordRoot& benchRecordRoot() {
    static CBenchRecordRoot s_root;
    return s_root;
}

#endif  // ORQ_BENCH_BENCHRECORDS_H
