// "orq -importconfig FILE" through the real program: the file applied
// through SET as a whole or not at all, and what an export writes imported
// back unchanged.
#include <QDir>

#include "SettingsProgramTest.h"

namespace {

const QByteArray kSettings =
    "# saved for the next server\n"
    "[<mode>]\n"
    "ondemand\n"
    "[<POLLINGINTERVALINMINUTES>]\n"
    "45\n";

class ImportProgramTest : public SettingsProgramTest {
protected:
    QByteArray vitalRecords() const {
        return readFile(QStringLiteral("/opt/orq/vital/CORQData.json")) +
               readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"));
    }
};

TEST_F(ImportProgramTest, AFileWithAnUnknownKeyChangesNothing) {
    const QString path =
        writeFile(QStringLiteral("/settings.dat"), kSettings + "[<NOSUCHKEY>]\n1\n");
    const QByteArray before = vitalRecords();
    const Run import = run({"-importconfig", path});
    EXPECT_EQ(import.status, 1);
    EXPECT_TRUE(
        import.output.contains(QStringLiteral("Error while reading config file %1\n").arg(path)))
        << import.output.toStdString();
    EXPECT_FALSE(import.output.contains(QStringLiteral("Set PollingIntervalInMinutes")));
    EXPECT_EQ(vitalRecords(), before);
    EXPECT_TRUE(backup().isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("Parameter name NOSUCHKEY is invalid")));
}

// a reboot message with a control character refuses the whole file, and
// the refused value is logged escaped
TEST_F(ImportProgramTest, ARebootMessageWithAControlCharacterChangesNothing) {
    const QString path =
        writeFile(QStringLiteral("/settings.dat"), kSettings + "[<REBOOTMESSAGE>]\nnow\x1b[2J\n");
    const QByteArray before = vitalRecords();
    const Run import = run({"-importconfig", path});
    EXPECT_EQ(import.status, 1);
    EXPECT_TRUE(import.output.contains(
        QStringLiteral("Invalid options: rebootmessage cannot hold control characters\n")))
        << import.output.toStdString();
    EXPECT_FALSE(import.output.contains(QChar(0x1b))) << import.output.toStdString();
    EXPECT_FALSE(import.output.contains(QStringLiteral("Set PollingIntervalInMinutes")));
    EXPECT_EQ(vitalRecords(), before);
    EXPECT_TRUE(backup().isEmpty());
    EXPECT_FALSE(logText().contains(QChar(0x1b)));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Parameter value now\\x1b[2J for parameter REBOOTMESSAGE is invalid")));
}

// The import against the controller, which its set writes through.
using ImportControllerProgramTest = SettingsControllerProgramTest;

TEST_F(ImportControllerProgramTest, AFileIsAppliedThroughSet) {
    const QString path = writeFile(QStringLiteral("/settings.dat"), kSettings);
    const Run import = run({"-importconfig", path});
    EXPECT_EQ(import.status, 0) << import.output.toStdString();
    EXPECT_TRUE(
        import.output.contains(QStringLiteral("Importing configuration settings\n"
                                              "Mode already set to ondemand\n"
                                              "Set PollingIntervalInMinutes : 45\n")))
        << import.output.toStdString();
    EXPECT_TRUE(import.output.endsWith(
        QStringLiteral("Configuration settings imported successfully and will take effect during "
                       "stage/deploy operation\n")))
        << import.output.toStdString();
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("PollingIntervalInMinutes").toInt(), 45);
    EXPECT_EQ(resource(kToolsPath)["PollingIntervalInMinutes"].asInt(), 45);
    EXPECT_TRUE(backup().contains(QStringLiteral("[<POLLINGINTERVALINMINUTES>]\n45\n")));
}

TEST_F(ImportControllerProgramTest, AnExportImportsBackUnchanged) {
    Json::Value tools(Json::objectValue);
    tools["PollingIntervalInMinutes"] = 90;
    amendResource(kToolsPath, tools);
    Json::Value settings(Json::objectValue);
    settings["SaveLogs"] = true;
    settings["StageRetryCount"] = 4;
    settings["IgnoreWarnings"] = true;
    settingsOnController(settings);
    const QString path = rooted(QStringLiteral("/exported.dat"));
    const Run exported = run({"-exportconfig", path});
    ASSERT_EQ(exported.status, 0) << exported.output.toStdString();
    const QByteArray file = readFile(QStringLiteral("/exported.dat"));
    ASSERT_TRUE(file.contains("[<POLLINGINTERVALINMINUTES>]\n90\n")) << file.toStdString();

    const Run import = run({"-importconfig", path});
    EXPECT_EQ(import.status, 0) << import.output.toStdString();
    // what an export of the imported state writes is what was imported
    const QString again = rooted(QStringLiteral("/again.dat"));
    ASSERT_EQ(run({"-exportconfig", again}).status, 0);
    EXPECT_EQ(readFile(QStringLiteral("/again.dat")), file);
}

// (the image's own import needs the controller's virtual media, which the
// program reaches only once the controller view is built: the bundle cases
// run against the emulator in tests/service/config/controller)
TEST_F(ImportProgramTest, FromTheBundleOutsideASelfUpdateOnlyTheReasonIsPrinted) {
    writeState(QStringLiteral("Installing"));
    const Run import = run({"-importconfigfrombpk"});
    EXPECT_EQ(import.status, 1);
    // the command's own texts reach the log alone; why it did nothing is shown
    EXPECT_TRUE(import.output.endsWith(
        QStringLiteral("The settings of the bundle image are imported only while the agent "
                       "installs itself, and no such self-update is under way\n")))
        << import.output.toStdString();
    EXPECT_FALSE(import.output.contains(QStringLiteral("ImportConfig")))
        << import.output.toStdString();
    EXPECT_FALSE(import.output.contains(QStringLiteral("Importing")));
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "Current deploy status is Installing. ImportConfig command is not allowed")));
    EXPECT_FALSE(logText().contains(QStringLiteral("Dismounting ISO")));
}

// An export to a path through "..": its folder is made and its file opened
// at the one path it names; one that fails takes back the folders it made.
TEST_F(ImportProgramTest, AnExportMakesAndOpensTheOnePathItsNameGives) {
    const QString base = makeDir(QStringLiteral("/export"));
    const Run exported = run({"-exportconfig", base + QStringLiteral("/a/b/../c/out.cfg")});
    EXPECT_EQ(exported.status, 0) << exported.output.toStdString() << logText().toStdString();
    const QString written = base + QStringLiteral("/a/c/out.cfg");
    EXPECT_TRUE(
        exported.output.endsWith(QStringLiteral("Exported to %1 successfully\n").arg(written)))
        << exported.output.toStdString();
    EXPECT_TRUE(readFile(QStringLiteral("/export/a/c/out.cfg")).contains("[<MODE>]\nondemand\n"));
    EXPECT_FALSE(exists(QStringLiteral("/export/a/b")));

    // a file name no file system takes, in folders the export makes
    const QString refused = makeDir(QStringLiteral("/refused"));
    const QString tooLong = refused + QStringLiteral("/a/b/../c/") + QString(300, QLatin1Char('x'));
    const Run failed = run({"-exportconfig", tooLong});
    EXPECT_EQ(failed.status, 1) << failed.output.toStdString();
    EXPECT_TRUE(failed.output.contains(QStringLiteral("Failed to export: Unable to create ")))
        << failed.output.toStdString();
    EXPECT_EQ(QDir(refused).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

}  // namespace
