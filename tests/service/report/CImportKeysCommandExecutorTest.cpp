/*
 * Runs the key import command against a scratch file tree and checks three things: its result, the
 * text it prints, and the key files that reach rpm. A test first writes a request status and lays
 * out key directories, then hands parameter records to runOnce, which builds a new executor and
 * captures its standard output. The rpm calls are read back afterwards from a call log in the
 * tree. Key database, imported-keys list and call log outlive a single run, so tests that loop
 * over successful imports reset them in each pass.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "TarTool.h"
#include "adapter/CTQSAdapter.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "report/CImportKeysCommandExecutor.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "update/RpmTreeTest.h"

namespace {

struct Outcome {
    int result;
    QString printed;
};

class ImportKeysTest : public RpmTreeTest {
protected:
    // The base class comes first because makeDir and rooted work on the tree it sets up. After
    // that each object is built on the one before: the store refers to the adapter, and the
    // metadata holds a raw pointer to the store.
    void SetUp() override {
        RpmTreeTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/vital"));
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
        m_metadata = std::make_unique<CORQMetadataInterface>(nullptr, m_store.get(), false);
    }
    // Released in the reverse order of SetUp, so that the store never outlives the adapter it
    // refers to, nor the metadata the store it points at.
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        m_adapter.reset();
        RpmTreeTest::TearDown();
    }

    // The settings file is written with this one key alone. Call it before runOnce, which builds
    // its executor afresh and so meets the status just written.
    void setRequestStatus(const QString& status) {
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(QJsonObject{{"RequestStatus", status}}).toJson());
    }
    // a key directory as an administrator hands it over: a key beside an
    // archive of another (none without archivedKey); file names as rpm's key
    // ring names keys
    QString keyDirectory(const QString& hostPath, const QString& looseKey,
                         const QString& archivedKey = QString()) {
        const QString directory = makeDir(hostPath);
        if (!archivedKey.isEmpty()) {
            // The key to be archived is written outside the directory under test; otherwise it
            // would also lie there loose and the archive would prove nothing. hostPath has to
            // start with a slash, as it is appended directly: "/root/keys" gives
            // "/scratch/root/keys".
            const QString scratch = QStringLiteral("/scratch") + hostPath;
            writeKey(scratch + "/key", archivedKey);
            const QByteArray key = readFile(scratch + "/key");
            EXPECT_TRUE(TarTool::make(rooted(scratch + "/inner"), directory + "/keys.tar.gz",
                                      {{keyFile(archivedKey), key}}));
        }
        writeKey(hostPath + '/' + keyFile(looseKey), looseKey);
        return directory;
    }
    // Takes the last eight characters of the id in upper case, so an id ending in "12ab34cd" gives
    // "12AB34CD.pub". Two ids with the same ending would share a file name.
    static QString keyFile(const QString& keyId) { return keyId.right(8).toUpper() + ".pub"; }
    // the parameter records the command line gives ("dir=A dir=B")
    static KIntentList parsed(const QString& arguments) {
        CCommand command(CommandIndex::IMPORTKEYS, QStringLiteral("IMPORTKEYS"), arguments,
                         nullptr);
        EXPECT_TRUE(command.validateParameters()) << arguments.toStdString();
        return command.parametersRecord()->getIntentList(PARAMETER_LIST_ATTRIBUTE, nullptr);
    }
    static KSharedPtr parameter(const QString& value) {
        KSharedPtr record(new CKIntent(QStringLiteral("parameter")));
        record->setString(PARAMETER_NAME_ATTRIBUTE, PARAMETER_IMPORTKEYS);
        record->setString(PARAMETER_VALUE_ATTRIBUTE, value);
        return record;
    }
    // The executor is built before the capture starts, so only what execute() prints is compared.
    // The result is stored first and the capture ended afterwards; each capture has to be closed
    // before the next can begin, which rules out an early return between the two.
    Outcome runOnce(const KIntentList& parameters, bool autoMode = false, bool silent = false) {
        CImportKeysCommandExecutor executor(autoMode, silent, m_metadata.get(), nullptr,
                                            QSharedPointer<CSecurityUtilityLinux>::create(),
                                            parameters);
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    // the key files rpm was asked to import, by name
    QStringList importedFiles() const {
        QStringList files;
        // The first word of each recorded call is skipped and the remaining ones are taken as key
        // paths. Duplicates stay in the list, so a key imported twice shows up twice; sorting
        // makes the comparison independent of the order of import.
        for (const QStringList& call : rpmCalls(RPM_OPT_IMPORT)) {
            for (const QString& argument : call.mid(1)) {
                files << QFileInfo(argument).fileName();
            }
        }
        files.sort();
        return files;
    }

    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

// Each text ends in a newline, so tests can join them in the order they are printed.
const QString kImported =
    QStringLiteral("The Import of the public keys has been successfully done.\n");
const QString kNotStructured = QStringLiteral(
    "The Import of public keys has failed. The command was not structured correctly.\n");
const QString kInstalling =
    QStringLiteral("The Import of public keys has failed since the status is Installing.\n");
const QString kFailed =
    QStringLiteral("The Import of public keys has failed. Check Logs for more details.\n");

}  // namespace

// each key new to the key ring is imported once, from the archive and
// beside it; a key already there is not imported again
TEST_F(ImportKeysTest, ImportsTheNewKeysOfTheDirectory) {
    const QString directory =
        keyDirectory(QStringLiteral("/root/keys"), kStrangerKeyId, kOtherStrangerKeyId);
    // The third key in the directory is the one already known, and it must be missing from the
    // imported files below.
    writeKey(QStringLiteral("/root/keys/") + keyFile(knownKeyId(0)), knownKeyId(0));
    // None of these states blocks an import. "InstallFailed" and "installedpendingreboot" begin
    // much like "Installing", so a check on the first letters alone would fail here.
    for (const char* status : {"Staged", "InstallFailed", "installedpendingreboot", "Idle"}) {
        SCOPED_TRACE(status);
        // imported by an earlier run: in the key ring and on the agent's list
        writeFile(kRpmDatabase, installedName(knownKeyId(0)).toUtf8() + '\n');
        writeImportedKeys(installedName(knownKeyId(0)).toUtf8() + ';');
        // Starts the call log afresh, so that the counts below cover this status only.
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        setRequestStatus(QString::fromUtf8(status));
        const Outcome outcome = runOnce(parsed("dir=" + directory));
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, kImported);
        // The left side is sorted but the expected list is not, so the file name of
        // kOtherStrangerKeyId has to sort before that of kStrangerKeyId.
        EXPECT_EQ(importedFiles(),
                  (QStringList{keyFile(kOtherStrangerKeyId), keyFile(kStrangerKeyId)}));
        // Two names in two calls: the keys are handed to rpm separately, not bundled into one
        // call.
        EXPECT_EQ(rpmCalls(RPM_OPT_IMPORT).size(), 2);
    }
}

TEST_F(ImportKeysTest, RefusedWhileInstalling) {
    const QString directory =
        keyDirectory(QStringLiteral("/root/keys"), kStrangerKeyId, kOtherStrangerKeyId);
    // The state is matched whatever its case. The directory given here is valid, yet the refusal
    // still prints the structure text after the one about the state.
    for (const char* status : {"Installing", "INSTALLING", "installing"}) {
        SCOPED_TRACE(status);
        setRequestStatus(QString::fromUtf8(status));
        const Outcome outcome = runOnce(parsed("dir=" + directory));
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.printed, kInstalling + kNotStructured);
    }
    // without a directory as well: both texts, the state's first
    EXPECT_EQ(runOnce({}).printed, kInstalling + kNotStructured);
    // The call log is not cleared between the runs above, so this covers all four of them.
    EXPECT_EQ(rpmCalls(), QList<QStringList>());
}

TEST_F(ImportKeysTest, TheLastNonEmptyValueNamesTheDirectory) {
    setRequestStatus(QStringLiteral("Staged"));
    const QString first = keyDirectory(QStringLiteral("/root/first"), kStrangerKeyId);
    const QString second = keyDirectory(QStringLiteral("/root/second"), kOtherStrangerKeyId);
    // Each directory holds a different key, so the imported file name tells which directory was
    // used. With two values the later one wins; an empty later value does not displace the earlier
    // one.
    const struct {
        const char* what;
        KIntentList parameters;
        QStringList imported;
    } rows[] = {
        {"two on the command line",
         parsed("dir=" + first + " dir=" + second),
         {keyFile(kOtherStrangerKeyId)}},
        {"an empty value after",
         {parameter(first), parameter(QString())},
         {keyFile(kStrangerKeyId)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts with no key known: neither the database nor the imported-keys list may
        // carry over an earlier row's key, which would then be skipped.
        writeFile(kRpmDatabase, QByteArray());
        QFile::remove(rooted(IMPORTED_KEYS_FILE));
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        const Outcome outcome = runOnce(row.parameters);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, kImported);
        EXPECT_EQ(importedFiles(), row.imported);
    }
}

TEST_F(ImportKeysTest, NoDirectoryIsNotStructured) {
    setRequestStatus(QStringLiteral("Idle"));
    // No record at all, one empty value and two empty values must end alike. The state is Idle, so
    // the structure text stands alone.
    for (const KIntentList& parameters :
         {KIntentList(), KIntentList{parameter(QString())},
          KIntentList{parameter(QString()), parameter(QString())}}) {
        const Outcome outcome = runOnce(parameters);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.printed, kNotStructured);
    }
    EXPECT_EQ(rpmCalls(), QList<QStringList>());
}

// the utility's failure is the command's result
TEST_F(ImportKeysTest, AFailedImportSaysSo) {
    setRequestStatus(QStringLiteral("Staged"));
    // The directory exists but holds no key. The command is therefore well formed, and the general
    // failure text is expected instead of the one about structure.
    const QString empty = makeDir(QStringLiteral("/root/empty"));
    const Outcome outcome = runOnce({parameter(empty)});
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed, kFailed);
    EXPECT_TRUE(log().logged(
        QStringLiteral("No Keys to import. Verification of components might have a problem.")));
}

// quiet runs print nothing but log every message
TEST_F(ImportKeysTest, QuietRunsLogOnly) {
    setRequestStatus(QStringLiteral("Installing"));
    // Installing without parameters raises both messages in one run. The two runs, one automatic
    // and one silent, thus leave each message in the log twice, without its trailing newline.
    EXPECT_EQ(runOnce({}, true, false).printed, QString());
    EXPECT_EQ(runOnce({}, false, true).printed, QString());
    EXPECT_EQ(log().count(kInstalling.trimmed()), 2);
    EXPECT_EQ(log().count(kNotStructured.trimmed()), 2);
}
