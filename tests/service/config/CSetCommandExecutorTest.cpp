/*
 * Feeds lists of options to the set command and compares what comes out: the result code, the
 * console text, the two JSON records and the backup. The table tests share one path: reset the
 * state, apply the row's own setup, run the options, then compare under the row's name. One table
 * covers options that change records, one covers options that write nothing, and one covers the
 * closing writes and their failures. The remaining tests cover state that lasts across runs, the
 * quiet run and the check of a value before it is set.
 */
#include "SetCommandTest.h"

namespace {

// Carries its own line end, so a row can join it straight onto the next line. It is expected in
// the Idle row, while the pending row expects no such line and the staged row expects advice to
// reissue the stage command.
const QString kForceLater =
    QStringLiteral("Force options will take effect during next stage/deploy operation\n");
// Follows each reboot option's line and not just the last one, so two REBOOTDELAY options in one
// run are expected to print it twice.
const QString kRebootLater = QStringLiteral(
    "RebootOptions settings will take effect during the next activation operation\n");

using namespace OptionId;

// (stored state, options) -> records, console text, result. Every row that
// writes ends with the backup.
TEST_F(SetCommandTest, OptionsChangeTheDocumentsAndPrintTheirLines) {
    using Change = std::function<void(QJsonObject & tools, QJsonObject & settings)>;
    // Builds an edit of the tools record: tools("Mode", "autostage") yields a function that sets
    // Mode in its first argument and leaves the second alone. The shared signature lets a row mix
    // edits of both records in one list.
    const auto tools = [](const char* member, QJsonValue value) -> Change {
        // Captures by copy because the returned function outlives this call; references to member
        // and value would dangle by the time the loop runs it. The copied pointer stays valid
        // since the rows pass string literals.
        return [=](QJsonObject& t, QJsonObject&) { setMember(t, member, value); };
    };
    const auto settings = [](const char* member, QJsonValue value) -> Change {
        // The member may be a dotted path: "InstallationOptions.Downgrade" changes that one flag
        // and keeps its siblings, which is how a row shows that the other flags were left alone.
        return [=](QJsonObject&, QJsonObject& s) { setMember(s, member, value); };
    };
    // An empty std::function tests as false, and the loop relies on that to skip it. Calling it
    // would throw std::bad_function_call.
    const Change none;
    const struct {
        const char* name;
        // Applied before the run, so it shapes both the starting records and the expected ones.
        Change stored;
        QList<Option> options;
        // Applied to the expected records alone, on top of the stored state. An empty list
        // therefore means that both records must come out as they went in, as for the polling
        // value 1441.
        QList<Change> changes;
        // The whole console text, compared exactly, so missing or doubled line ends fail the row.
        // The reboot-allowed row depends on this: its text runs straight into "Set SaveLogs".
        QString printed;
        // A failed setter gives 1, but a refused option beside an applied one still gives 0: in
        // the last row the mode stays autostage while polling becomes 20.
        int result;
    } rows[] = {
        {"polling and retry count: tool lines",
         none,
         {{POLLINGINTERVALINMINUTES, "30"}, {STAGERETRYCOUNT, "3"}},
         {tools("PollingIntervalInMinutes", 30), settings("StageRetryCount", 3)},
         "Set PollingIntervalInMinutes : 30\nSet StageRetryCount: 3\n\n",
         0},
        {"polling out of range",
         none,
         {{POLLINGINTERVALINMINUTES, "1441"}},
         {},
         "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)\n\n",
         1},
        {"retry count out of range, negative",
         none,
         {{STAGERETRYCOUNT, "-1"}},
         {},
         "Failed to set StageRetryCount: Value given is out of range (0-10)\n\n",
         1},
        {"the same key twice: both lines, the later wins",
         none,
         {{REBOOTDELAY, "120"}, {REBOOTDELAY, "300"}},
         {settings("RebootOptions.DelaySeconds", 300)},
         "Set RebootDelay: 120\n" + kRebootLater + "Set RebootDelay: 300\n" + kRebootLater + "\n",
         0},
        {"action and message",
         none,
         {{ACTION, "Always"}, {REBOOTMESSAGE, "Back soon"}},
         {settings("RebootOptions.Action", "Always"),
          settings("RebootOptions.RebootMessage", "Back soon")},
         "Set RebootAction: Always\n" + kRebootLater + "Set RebootMessage: Back soon\n" +
             kRebootLater + "\n",
         0},
        {"no RebootOptions record",
         settings("RebootOptions", QJsonValue::Undefined),
         {{REBOOTDELAY, "120"}},
         {},
         "Failed to set RebootOptions\n\n",
         1},
        {"force words add up, only None clears",
         settings("RequestStatus", "Idle"),
         {{FORCE, "downgrade"}, {FORCE, "rewrite"}},
         {settings("InstallationOptions.Downgrade", true),
          settings("InstallationOptions.Rewrite", true),
          settings("InstallationOptions.FirmwareOnly", false)},
         "Set ForceOptions: downgrade\n" + kForceLater + "Set ForceOptions: rewrite\n" +
             kForceLater + "\n",
         0},
        {"force ALL while pending",
         settings("RequestStatus", "pending"),
         {{FORCE, "ALL"}},
         {settings("InstallationOptions.Downgrade", true),
          settings("InstallationOptions.Rewrite", true),
          settings("InstallationOptions.FirmwareOnly", true),
          settings("InstallationOptions.SoftwareOnly", true)},
         "Set ForceOptions: ALL\n\n",
         0},
        {"force None while staged",
         [](QJsonObject&, QJsonObject& s) {
             // Two members have to be set, which is why this row spells out its own function: the
             // Staged status selects the reissue message, and Downgrade must begin as true or
             // clearing it would not show.
             setMember(s, "RequestStatus", "Staged");
             setMember(s, "InstallationOptions.Downgrade", true);
         },
         {{FORCE, "None"}},
         {settings("InstallationOptions.Downgrade", false)},
         "Set ForceOptions: None\nCurrent deploy status is staged. For force options to take "
         "effect reissue the stage command\n\n",
         0},
        {"optional components keep what the value does not name",
         settings("RequestStatus", "InstallFailed"),
         {{OPTIONALCOMPONENTS, "snmp"}},
         {settings("OptionalComponents.SNMP", true), settings("OptionalComponents.VBX", true),
          settings("OptionalComponents.WBEM", true)},
         "Set OptionalComponents: snmp\nOptionalComponents settings will take effect during "
         "next stage/deploy operation\n\n",
         0},
        {"optional components None while staged",
         none,
         {{OPTIONALCOMPONENTS, "None"}},
         {settings("OptionalComponents.VBX", false), settings("OptionalComponents.WBEM", false)},
         "Set OptionalComponents: None\nCurrent deploy status is staged. For OptionalComponents "
         "to take effect reissue the stage command\n\n",
         0},
        {"the three flags",
         none,
         {{SAVELOGS, "FALSE"}, {TPMBYPASSFLAG, "true"}, {IGNOREWARNINGS, "True"}},
         {settings("SaveLogs", false), settings("TpmByPassFlag", true),
          settings("IgnoreWarnings", true)},
         "Set SaveLogs: False\nSet TpmByPassFlag: True\nSet IgnoreWarnings: True\n\n",
         0},
        {"a flag that is neither true nor false",
         none,
         {{SAVELOGS, "maybe"}, {IGNOREWARNINGS, ""}},
         {settings("SaveLogs", true)},
         "Failed to set SaveLogs\nFailed to set IgnoreWarnings\n\n",
         1},
        {"reboot allowed: no line end of its own",
         none,
         {{REBOOTALLOWED, "True"}, {SAVELOGS, "true"}},
         {settings("RebootAllowed", true)},
         "Successfully set reboot allowed flag to : trueSet SaveLogs: True\n\n",
         0},
        {"the info block comes before the tool block",
         none,
         {{POLLINGINTERVALINMINUTES, "15"}, {TPMBYPASSFLAG, "false"}},
         {tools("PollingIntervalInMinutes", 15)},
         "Set TpmByPassFlag: False\n\nSet PollingIntervalInMinutes : 15\n\n",
         0},
        {"occurrence word, direct deploy, sub-operation: no console text",
         none,
         {{INSTALLSTAGEOCCURREDMODE, "StagedInAutoBmxQueuedMode"},
          {DIRECTDEPLOY, "yes"},
          {UPDATESUBOPERATIONALLOWED, "Stage"}},
         {settings("InstallOrStageOccurredViaMode", "StagedInAutoBmxQueuedMode"),
          settings("DirectDeploy", false), settings("UpdateSubOperationAllowed", "Stage")},
         "",
         0},
        {"internal options after ISSELFUPDATE=true",
         none,
         {{ISSELFUPDATE, "TRUE"},
          {OPERATIONREQUESTOR, "os administrator"},
          {KXZAMPID, "none"},
          {REQUESTSTATUS, "Installing"},
          {BASELINEVERSION, "2027.01"},
          {VERIFY, "noVerify"},
          {SELFUPDATESTATUS, "Done"},
          {ORQCOMPNAME, "orq-7.rpm"}},
         {tools("IsSelfUpdate", true), tools("OperationRequestor", "os administrator"),
          tools("KXZAMPID", 0), settings("RequestStatus", "Installing"),
          settings("UriBaselineVersion", "2027.01"), tools("Verify", "noVerify"),
          tools("SelfUpdateStatus", "Done"), tools("ORQCompName", "orq-7.rpm"),
          settings("UpdateSubOperationAllowed", "Ignore")},
         "",
         0},
        {"ISSELFUPDATE that is no bool fails its setter",
         none,
         {{ISSELFUPDATE, "true"}, {ISSELFUPDATE, "yes"}},
         {tools("IsSelfUpdate", true)},
         "",
         1},
        {"a refused option beside an applied one",
         settings("RequestStatus", "Staging"),
         {{MODE, "ondemand"}, {POLLINGINTERVALINMINUTES, "20"}},
         {tools("PollingIntervalInMinutes", 20), tools("Mode", "autostage")},
         "Mode cannot be set from autostage to ondemand in the Staging state\n"
         "Set PollingIntervalInMinutes : 20\n\n",
         0},
    };
    for (const auto& row : rows) {
        // Comes first in each pass, because the stored edit below works directly on the fixture's
        // objects and would otherwise carry over into the following rows.
        resetValidState();
        if (row.stored) {
            row.stored(m_tools, m_settings);
        }
        // Copied after the stored edit and before the run. The copies detach when changed, so the
        // expected values never slip into m_tools or m_settings, which still describe the starting
        // state.
        QJsonObject expectedTools = m_tools;
        QJsonObject expectedSettings = m_settings;
        // Edits run in list order, so a later one for the same path would win.
        for (const Change& change : row.changes) {
            change(expectedTools, expectedSettings);
        }
        const Outcome outcome = run(row.options);
        // EXPECT rather than ASSERT lets the remaining checks and rows go on after a mismatch; the
        // streamed name tells which row failed.
        EXPECT_EQ(outcome.result, row.result) << row.name;
        EXPECT_EQ(outcome.printed, row.printed) << row.name;
        expectMembers(TOOLS_DATA_CLASS, expectedTools, row.name);
        expectMembers(TOOLS_SETTINGS_CLASS, expectedSettings, row.name);
        // Holds for the failing rows as well: polling 1441 gives result 1 and changes nothing, yet
        // the backup is still expected.
        EXPECT_TRUE(backupMade()) << row.name;
    }
}

// Options that are refused or that change nothing: the result, whether
// anything was written, and the backup.
TEST_F(SetCommandTest, RefusedAndIgnoredOptionsWriteNothing) {
    const struct {
        const char* name;
        QList<Option> options;
        int result;
        // Kept apart from the result because writing nothing does not settle it: the rows with
        // BMXUSERNAME return 0 and expect a backup, while the rows that return 15 expect none.
        bool backup;
    } rows[] = {
        {"only BMXUSERNAME", {{BMXUSERNAME, "admin"}}, 0, true},
        {"BMXUSERNAME and BMXPASSWORD", {{BMXUSERNAME, "admin"}, {BMXPASSWORD, "pw"}}, 0, true},
        {"only BMXCERTIFICATE", {{BMXCERTIFICATE, "/c.pem"}}, 15, false},
        {"id 0", {{0, "x"}}, 15, false},
        {"id above 29", {{30, "x"}}, 15, false},
        {"internal option without ISSELFUPDATE=true",
         {{OPERATIONREQUESTOR, "OS Administrator"}},
         15,
         false},
        {"ISSELFUPDATE=false alone", {{ISSELFUPDATE, "false"}}, 15, false},
        {"ISSELFUPDATE that is not true opens nothing",
         {{ISSELFUPDATE, "x"}, {KXZAMPID, "7"}},
         15,
         false},
    };
    for (const auto& row : rows) {
        resetValidState();
        const Outcome outcome = run(row.options);
        EXPECT_EQ(outcome.result, row.result) << row.name;
        // A refusal with 15 is silent too, so the result code is the sole sign of it here.
        EXPECT_TRUE(outcome.printed.isEmpty()) << row.name << ": " << outcome.printed.toStdString();
        // Looks at the recorded writes instead of comparing records, since writing back identical
        // content would leave the records equal and go unnoticed.
        EXPECT_TRUE(m_recording->writes.isEmpty()) << row.name;
        EXPECT_EQ(backupMade(), row.backup) << row.name;
    }
}

// (options, failing write) -> the writes in their order, the result, the
// message and the backup
TEST_F(SetCommandTest, ClosingWritesRunInOrderAndAFailedWriteEndsTheRun) {
    // Differs from the 0, 1 and 15 expected elsewhere, so finding it as the result shows that the
    // failed write's own code was handed through.
    constexpr int kWriteFailure = 17;
    const struct {
        const char* name;
        QList<Option> options;
        // Names the record whose write is to fail; {} lets both writes succeed.
        QString failing;
        // Lists attempts, not successes: with Settings failing the list still holds "Settings",
        // and the absent "KXORQ" shows that the run stopped there.
        QStringList writes;
        int result;
        // Compared with the end of the console text, because the lines of the options set earlier
        // come before it. An empty error matches any text, so those rows say nothing about the
        // output.
        QString error;
        bool backup;
    } rows[] = {
        {"Settings, then KXORQ",
         {{POLLINGINTERVALINMINUTES, "30"}, {SAVELOGS, "true"}},
         {},
         {"Settings", "KXORQ"},
         0,
         {},
         true},
        {"only KXORQ", {{POLLINGINTERVALINMINUTES, "30"}}, {}, {"KXORQ"}, 0, {}, true},
        {"a failed Settings write skips KXORQ and the backup",
         {{POLLINGINTERVALINMINUTES, "30"}, {SAVELOGS, "true"}},
         "Settings",
         {"Settings"},
         kWriteFailure,
         "Failed to write into ORQ settings namespace\n",
         false},
        {"a failed KXORQ write skips the backup",
         {{POLLINGINTERVALINMINUTES, "30"}, {SAVELOGS, "true"}},
         "KXORQ",
         {"Settings", "KXORQ"},
         kWriteFailure,
         "Failed to write into ORQ namespace\n",
         false},
        {"a failed setter beside a written option",
         {{POLLINGINTERVALINMINUTES, "0"}, {SAVELOGS, "true"}},
         {},
         {"Settings"},
         1,
         {},
         true},
    };
    for (const auto& row : rows) {
        resetValidState();
        // Drops the failure planted by the row before. Were the Settings failure left in place,
        // the next row would stop at Settings and never reach the KXORQ write it wants to see
        // fail.
        m_recording->failures.clear();
        if (!row.failing.isEmpty()) {
            m_recording->failures.insert(row.failing, kWriteFailure);
        }
        const Outcome outcome = run(row.options);
        // In the last row polling 0 fails its setter, so KXORQ has nothing to write and is absent,
        // while SaveLogs still causes the Settings write.
        EXPECT_EQ(m_recording->writes, row.writes) << row.name;
        EXPECT_EQ(outcome.result, row.result) << row.name;
        EXPECT_EQ(outcome.printed.endsWith(row.error), true)
            << row.name << ": " << outcome.printed.toStdString();
        EXPECT_EQ(backupMade(), row.backup) << row.name;
    }
}

// Two runs on one executor: the first turns the self-update flag on, and the second passes an
// internal option without repeating ISSELFUPDATE. The second can succeed only if the flag survives
// setParameters; in a fresh state an internal option on its own ends with 15.
TEST_F(SetCommandTest, ASelfUpdateOpensTheInternalOptionsForTheObjectsLife) {
    resetValidState();
    EXPECT_EQ(run({{ISSELFUPDATE, "true"}}).result, 0);
    EXPECT_TRUE(m_executor->selfUpdateFlag());
    // a second run over new parameters, as an import gives them
    m_executor->setParameters(parameterList({{ORQCOMPNAME, "next.rpm"}}));
    EXPECT_EQ(again().result, 0);
    // Reads the stored record, since a result of 0 alone would not show that the new name was
    // written.
    EXPECT_EQ(record(TOOLS_DATA_CLASS).value("ORQCompName").toString(), "next.rpm");
}

// Checks both outputs of one run: the console must stay empty while the same line is still found
// in the log.
TEST_F(SetCommandTest, AQuietRunStillLogsItsLines) {
    resetValidState();
    const Outcome outcome = run({{STAGERETRYCOUNT, "4"}}, false, true);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.printed.isEmpty());
    EXPECT_TRUE(m_log->text().contains(QStringLiteral("Set StageRetryCount: 4")));
}

// Asks for the verdict on a value without running the command. For BASELINEURI the rows accept
// "None" and http or https addresses ending in .iso, in either letter case. Other ids accept even
// an empty or senseless value here; a bad polling interval is caught later, by its setter.
TEST_F(SetCommandTest, OnlyABaselineUriHasAValueForm) {
    const CSetCommandExecutor set(false, false, m_metadata.get(), {}, {}, {}, {}, QString(), false,
                                  false);
    const struct {
        int id;
        const char* value;
        bool valid;
    } rows[] = {
        {BASELINEURI, "None", true},
        {BASELINEURI, "none", true},
        {BASELINEURI, "https://repo.example/b.iso", true},
        {BASELINEURI, "HTTP://repo.example/b.ISO", true},
        {BASELINEURI, "ftp://repo.example/b.iso", false},
        {BASELINEURI, "https://repo.example/b.zip", false},
        {BASELINEURI, "", false},
        {MODE, "", true},
        {POLLINGINTERVALINMINUTES, "x", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(set.isValueValid(row.id, QString::fromUtf8(row.value)), row.valid)
            << row.id << " " << row.value;
    }
}

}  // namespace
