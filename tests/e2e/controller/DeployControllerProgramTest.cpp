// "orq -deploy" through the real program against the emulator (a generation
// 5 controller over the channel) in the TALVAR mode: a baseline laid out as
// the stage leaves it, with the fake update manager as its manager, whose
// scenario decides the outcome; and the deploy finish and the server
// settings status over the same records.
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <memory>

#include "CLogSession.h"
#include "ControllerViewFixture.h"
#include "FakeManagerBundle.h"
#include "HostCommand.h"
#include "OrqProgramTest.h"
#include "constants/ZamConstants.h"

namespace {

const QString kStaging = QStringLiteral("/opt/orq/staging");
const QString kScenario = QStringLiteral("/scenario.json");
const QString kJournal = QStringLiteral("/fake-update-manager.journal");

class DeployControllerProgramTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        makeDir(QStringLiteral("/tmp"));
        m_program = installOrqProgram(root());
        setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "1");
        setEnv(QStringLiteral("ORQ_SHARED_CLOCK"), QFile::encodeName(rooted(kClock)));
        // the clock starts before the emulator, which keeps its time from the
        // start rather than the host's until the first run writes the file
        writeFile(kClock, QByteArray::number(CSharedVirtualClock::kStartMs));
        setEnv(QStringLiteral("TALVAR"), "1");
        unsetEnv(QStringLiteral("MINISOTALVAR"));
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), QFile::encodeName(rooted(kScenario)));
        startChannel(3);
        stageBaseline();
        // The command runner hands a baseline deploy to the deploy executor
        // only when the controller's queued-update state cannot be told (an
        // empty queue or a readable one belongs to the queued updates): the
        // queue names a task (its count is read three times before), but
        // its expanded listing fails.
        emulator().apply(bmxemu::parseScenarioText(
            R"({"updateService": {"tasks": [{"Id": "1", "Name": "BIOS update",
                "Filename": "bios.zip", "State": "Pending", "UpdatableBy": ["Bmc"],
                "Command": "ApplyUpdate"}]}, "faults": [)" +
            status("GET", "/redfish/v1/UpdateService/UpdateTaskQueue*", 500, 0, 3) + "]}"));
    }

    // the staging directory as a stage leaves it: the manager's files, the
    // fake as its program, one component; the records say "Staged" (or the
    // state given, with the root record's members changed)
    void stageBaseline(const std::string& requestStatus = "Staged",
                       const QJsonObject& toolsChanges = QJsonObject(), bool saveLogs = false,
                       const std::string& moreSettings = std::string()) {
        layFakeManagerBundle(rooted(kStaging));
        writeFile(kStaging + QStringLiteral("/nic.zip"), "component\n");

        const QString staging = rooted(kStaging);
        const std::string members = R"("RequestStatus": ")" + requestStatus +
                                    R"(", "OperationMode": "Offline",
            "UpdateSubOperationAllowed": "Ignore", "UriBaselineVersion": "2026.12",
            "SaveLogs": )" + std::string(saveLogs ? "true" : "false") +
                                    R"(, "DirectDeploy": false, "WaitTimeInSeconds": 5)" +
                                    moreSettings;
        QFile defaults(QStringLiteral(ORQ_DATA_DIR "/ORQ_Wex10.json"));
        ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
        QJsonObject tools = QJsonDocument::fromJson(defaults.readAll()).object();
        for (const auto& member : {std::pair<const char*, QJsonValue>{"Mode", "ondemand"},
                                   {"@odata.type", "#ORQ.v6_2_1.ORQ"},
                                   {"StagingDirectory", staging},
                                   {"OperationRequestor", "OS Administrator"},
                                   {"ServiceState", "Disabled"},
                                   {"IsSelfUpdate", false},
                                   {"SelfUpdateStatus", "None"}}) {
            tools.insert(QLatin1String(member.first), member.second);
        }
        for (auto member = toolsChanges.begin(); member != toolsChanges.end(); ++member) {
            tools.insert(member.key(), member.value());
        }
        resources(R"("/redfish/v1/systems/1/kxorq/": )" +
                  QJsonDocument(tools).toJson().toStdString() +
                  R"(, "/redfish/v1/systems/1/kxorq/settings/": )" + settingsText(members));
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QByteArray::fromStdString(settingsText(members)));
        const QJsonArray inventory{
            QJsonObject{{"ComponentFileName", "nic.zip"}, {"DeploymentResult", "Pending"}}};
        writeFile(QStringLiteral("/opt/orq/vital/CSystemInventory.json"),
                  QJsonDocument(QJsonObject{{"ComponentInventory", inventory}}).toJson());
    }
    void scenario(const QJsonObject& object) const {
        writeFile(kScenario, QJsonDocument(object).toJson());
    }
    // a manager run that installs the one component
    void installsTheComponent() const {
        scenario(QJsonObject{
            {"version", "8.1.0"},
            {"exitCode", 0},
            {"installDetails", QJsonObject{{"components", QJsonArray{QJsonObject{
                                                              {"ComponentName", "nic.zip"},
                                                              {"IsComponentSuccess", "true"}}}}}}});
    }
    QJsonObject settingsRecord() const {
        return QJsonDocument::fromJson(
                   readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")))
            .object();
    }
    QList<QJsonObject> managerRuns() const {
        QList<QJsonObject> runs;
        for (const QByteArray& line : readFile(kJournal).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (QJsonDocument(entry).toJson().contains(ZAM_OPT_INPUTFILE_ENC.toUtf8())) {
                runs << entry;
            }
        }
        return runs;
    }
    QString programLog() const { return orqLogText(rooted(QStringLiteral("/opt/orq/tmp"))); }
    // every run of this fixture starts the program installed in the root,
    // so that what it writes beside its own directory stays in the root
    OrqRun runOrqProgram(const QStringList& arguments) const {
        return ::runOrqProgram(arguments, m_program);
    }
    // the staging directory handed to another user, with a log gathering
    // planted in it that leaves a mark when it runs
    void stagingOfAnotherUser() const {
        const QString script = writeFile(kStaging + '/' + ZAM_GATHER_LOGS_SCRIPT,
                                         "#!/bin/sh\ntouch \"$ORQ_ROOT/ran\"\n");
        QFile::setPermissions(script, QFileDevice::Permissions(0x7755));
        ASSERT_EQ(::chown(QFile::encodeName(rooted(kStaging)).constData(), 65534, 65534), 0);
    }
    bool refusalLogged() const {
        return CLogSession::mentions(programLog(), "Staging directory " + rooted(kStaging) +
                                                       " is refused: it belongs to another user");
    }

    static inline const QString kClock = QStringLiteral("/clock");
    QString m_program;
};

TEST_F(DeployControllerProgramTest, TheManagersSuccessEndsActivatedOffline) {
    installsTheComponent();
    const OrqRun deploy = runOrqProgram({"-deploy"});
    EXPECT_EQ(deploy.status, 0) << deploy.output.toStdString() << programLog().toStdString();
    EXPECT_TRUE(deploy.output.contains(QStringLiteral("Deploying using baseline 2026.12")))
        << deploy.output.toStdString();
    EXPECT_EQ(managerRuns().size(), 1);
    EXPECT_EQ(settingsRecord().value("RequestStatus").toString(), QStringLiteral("Activated"));
    // the input file is stored encrypted only
    EXPECT_FALSE(readFile(kStaging + '/' + ZAM_DEPLOY_INPUT_FILE).contains("SOURCEPATH"));
}

// The settings are saved beside the program before the manager runs, in a
// "config" folder the program makes itself, root's alone (the installed
// layout has none), and carried across an installation that reset the
// controller: the finishing step finds the agent's namespace gone, imports
// the backup and deletes it.
TEST_F(DeployControllerProgramTest, TheInstallationBackupRestoresWhatAControllerResetLost) {
    installsTheComponent();
    stageBaseline("Staged", QJsonObject{{"PollingIntervalInMinutes", 45}});
    const QString folder = QStringLiteral("/opt/orq/config");
    const QString backup = folder + QStringLiteral("/backup_cfg_installing.dat");
    ASSERT_FALSE(exists(folder));
    // the controller's first request after the manager's run finds the
    // agent's root namespace gone; what the backup's folder held then
    struct AtReset {
        bool done = false;
        QByteArray backup;
        struct stat folder {};
    };
    const auto atReset = std::make_shared<AtReset>();
    bmxemu::CBmxModel& model = emulator().model();
    const bmxemu::RedfishHandler served = model.resourceHandler();
    model.setResourceHandler(
        [this, served, atReset, folder, backup](bmxemu::CBmxModel& controller,
                                                const bmxemu::RedfishRequest& request,
                                                bmxemu::RedfishAnswer& answer) {
            if (!atReset->done && managerRuns().size() == 1) {
                atReset->done = true;
                atReset->backup = readFile(backup);
                ::lstat(QFile::encodeName(rooted(folder)).constData(), &atReset->folder);
                controller.redfish().remove(kRoot);
            }
            served(controller, request, answer);
        });

    const OrqRun deploy = runOrqProgram({"-deploy"});
    EXPECT_EQ(deploy.status, 0) << deploy.output.toStdString() << programLog().toStdString();
    ASSERT_TRUE(atReset->done);
    EXPECT_TRUE(S_ISDIR(atReset->folder.st_mode));
    EXPECT_EQ(atReset->folder.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(atReset->folder.st_uid, ::geteuid());
    EXPECT_TRUE(atReset->backup.contains("[<POLLINGINTERVALINMINUTES>]\n45\n"))
        << atReset->backup.toStdString();
    EXPECT_TRUE(CLogSession::mentions(programLog(), "Imported settings from backup successfully"))
        << programLog().toStdString();
    EXPECT_FALSE(exists(backup));
    EXPECT_EQ(settingsRecord().value("RequestStatus").toString(), QStringLiteral("Activated"));
}

TEST_F(DeployControllerProgramTest, TheManagersFailureEndsInstallFailed) {
    scenario(QJsonObject{{"version", "8.1.0"},
                         {"exitCode", 255},
                         {"installDetails", QJsonObject{{"isInstallerSuccess", false}}}});
    const OrqRun deploy = runOrqProgram({"-deploy"});
    EXPECT_EQ(deploy.status, 1) << deploy.output.toStdString();
    EXPECT_TRUE(deploy.output.contains(QStringLiteral("Deployment Failed")))
        << deploy.output.toStdString();
    EXPECT_EQ(managerRuns().size(), 1);
    EXPECT_EQ(settingsRecord().value("RequestStatus").toString(), QStringLiteral("InstallFailed"));
}

TEST_F(DeployControllerProgramTest, TheNewAgentFinishesTheSelfUpdateAndClearsTheFlag) {
    // the old agent started the manager and was replaced; the manager has
    // ended and left its report
    installsTheComponent();
    QProcess manager;
    startFakeManagerRun(manager, rooted(kStaging + "/x64/" + ZAM_BINARY),
                        rooted(kStaging + '/' + ZAM_DEPLOY_INPUT_FILE), "OPERATION=DEPLOY\n");
    ASSERT_TRUE(commandEnded(manager, 20000));
    const qint64 pid = manager.processId() > 0 ? manager.processId() : 999999;
    stageBaseline("Installing", QJsonObject{{"IsSelfUpdate", true},
                                            {"KXZAMPID", int(pid)},
                                            {"SelfUpdateStatus", "InProgress"},
                                            {"ORQCompName", "orq-7.1.0.rpm"}});
    writeFile(QStringLiteral("/usr/local/orq/orq_recovery.dat"), "");

    // the finish ends as the deploy would have: a success without a reboot
    // verifies, and the verify finds no version the install changed (the
    // manager's report names none), so the run fails
    const OrqRun finish = runOrqProgram({"-deployfinish"});
    EXPECT_EQ(finish.status, 1);
    const QString log = programLog();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Recovery file successfully deleted after "
                                    "initialisation")));
    EXPECT_TRUE(log.contains(QStringLiteral("ZAM process finished"))) << log.toStdString();
    // the manager's report was read: the deploy moved on past "Installing"
    EXPECT_TRUE(log.contains(QStringLiteral("Return code from ZAM 2")));
    EXPECT_EQ(settingsRecord().value("RequestStatus").toString(), QStringLiteral("ActivateFailed"));
    EXPECT_EQ(settingsRecord().value("MessageID").toString(), QStringLiteral("ActivationFailed"));
    EXPECT_TRUE(log.contains(QStringLiteral("State successfully set to Activating")));
    EXPECT_FALSE(exists(QStringLiteral("/usr/local/orq/orq_recovery.dat")));
    const QJsonObject tools =
        QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/CORQData.json"))).object();
    EXPECT_FALSE(tools.value("IsSelfUpdate").toBool());
    EXPECT_EQ(tools.value("KXZAMPID").toInt(), 0);

    const OrqRun query = runOrqProgram({"-isselfupdate"});
    EXPECT_EQ(query.status, 1);
    EXPECT_EQ(query.output.trimmed().split('\n').last(), QStringLiteral("no"))
        << query.output.toStdString();
}

// "orq -activate force" on a deploy waiting for its reboot: the host is asked
// to reboot in 10 seconds with the reboot message, and the deploy is
// "Activating"; a refused reboot is "ActivateFailed". A deploy in another
// state, one the host has rebooted since, and a reboot option that asks for
// a manual reboot activate nothing.
TEST_F(DeployControllerProgramTest, ActivateRebootsADeployWaitingForItsReboot) {
    // the controller's queue holds nothing, so the baseline deploy is the
    // one to activate
    emulator().apply(bmxemu::parseScenarioText(R"({"updateService": {"tasks": []}, "faults": []})"));
    // up for an hour
    setFakeStdout(QStringLiteral("esxcli-system-stats-uptime-get"), "3600000000\n");
    const auto bootedHoursAgo = [](int hours) {
        return QDateTime::currentDateTime().addSecs(-3600 * hours).toString(
            QStringLiteral("yyyyMMddhhmmss"));
    };
    const QStringList reboot{"system", "shutdown", "reboot", "-d", "10", "-r",
                             "Rebooting this server"};
    const struct {
        const char* name;
        const char* state;
        int bootedHoursAgo;  // as the deploy recorded it
        const char* action;
        int rebootExit;
        int status;
        const char* printed;
        const char* stateAfter;
        bool rebootAsked;
    } rows[] = {
        {"waiting for its reboot", "InstalledPendingReboot", 1, "IfNeeded", 0, 0,
         "System is going to be rebooted in 10 seconds", "Activating", true},
        {"the host refuses", "InstalledPendingReboot", 1, "Always", 1, 1, "Reboot Failed",
         "ActivateFailed", true},
        {"staged only", "Staged", 1, "IfNeeded", 0, 1,
         "Current deploy status is Staged. Activation cannot be performed.", "Staged", false},
        {"rebooted since", "InstalledPendingReboot", 3, "IfNeeded", 0, 1,
         "Reboot detected. Use -verify command to move the state to activated",
         "InstalledPendingReboot", false},
        {"a manual reboot", "InstalledPendingReboot", 1, "Never", 0, 1,
         "Manual reboot is required as Operation requestor requested a manual reboot",
         "InstalledPendingReboot", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        stageBaseline(row.state,
                      QJsonObject{{"LastBootUptime", bootedHoursAgo(row.bootedHoursAgo)}}, false,
                      R"(, "UriBaseline": "https://host/b.iso", "RebootOptions": {"Action": ")" +
                          std::string(row.action) +
                          R"(", "DelaySeconds": 60, "RebootMessage": "Rebooting this server"})");
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_SHUTDOWN_REBOOT_EXIT"),
                      QByteArray::number(row.rebootExit));
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));

        const OrqRun activate = runOrqProgram({"-activate", "force"});
        EXPECT_EQ(activate.status, row.status) << activate.output.toStdString();
        EXPECT_TRUE(activate.output.contains(QString::fromLatin1(row.printed)))
            << activate.output.toStdString();
        EXPECT_EQ(settingsRecord().value("RequestStatus").toString(),
                  QString::fromLatin1(row.stateAfter));
        EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).contains(reboot), row.rebootAsked);
    }
}

// The reboot's console logs go to the agent's own directory: links another
// user left under their names in the staging directory reach nothing.
TEST_F(DeployControllerProgramTest, ActivateLeavesLinksInTheStagingDirectoryAlone) {
    emulator().apply(
        bmxemu::parseScenarioText(R"({"updateService": {"tasks": []}, "faults": []})"));
    setFakeStdout(QStringLiteral("esxcli-system-stats-uptime-get"), "3600000000\n");
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_SHUTDOWN_REBOOT_STDOUT"),
                  "reboot asked\n");
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_MAINTENANCEMODE_GET_STDOUT"),
                  "Disabled\n");
    const QString hostFile = writeFile(QStringLiteral("/etc/host-file"), "host content\n");
    const struct {
        int exit;
        int status;
        const char* printed;
    } rows[] = {
        {1, 1, "Reboot Failed"},
        {0, 0, "System is going to be rebooted in 10 seconds"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.printed);
        stageBaseline(
            "InstalledPendingReboot",
            QJsonObject{{"LastBootUptime", QDateTime::currentDateTime().addSecs(-3600).toString(
                                               QStringLiteral("yyyyMMddhhmmss"))}},
            false, R"(, "UriBaseline": "https://host/b.iso")");
        for (const char* name : {"/orqsystemreboot.log", "/orqmaintenancemode.log"}) {
            const QString link = rooted(kStaging + QLatin1String(name));
            QFile::remove(link);
            ASSERT_EQ(::symlink(QFile::encodeName(hostFile).constData(),
                                QFile::encodeName(link).constData()),
                      0);
        }
        ASSERT_EQ(::chown(QFile::encodeName(rooted(kStaging)).constData(), 65534, 65534), 0);
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_SHUTDOWN_REBOOT_EXIT"),
                      QByteArray::number(row.exit));
        const OrqRun activate = runOrqProgram({"-activate", "force"});
        EXPECT_EQ(activate.status, row.status) << activate.output.toStdString();
        EXPECT_TRUE(activate.output.contains(QLatin1String(row.printed)))
            << activate.output.toStdString();
        EXPECT_EQ(readFile(QStringLiteral("/etc/host-file")), QByteArray("host content\n"));
        EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/orqsystemreboot.log")),
                  QByteArray("reboot asked\n"));
    }
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/orqmaintenancemode.log")),
              QByteArray("Disabled\n"));
}

// A command that finds the marker of an interrupted installation and no
// running service finishes the installation first, and runs only when that
// succeeded: the user settings the installation left are imported, and the
// marker stays until they were.
TEST_F(DeployControllerProgramTest, ACommandFinishesAnInterruptedInstallationFirst) {
    const QString marker = QStringLiteral("/usr/local/orq/orq_recovery.dat");
    const QString userSettings = QStringLiteral("/usr/local/orq/orq_cfg.dat");
    // nothing of the deploy is left to finish
    stageBaseline("Activated");
    writeFile(marker, "");
    writeFile(userSettings, "[<NOSUCHKEY>]\n1\n");
    const OrqRun refused = runOrqProgram({"-status"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(refused.output.contains(QStringLiteral("Staging Directory")))
        << refused.output.toStdString();
    EXPECT_TRUE(programLog().contains(QStringLiteral("Performing recovery of initialisation")));
    EXPECT_TRUE(exists(marker));
    EXPECT_TRUE(exists(userSettings));

    writeFile(userSettings, "[<POLLINGINTERVALINMINUTES>]\n45\n");
    const OrqRun status = runOrqProgram({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(QStringLiteral("Staging Directory")))
        << status.output.toStdString();
    EXPECT_FALSE(exists(marker));
    EXPECT_FALSE(exists(userSettings));
    const QJsonObject tools =
        QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/CORQData.json"))).object();
    EXPECT_EQ(tools.value("PollingIntervalInMinutes").toInt(), 45);
}

// The agent's own package as the controller names it, finished after the
// new agent started: only a name inside the staging directory is deleted,
// one leading out of it (or an absolute one) leaves the host's file alone.
TEST_F(DeployControllerProgramTest, TheDeployFinishDeletesOnlyItsOwnPackageInTheStagingDirectory) {
    installsTheComponent();
    const QString beside = QStringLiteral("/opt/etc/x");  // the staging directory's "../../etc/x"
    const struct {
        QString name;
        QString file;  // the host path the name leads to
        bool deleted;
    } rows[] = {
        {QStringLiteral("../../etc/x"), beside, false},
        {rooted(QStringLiteral("/etc/x")), QStringLiteral("/etc/x"), false},
        {QStringLiteral("orq-7.1.0.rpm"), kStaging + QStringLiteral("/orq-7.1.0.rpm"), true},
    };
    ASSERT_EQ(QDir::cleanPath(rooted(kStaging) + QStringLiteral("/../../etc/x")), rooted(beside));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        writeFile(row.file, "kept\n");
        stageBaseline("Staged",
                      QJsonObject{{"SelfUpdateStatus", "InProgress"}, {"ORQCompName", row.name}});
        writeFile(QStringLiteral("/usr/local/orq/orq_recovery.dat"), "");
        // its exit status follows the deploy that comes after
        runOrqProgram({"-deployfinish"});
        EXPECT_EQ(exists(row.file), !row.deleted) << programLog().toStdString();
        if (!row.deleted) {
            EXPECT_EQ(readFile(row.file), QByteArray("kept\n"));
            EXPECT_TRUE(programLog().contains(
                QStringLiteral("Refusing ORQCompName [%1]: it is not a plain file name")
                    .arg(row.name)));
        }
    }
}

// The management product's view of the server, read from a controller of
// the channel road: its address is shown, never the password in it.
TEST_F(DeployControllerProgramTest, ServerSettingsStatusShowsTheManagersUrlMasked) {
    writeFile(
        QStringLiteral("/opt/orq/vital/CQHData.json"),
        R"({"ApplianceUri": "https://admin:hunter2@appliance.example/x", "InstallType": "Full",
                  "BaselineUri": "https://host/b.iso", "InstallState": {"State": "Pending"}})");
    const OrqRun status = runOrqProgram({"-status", "serversettings"});
    EXPECT_TRUE(status.output.contains(QStringLiteral("https://<********>appliance.example/x")))
        << status.output.toStdString() << programLog().toStdString();
    EXPECT_FALSE(status.output.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(programLog().contains(QStringLiteral("hunter2")));
}

}  // namespace

// Nothing runs from a staging directory of another user: the deploy fails as
// without one, the manager never starts, and the log says why.
TEST_F(DeployControllerProgramTest, AStagingDirectoryOfAnotherUserRunsNothing) {
    installsTheComponent();
    stageBaseline("Staged", QJsonObject(), true);
    stagingOfAnotherUser();
    const OrqRun deploy = runOrqProgram({"-deploy"});
    EXPECT_EQ(deploy.status, 1) << deploy.output.toStdString();
    EXPECT_TRUE(
        deploy.output.contains(QStringLiteral("Staging directory does not exists; deploy failed")))
        << deploy.output.toStdString();
    EXPECT_FALSE(exists(kJournal));
    EXPECT_FALSE(exists(QStringLiteral("/ran")));
    EXPECT_EQ(settingsRecord().value("RequestStatus").toString(), QStringLiteral("InstallFailed"));
    EXPECT_TRUE(refusalLogged()) << programLog().toStdString();
}

// The verification after a reboot with SaveLogs set: neither the manager's
// checks nor the planted log gathering run from such a directory.
TEST_F(DeployControllerProgramTest,
       VerifyWithSaveLogsRunsNothingFromAStagingDirectoryOfAnotherUser) {
    installsTheComponent();
    // up for an hour, the install three hours back: a reboot
    setFakeStdout(QStringLiteral("esxcli-system-stats-uptime-get"), "3600000000\n");
    const QString installed =
        QDateTime::currentDateTime().addSecs(-3 * 3600).toString(QStringLiteral("yyyyMMddhhmmss"));
    stageBaseline("InstalledPendingReboot",
                  QJsonObject{{"LastBootUptime", installed}, {"Verify", "autoVerify"}}, true);
    stagingOfAnotherUser();
    const OrqRun verify = runOrqProgram({"-verify"});
    EXPECT_NE(verify.status, 0) << verify.output.toStdString();
    EXPECT_FALSE(exists(kJournal));
    EXPECT_FALSE(exists(QStringLiteral("/ran")));
    EXPECT_EQ(settingsRecord().value("RequestStatus").toString(), QStringLiteral("ActivateFailed"))
        << programLog().toStdString();
    EXPECT_TRUE(refusalLogged()) << programLog().toStdString();
}

// The request asked to ignore warnings: the import of the manager's request
// writes that on the controller only, and the deploy's synchronisation
// brings it into the local record, where the deploy reads it.
TEST_F(DeployControllerProgramTest, ARequestThatIgnoresWarningsIsDeployedSo) {
    installsTheComponent();
    bmxemu::CRedfishStore& store = emulator().model().redfish();
    const bmxemu::RedfishResource* settings = store.find(kSettings);
    ASSERT_NE(settings, nullptr);
    Json::Value request = settings->body;
    request["IgnoreWarnings"] = true;
    store.put(kSettings, request);
    ASSERT_FALSE(settingsRecord().value("IgnoreWarnings").toBool());
    // the local records hold nothing the controller lacks
    Json::Value inventory;
    ASSERT_TRUE(bmxemu::parseJson(
        readFile(QStringLiteral("/opt/orq/vital/CSystemInventory.json")).toStdString(), inventory));
    store.put("/redfish/v1/systems/1/kxorq/systeminventory/", inventory);
    for (const QString& name : {QStringLiteral("CORQData"), QStringLiteral("CORQSettingsData")}) {
        const QString file = QStringLiteral("/opt/orq/vital/") + name + QStringLiteral(".json");
        QJsonObject local = QJsonDocument::fromJson(readFile(file)).object();
        local.insert("isWriteSynced", true);
        writeFile(file, QJsonDocument(local).toJson());
    }
    const OrqRun deploy = runOrqProgram({"-deploy"});
    EXPECT_EQ(deploy.status, 0) << deploy.output.toStdString() << programLog().toStdString();
    const QList<QJsonObject> runs = managerRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(QJsonDocument(runs.first()).toJson().contains(ZAM_OPT_IGNORE_WARNINGS.toUtf8()))
        << QJsonDocument(runs.first()).toJson().toStdString();
}
