// The real orq against the emulator, as an administrator runs it: the
// commands with their console texts and exit statuses, bad input, and a
// controller that went away, with no record lost.
#include "ControllerProgramTest.h"

namespace {

const char* const kInvalidText =
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.";
const char* const kRangeText =
    "Invalid options: Value given is out of range (2-1440)\n"
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.";
// (rows that look for a part of the output begin with '~')
const char* const kNoSelfUpdateText =
    "~No self-update of the agent is under way: there is no deploy to finish\n";
const char* const kNoBundleImportText =
    "The settings of the bundle image are imported only while the agent installs itself, and no "
    "such self-update is under way";
const char* const kModeText =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n"
    "Command or parameter(s) is invalid or out-of-range. Use orq /help to get available "
    "commands and syntax.";

TEST_F(ControllerProgramTest, CredentialsFromTheCommandLineAreCheckedAndKept) {
    startController();
    const Run set = setCredentials();
    EXPECT_EQ(set.status, 0) << set.output.toStdString() << logText().toStdString();
    EXPECT_FALSE(set.output.contains(QString::fromLatin1(kPassword)));
    EXPECT_FALSE(requests("POST", "/redfish/v1/SessionService/Sessions").empty());
    EXPECT_FALSE(QString::fromUtf8(readFile(QStringLiteral("/opt/orq/vital/CORQBMXDetails.json")))
                     .contains(QString::fromLatin1(kPassword)));
}

struct CommandCase {
    const char* name;
    QStringList arguments;
    int status;
    const char* output;  // the whole console text (trimmed), or a part of it after '~'
};

TEST_F(ControllerProgramTest, CommandsAgainstTheControllerEndWithTheirTextsAndStatuses) {
    startController();
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    const QString missing = rooted(QStringLiteral("/no-such/orq.cfg"));
    const QByteArray missingText = (QString::fromLatin1(kInvalidText) +
                                    QStringLiteral("\nNo file or folder exists at ") + missing)
                                       .toUtf8();
    const CommandCase cases[] = {
        {"status", {"-status"}, 0, "~Staging Directory"},
        {"status with a slash", {"/status"}, 0, "~Staging Directory"},
        {"version", {"-version"}, 0, "~version"},
        {"unknown command", {"-nosuchcommand"}, 1, kInvalidText},
        {"status with a stray word", {"-status", "bogus"}, 1, kInvalidText},
        {"a polling interval that is no number",
         {"-set", "pollingintervalinminutes=abc"},
         1,
         kRangeText},
        {"a polling interval out of range", {"-set", "pollingintervalinminutes=0"}, 1, kRangeText},
        {"an unknown mode", {"-set", "mode=sometimes"}, 1, kModeText},
        // what failed says why, beside the refusal's own text
        {"a settings file that does not exist",
         {"-importconfig", missing},
         1,
         missingText.constData()},
        {"a key folder that does not exist",
         {"-importkeys", QStringLiteral("dir=") + missing},
         1,
         missingText.constData()},
        {"a deploy finish outside a self-update", {"-deployfinish"}, 1, kNoSelfUpdateText},
        {"a deploy finish with a return code that is no number",
         {"-deployfinish", "orqreturncode=abc"},
         1,
         kNoSelfUpdateText},
        {"the bundle's settings outside a self-update",
         {"-importconfigfrombpk"},
         1,
         kNoBundleImportText},
    };
    for (const CommandCase& row : cases) {
        SCOPED_TRACE(row.name);
        const Run result = run(row.arguments);
        EXPECT_EQ(result.status, row.status) << result.output.toStdString();
        const QString expected = QString::fromUtf8(row.output);
        if (expected.startsWith(QLatin1Char('~'))) {
            EXPECT_TRUE(result.output.contains(expected.mid(1))) << result.output.toStdString();
        } else {
            EXPECT_EQ(result.output.trimmed(), expected) << result.output.toStdString();
        }
    }
}

TEST_F(ControllerProgramTest, AControllerThatWentAwayPrintsNothingAndLosesNoRecord) {
    startController();
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    ASSERT_EQ(run({"-status"}).status, 0);
    const QJsonObject tools = record(QStringLiteral("CORQData"));
    const QJsonObject details = record(QStringLiteral("CORQBMXDetails"));
    ASSERT_FALSE(tools.isEmpty());
    stopEmulator();
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 1);
    // the runner's own texts stay away; only the access hint tells why
    EXPECT_FALSE(status.output.contains(QStringLiteral("Staging Directory")));
    EXPECT_FALSE(status.output.contains(QString::fromLatin1(kInvalidText)));
    EXPECT_EQ(record(QStringLiteral("CORQData")), tools);
    EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")), details);
}

// The newest controller's security state as its security service words it:
// a state of a name the agent knows is shown by it ("Production" too, and
// the server-settings form calls every other known one "High Security"); a
// word the agent has no name for is shown as nothing, and the log names it.
TEST_F(ControllerProgramTest, TheSecurityStateIsShownOnlyWhenItHasAName) {
    startController();
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    const auto line = [](const char* label, const char* value) {
        return QString::fromLatin1(label).leftJustified(40, QLatin1Char('.')) +
               QStringLiteral(": ") +
               QString::fromLatin1(value).leftJustified(40, QLatin1Char(' '));
    };
    const struct {
        const char* served;
        const char* shown;
        const char* serverSettings;  // the form's line; none when null
    } rows[] = {
        {"Production", "Production", "Production"},
        {"FIPS", "FIPS", "High Security"},
        {"HighSecurity", "", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.served);
        Json::Value state(Json::objectValue);
        state["SecurityState"] = row.served;
        amendResource("/redfish/v1/Managers/1/SecurityService", state);
        const Run status = run({"-status"});
        EXPECT_EQ(status.status, 0) << status.output.toStdString();
        EXPECT_TRUE(status.output.split('\n').contains(line("BMX Security Mode", row.shown)))
            << status.output.toStdString();
        const Run settings = run({"-status", "serversettings"});
        EXPECT_EQ(settings.status, 0) << settings.output.toStdString();
        const QStringList lines = settings.output.trimmed().split('\n');
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Task Status")))
            << settings.output.toStdString();
        EXPECT_EQ(lines.size(), row.serverSettings != nullptr ? 2 : 1)
            << settings.output.toStdString();
        if (row.serverSettings != nullptr) {
            EXPECT_EQ(lines.last(), line("BMX Security Mode", row.serverSettings).trimmed());
        }
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("The security state BMX gave is HighSecurity")));
}

// A controller that lost the agent's provider: the first command registers
// it again, and the root it writes carries the type the provider names.
TEST_F(ControllerProgramTest, AnUnregisteredAgentRegistersAndItsRootIsTyped) {
    installProgram();  // the provider's files beside the program
    startController();
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    bmxemu::CRedfishStore& store = emulator().model().redfish();
    ASSERT_TRUE(store.remove("/redfish/v1/Providers/1"));
    store.remove(kToolsPath);
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(QStringLiteral("Staging Directory")))
        << status.output.toStdString();
    EXPECT_FALSE(requests("POST", "/redfish/v1/Providers").empty()) << logText().toStdString();
    EXPECT_EQ(resource(kToolsPath)["@odata.type"].asString(), kProviderType);
}

// A record file that no longer parses is laid down afresh from the defaults:
// the command still runs, and the other records stay as they were.
TEST_F(ControllerProgramTest, ADamagedRecordFileLosesNoOtherRecord) {
    startController();
    ASSERT_EQ(setCredentials().status, 0);
    ASSERT_EQ(run({"-status"}).status, 0);
    const QJsonObject details = record(QStringLiteral("CORQBMXDetails"));
    const QJsonObject tools = record(QStringLiteral("CORQData"));
    writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"), "{\"RequestStatus\": \"Sta");
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(QStringLiteral("Staging Directory")));
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("OperationMode").toString(),
              QStringLiteral("Online"));
    EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")), details);
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("Mode"), tools.value("Mode"));
}

}  // namespace
