#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "CommandTestSupport.h"
#include "ConfigStateTest.h"
#include "FileSizeLimit.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CSettingsFileReader.h"
#include "constants/ExportConstants.h"
#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/LocalStoreTest.h"

namespace {

struct Outcome {
    int result;
    QString printed;
};

// The file of a full export of the fixture's state, as the import reads it;
// %1 is the staging directory.
const QString kFullText = QStringLiteral(
    "[<ISSELFUPDATE>]\nfalse\n"
    "[<ORQCOMPNAME>]\norq-6.2.1-7.x86_64.rpm\n"
    "[<SELFUPDATESTATUS>]\nNone\n"
    "[<OPERATIONREQUESTOR>]\nUser\n"
    "[<KXZAMPID>]\n4242\n"
    "[<REQUESTSTATUS>]\nStaged\n"
    "[<BASELINEVERSION>]\n2026.03\n"
    "[<BASELINEURI>]\nhttps://repo.example/bl/baseline.iso\n"
    "[<INSTALLSTAGEOCCURREDMODE>]\nDeployedInOnDemandMode\n"
    "[<VERIFY>]\nautoVerify\n"
    "[<UPDATESUBOPERATIONALLOWED>]\nStageDeploy\n"
    "[<DirectDeploy>]\ntrue\n"
    "[<FORCE>]\nNone\n"
    "[<ACTION>]\nIfNeeded\n"
    "[<REBOOTMESSAGE>]\nRebooting for updates\n"
    "[<REBOOTDELAY>]\n300\n"
    "[<STAGINGDIRECTORY>]\n%1\n"
    "[<SAVELOGS>]\ntrue\n"
    "[<TPMBYPASSFLAG>]\nfalse\n"
    "[<POLLINGINTERVALINMINUTES>]\n60\n"
    "[<IGNOREWARNINGS>]\nfalse\n"
    "[<OPTIONALCOMPONENTS>]\nVBX,WBEM\n"
    "[<MODE>]\nautostage\n"
    "[<STAGERETRYCOUNT>]\n3\n"
    "[<ENABLEBMXQUEUEDUPDATES>]\ntrue\n"
    "[<REBOOTALLOWED>]\nfalse\n");

const QString kFirstPublicKey = QStringLiteral("[<FORCE>]\n");

// the text without the entry of a key
QString without(const QString& text, const QString& key) {
    const QString keyLine = QStringLiteral("[<") + key + QStringLiteral(">]\n");
    const int begin = text.indexOf(keyLine);
    EXPECT_GE(begin, 0) << key.toStdString();
    const int valueEnd = text.indexOf(QLatin1Char('\n'), begin + keyLine.size());
    return text.left(begin) + text.mid(valueEnd + 1);
}
QString without(const QString& text, const QStringList& keys) {
    QString result = text;
    for (const QString& key : keys) {
        result = without(result, key);
    }
    return result;
}
// the text with another value for a key
QString with(const QString& text, const QString& key, const QString& value) {
    const QString keyLine = QStringLiteral("[<") + key + QStringLiteral(">]\n");
    const int begin = text.indexOf(keyLine);
    EXPECT_GE(begin, 0) << key.toStdString();
    const int valueBegin = begin + keyLine.size();
    const int valueEnd = text.indexOf(QLatin1Char('\n'), valueBegin);
    return text.left(valueBegin) + value + text.mid(valueEnd);
}
QString publicPart(const QString& text) {
    return text.mid(text.indexOf(kFirstPublicKey));
}

class ExportConfigTest : public ConfigStateTest {
protected:
    void SetUp() override {
        ConfigStateTest::SetUp();
        makeDir(QStringLiteral("/t"));
        m_file = rooted(QStringLiteral("/t/cfg.dat"));
    }

    QString fullText() const { return kFullText.arg(m_staging); }

    // the parameter records the command line gives ("orq -exportconfig <path>")
    static KIntentList parsed(const QString& path) {
        CCommand command(CommandIndex::EXPORTCONFIG, QStringLiteral("EXPORTCONFIG"), path, nullptr);
        EXPECT_TRUE(command.validateParameters()) << path.toStdString();
        return command.parametersRecord()->getIntentList(PARAMETER_LIST_ATTRIBUTE, nullptr);
    }
    // the executor as the factory builds it for the command
    std::unique_ptr<CExportConfigCommandExecutor> command(const QString& path,
                                                          bool fullExport = false) {
        return std::make_unique<CExportConfigCommandExecutor>(false, false, false, m_metadata.get(),
                                                              parsed(path), fullExport);
    }
    static Outcome run(CCommandExecutor& executor) {
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    QString exported(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static int mode(const QString& path) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return static_cast<int>(status.st_mode & 07777);
    }
    QString inventoryCopy() const {
        return m_staging + QStringLiteral("/ExportedSystemInventoryData.json");
    }

    QString m_file;
};

}  // namespace

// Stored state -> the exact file text. The file is our own line format, so
// it is compared as text.
TEST_F(ExportConfigTest, FileTextOfStoredStates) {
    using Change = std::function<void(QJsonObject & tools, QJsonObject & settings)>;
    const auto tools = [](const char* member, QJsonValue value) -> Change {
        return [=](QJsonObject& t, QJsonObject&) { setMember(t, member, value); };
    };
    const auto settings = [](const char* member, QJsonValue value) -> Change {
        return [=](QJsonObject&, QJsonObject& s) { setMember(s, member, value); };
    };
    const QString full = fullText();
    const QString pub = publicPart(full);
    const QString sub = QStringLiteral("UPDATESUBOPERATIONALLOWED");
    const QJsonValue gone = QJsonValue(QJsonValue::Undefined);
    const struct {
        const char* name;
        Change change;
        bool fullExport;
        QString expected;
    } rows[] = {
        {"command, no self-update", nullptr, false, pub},
        {"internal block, 6.2.1", nullptr, true, full},
        {"2.5.0", tools("ServiceVersion", "2.5.0"), true, without(full, sub)},
        {"1.9", tools("ServiceVersion", "1.9"), true, without(full, sub)},
        {"2.6", tools("ServiceVersion", "2.6"), true, full},
        {"3.0", tools("ServiceVersion", "3.0"), true, full},
        {"no version", tools("ServiceVersion", ""), true, without(full, sub)},
        {"not a number", tools("ServiceVersion", "six.two"), true, without(full, sub)},
        {"2.3.5", tools("ServiceVersion", "2.3.5"), true,
         without(full, QStringList{sub, "STAGINGDIRECTORY"})},
        {"2.3.5 inside", tools("ServiceVersion", "6.2.3.5-1"), true,
         without(full, "STAGINGDIRECTORY")},
        {"2.3.5, public only", tools("ServiceVersion", "2.3.5"), false,
         without(pub, "STAGINGDIRECTORY")},
        {"RebootOptions missing", settings("RebootOptions", gone), false,
         without(pub, QStringList{"ACTION", "REBOOTMESSAGE", "REBOOTDELAY"})},
        {"Rewrite and SoftwareOnly",
         [](QJsonObject&, QJsonObject& s) {
             setMember(s, "InstallationOptions.Rewrite", true);
             setMember(s, "InstallationOptions.SoftwareOnly", true);
         },
         false, with(pub, "FORCE", "REWRITE,SOFTWARE")},
        {"all four force options",
         [](QJsonObject&, QJsonObject& s) {
             s.insert("InstallationOptions", QJsonObject{{"SoftwareOnly", true},
                                                         {"FirmwareOnly", true},
                                                         {"Downgrade", true},
                                                         {"Rewrite", true}});
         },
         false, with(pub, "FORCE", "REWRITE,DOWNGRADE,FIRMWARE,SOFTWARE")},
        {"InstallationOptions missing", settings("InstallationOptions", gone), false,
         with(pub, "FORCE", "")},
        {"no optional component",
         [](QJsonObject&, QJsonObject& s) {
             setMember(s, "OptionalComponents.VBX", false);
             setMember(s, "OptionalComponents.WBEM", false);
         },
         false, with(pub, "OPTIONALCOMPONENTS", "None")},
        {"all optional components", settings("OptionalComponents.SNMP", true), false,
         with(pub, "OPTIONALCOMPONENTS", "VBX,SNMP,WBEM")},
        {"OptionalComponents missing", settings("OptionalComponents", gone), false,
         with(pub, "OPTIONALCOMPONENTS", "")},
        {"URI with user and password",
         settings("UriBaseline", "https://u:pw@repo.example/bl/baseline.iso"), true,
         without(full, "BASELINEURI")},
        {"URI None", settings("UriBaseline", "None"), true, with(full, "BASELINEURI", "None")},
        {"reboot message of the key form", settings("RebootOptions.RebootMessage", "[<MODE>]"),
         false, without(pub, "REBOOTMESSAGE")},
        {"key form with blanks", settings("RebootOptions.RebootMessage", "  [<mode>] "), false,
         without(pub, "REBOOTMESSAGE")},
        {"reboot message with a line feed",
         settings("RebootOptions.RebootMessage", "line one\nline two"), false,
         without(pub, "REBOOTMESSAGE")},
        {"requestor with a carriage return", tools("OperationRequestor", "User\r"), true,
         without(full, "OPERATIONREQUESTOR")},
        {"values kept unchanged", settings("RebootOptions.RebootMessage", " # [<MODE>] later "),
         false, with(pub, "REBOOTMESSAGE", " # [<MODE>] later ")},
        // a number that cannot be read is left out: the import keeps its own
        {"unreadable numbers",
         [](QJsonObject& t, QJsonObject& s) {
             t.remove("PollingIntervalInMinutes");
             t.remove("KXZAMPID");
             setMember(s, "RebootOptions.DelaySeconds", QJsonValue(QJsonValue::Undefined));
         },
         true, without(full, QStringList{"KXZAMPID", "REBOOTDELAY", "POLLINGINTERVALINMINUTES"})},
        {"the missing value stored",
         [](QJsonObject& t, QJsonObject& s) {
             t.insert("KXZAMPID", -3276890);
             setMember(s, "StageRetryCount", -3276890);
             setMember(s, "RebootOptions.DelaySeconds", QJsonValue(QJsonValue::Null));
         },
         true, without(full, QStringList{"KXZAMPID", "REBOOTDELAY", "STAGERETRYCOUNT"})},
        {"negative number", settings("StageRetryCount", -2), false,
         with(pub, "STAGERETRYCOUNT", "-2")},
        {"empty text", tools("ORQCompName", ""), true, with(full, "ORQCOMPNAME", "")},
        {"self-update without the full flag", tools("IsSelfUpdate", true), false,
         with(full, "ISSELFUPDATE", "true")},
        {"flags", settings("DirectDeploy", false), true, with(full, "DirectDeploy", "false")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetState();
        if (row.change) {
            row.change(m_tools, m_settings);
        }
        store();
        QFile::remove(m_file);
        const auto executor = command(m_file, row.fullExport);
        const Outcome outcome = run(*executor);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(exported(m_file).toStdString(), row.expected.toStdString());
        EXPECT_TRUE(
            outcome.printed.endsWith(QStringLiteral("Exported to %1 successfully\n").arg(m_file)));
    }
}

TEST_F(ExportConfigTest, LeftOutValuesAreLogged) {
    setMember(m_settings, "UriBaseline", "https://admin:secret@repo.example/bl/baseline.iso");
    setMember(m_settings, "RebootOptions.RebootMessage", "[<MODE>]");
    store();
    const auto executor = command(m_file, true);
    ASSERT_EQ(run(*executor).result, 0);
    EXPECT_TRUE(m_log->logged("The baseline URI holds credentials; it is not exported"));
    EXPECT_TRUE(m_log->logged(
        "The value of REBOOTMESSAGE holds a line break or reads as a key; it is not exported"));
    EXPECT_FALSE(m_log->mentions("secret"));
    m_tools.remove("KXZAMPID");
    store();
    ASSERT_EQ(run(*executor).result, 0);
    EXPECT_TRUE(m_log->logged("The number of KXZAMPID cannot be read; it is not exported"));

    for (const char* record : {"InstallationOptions", "OptionalComponents", "RebootOptions"}) {
        m_settings.remove(record);
    }
    store();
    ASSERT_EQ(run(*executor).result, 0);
    EXPECT_TRUE(m_log->logged("Unable to read InstallationOptions"));
    EXPECT_TRUE(m_log->logged("Unable to read OptionalComponents"));
    EXPECT_TRUE(m_log->logged("Unable to read RebootOptions"));
}

// What the controller wrote reaches the console escaped, and a reboot
// message the import would refuse stays out of the file, so the file
// imports whole.
TEST_F(ExportConfigTest, ControlCharactersAreShownEscapedAndNeverExported) {
    setMember(m_settings, "RebootOptions.RebootMessage", "now\x1b[2J");
    const QString staging = m_staging + QStringLiteral("\x1b[2J");
    setMember(m_tools, "StagingDirectory", staging);
    store();
    const auto executor = command(m_file);
    const Outcome outcome = run(*executor);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(exported(m_file).toStdString(),
              with(without(publicPart(fullText()), "REBOOTMESSAGE"), "STAGINGDIRECTORY", staging)
                  .toStdString());
    EXPECT_TRUE(
        m_log->logged("The value of REBOOTMESSAGE holds a control character; it is not exported"));
    EXPECT_TRUE(outcome.printed.contains(":  " + m_staging + "\\x1b[2J\n"))
        << outcome.printed.toStdString();
    EXPECT_FALSE(outcome.printed.contains(QChar(0x1b))) << outcome.printed.toStdString();
    KIntentList records;
    EXPECT_TRUE(CSettingsFileReader().readConfigFile(m_file, records, true));
}

// The console: the header, one padded line per public entry written, the
// closing line; labels filled with full stops and values with blanks to 50
// characters, nothing cut.
TEST_F(ExportConfigTest, SummaryOnTheConsole) {
    setMember(m_settings, "RebootOptions.RebootMessage", "[<MODE>]");
    store();
    const auto line = [](const QString& label, const QString& value) {
        return label + QString(50 - label.size(), QLatin1Char('.')) + QStringLiteral(":  ") +
               value + QString(qMax(0, 50 - value.size()), QLatin1Char(' ')) + QLatin1Char('\n');
    };
    const QString expected = QStringLiteral("Exporting configuration setting to %1\n").arg(m_file) +
                             line("ForceOptions", "None") + line("RebootAction", "IfNeeded") +
                             line("RebootDelay", "300") + line("StagingDirectory", m_staging) +
                             line("SaveLogs", "true") + line("TpmByPassFlag", "false") +
                             line("PollingIntervalInMinutes", "60") +
                             line("IgnoreWarnings", "false") +
                             line("OptionalComponents", "VBX,WBEM") + line("Mode", "autostage") +
                             line("StageRetryCount", "3") + line("EnableBMXQueuedUpdates", "true") +
                             line("RebootAllowed", "false") +
                             QStringLiteral("Exported to %1 successfully\n").arg(m_file);
    const auto executor = command(m_file);
    const Outcome outcome = run(*executor);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed.toStdString(), expected.toStdString());
    // one line pinned character by character
    EXPECT_TRUE(outcome.printed.contains(
        "\nMode..............................................:  autostage" + QString(41, ' ') +
        "\n"));
    ASSERT_GT(m_staging.size(), 50);
    EXPECT_TRUE(outcome.printed.contains(":  " + m_staging + "\n"));
    // the summary reaches the log as well
    EXPECT_TRUE(m_log->mentions("RebootAllowed"));

    // either quiet flag keeps the console empty
    for (const auto& [autoMode, silent] : {std::pair{true, false}, {false, true}}) {
        CExportConfigCommandExecutor quiet(autoMode, silent, false, m_metadata.get(),
                                           parsed(m_file), false);
        const Outcome outcome = run(quiet);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, QString());
    }
}

TEST_F(ExportConfigTest, FileThatCannotBeWritten) {
    store();
    // a directory as the file name
    const QString directory = makeDir(QStringLiteral("/t/a-directory"));
    auto executor = command(directory);
    Outcome outcome = run(*executor);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed,
              QStringLiteral("Failed to export: Unable to create %1 file\n").arg(directory));
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    // a write that stops part-way leaves the old file as it was
    writeFile(QStringLiteral("/t/cfg.dat"), "[<MODE>]\nondemand\n");
    executor = command(m_file);
    {
        // room for the console capture, not for the new file
        ASSERT_GT(publicPart(fullText()).size(), 400);
        const FileSizeLimit limit(300);
        testing::internal::CaptureStdout();
        outcome.result = executor->execute();
        outcome.printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    }
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(
        outcome.printed.toStdString(),
        QStringLiteral("Failed to export: Unable to create %1 file\n").arg(m_file).toStdString());
    EXPECT_EQ(exported(m_file), QStringLiteral("[<MODE>]\nondemand\n"));
    EXPECT_EQ(QDir(rooted("/t")).entryList(QDir::Files | QDir::Hidden), QStringList({"cfg.dat"}));

    // with the internal state included the inventory copy is written all the
    // same
    m_tools.insert("IsSelfUpdate", true);
    store();
    executor = command(directory);
    outcome = run(*executor);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(QFileInfo::exists(inventoryCopy()));
    EXPECT_TRUE(m_log->logged("Successfully exported system inventory content"));
}

TEST_F(ExportConfigTest, InventoryCopyInTheStagingDirectory) {
    const QJsonArray components{QJsonObject{{"ComponentFileName", "fw-1.2.rpm"},
                                            {"ComponentName", "BMX firmware"},
                                            {"DeploymentResult", "Success"},
                                            {"InstalledVersion", "1.2"}}};
    writeRecord("CSystemInventory", QJsonDocument(QJsonObject{{"NodeStatus", "Success"},
                                                              {"ComponentCount", 1},
                                                              {"ComponentInventory", components},
                                                              {"Type", "x"},
                                                              {"@odata.type", "#y"}})
                                        .toJson());
    store();
    // the command's export of a plain state writes none
    auto executor = command(m_file);
    ASSERT_EQ(run(*executor).result, 0);
    EXPECT_FALSE(QFileInfo::exists(inventoryCopy()));

    executor = command(m_file, true);
    ASSERT_EQ(run(*executor).result, 0);
    const QJsonObject copy =
        QJsonDocument::fromJson(readFile(inventoryCopy().mid(root().size()))).object();
    EXPECT_EQ(copy.value("ComponentInventory").toArray(), components);
    EXPECT_EQ(copy.value("NodeStatus").toString(), "Success");
    EXPECT_EQ(copy.value("ComponentCount").toInt(), 1);
    EXPECT_FALSE(copy.contains("Type"));
    EXPECT_FALSE(copy.contains("@odata.type"));
    EXPECT_TRUE(m_log->logged("Exporting system inventory content"));

    // a missing staging directory fails the copy, never the export
    QDir(m_staging).removeRecursively();
    QFile::remove(m_file);
    executor = command(m_file, true);
    const Outcome outcome = run(*executor);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(exported(m_file), fullText());
    EXPECT_TRUE(m_log->mentions(
        QStringLiteral("Staging Directory %1 does not exists; system inventory export failed")
            .arg(m_staging)));
    EXPECT_TRUE(m_log->logged("Failed to export system inventory content"));
}

// The copy is written only where the staging-directory policy admits it
// now: never in a system directory, nor through a link in a directory of
// another user; the export itself still succeeds.
TEST_F(ExportConfigTest, TheInventoryCopyGoesOnlyToAnAdmittedDirectory) {
    const QString hostFile = writeFile(QStringLiteral("/etc/host-file"), "host content\n");
    const QString theirs = makeDir(QStringLiteral("/data/theirs"));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(hostFile).constData(),
                  QFile::encodeName(theirs + "/ExportedSystemInventoryData.json").constData()),
        0);
    const struct {
        QString directory;
        const char* reason;
    } rows[] = {
        {rooted(QStringLiteral("/etc")), "it is a system directory"},
        {theirs, "it belongs to another user"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.directory.toStdString());
        m_tools.insert("StagingDirectory", row.directory);
        store();
        QFile::remove(m_file);
        auto executor = command(m_file, true);
        EXPECT_EQ(run(*executor).result, 0);
        EXPECT_TRUE(QFileInfo::exists(m_file));
        EXPECT_TRUE(m_log->mentions(QStringLiteral("Staging directory %1 is refused: %2")
                                        .arg(row.directory, QLatin1String(row.reason))));
        EXPECT_TRUE(m_log->mentions(
            QStringLiteral("Staging Directory %1 does not exists; system inventory export failed")
                .arg(row.directory)));
    }
    EXPECT_FALSE(exists(QStringLiteral("/etc/ExportedSystemInventoryData.json")));
    EXPECT_EQ(readFile(QStringLiteral("/etc/host-file")), QByteArray("host content\n"));
    EXPECT_EQ(QDir(rooted(QStringLiteral("/etc")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"host-file"});
}

// The agent's three backups, as the factory will build them: quiet flag 2
// always set, so nothing is printed whatever the caller's first flag.
TEST_F(ExportConfigTest, Backups) {
    m_tools.insert("IsSelfUpdate", true);
    store();
    makeDir(QStringLiteral("/opt/orq/config"));
    // the installation backup lies beside the program's directory, as on a host
    CGlobal::s_applicationDir.setPath(makeDir(QStringLiteral("/opt/orq/bin")));
    const struct {
        const char* fileName;
        bool fullExport;
        QString path;
        QString expected;
    } rows[] = {
        // the SET chain's backup: a self-update in progress does not bring
        // the internal block in
        {"backup_cfg.dat", false, rooted("/opt/orq/vital/backup_cfg.dat"), publicPart(fullText())},
        {"backup_cfg_selfupdate.dat", true, rooted("/opt/orq/tmp/backup_cfg_selfupdate.dat"),
         with(fullText(), "ISSELFUPDATE", "true")},
        {"../config/backup_cfg_installing.dat", true,
         rooted("/opt/orq/config/backup_cfg_installing.dat"),
         with(fullText(), "ISSELFUPDATE", "true")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fileName);
        QFile::remove(inventoryCopy());
        CExportConfigCommandExecutor backup(false, true, QString::fromLatin1(row.fileName),
                                            m_metadata.get(), row.fullExport);
        EXPECT_TRUE(backup.isBackupMode());
        EXPECT_TRUE(backup.isSilent());
        EXPECT_FALSE(backup.isAutoMode());
        ASSERT_EQ(backup.parameters().size(), 1);
        EXPECT_EQ(backup.parameters().first()->getString(PARAMETER_NAME_ATTRIBUTE, nullptr),
                  "FILENAME");
        EXPECT_EQ(backup.parameters().first()->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr),
                  row.path);
        const Outcome outcome = run(backup);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, QString());
        EXPECT_EQ(exported(row.path).toStdString(), row.expected.toStdString());
        EXPECT_EQ(mode(row.path), 0600);
        EXPECT_EQ(QFileInfo::exists(inventoryCopy()), row.fullExport);
        // its messages still reach the log
        EXPECT_TRUE(m_log->logged(QStringLiteral("Exported to %1 successfully").arg(row.path)));
    }

    // a full backup with the staging directory missing still succeeds
    QDir(m_staging).removeRecursively();
    CExportConfigCommandExecutor backup(
        true, true, QStringLiteral("../config/backup_cfg_installing.dat"), m_metadata.get(), true);
    EXPECT_EQ(run(backup).result, 0);
}

// Nothing but the installation backup lays down its folder beside the
// program's directory: it makes it 0700 where none stands, and writes
// through no link and no folder others could change, failing as a write
// that fails does.
TEST_F(ExportConfigTest, TheInstallationBackupMakesItsOwnFolder) {
    store();
    CGlobal::s_applicationDir.setPath(makeDir(QStringLiteral("/opt/orq/bin")));
    const QString folder = rooted(QStringLiteral("/opt/orq/config"));
    const QString path = folder + QStringLiteral("/backup_cfg_installing.dat");
    const auto backup = [this] {
        CExportConfigCommandExecutor executor(false, true, BACKUP_CONFIG_INSTALLING_FILE,
                                              m_metadata.get(), true);
        return run(executor);
    };
    ASSERT_FALSE(exists(QStringLiteral("/opt/orq/config")));
    const Outcome made = backup();
    EXPECT_EQ(made.result, 0);
    EXPECT_EQ(made.printed, QString());
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(exported(path).toStdString(), fullText().toStdString());

    const QString elsewhere = makeDir(QStringLiteral("/elsewhere"));
    const struct {
        const char* name;
        std::function<void()> lay;
    } rows[] = {
        {"a link",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                                 QFile::encodeName(folder).constData()),
                       0);
         }},
        {"writable by others",
         [&] {
             ASSERT_TRUE(QDir().mkdir(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        row.lay();
        const Outcome refused = backup();
        EXPECT_EQ(refused.result, 1);
        EXPECT_EQ(refused.printed, QString());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_TRUE(m_log->mentions(
            QStringLiteral("Failed to export: Unable to create %1 file").arg(path)));
    }
}

TEST_F(ExportConfigTest, DefaultFileName) {
    EXPECT_EQ(CExportConfigCommandExecutor::defaultFileName(
                  QDateTime(QDate(2026, 3, 5), QTime(17, 4, 9))),
              CGlobal::applicationDirPath() + "/OrqToolsConfiguration_05-03-2026_17-04-09.dat");
    EXPECT_EQ(CExportConfigCommandExecutor::defaultFileName(
                  QDateTime(QDate(2026, 12, 31), QTime(0, 0, 0))),
              CGlobal::applicationDirPath() + "/OrqToolsConfiguration_31-12-2026_00-00-00.dat");

    // no usable FILENAME parameter: the default name in the program's
    // directory, for the time of the export
    store();
    const QString programDirectory = makeDir(QStringLiteral("/opt/orq/bin"));
    CGlobal::s_applicationDir.setPath(programDirectory);
    const auto filename = [](const QString& name, const QString& value) {
        KSharedPtr parameter = KSharedPtr::create();
        parameter->setString(PARAMETER_NAME_ATTRIBUTE, name);
        parameter->setString(PARAMETER_VALUE_ATTRIBUTE, value);
        return KIntentList{parameter};
    };
    const struct {
        const char* name;
        KIntentList parameters;
    } rows[] = {
        {"no file named on the command line", parsed(QString())},
        {"no parameters", KIntentList()},
        {"name in another case", filename("filename", m_file)},
        {"FILENAME not first", filename("other", QString()) + filename("FILENAME", m_file)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(programDirectory).removeRecursively();
        makeDir(QStringLiteral("/opt/orq/bin"));
        CExportConfigCommandExecutor executor(false, false, false, m_metadata.get(), row.parameters,
                                              false);
        const QDateTime before = QDateTime::currentDateTime();
        const Outcome outcome = run(executor);
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_EQ(outcome.result, 0);
        const QStringList written = QDir(programDirectory).entryList(QDir::Files);
        ASSERT_EQ(written.size(), 1);
        const QString path = programDirectory + '/' + written.first();
        bool named = false;
        for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1)) {
            named = named || CExportConfigCommandExecutor::defaultFileName(t) == path;
        }
        EXPECT_TRUE(named) << path.toStdString();
        EXPECT_TRUE(
            outcome.printed.endsWith(QStringLiteral("Exported to %1 successfully\n").arg(path)));
        EXPECT_EQ(exported(path), publicPart(fullText()));
        EXPECT_FALSE(QFileInfo::exists(m_file));
    }
}

// An export whose file is not written takes back the folders made for it,
// up to the first one made and while nothing else stands in them; one that
// is written keeps them, and a partial file is never left.
TEST_F(ExportConfigTest, AFailedExportTakesBackTheFoldersMadeForIt) {
    store();
    const QString base = makeDir(QStringLiteral("/made"));
    const QString tooLong = QString(300, QLatin1Char('x'));
    const auto entries = [](const QString& directory) {
        return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };

    // a file name no file system takes, two folders deep through ".."
    auto executor = command(base + QStringLiteral("/a/b/../c/") + tooLong);
    ASSERT_TRUE(QFileInfo(base + QStringLiteral("/a/c")).isDir());
    EXPECT_EQ(run(*executor).result, 1);
    EXPECT_EQ(entries(base), QStringList());

    // what another put in a made folder meanwhile keeps that folder
    executor = command(base + QStringLiteral("/a/c/") + tooLong);
    writeFile(QStringLiteral("/made/a/kept"), "x");
    EXPECT_EQ(run(*executor).result, 1);
    EXPECT_EQ(entries(base + QStringLiteral("/a")), QStringList{QStringLiteral("kept")});

    // a write that stops part-way in a new folder leaves neither
    QDir(base + QStringLiteral("/a")).removeRecursively();
    executor = command(base + QStringLiteral("/a/c/out.cfg"));
    {
        const FileSizeLimit limit(300);
        testing::internal::CaptureStdout();
        EXPECT_EQ(executor->execute(), 1);
        (void)testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(entries(base), QStringList());

    // written: the folders stay with the file
    executor = command(base + QStringLiteral("/a/c/out.cfg"));
    EXPECT_EQ(run(*executor).result, 0);
    EXPECT_EQ(exported(base + QStringLiteral("/a/c/out.cfg")), publicPart(fullText()));
}

// the installation backup's own folder goes again with a write that fails
// in it, when the backup made it
TEST_F(ExportConfigTest, TheInstallationBackupTakesBackTheFolderItMade) {
    store();
    CGlobal::s_applicationDir.setPath(makeDir(QStringLiteral("/opt/orq/bin")));
    CExportConfigCommandExecutor executor(false, true, BACKUP_CONFIG_INSTALLING_FILE,
                                          m_metadata.get(), true);
    {
        const FileSizeLimit limit(300);
        EXPECT_EQ(executor.execute(), 1);
    }
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/config")));

    // one that stood before stays
    makeDir(QStringLiteral("/opt/orq/config"));
    ASSERT_EQ(::chmod(QFile::encodeName(rooted("/opt/orq/config")).constData(), 0700), 0);
    {
        const FileSizeLimit limit(300);
        EXPECT_EQ(executor.execute(), 1);
    }
    EXPECT_TRUE(QFileInfo(rooted("/opt/orq/config")).isDir());
}
