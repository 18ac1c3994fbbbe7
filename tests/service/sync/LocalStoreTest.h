/*
 * Builds a process log, an adapter and a JSON store under the test's root, and hands tests direct
 * file access to the store's records. A test can so plant a record on disk and read back what was
 * left there without asking the store itself. The store is built from the adapter, so set-up goes
 * log, adapter, store, and tear-down goes the other way.
 */
#ifndef ORQ_TESTS_SERVICE_SYNC_LOCALSTORETEST_H
#define ORQ_TESTS_SERVICE_SYNC_LOCALSTORETEST_H

#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "CLogSession.h"
#include "COrqTest.h"
#include "adapter/CTQSAdapter.h"
#include "kintent/CKIntent.h"
#include "sync/CJsonInterface.h"

// The local store over the vital directory of the test's root, with the
// process log open.
class LocalStoreTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
        ::chmod(QFile::encodeName(makeDir(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        m_log = std::make_unique<CLogSession>();
        m_adapter = std::make_unique<CTQSAdapter>(QStringLiteral("/opt/orq/bin"), false, true);
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
    }
    void TearDown() override {
        // Reset by hand, newest first: as members they would otherwise live until the fixture's
        // destructor, which runs after the base's TearDown.
        m_store.reset();
        m_adapter.reset();
        m_log.reset();
        COrqTest::TearDown();
    }

    static QString recordPath(const QString& className) {
        return QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json");
    }
    void writeRecord(const QString& className, const QByteArray& json) const {
        writeFile(recordPath(className), json);
    }
    // the record file as a tree; empty when it is missing or not an object
    QJsonObject record(const QString& className) const {
        // Text that does not parse gives a null document, whose object() is empty, so a later
        // value() falls back to its default.
        return QJsonDocument::fromJson(readFile(recordPath(className))).object();
    }
    QJsonObject child(const QString& className, const QString& member) const {
        return record(className).value(member).toObject();
    }

    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CJsonInterface> m_store;
};

#endif  // ORQ_TESTS_SERVICE_SYNC_LOCALSTORETEST_H
