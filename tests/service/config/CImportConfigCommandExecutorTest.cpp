// IMPORTCONFIG over the fixture's stored state: its state rule, the file
// handed to a real SET executor whole or not at all, and the inventory it
// restores beside the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "SetCommandTest.h"
#include "config/CImportConfigCommandExecutor.h"
#include "constants/CommandConstants.h"
#include "constants/ExportConstants.h"

namespace {

// a SET executor that keeps what it was given and answers as told
class CRecordingSet : public CCountingExecutor {
public:
    // Keeping the list lets a test check exactly what the import handed over. The answer code and
    // the run counter come from the base class.
    void setParameters(const KIntentList& parameters) override { given = parameters; }
    KIntentList given;
};

// With no value given, the value attribute is still set, from a null string. That is how a bare
// switch such as PARAMETER_IMPORTEVERYTHING is built.
KSharedPtr namedParameter(const QString& name, const QString& value = QString()) {
    KSharedPtr parameter = KSharedPtr::create();
    parameter->setString(PARAMETER_NAME_ATTRIBUTE, name);
    parameter->setString(PARAMETER_VALUE_ATTRIBUTE, value);
    return parameter;
}

// Runs one import per call against the fixture's stored state. A test edits m_settings and m_tools
// first, calls import() or importWith(), then checks the returned code and text, the stored
// records and the log.
class ImportConfigTest : public SetCommandTest {
protected:
    // The base fixture must be set up before its valid state is adjusted. These are edits in
    // memory; importWith() puts them in place through store().
    void SetUp() override {
        SetCommandTest::SetUp();
        resetValidState();
        // settings a user may import in the fixture's "Staged" state
        m_settings.insert("RequestStatus", "Idle");
        // The good-file test relies on this value: importing "ondemand" again must answer "Mode
        // already set to ondemand".
        m_tools.insert("Mode", "ondemand");
    }
    // the import of a file with that text, through the real SET chain
    Outcome import(const QByteArray& text, const KIntentList& more = {}, bool talvar = false) {
        // The path is the same for each call, so a test that imports in a loop works with the text
        // of its latest call. The file name goes first in the list because the import looks for it
        // there and nowhere else.
        const QString path = writeFile(QStringLiteral("/import.dat"), text);
        KIntentList parameters{namedParameter(PARAMETER_FILENAME, path)};
        parameters << more;
        return importWith(parameters, talvar);
    }
    // Without a set argument the import drives a real SET executor that has its own backup step. A
    // test that passes its own executor bypasses both, so it must not expect a backup.
    Outcome importWith(const KIntentList& parameters, bool talvar = false,
                       CCommandExecutorSharedPtr set = {}) {
        // Edits to m_settings and m_tools count only if made before this call. Records written
        // with writeRecord(), such as CSystemInventory, keep their content through it.
        store();
        // Several tests import more than once. Removing the earlier backup makes backupMade()
        // speak of this run alone.
        QFile::remove(backupPath());
        if (set.isNull()) {
            const CCommandExecutorSharedPtr backup(new CExportConfigCommandExecutor(
                false, true, BACKUP_CONFIG_FILE, m_recording.get(), false));
            set.reset(new CSetCommandExecutor(false, false, m_recording.get(), {}, m_register,
                                              m_deregister, backup, QString(), true, true));
        }
        // The executor takes this flag beside the parameter list, so it is derived from the same
        // list to keep the two in agreement. The switch counts at whatever position it stands: for
        // a file name followed by the switch, the value goes from false to true on the second
        // pass.
        bool everything = false;
        for (const KSharedPtr& parameter : parameters) {
            everything |= parameter->getString(PARAMETER_NAME_ATTRIBUTE, nullptr)
                              .compare(PARAMETER_IMPORTEVERYTHING, Qt::CaseInsensitive) == 0;
        }
        CImportConfigCommandExecutor executor(false, false, m_recording.get(), parameters, set,
                                              everything, talvar);
        // Cleared as late as possible, so that an empty list afterwards proves that execute()
        // itself wrote nothing.
        m_recording->writes.clear();
        // googletest allows one stdout capture at a time, so each one started here must be ended
        // by GetCapturedStdout() before the next import.
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
};

TEST_F(ImportConfigTest, TheStateRuleFollowsTheSelfUpdateAndTheOfflineMode) {
    // One row is a stored state and the verdict expected for it. Staged shows the rule well:
    // refused online, allowed during a self-update, allowed offline, and refused again offline
    // once talvar is set. The mixed spellings (idle, scheduled, offline) check that letter case
    // does not matter.
    struct Case {
        const char* status;
        bool selfUpdate;
        const char* operationMode;
        bool talvar;
        bool allowed;
    } cases[] = {
        {"idle", false, "Online", false, true},
        {"Pending", false, "Online", true, true},
        {"StageFailed", false, "Online", false, true},
        {"InstallFailed", false, "Online", false, true},
        {"Activated", false, "Online", false, true},
        {"ActivateFailed", false, "Online", false, true},
        {"InstalledPendingReboot", false, "Online", false, true},
        {"Staged", true, "Online", false, true},
        {"scheduled", true, "Online", true, true},
        {"Installing", true, "Online", false, true},
        {"Staged", false, "Online", false, false},
        {"Staged", false, "offline", false, true},
        {"Staged", false, "Offline", true, false},
        {"Staging", true, "Online", false, false},
        {"Staging", false, "Offline", false, true},
        {"Staging", false, "Offline", true, false},
        {"Activating", false, "Online", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.selfUpdate ? " self-update" : "") + " " +
                     c.operationMode + (c.talvar ? " talvar" : ""));
        m_settings.insert("RequestStatus", c.status);
        m_settings.insert("OperationMode", c.operationMode);
        m_tools.insert("IsSelfUpdate", c.selfUpdate);
        // One valid setting is enough: with nothing wrong in the file, a failure can only come
        // from the state.
        const Outcome outcome = import("[<SAVELOGS>]\nfalse\n", {}, c.talvar);
        // The refusal quotes the status as stored. Comparing it with the whole output also proves
        // that a refused import stops before its usual first line, "Importing configuration
        // settings".
        const QString refusal =
            QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed\n")
                .arg(QString::fromLatin1(c.status));
        EXPECT_EQ(outcome.printed == refusal, !c.allowed) << outcome.printed.toStdString();
        EXPECT_EQ(outcome.result == 0, c.allowed);
        // The backup belongs to the SET chain, so its absence shows that a refused import never
        // got that far.
        EXPECT_EQ(backupMade(), c.allowed);
    }

    // the installation's own backup (everything imported) is restored by the
    // deploy that wrote it, still "Installing"; other states stay refused
    const struct {
        const char* status;
        bool talvar;
        bool allowed;
    } restores[] = {
        {"Installing", false, true},
        {"installing", true, true},
        {"Staging", false, false},
        {"Activating", true, false},
    };
    // With no self-update and the mode online, neither exception of the first table applies.
    // Whatever is allowed below is allowed by the import-everything switch.
    m_tools.insert("IsSelfUpdate", false);
    m_settings.insert("OperationMode", "Online");
    for (const auto& row : restores) {
        SCOPED_TRACE(std::string("everything, ") + row.status + (row.talvar ? " talvar" : ""));
        m_settings.insert("RequestStatus", row.status);
        const Outcome outcome = import("[<SAVELOGS>]\nfalse\n",
                                       {namedParameter(PARAMETER_IMPORTEVERYTHING)}, row.talvar);
        EXPECT_EQ(outcome.result == 0, row.allowed) << outcome.printed.toStdString();
        EXPECT_EQ(outcome.printed.contains(QStringLiteral("ImportConfig command is not allowed")),
                  !row.allowed);
    }
}

TEST_F(ImportConfigTest, AGoodFileIsAppliedThroughSetInFileOrder) {
    const Outcome outcome = import(
        "# exported by hand\n[<mode>]\nondemand\n[< pollingintervalinminutes >]\n45\n"
        "[<REBOOTALLOWED>]\nyes\n");
    EXPECT_EQ(outcome.result, 0) << outcome.printed.toStdString();
    // SET's own texts come between the import's first and last line
    const QStringList lines = outcome.printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // first() and last() need a list that is not empty, so the test has to stop here if nothing
    // was printed.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Importing configuration settings"));
    EXPECT_EQ(lines.last(),
              QStringLiteral("Configuration settings imported successfully and will take effect "
                             "during stage/deploy operation"));
    for (const char* line : {"Mode already set to ondemand", "Set PollingIntervalInMinutes : 45",
                             "Successfully set reboot allowed flag to : true"}) {
        EXPECT_TRUE(lines.contains(QLatin1String(line))) << line;
    }
    // The stored value was 60 before, as the bad-line test shows, so 45 can only come from the
    // file. Its key was written in lower case with blanks inside the brackets, and was still
    // recognised.
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("PollingIntervalInMinutes").toInt(), 45);
    // "yes" passes the check as "True", and is stored as such
    EXPECT_TRUE(record(QStringLiteral("CORQSettingsData")).value("RebootAllowed").toBool());
    EXPECT_TRUE(backupMade());
    EXPECT_TRUE(m_log->logged(QStringLiteral("Importing from config file ") +
                              rooted(QStringLiteral("/import.dat"))));
}

TEST_F(ImportConfigTest, ABadLineAnywhereChangesNothing) {
    // The valid pair comes first on purpose. If settings were applied while reading, 45 would be
    // stored before the unknown key was met; the whole file has to pass before SET gets anything.
    const Outcome outcome = import("[<POLLINGINTERVALINMINUTES>]\n45\n[<NOSUCHKEY>]\n1\n");
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed,
              QStringLiteral("Importing configuration settings\nError while reading config file "
                             "%1\n")
                  .arg(rooted(QStringLiteral("/import.dat"))));
    EXPECT_TRUE(m_recording->writes.isEmpty()) << m_recording->writes.join(' ').toStdString();
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("PollingIntervalInMinutes").toInt(), 60);
    EXPECT_FALSE(backupMade());

    // a bad value: the check's own text is shown too
    const Outcome value = import("[<MODE>]\nsometimes\n");
    EXPECT_EQ(value.result, 1);
    EXPECT_TRUE(value.printed.contains(QStringLiteral("Invalid options:")))
        << value.printed.toStdString();
    // importWith() cleared the list before this second run, so this covers the bad value alone.
    EXPECT_TRUE(m_recording->writes.isEmpty());
}

TEST_F(ImportConfigTest, OnlyAFirstParameterNamedFilenameNamesTheFile) {
    const QString path = writeFile(QStringLiteral("/import.dat"), "[<SAVELOGS>]\nfalse\n");
    // shown on one line: an empty name leaves one blank
    const auto missing = [](const QString& name) {
        // An empty name leaves two blanks between "file" and "does", which simplified() turns into
        // one. It would also strip a trailing line break, so that is appended afterwards.
        return QStringLiteral("Importing configuration settings\n") +
               QStringLiteral("Config file %1 does not exist in BPK").arg(name).simplified() +
               QLatin1Char('\n');
    };
    const struct {
        const char* name;
        KIntentList parameters;
        QString printed;
    } cases[] = {
        {"no parameters", {}, missing(QString())},
        {"the name in another case",
         {namedParameter(QStringLiteral("filename"), path)},
         missing(QString())},
        {"not first",
         {namedParameter(PARAMETER_IMPORTEVERYTHING), namedParameter(PARAMETER_FILENAME, path)},
         missing(QString())},
        {"a file that is not there",
         {namedParameter(PARAMETER_FILENAME, rooted(QStringLiteral("/gone.dat")))},
         missing(rooted(QStringLiteral("/gone.dat")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // import() would put a correct file name in front, so these lists go to importWith()
        // directly.
        const Outcome outcome = importWith(c.parameters);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.printed.toStdString(), c.printed.toStdString());
        EXPECT_FALSE(backupMade());
    }
}

// A self-update imports the file the agent before it wrote: a number that
// agent could not read (the framework's missing integer in its export) is no
// setting, and the rest of the file is applied.
TEST_F(ImportConfigTest, AMissingNumberOfAnOlderExportIsNotTaken) {
    // Installing is a refused state unless a self-update is running, or everything is imported, so
    // both values are needed to reach the file at all.
    m_tools.insert("IsSelfUpdate", true);
    m_settings.insert("RequestStatus", "Installing");
    const Outcome outcome =
        import("[<KXZAMPID>]\n-3276890\n[<REBOOTDELAY>]\n-3276890\n[<SAVELOGS>]\nfalse\n");
    EXPECT_EQ(outcome.result, 0) << outcome.printed.toStdString();
    // 4242 here and 300 below are the values stored before the import. Finding them unchanged
    // shows that the two missing numbers were skipped rather than stored or treated as an error.
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("KXZAMPID").toInt(), 4242);
    const QJsonObject settings = record(QStringLiteral("CORQSettingsData"));
    EXPECT_EQ(settings.value("RebootOptions").toObject().value("DelaySeconds").toInt(), 300);
    EXPECT_FALSE(settings.value("SaveLogs").toBool());
}

TEST_F(ImportConfigTest, ASetFailureIsTheResultAndSaidSo) {
    // Held by its concrete type so that given and runs can be read after the import has used it as
    // a plain executor.
    const QSharedPointer<CRecordingSet> set = QSharedPointer<CRecordingSet>::create();
    // Differs from 1, the import's own failure code, so a result of 15 can only have been passed
    // on from SET.
    set->result = 15;
    const QString path =
        writeFile(QStringLiteral("/import.dat"), "[<SAVELOGS>]\nfalse\n[<MODE>]\nautostage\n");
    const Outcome outcome = importWith({namedParameter(PARAMETER_FILENAME, path)}, false, set);
    EXPECT_EQ(outcome.result, 15);
    EXPECT_EQ(outcome.printed, QStringLiteral("Importing configuration settings\n"
                                              "Failed to import configuration settings\n"));
    // Two pairs in the file give exactly two parameters, so the file name itself is not passed on.
    // The test must stop on another size, because at(1) below needs a second entry.
    ASSERT_EQ(set->given.size(), 2);
    EXPECT_EQ(set->given.at(1)->getInt(PARAMETER_INDEX_ATTRIBUTE, nullptr), OptionId::MODE);
    // SET runs once for the whole file, not once per setting.
    EXPECT_EQ(set->runs, 1);
}

TEST_F(ImportConfigTest, TheInventoryIsRestoredWhenAskedOrDuringASelfUpdate) {
    // the agent's own directory, as the export found it
    adoptStagingDirectory(m_staging);
    const QString inventory = m_staging + QLatin1Char('/') + EXPORTED_INVENTORY_FILE;
    // an older export wrote the missing value for a time it lacked
    const QByteArray exported =
        R"({"@odata.id": "/x", "@odata.context": "/y", "@odata.type": "#z", "Type": "t",
            "NodeStatus": "Success", "ComponentCount": 2, "TotalDeployTimeInSecs": -3276890})";
    const KIntentList everything{namedParameter(PARAMETER_IMPORTEVERYTHING)};
    // Each row pairs an inventory file and a way of asking with the log text expected and whether
    // the stored record is replaced. A %1 in the text stands for the inventory path, and a null
    // text means that no message is looked for.
    struct Case {
        const char* name;
        const char* file;  // null: no inventory file
        bool selfUpdate;
        KIntentList more;
        const char* logged;
        bool restored;
    } cases[] = {
        {"not asked", exported, false, {}, nullptr, false},
        {"asked", exported, false, everything,
         "Successfully imported system inventory name space content", true},
        {"during a self-update",
         exported,
         true,
         {},
         "Successfully imported system inventory name space content",
         true},
        {"no file", nullptr, false, everything, "File %1 does not exists", false},
        {"not JSON", "[1,", false, everything, "Failed to create JSON out of %1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the old record and without a file, so that a restored inventory or
        // a leftover file from the row before cannot decide the outcome.
        writeRecord(QStringLiteral("CSystemInventory"), R"({"NodeStatus": "Old"})");
        QFile::remove(inventory);
        if (c.file != nullptr) {
            // The inner scope matters: leaving it closes the file, which flushes the text to disk
            // before the import reads it.
            QFile file(inventory);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        m_tools.insert("IsSelfUpdate", c.selfUpdate);
        // Both pairings are allowed by the state rule, so the settings part succeeds in each row
        // and only the inventory varies.
        m_settings.insert("RequestStatus", c.selfUpdate ? "Installing" : "Idle");
        const Outcome outcome = import("[<SAVELOGS>]\nfalse\n", c.more);
        // the inventory never changes the result
        EXPECT_EQ(outcome.result, 0) << outcome.printed.toStdString();
        const QJsonObject stored = record(QStringLiteral("CSystemInventory"));
        EXPECT_EQ(stored.value("NodeStatus").toString(),
                  QLatin1String(c.restored ? "Success" : "Old"));
        if (c.restored) {
            EXPECT_EQ(stored.value("ComponentCount").toInt(), 2);
            // nor is it sent
            const QJsonObject sent = m_recording->sent.value(QStringLiteral("CSystemInventory"));
            // Checked first so that the next line means something: an empty object would lack the
            // missing time as well.
            EXPECT_EQ(sent.value("NodeStatus").toString(), QStringLiteral("Success"));
            EXPECT_FALSE(sent.contains(QLatin1String("TotalDeployTimeInSecs")));
            for (const char* member :
                 {"@odata.id", "@odata.context", "@odata.type", "Type", "TotalDeployTimeInSecs"}) {
                EXPECT_FALSE(stored.contains(QLatin1String(member))) << member;
            }
        }
        if (c.logged != nullptr) {
            const QString logged = QString::fromLatin1(c.logged);
            // arg() is applied only to texts with a place marker, since Qt prints a warning when
            // there is none to replace.
            EXPECT_TRUE(
                m_log->mentions(logged.contains(QLatin1Char('%')) ? logged.arg(inventory) : logged))
                << c.logged;
        }
        // Only the "not asked" row meets this condition: a usable file is there, yet the import
        // must not even begin on it. That row stands ahead of those that do import, and
        // importWith() does not itself clear the log.
        if (c.file != nullptr && !c.restored && c.more.isEmpty()) {
            EXPECT_FALSE(m_log->mentions(QStringLiteral("Importing system inventory content")));
        }
    }
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("Failed to import system inventory name space content")));

    // asked for everything, the inventory comes back even without a settings file
    writeRecord(QStringLiteral("CSystemInventory"), R"({"NodeStatus": "Old"})");
    // Opening for writing only truncates the file, so the broken JSON of the last row is gone.
    QFile file(inventory);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(exported);
    // Unlike in the loop, this object lives until the test ends, so it has to be closed by hand
    // before the import reads the file.
    file.close();
    KIntentList parameters{namedParameter(PARAMETER_FILENAME, rooted("/gone.dat"))};
    parameters << everything;
    // The missing settings file still decides the result, 1, but does not keep the inventory from
    // being restored.
    EXPECT_EQ(importWith(parameters).result, 1);
    EXPECT_EQ(record(QStringLiteral("CSystemInventory")).value("NodeStatus").toString(),
              QStringLiteral("Success"));
}

// The inventory is read only from a directory the staging-directory policy
// admits now: a system directory, or one of another user (a link there
// above all), gives nothing.
TEST_F(ImportConfigTest, TheInventoryIsNeverReadFromARefusedDirectory) {
    // The status differs from "Old", so a read from a refused directory would show up in the
    // stored record.
    const QByteArray planted = R"({"NodeStatus": "Planted", "ComponentCount": 9})";
    writeFile(QStringLiteral("/etc/") + EXPORTED_INVENTORY_FILE, planted);
    const QString theirs = makeDir(QStringLiteral("/data/theirs"));
    const QString elsewhere = writeFile(QStringLiteral("/data/elsewhere.json"), planted);
    ASSERT_EQ(
        ::symlink(
            QFile::encodeName(elsewhere).constData(),
            QFile::encodeName(theirs + QLatin1Char('/') + EXPORTED_INVENTORY_FILE).constData()),
        0);
    // Giving a directory to another user needs root rights on Linux; without them the test stops
    // here instead of going on with a directory that is still its own.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const KIntentList everything{namedParameter(PARAMETER_IMPORTEVERYTHING)};
    for (const QString& directory : {rooted(QStringLiteral("/etc")), theirs}) {
        SCOPED_TRACE(directory.toStdString());
        writeRecord(QStringLiteral("CSystemInventory"), R"({"NodeStatus": "Old"})");
        m_tools.insert("StagingDirectory", directory);
        // The result stays 0: a refused directory costs the inventory, while the settings are
        // still applied.
        EXPECT_EQ(import("[<SAVELOGS>]\nfalse\n", everything).result, 0);
        EXPECT_EQ(record(QStringLiteral("CSystemInventory")).value("NodeStatus").toString(),
                  QStringLiteral("Old"));
        EXPECT_TRUE(
            m_log->mentions(QStringLiteral("Staging directory %1 is refused").arg(directory)));
        // Passing both values to one arg() call fills the markers in a single step, so a percent
        // sign inside the directory name could not be taken for a marker.
        EXPECT_TRUE(m_log->mentions(
            QStringLiteral("Failed to read from %1/%2").arg(directory, EXPORTED_INVENTORY_FILE)));
    }
}

}  // namespace
