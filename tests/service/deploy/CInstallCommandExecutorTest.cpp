// The deploy command over local records in the test's root: the fake update
// manager in the staging directory, the fake ps and rpm on PATH, and
// stand-ins for the stage, reboot, register and verify executors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "CommandTestSupport.h"
#include "FakeManagerBundle.h"
#include "JsonTexts.h"
#include "LocalOnlyMetadata.h"
#include "StateWrites.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "constants/MessageCode.h"
#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"
#include "deploy/CInstallCommandExecutor.h"
#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// These paths start at a virtual root. rooted() places them under the test's own directory, while
// writeFile and readFile take them as they stand, so wrap them only where a real path is needed.
const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
const QString kScenario = QStringLiteral("/scenario.json");
const QString kJournal = QStringLiteral("/fake-update-manager.journal");
const QString kBackup = QStringLiteral("/opt/orq/config/backup_cfg_installing.dat");
const QString kOwnPackage = QStringLiteral("orq-6.3.0-1.linux.x86_64.rpm");
// This is the listing with no process in it. A test that wants the manager service to be found
// appends one process line to it.
const QString kPsHeader = QStringLiteral("  PID TTY          TIME CMD\n");

// an executor that notes that it ran, may change the records, and answers a
// chosen result
class StandIn : public CCommandExecutor {
public:
    StandIn(QString name, QStringList* ran)
        : CCommandExecutor(false, true, nullptr), m_name(std::move(name)), m_ran(ran) {}
    // The name is noted before the action runs, and the result is read after it, so an action may
    // still change what is answered.
    int execute() override {
        m_ran->append(m_name);
        if (action) {
            action();
        }
        return result;
    }
    // Tests set another number where they must prove that the deploy passes on this executor's own
    // answer.
    int result = 34;
    std::function<void()> action;

private:
    QString m_name;
    QStringList* m_ran;
};

// Expected state writes are spelled as a state, a slash and this key, which is the form that
// loggedStateWrites gives back for the run.
QString key(int code) {
    return getMessageIdKey(code);
}

class InstallCommandTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        // These directories are static members, so they outlast the fixture; each set-up points
        // them at the current root again.
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        makeDir(QStringLiteral("/opt/orq/tmp/logs"));
        makeDir(QStringLiteral("/opt/orq/config"));
        // The metadata object is given a raw pointer to this double, so the double must be made
        // first and destroyed last.
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        // The fake manager is a separate program and knows nothing of rooted(), so it gets the
        // full path through the environment.
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), rooted(kScenario).toUtf8());
        scenario(QJsonObject{{"version", "8.1.0"}});
        setFakeStdout(QStringLiteral("ps"), kPsHeader.toUtf8());
        for (const char* name : {"stage", "reboot", "register", "verify"}) {
            m_standIns[name] = QSharedPointer<StandIn>::create(QLatin1String(name), &m_ran);
        }
        // The import hook is static and can't carry the fixture, which is why the function and the
        // flag it sets are static too.
        CInstallCommandExecutor::setInstallingBackupImport(&importBackup);
        s_backupAtImport = -1;
    }
    void TearDown() override {
        CInstallCommandExecutor::setInstallingBackupImport(nullptr);
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // stands in for the application's import: notes whether the backup was
    // there and removes it, as the application does
    static int importBackup(bool, CORQMetadataInterface*, CTQSAdapter*, CTQSInterface*, bool) {
        // A static function has no fixture to call rooted() on, so the root is read from the
        // environment instead.
        const QString path = QString::fromLocal8Bit(qgetenv("ORQ_ROOT")) + kBackup;
        // The check must come before the removal, or the flag would be 0 on every call.
        s_backupAtImport = QFile::exists(path) ? 1 : 0;
        QFile::remove(path);
        return 0;
    }
    // There are three states: -1 when the import was not called, 0 when it was called without a
    // backup, and 1 when the backup was there.
    static inline int s_backupAtImport = -1;

    // The whole scenario is replaced, so a field left out, such as the version, doesn't survive
    // from an earlier call.
    void scenario(const QJsonObject& object) const {
        writeFile(kScenario, QJsonDocument(object).toJson());
    }
    // the manager's files of a build from 800 on, the fake as its program
    // and a log-gathering script that leaves a mark, recorded as verified
    // by the stage's own writer
    void installManager() const {
        // Calling this again restores files that an earlier row removed or changed, so table tests
        // call it at the start of each row.
        layFakeManagerBundle(rooted(kStaging));
        // The mark has a relative path. It lands where gathered() looks only if the script is run
        // with the staging directory as its working directory.
        const QString script =
            writeFile(kStaging + '/' + ZAM_GATHER_LOGS_SCRIPT, "#!/bin/sh\ntouch gathered.mark\n");
        ::chmod(QFile::encodeName(script).constData(), 0700);
        writeFile(kStaging + QStringLiteral("/nic.zip"), "component\n");
        // The record is written after the files are in place. A test that alters the script
        // afterwards therefore makes it differ from what was verified. A failed assertion here
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(CKXZAMAdapter::writeVerificationRecord(rooted(kStaging),
                                                           ZAM_FILE_LIST.split(QLatin1Char(' '))));
    }
    // the agent's records as a stage leaves them; the inventory names nic.zip
    void records(const QString& status, const QJsonObject& moreData = {},
                 const QJsonObject& moreSettings = {}) const {
        // These are defaults for a deploy that may go ahead. The loop below replaces a value whose
        // key is already there, so a caller names only the members that differ.
        QJsonObject data{{"Mode", "ondemand"},
                         {"IsSelfUpdate", false},
                         {"SelfUpdateStatus", "None"},
                         {"StagingDirectory", rooted(kStaging)},
                         {"OperationRequestor", "Administrator"},
                         {"Verify", "autoVerify"}};
        for (auto it = moreData.begin(); it != moreData.end(); ++it) {
            data.insert(it.key(), it.value());
        }
        QJsonObject settings{{"RequestStatus", status},
                             {"MessageID", "untouched"},
                             {"OperationMode", "Online"},
                             {"UpdateSubOperationAllowed", "Ignore"},
                             {"UriBaselineVersion", "2026.12"},
                             {"SaveLogs", false},
                             {"DirectDeploy", false}};
        // Overrides work as above: passing SaveLogs as true, for example, replaces the false set
        // here and leaves the other settings alone.
        for (auto it = moreSettings.begin(); it != moreSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        writeRecord("CORQData", QJsonDocument(data).toJson());
        writeRecord("CORQSettingsData", QJsonDocument(settings).toJson());
        // The component is still pending and has the name of the file that installManager lays, so
        // removing that file makes a staged component go missing.
        const QJsonArray inventory{
            QJsonObject{{"ComponentFileName", "nic.zip"}, {"DeploymentResult", "Pending"}}};
        writeRecord("CSystemInventory",
                    QJsonDocument(QJsonObject{{"ComponentInventory", inventory}}).toJson());
    }

    std::unique_ptr<CInstallCommandExecutor> executor(
        bool rebootAfterDeploy = false, bool offline = false,
        QSharedPointer<CSecurityUtilityLinux> security =
            QSharedPointer<CSecurityUtilityLinux>::create()) {
        return std::make_unique<CInstallCommandExecutor>(
            false, false, m_metadata.get(), m_adapter.get(), m_tqs.get(), m_standIns["stage"],
            m_standIns["reboot"], m_standIns["register"], m_standIns["verify"], security,
            rebootAfterDeploy, offline);
    }
    struct Run {
        int result;
        QString printed;
        QStringList writes;  // "state/message key" of the state writes, in order
    };
    // The log keeps growing over a test, so its length is noted first and only the text added by
    // this run is searched for state writes. Reading the captured output also ends the capture,
    // which lets the next run start a new one.
    Run run(CCommandExecutor& executor) const {
        const int mark = m_log->text().size();
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout()),
                loggedStateWrites(m_log->text().mid(mark))};
    }

    // The value is read from the stored record and not from the metadata object, so a test sees
    // what was really saved. A missing member reads as an empty string.
    QString settings(const char* member) const {
        return record("CORQSettingsData").value(member).toString();
    }
    QString data(const char* member) const { return record("CORQData").value(member).toString(); }
    QStringList additional() const {
        return recordedAdditionalMessages(record("CORQSettingsData"));
    }
    // The fake manager writes one JSON object per line. The newline at the end yields an empty
    // last piece, which is skipped.
    QList<QJsonObject> journal() const {
        QList<QJsonObject> runs;
        for (const QByteArray& line : readFile(kJournal).split('\n')) {
            if (!line.isEmpty()) {
                runs << QJsonDocument::fromJson(line).object();
            }
        }
        return runs;
    }
    // the manager's runs other than its version question
    int installRuns() const {
        // An install run is told from the version question by the encrypted input file option
        // among its arguments. The journal isn't emptied between rows, so the count covers the
        // whole test so far.
        int runs = 0;
        for (const QJsonObject& entry : journal()) {
            runs += entry.value("argv").toArray().contains(ZAM_OPT_INPUTFILE_ENC) ? 1 : 0;
        }
        return runs;
    }
    bool gathered() const { return QFile::exists(rooted(kStaging + "/gathered.mark")); }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QMap<QString, QSharedPointer<StandIn>> m_standIns;
    // Names add up over all runs of a test. A table test that compares the list exactly for each
    // row has to clear it first.
    QStringList m_ran;
};

}  // namespace

// No staging directory is ever laid here. A deploy that gets past the checks therefore fails at
// once with 51, which tells an allowed row from a refused one without running the manager.
TEST_F(InstallCommandTest, Preconditions) {
    struct Row {
        const char* what = "";
        QString status = "Staged";
        QString mode = "ondemand";
        QString subOperation = "Ignore";
        QString operationMode = "Online";
        bool offline = false;
        bool managerService = false;
        // allowed rows end at the missing staging directory (51)
        int result = 51;
        // Left empty, this means that the output isn't compared, not that nothing may be printed.
        QString printed;
        QStringList writes;
        QStringList additional;
    };
    const QString installing = "Installing/" + key(MessageCode::Success);
    const QString missing = "InstallFailed/" + key(MessageCode::StagingDirectoryValidationFailed);
    // The detail message carries the checked path in parentheses after its id, so the rooted path
    // is needed here.
    const QString detail = fullMessageId(MessageCode::StagingDirectoryValidationFailedDetail) +
                           "(" + rooted(kStaging) + ")";
    // A refused row expects result 15, no state write and no additional message unless its change
    // says otherwise.
    const auto refused = [](const char* what, const std::function<void(Row&)>& change) {
        Row row;
        row.what = what;
        row.result = 15;
        change(row);
        return row;
    };
    // An allowed row expects two writes in order, first Installing and then InstallFailed, since
    // the state is changed before the staging directory is found missing.
    const auto allowed = [&](const char* what, const std::function<void(Row&)>& change) {
        Row row;
        row.what = what;
        row.writes = QStringList{installing, missing};
        row.additional = QStringList{detail};
        change(row);
        return row;
    };
    const QList<Row> rows = {
        refused("deploy already running",
                [](Row& r) {
                    r.status = "Installing";
                    r.printed = "Current deploy status is Installing. Deployment not allowed\n";
                }),
        refused("reboot pending, no reboot asked",
                [](Row& r) {
                    r.status = "InstalledPendingReboot";
                    r.printed =
                        "Current deploy status is InstalledPendingReboot. Deployment not "
                        "allowed\n";
                }),
        refused("manager service runs",
                [](Row& r) {
                    // This refusal has its own result and leaves an additional message, yet the
                    // request state isn't written.
                    r.managerService = true;
                    r.result = 50;
                    r.printed = "An instance of ZAM is already running. Deployment not allowed\n";
                    r.additional = QStringList{fullMessageId(MessageCode::ZamRunningInstanceFound)};
                }),
        refused("autostage asked to deploy",
                [](Row& r) {
                    // Two rows are refused with a state write: the state stays Staged and only the
                    // message key changes, to give the reason.
                    r.mode = "autostage";
                    r.subOperation = "Deploy";
                    r.writes = QStringList{"Staged/" + key(MessageCode::HigherORQModeIsNeeded)};
                }),
        refused("autodeploy without a word",
                [](Row& r) {
                    r.mode = "autodeploy";
                    r.subOperation = "Wait";
                    r.writes = QStringList{"Staged/" +
                                           key(MessageCode::WaitingForUpdateManagerInstruction)};
                }),
        refused("Offline online",
                [](Row& r) {
                    // The word is compared with its case. Offline is refused in an online run,
                    // while the row below with offline in lower case is let through.
                    r.operationMode = "Offline";
                    r.printed =
                        "Mode is recognised as Offline, but the Environment is Online. "
                        "Command will not proceed\n";
                }),
        refused("Online offline",
                [](Row& r) {
                    r.offline = true;
                    r.printed =
                        "Mode is recognised as Online but Environment is Offline. "
                        "Command will not proceed\n";
                }),
        allowed("autostage told to ignore",
                [](Row& r) {
                    r.mode = "autostage";
                    r.subOperation = "Ignore";
                }),
        allowed("autodeploy asked to stage: allowed, then held before the install",
                [](Row& r) {
                    // Permission to stage is enough for the first checks but not for the install.
                    // The run ends with 34 before Installing is written, so the missing directory
                    // is never reported.
                    r.mode = "autodeploy";
                    r.subOperation = "Stage";
                    r.result = 34;
                    r.writes = QStringList{"Staged/" +
                                           key(MessageCode::WaitingForUpdateManagerInstruction)};
                    r.additional.clear();
                }),
        allowed("offline in lower case online", [](Row& r) { r.operationMode = "offline"; }),
        allowed("Offline offline",
                [](Row& r) {
                    r.operationMode = "Offline";
                    r.offline = true;
                }),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        records(row.status, {{"Mode", row.mode}},
                {{"UpdateSubOperationAllowed", row.subOperation},
                 {"OperationMode", row.operationMode}});
        // The listing is set for every row, so the service line of one row is gone again in the
        // next.
        setFakeStdout(
            QStringLiteral("ps"),
            (kPsHeader + (row.managerService ? " 12 ? 00:00:01 zam_service_x64\n" : "")).toUtf8());
        auto deploy = executor(false, row.offline);
        const Run result = run(*deploy);
        EXPECT_EQ(result.result, row.result);
        if (!row.printed.isEmpty()) {
            EXPECT_EQ(result.printed, row.printed);
        }
        EXPECT_EQ(result.writes, row.writes);
        EXPECT_EQ(additional(), row.additional);
        if (row.result == 51) {
            EXPECT_TRUE(
                result.printed.contains("Staging directory does not exists; deploy failed\n"));
        }
        // Verification is switched off only in an offline run that passed the checks. The row with
        // Online in an offline run is refused with 15 and must leave autoVerify as it was.
        EXPECT_EQ(data("Verify"), row.offline && row.result == 51 ? "noVerify" : "autoVerify");
        EXPECT_TRUE(m_ran.isEmpty()) << m_ran.join(',').toStdString();
    }
}

TEST_F(InstallCommandTest, RebootPendingRunsTheRebootAtOnceWhenAsked) {
    records("InstalledPendingReboot");
    m_standIns["reboot"]->result = 41;
    auto deploy = executor(true);
    const Run result = run(*deploy);
    EXPECT_EQ(result.result, 41);
    EXPECT_EQ(m_ran, QStringList{"reboot"});
    EXPECT_TRUE(result.writes.isEmpty());
    EXPECT_EQ(installRuns(), 0);
}

// The deploy's log gathering runs the staged script only as the stage
// verified it, else the agent's own beside the program: also right after a
// stage that failed having copied the image's script.
TEST_F(InstallCommandTest, TheLogGatheringRunsOnlyAVerifiedStagedScript) {
    // This script writes its mark through the root variable, so the mark is found whatever the
    // working directory is.
    const QString own = writeFile(QStringLiteral("/opt/orq/bin/") + ZAM_GATHER_LOGS_SCRIPT,
                                  "#!/bin/sh\ntouch \"$ORQ_ROOT/own.mark\"\n");
    ::chmod(QFile::encodeName(own).constData(), 0700);
    const QString record = kStaging + '/' + ZAM_VERIFICATION_RECORD;
    // Each row starts from a complete, verified bundle and its change then breaks one thing, or
    // nothing in the first row.
    const struct {
        const char* what;
        QString status;
        std::function<void()> change;
        bool staged;
    } rows[] = {
        {"a reboot pending, verified", "InstalledPendingReboot", [] {}, true},
        {"a reboot pending, nothing recorded", "InstalledPendingReboot",
         [&] { ASSERT_TRUE(QFile::remove(rooted(record))); }, false},
        {"a reboot pending, the script changed since", "InstalledPendingReboot",
         [&] {
             // The changed script would still leave the same mark if it were run. Only the
             // comparison with the record can keep the mark from appearing.
             writeFile(kStaging + '/' + ZAM_GATHER_LOGS_SCRIPT,
                       "#!/bin/sh\ntouch gathered.mark\n# changed\n");
         },
         false},
        {"a stage that failed after copying the image's script", "Pending",
         [&] {
             m_standIns["stage"]->result = MessageCode::FileCopyError;
             // what such a stage leaves: its clear took the record, its
             // copy brought the script
             m_standIns["stage"]->action = [&] { QFile::remove(rooted(record)); };
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        installManager();
        records(row.status, {}, {{"SaveLogs", true}});
        // All rows share one root, so both marks are removed first; otherwise a mark from the row
        // before would count for this one.
        QFile::remove(rooted(kStaging + "/gathered.mark"));
        QFile::remove(rooted(QStringLiteral("/own.mark")));
        row.change();
        // The reboot flag is needed for the pending reboot rows, which would otherwise be refused.
        // The result isn't looked at, as only the choice of script matters.
        auto deploy = executor(true);
        run(*deploy);
        // Together the two checks demand exactly one mark per row: one of the scripts must run,
        // and never both.
        EXPECT_EQ(gathered(), row.staged);
        EXPECT_EQ(exists(QStringLiteral("/own.mark")), !row.staged);
    }
}

// As no staging directory is laid, a deploy that goes on after the stage ends with 51. With state
// Staged, a stage answer of 3 lets it go on, but an answer of 0 is turned into result 1.
TEST_F(InstallCommandTest, StageFirst) {
    const QString installing = "Installing/" + key(MessageCode::Success);
    const QString missing = "InstallFailed/" + key(MessageCode::StagingDirectoryValidationFailed);
    struct Row {
        const char* what;
        QString status;
        QStringList messageIds;
        int stageResult;
        // The recorded state matters beside the stage's answer. Answer 5 with StageFailed returns
        // 5 and prints the failure, while answer 2 with the state still Pending returns 2 and
        // prints nothing about it.
        QString statusAfterStage;  // what the stage records
        QString subOperation;
        bool staged;  // the stage ran
        int result;
        QStringList writes;
        bool printedFailure;
    };
    // A scheduled request is staged first only when this message is recorded. The row stores it in
    // lower case and is still recognised, so the id is matched without regard to case.
    const QString retry = fullMessageId(MessageCode::RetryStageAtScheduleTime);
    const QList<Row> rows = {
        {"pending: staged first",
         "Pending",
         {},
         3,
         "Staged",
         "Ignore",
         true,
         51,
         {installing, missing},
         false},
        {"pending, stage answered 0: still a failure",
         "Pending",
         {},
         0,
         "Staged",
         "Ignore",
         true,
         1,
         {},
         true},
        {"pending, stage failed", "Pending", {}, 5, "StageFailed", "Ignore", true, 5, {}, true},
        {"stage left no staged state", "Pending", {}, 2, "Pending", "Ignore", true, 2, {}, false},
        {"scheduled without the retry message",
         "Scheduled",
         {},
         34,
         "Scheduled",
         "Ignore",
         false,
         51,
         {installing, missing},
         false},
        {"scheduled with the retry message",
         "Scheduled",
         {retry.toLower()},
         4,
         "Scheduled",
         "Ignore",
         true,
         51,
         {installing, missing},
         false},
        {"stage allowed only",
         "Pending",
         {},
         34,
         "Staged",
         "Stage",
         true,
         34,
         {"Staged/" + key(MessageCode::WaitingForUpdateManagerInstruction)},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The list is compared exactly for each row, so the stage of the row before must not
        // remain in it.
        m_ran.clear();
        QJsonArray messages;
        for (const QString& id : row.messageIds) {
            messages.append(QJsonObject{{"MessageID", id}});
        }
        records(
            row.status, {},
            {{"AdditionalMessageIDs", messages}, {"UpdateSubOperationAllowed", row.subOperation}});
        m_standIns["stage"]->result = row.stageResult;
        // This runs in the middle of the deploy. It checks that the acceptance message is already
        // recorded while the request state is still the old one, and then plays the stage's part
        // by writing the new state. It refers to the current row, so it must run within this
        // iteration.
        m_standIns["stage"]->action = [&] {
            EXPECT_EQ(settings("RequestStatus"), row.status);
            EXPECT_TRUE(additional().contains(fullMessageId(MessageCode::PendingRequestAccepted)))
                << additional().join(',').toStdString();
            // The state is written through the metadata object that the deploy itself was given,
            // so the deploy sees it when the stage returns.
            m_metadata->setString(NS_SETTINGS, "RequestStatus", row.statusAfterStage);
        };
        auto deploy = executor();
        const Run result = run(*deploy);
        EXPECT_EQ(result.result, row.result);
        EXPECT_EQ(m_ran, row.staged ? QStringList{"stage"} : QStringList{});
        EXPECT_EQ(result.writes, row.writes);
        EXPECT_EQ(result.printed.contains("Staging failed; could not proceed to deploy\n"),
                  row.printedFailure);
        // The baseline is announced only once the deploy goes on; the number is the one that
        // records() puts into the settings.
        if (row.result == 51) {
            EXPECT_TRUE(result.printed.contains("Deploying using baseline 2026.12\n"));
        }
    }
}

// The rows follow the order of the checks: the manager's own files, then the staged components,
// then the manager's version. Each fails after Installing is written and before an install run.
TEST_F(InstallCommandTest, StagedFilesAndManagerVersion) {
    const QString installing = "Installing/" + key(MessageCode::Success);
    const QString restConfig = kStaging + "/x64/" + ZAM_REST_DIR + '/' + ZAM_REST_CONFIG;
    const QString component = kStaging + "/nic.zip";
    const QString missingFiles =
        "Deployment failed due to missing ZAM files/components in the staging directory\n";
    struct Row {
        const char* what;
        QString removed;
        QJsonObject scenario;
        // A direct deploy skips the check of staged components but not that of the manager's own
        // files. With nic.zip gone it gets as far as the version, where 7.2.0 is below 7.4 and
        // gives 49; with redfish.conf gone it still ends with 79.
        bool directDeploy;
        int result;
        QString printed;
    };
    const QList<Row> rows = {
        {"redfish.conf missing", restConfig, {{"version", "8.1.0"}}, false, 79, missingFiles},
        {"redfish.conf missing, direct deploy",
         restConfig,
         {{"version", "8.1.0"}},
         true,
         79,
         missingFiles},
        {"staged component missing", component, {{"version", "8.1.0"}}, false, 79, missingFiles},
        {"staged component missing, direct deploy: the version gate follows",
         component,
         {{"version", "7.2.0"}},
         true,
         49,
         "Version of ZAM in the baseline ISO is lower than 7.4; Deploy Failed\n"},
        {"manager does not start",
         QString(),
         {{"fault", "nostart"}},
         false,
         101,
         "Unable to execute ZAM to verify ZAM version; Deploy Failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        installManager();
        records("Staged", {}, {{"DirectDeploy", row.directDeploy}});
        // The file is taken away only after the bundle and its record are written, as
        // installManager would put it back.
        if (!row.removed.isEmpty()) {
            QFile::remove(rooted(row.removed));
        }
        scenario(row.scenario);
        auto deploy = executor();
        const Run result = run(*deploy);
        EXPECT_EQ(result.result, row.result);
        EXPECT_TRUE(result.printed.contains(row.printed)) << result.printed.toStdString();
        // The result is also the message code here, so result 79 must be recorded as InstallFailed
        // with the key of 79.
        EXPECT_EQ(result.writes, (QStringList{installing, "InstallFailed/" + key(row.result)}));
        // The manager may have been asked for its version by now, but that question isn't counted
        // as an install run.
        EXPECT_EQ(installRuns(), 0);
    }
}

TEST_F(InstallCommandTest, InstallRunsTheManagerAndFinishes) {
    installManager();
    records("Staged", {}, {{"SaveLogs", true}});
    // the previous run's reports go before the run
    writeFile(ZAM_EXECUTION_DETAILS_DIR + "/ZAM_Execution_Details_old.xml", "<old/>");
    writeFile(ZAM_LOG_DIR + '/' + ZAM_INSTALL_DETAILS_FILE,
              "<installdetails><NodeReturnCode>0</NodeReturnCode></installdetails>");
    // Exit code 1 with nic.zip reported as successful has to end as InstalledPendingReboot with
    // result 34. The exit code isn't 0, yet the run counts as installed.
    scenario(QJsonObject{
        {"version", "8.1.0"},
        {"exitCode", 1},
        {"installDetails",
         QJsonObject{{"components", QJsonArray{QJsonObject{{"ComponentName", "nic.zip"},
                                                           {"IsComponentSuccess", "true"}}}}}}});
    auto deploy = executor();
    const Run result = run(*deploy);
    EXPECT_EQ(result.result, 34);
    EXPECT_EQ(result.writes, (QStringList{"Installing/" + key(MessageCode::Success),
                                          "InstalledPendingReboot/" + key(MessageCode::Success)}));
    EXPECT_EQ(installRuns(), 1);
    ASSERT_FALSE(journal().isEmpty());
    // The version question comes before the install, so the last journal entry is the install run.
    const QJsonObject manager = journal().last();
    EXPECT_TRUE(jsonTexts(manager.value("lines")).contains("SOURCEPATH=" + rooted(kStaging)))
        << QJsonDocument(manager).toJson().toStdString();
    // the input file is stored encrypted only
    const QByteArray input = readFile(kStaging + '/' + ZAM_DEPLOY_INPUT_FILE);
    // This check must stand beside the next one, because a missing file would read as empty and
    // would also contain no SOURCEPATH.
    EXPECT_FALSE(input.isEmpty());
    EXPECT_FALSE(input.contains("SOURCEPATH"));
    EXPECT_FALSE(
        QFile::exists(rooted(ZAM_EXECUTION_DETAILS_DIR + "/ZAM_Execution_Details_old.xml")));
    // the settings were saved before the run and are gone afterwards
    EXPECT_EQ(s_backupAtImport, 1);
    EXPECT_FALSE(QFile::exists(rooted(kBackup)));
    EXPECT_TRUE(record("CSystemInventory").contains("DeployStartTime"));
    EXPECT_TRUE(gathered());
    // a run that needs a reboot is not verified here
    EXPECT_FALSE(m_ran.contains("verify"));
}

// The manager's error code is found in the execution details and added unchanged to the additional
// messages, while the result and the recorded state carry the deploy's own failure code.
TEST_F(InstallCommandTest, FailedRunCarriesTheManagersErrorCode) {
    installManager();
    // SaveLogs keeps its default of false here, so even a failed run must not gather logs,
    // although the staged script is verified.
    records("Staged");
    scenario(QJsonObject{
        {"version", "8.1.0"},
        {"exitCode", 255},
        {"executionDetails",
         QJsonArray{QJsonObject{
             {"name", "ZAM_Execution_Details.xml"},
             {"steps", QJsonArray{"<executiondetails><startuperror>true</startuperror>"
                                  "<errorreport><errorcode>ZAM-E-0042</errorcode></errorreport>"
                                  "</executiondetails>"}}}}},
        {"installDetails", QJsonObject{{"isInstallerSuccess", false}}}});
    auto deploy = executor();
    const Run result = run(*deploy);
    EXPECT_EQ(result.result, MessageCode::ZAMDeploymentFailed);
    EXPECT_EQ(result.writes,
              (QStringList{"Installing/" + key(MessageCode::Success),
                           "InstallFailed/" + key(MessageCode::ZAMDeploymentFailed)}));
    EXPECT_TRUE(additional().contains("ZAM-E-0042")) << additional().join(',').toStdString();
    EXPECT_FALSE(gathered());
}

// For a self-update the deploy checks the named package, marks the update as in progress and
// exits. The full manager bundle is laid so that a manager run or log gathering would be possible,
// and its absence means something.
TEST_F(InstallCommandTest, SelfUpdateHandsOverWithoutTheManager) {
    installManager();
    // the fake rpm's key ring holds the known keys; the package is signed by one
    QByteArray ring;
    for (const auto& known : KNOWN_SIGNING_KEYS) {
        ring += known.package.toUtf8() + '\n';
    }
    writeFile(QStringLiteral("/var/lib/rpm/fake-installed"), ring);
    // Only the first known key is listed as imported, with a semicolon after it, though the ring
    // above holds all of them. The signed rows use that same key.
    writeFile(IMPORTED_KEYS_FILE, KNOWN_SIGNING_KEYS[0].package.toUtf8() + ';');
    struct Row {
        const char* what;
        QString status;
        // The signed rows put eight more digits before the known id, so a longer signer id that
        // ends in a known one must be accepted. An empty signer leaves the package unsigned.
        QString signer;
        int result;
        QString statusAfter;
        QStringList writes;
        // Rows that don't name a component get the package inside the staging directory.
        QString component = kOwnPackage;
    };
    const QList<Row> rows = {
        {"pending, signed", "Pending", "00112233" + KNOWN_SIGNING_KEYS[0].id, 0, "InProgress", {}},
        {"pending, unsigned",
         "Pending",
         QString(),
         MessageCode::CompSecurityVerficationFailed,
         "Pending",
         {"InstallFailed/" + key(MessageCode::CompSecurityVerficationFailed)}},
        {"already in progress", "InProgress", QString(), 0, "InProgress", {}},
        // a signed package outside the staging directory is none of its own
        {"pending, signed, named outside",
         "Pending",
         "00112233" + KNOWN_SIGNING_KEYS[0].id,
         MessageCode::CompSecurityVerficationFailed,
         "Pending",
         {"InstallFailed/" + key(MessageCode::CompSecurityVerficationFailed)},
         "../../elsewhere/" + kOwnPackage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // SaveLogs is on for every row, so the check for no gathering below shows that a
        // self-update skips it even when logs are wanted.
        records("Staged",
                {{"IsSelfUpdate", true},
                 {"SelfUpdateStatus", row.status},
                 {"ORQCompName", row.component}},
                {{"SaveLogs", true}});
        // The path is cleaned first, so the outside name becomes /var/tmp/elsewhere/ plus the
        // package. That file exists and is signed, which leaves its place as the only reason for
        // the refusal.
        writeFile(
            QDir::cleanPath(kStaging + '/' + row.component),
            "stand-in package\n" +
                (row.signer.isEmpty() ? QByteArray() : "signed-by: " + row.signer.toUtf8() + '\n'));
        auto deploy = executor();
        const Run result = run(*deploy);
        EXPECT_EQ(result.result, row.result);
        EXPECT_EQ(data("SelfUpdateStatus"), row.statusAfter);
        EXPECT_EQ(result.writes, row.writes);
        // A hand-over leaves the request at Staged, and only a refused package sets it to
        // InstallFailed. The self-update state then stays Pending.
        EXPECT_EQ(settings("RequestStatus"), row.writes.isEmpty() ? "Staged" : "InstallFailed");
        // The exit is announced only on the step from Pending to InProgress. An update already in
        // progress also returns 0, but without the notice and without needing a signed package.
        EXPECT_EQ(result.printed.contains("ORQ will now exit for self-update"),
                  row.statusAfter == "InProgress" && row.status == "Pending");
        EXPECT_EQ(installRuns(), 0);
        EXPECT_FALSE(gathered());
    }
}
