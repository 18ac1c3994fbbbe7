/*
 * Runs the SET executor over a stored configuration state and records what it writes. The recorder
 * stands between the executor and the local store: it keeps the documents passed to it, notes
 * named writes in order, and can answer such a write with a chosen code instead of passing it on.
 * The fixture turns options into a parameter list and wires the executor to a real backup export
 * and two counting executors. It then empties the records, executes, and hands back the result
 * with the captured output. Expected members are compared with the document sent or, failing that,
 * with the stored record.
 */
#ifndef ORQ_TESTS_SERVICE_CONFIG_SETCOMMANDTEST_H
#define ORQ_TESTS_SERVICE_CONFIG_SETCOMMANDTEST_H

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QPair>
#include <functional>
#include <memory>

#include "CommandTestSupport.h"
#include "ConfigStateTest.h"
#include "LocalOnlyMetadata.h"
#include "command/CCommand.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CSetCommandExecutor.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "constants/OptionId.h"
#include "executor/CountingExecutor.h"
#include "platform/CPlatform.h"
#include "sync/CTQSInterface.h"

// The metadata interface with its writes recorded in order, any of them
// failing with a chosen code; the rest goes to the local store.
class CRecordingMetadata : public CLocalOnlyMetadata {
public:
    CRecordingMetadata(CTQSInterface* view, CJsonInterface* store)
        : CLocalOnlyMetadata(view, store) {}

    int setToolsData(CKXToolsNS& document, const CKXToolsNS& readAs) override {
        // Kept before the write is tried, so a test can see what was sent even when the write is
        // set to fail.
        sent.insert(TOOLS_DATA_CLASS, tree(document));
        return record(QStringLiteral("KXORQ"),
                      [&] { return CLocalOnlyMetadata::setToolsData(document, readAs); });
    }
    int setToolsSettings(CKXToolsSettingsNS& document, const CKXToolsSettingsNS& readAs) override {
        sent.insert(TOOLS_SETTINGS_CLASS, tree(document));
        return record(QStringLiteral("Settings"),
                      [&] { return CLocalOnlyMetadata::setToolsSettings(document, readAs); });
    }
    // Kept in sent only: this write bypasses record, so it does not show up in writes and failures
    // cannot make it fail.
    int setSystemInventory(const CKIntent& document) override {
        sent.insert(QStringLiteral("CSystemInventory"), tree(document));
        return CLocalOnlyMetadata::setSystemInventory(document);
    }
    // The value is part of the name: member B of id A set to c is noted as "A.B=c". An entry in
    // failures must therefore spell out the value too.
    int setString(const QString& id, const QString& member, const QString& value) override {
        return record(id + QLatin1Char('.') + member + QLatin1Char('=') + value,
                      [&] { return CLocalOnlyMetadata::setString(id, member, value); });
    }
    int setBool(const QString& id, const QString& member, bool value) override {
        return record(id + QLatin1Char('.') + member + QLatin1Char('=') +
                          (value ? QStringLiteral("true") : QStringLiteral("false")),
                      [&] { return CLocalOnlyMetadata::setBool(id, member, value); });
    }

    QStringList writes;
    // record class -> the whole document last written
    QHash<QString, QJsonObject> sent;
    // write name -> the code it fails with
    QHash<QString, int> failures;

private:
    // Going through the JSON text gives an independent copy, which later changes to the document
    // cannot alter.
    static QJsonObject tree(const CKIntent& document) {
        return QJsonDocument::fromJson(CKIntent::toJson(&document).toUtf8()).object();
    }
    // A name found in failures answers its code without calling the write, so the store stays as
    // it was. The name is noted either way, which lets a test see the attempt.
    int record(const QString& name, const std::function<int()>& write) {
        writes << name;
        return failures.contains(name) ? failures.value(name) : write();
    }
};

// one parameter: an option id and its value, named as the command line
// would name it
using Option = QPair<int, QString>;

// Option {7, "x"} becomes a parameter with the name "option7", the value "x" and the index 7.
// Order and duplicates are kept as given.
inline KIntentList parameterList(const QList<Option>& options) {
    KIntentList list;
    for (const Option& option : options) {
        KSharedPtr parameter(new CKIntent());
        parameter->setString(PARAMETER_NAME_ATTRIBUTE,
                             QStringLiteral("option%1").arg(option.first));
        parameter->setString(PARAMETER_VALUE_ATTRIBUTE, option.second);
        parameter->setInt(PARAMETER_INDEX_ATTRIBUTE, option.first);
        list << parameter;
    }
    return list;
}

class SetCommandTest : public ConfigStateTest {
protected:
    // The base set-up has to come first, because the view is built on its adapter and the recorder
    // on its store.
    void SetUp() override {
        ConfigStateTest::SetUp();
        m_view = std::make_unique<CTQSInterface>(m_adapter.get(), 0, false);
        m_recording = std::make_unique<CRecordingMetadata>(m_view.get(), m_store.get());
        m_register = QSharedPointer<CCountingExecutor>::create();
        m_deregister = QSharedPointer<CCountingExecutor>::create();
    }
    // Users go before what they use: the executor holds a plain pointer to the recorder, and the
    // recorder one to the view and the store.
    void TearDown() override {
        m_executor.reset();
        m_recording.reset();
        m_view.reset();
        ConfigStateTest::TearDown();
    }

    // the fixture's state made whole, so the documents pass their validation
    void resetValidState() {
        resetState();
        m_tools.insert("OperationRequestor", "OS Administrator");
        m_settings.insert("OperationMode", "Online");
        m_settings.insert("AdditionalBaseline", "None");
    }

    struct Outcome {
        int result;
        QString printed;
    };
    // one SET over the stored state, its backup the real one; an import
    // (importFlag) of the administrator's file (administratorFile) or else
    // of a backup's
    Outcome run(const QList<Option>& options, bool importFlag = false, bool silent = false,
                bool administratorFile = false) {
        store();
        // Without this a backup left by an earlier run would make backupMade true for a run that
        // made none.
        QFile::remove(backupPath());
        const CCommandExecutorSharedPtr backup(new CExportConfigCommandExecutor(
            false, true, BACKUP_CONFIG_FILE, m_recording.get(), false));
        m_executor = std::make_unique<CSetCommandExecutor>(
            false, silent, m_recording.get(), parameterList(options), m_register, m_deregister,
            backup, QString(), importFlag, administratorFile);
        // Cleared after the executor is built, so the counts and records cover its execution
        // alone.
        m_register->runs = m_deregister->runs = 0;
        m_recording->writes.clear();
        m_recording->sent.clear();
        return again();
    }
    // Executes the executor that run built, so run must come first. Nothing is cleared here:
    // writes and run counts add up over both executions, while sent holds the latest document of a
    // class.
    Outcome again() {
        testing::internal::CaptureStdout();
        const int result = m_executor->execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    static QString backupPath() { return CPlatform::hostPath(BACKUP_CONFIG_PATH); }
    bool backupMade() const { return QFile::exists(backupPath()); }

    // every member the expected record names holds the same value in the
    // document written, or in the stored record when none was written
    void expectMembers(const QString& className, const QJsonObject& expected,
                       const char* row) const {
        const QJsonObject actual = m_recording->sent.value(className, record(className));
        // Members that expected does not name are ignored. One that is missing from the actual
        // record reads as undefined and fails the comparison.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            EXPECT_EQ(actual.value(it.key()), it.value())
                << row << ": " << className.toStdString() << "." << it.key().toStdString();
        }
    }

    std::unique_ptr<CTQSInterface> m_view;
    std::unique_ptr<CRecordingMetadata> m_recording;
    std::unique_ptr<CSetCommandExecutor> m_executor;
    QSharedPointer<CCountingExecutor> m_register;
    QSharedPointer<CCountingExecutor> m_deregister;
};

#endif  // ORQ_TESTS_SERVICE_CONFIG_SETCOMMANDTEST_H
