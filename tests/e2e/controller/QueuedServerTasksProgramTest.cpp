// The controller's ResetServer and HostPoweroff items through the real
// program while the queued updates are active: a due item of the agent's is
// taken, the host is asked to reboot or power off, and the outcome is
// written back; one of another updater is left to it.
#include <sys/stat.h>

#include <QFileInfo>

#include "AdoptedStaging.h"
#include "QueueProgramTest.h"
#include "constants/BaseConstants.h"

namespace {

const char* const kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/1";

class QueuedServerTasksProgramTest : public QueueProgramTest {
protected:
    void SetUp() override {
        QueueProgramTest::SetUp();
        // up for an hour
        setFakeStdout(QStringLiteral("esxcli-system-stats-uptime-get"), "3600000000\n");
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_MAINTENANCEMODE_GET_STDOUT"),
                      "Enabled\n");
    }
    // one pending item with the command, of the updaters given
    void startWithItem(const std::string& command, const std::string& updatableBy,
                       const QJsonObject& toolMembers = QJsonObject()) {
        QJsonObject tools{{"OperationRequestor", "OS Administrator"},
                          {"StagingDirectory",
                           adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")))}};
        for (auto it = toolMembers.begin(); it != toolMembers.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
        startController(R"({"tasks": [{"Id": "1", "State": "Pending", "Command": ")" + command +
                            R"(", "UpdatableBy": [")" + updatableBy + R"("]}]})",
                        tools);
    }
    // the host's shutdown command with the verb and the reason
    static QStringList shutdown(const QString& verb, const QString& reason) {
        return {"system", "shutdown", verb, "-d", "10", "-r", reason};
    }
    int shutdowns(const QString& verb) const {
        int asked = 0;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            asked += call.mid(0, 3) == QStringList({"system", "shutdown", verb}) ? 1 : 0;
        }
        return asked;
    }
    bool shutdownAsked(const QString& verb) const { return shutdowns(verb) > 0; }
};

}  // namespace

// A due item of the agent's: taken (InProgress with the marker), marked
// Complete, the host asked, and the outcome written as its result, once; the
// run ends there.
TEST_F(QueuedServerTasksProgramTest, AnOwnedResetOrPowerOffIsCarriedOutAndItsOutcomeWritten) {
    const struct {
        const char* command;
        const char* verb;
        const char* reason;
        const char* printed;
        int hostExit;
        const char* result;
    } rows[] = {
        {"ResetServer", "reboot", "Rebooting this server",
         "Processing Reset server request and overriding present ORQ settings", 0, "Success"},
        {"ResetServer", "reboot", "Rebooting this server", "Reboot Failed", 1, "UpdateFailed"},
        {"HostPoweroff", "poweroff", "ShutdownMessage",
         "Processing HostPoweroff server request and overriding present ORQ settings", 0,
         "Success"},
        {"HostPoweroff", "poweroff", "ShutdownMessage", "Shutdown Failed", 1, "UpdateFailed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.hostExit));
        TearDown();
        SetUp();
        startWithItem(row.command, "RuntimeAgent");
        setFakeAnswer(
            QStringLiteral("esxcli"),
            QStringLiteral("SYSTEM_SHUTDOWN_%1_EXIT").arg(QString::fromLatin1(row.verb).toUpper()),
            QByteArray::number(row.hostExit));
        const Run deploy = run({"-deploy"});
        EXPECT_TRUE(deploy.output.contains(QString::fromLatin1(row.printed)))
            << deploy.output.toStdString() << logText().toStdString();
        EXPECT_TRUE(fakeCalls(QStringLiteral("esxcli"))
                        .contains(shutdown(QString::fromLatin1(row.verb),
                                           QString::fromLatin1(row.reason))));

        const std::vector<Json::Value> sentBack = patches(kItem);
        ASSERT_EQ(sentBack.size(), 3u) << logText().toStdString();
        Json::Value taken(Json::objectValue);
        taken["State"] = "InProgress";
        taken["ResultLog"] = "!ORQ!";
        EXPECT_EQ(sentBack[0], taken);
        EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
        EXPECT_EQ(sentBack[2]["State"].asString(), "Complete");
        EXPECT_EQ(sentBack[2]["Result"]["MessageId"].asString(), row.result);
        const Json::Value item = m_emulator->model().redfish().find(kItem)->body;
        EXPECT_EQ(item["State"].asString(), "Complete");
        EXPECT_EQ(item["Result"]["MessageId"].asString(), row.result);
    }
}

// A reset whose reboot the host refused: the run says that the host did not
// reboot and that the item is written failed, and gives no mode hint, which
// would not help; the deploy that may reboot asks the host once more.
TEST_F(QueuedServerTasksProgramTest, AResetTheHostRefusedSaysSoAndGivesNoModeHint) {
    const QString notRebooted = QStringLiteral(
        "Reboot Failed\nThe host did not reboot; the ResetServer task is written back to the BMX "
        "task queue as failed\n");
    const struct {
        const char* command;
        int reboots;
    } rows[] = {{"-deploy", 1}, {"-deployreboot", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        TearDown();
        SetUp();
        startWithItem("ResetServer", "RuntimeAgent");
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_SHUTDOWN_REBOOT_EXIT"), "1");
        const Run deploy = run({QString::fromLatin1(row.command)});
        EXPECT_TRUE(deploy.output.contains(notRebooted)) << deploy.output.toStdString();
        EXPECT_FALSE(deploy.output.contains(QStringLiteral("Set the orq service mode")))
            << deploy.output.toStdString();
        EXPECT_EQ(shutdowns(QStringLiteral("reboot")), row.reboots) << logText().toStdString();
        const Json::Value item = m_emulator->model().redfish().find(kItem)->body;
        EXPECT_EQ(item["State"].asString(), "Complete");
        EXPECT_EQ(item["Result"]["MessageId"].asString(), "UpdateFailed");
    }
}

// A reset in a staging directory other than the default: the run's clear
// leaves the directory the agent's (private and marked) whatever the reset
// writes there afterwards, so the next clear and the next queued run take it
// again instead of finding it "not empty, no marker" for good.
TEST_F(QueuedServerTasksProgramTest, AResetLeavesTheStagingDirectoryToTheNextRun) {
    startWithItem("ResetServer", "RuntimeAgent");
    const QString staging = rooted(QStringLiteral("/opt/orq/staging"));
    bmxemu::CRedfishStore& store = m_emulator->model().redfish();
    const Json::Value queued = store.find(kItem)->body;
    const Run first = run({"-deploy"});
    ASSERT_TRUE(shutdownAsked(QStringLiteral("reboot"))) << first.output.toStdString();
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(staging).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFileInfo(staging + QLatin1Char('/') + STAGING_DIRECTORY_MARKER).isFile())
        << logText().toStdString();

    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 0) << clear.output.toStdString() << logText().toStdString();
    EXPECT_TRUE(clear.output.contains(QStringLiteral("Cleared Staging directory")))
        << clear.output.toStdString();

    // the controller queues the reset again: the next run takes it
    store.put(kItem, queued);
    const Run second = run({"-deploy"});
    EXPECT_EQ(second.status, first.status) << second.output.toStdString();
    EXPECT_EQ(patches(kItem).size(), 6u);
    EXPECT_EQ(store.find(kItem)->body["State"].asString(), "Complete");
    EXPECT_TRUE(QFileInfo(staging + QLatin1Char('/') + STAGING_DIRECTORY_MARKER).isFile());
}

// The item's "Complete" refused: the reset is not asked, and the item stays
// in progress with the agent's marker. The next run finishes it as it would
// have: "Complete" first, then the reset, asked once, and "Success" for it.
TEST_F(QueuedServerTasksProgramTest, AResetWhoseCompleteWasRefusedIsCarriedOutByTheNextRun) {
    startWithItem("ResetServer", "RuntimeAgent");
    const int64_t refused = m_emulator->addFault(bmxemu::parseScenarioText(
        std::string(R"({"on": "request", "method": "PATCH", "path": ")") + kItem +
        R"(", "skip": 1, "times": 0, "answer": "status", "status": 500})"));
    const Run first = run({"-deploy"});
    EXPECT_EQ(first.status, 1) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains(
        QStringLiteral("The BMX did not take the outcome of the task %1").arg(kItem)))
        << first.output.toStdString();
    EXPECT_EQ(shutdowns(QStringLiteral("reboot")), 0);
    EXPECT_EQ(m_emulator->model().redfish().find(kItem)->body["State"].asString(), "InProgress");
    const size_t before = patches(kItem).size();

    ASSERT_TRUE(m_emulator->model().removeFault(refused));
    const Run second = run({"-deploy"});
    EXPECT_EQ(second.status, 0) << second.output.toStdString() << logText().toStdString();
    EXPECT_EQ(shutdowns(QStringLiteral("reboot")), 1) << logText().toStdString();
    EXPECT_TRUE(
        fakeCalls(QStringLiteral("esxcli"))
            .contains(shutdown(QStringLiteral("reboot"), QStringLiteral("Rebooting this server"))));
    const std::vector<Json::Value> sentBack = patches(kItem);
    ASSERT_GE(sentBack.size(), before + 2) << logText().toStdString();
    Json::Value finished(Json::objectValue);
    finished["State"] = "Complete";
    finished["ResultLog"] = "!ORQ!";
    EXPECT_EQ(sentBack[before], finished);
    finished["Result"]["MessageId"] = "Success";
    EXPECT_EQ(sentBack.back(), finished);
    const Json::Value item = m_emulator->model().redfish().find(kItem)->body;
    EXPECT_EQ(item["State"].asString(), "Complete");
    EXPECT_EQ(item["Result"]["MessageId"].asString(), "Success");
}

// The reset's result word is the item's last write: a controller that
// refuses any write after it finds none, and the run, whose outcome it
// holds, succeeds without a line saying otherwise.
TEST_F(QueuedServerTasksProgramTest, AResetsResultIsItsLastWrite) {
    startWithItem("ResetServer", "RuntimeAgent");
    m_emulator->addFault(bmxemu::parseScenarioText(
        std::string(R"({"on": "request", "method": "PATCH", "path": ")") + kItem +
        R"(", "skip": 3, "times": 0, "answer": "status", "status": 500})"));
    const Run deploy = run({"-deploy"});
    EXPECT_EQ(deploy.status, 0) << deploy.output.toStdString() << logText().toStdString();
    EXPECT_FALSE(deploy.output.contains(QStringLiteral("The BMX did not take the outcome")))
        << deploy.output.toStdString();
    EXPECT_EQ(shutdowns(QStringLiteral("reboot")), 1);
    EXPECT_EQ(patches(kItem).size(), 3u) << logText().toStdString();
    const Json::Value item = m_emulator->model().redfish().find(kItem)->body;
    EXPECT_EQ(item["State"].asString(), "Complete");
    EXPECT_EQ(item["Result"]["MessageId"].asString(), "Success");
}

// A due item of another updater is its owner's: nothing is written to it,
// the host is not asked, and the run says why it stops.
TEST_F(QueuedServerTasksProgramTest, AResetOrPowerOffOfAnotherUpdaterIsLeftToIt) {
    const struct {
        const char* command;
        const char* verb;
        const char* printed;
    } rows[] = {
        {"ResetServer", "reboot",
         "ORQ is not performing the reboot, user needs to wait till the system is rebooted"},
        {"HostPoweroff", "poweroff",
         "ORQ is not performing the hostpoweroff, user needs to wait till the system is "
         "shutting down"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        TearDown();
        SetUp();
        startWithItem(row.command, "Bmc");
        const Run deploy = run({"-deploy"});
        EXPECT_TRUE(deploy.output.contains(QString::fromLatin1(row.printed)))
            << deploy.output.toStdString();
        EXPECT_TRUE(patches(kItem).empty());
        EXPECT_FALSE(shutdownAsked(QString::fromLatin1(row.verb)));
        EXPECT_EQ(m_emulator->model().redfish().find(kItem)->body["State"].asString(), "Pending");
    }
}

// The management appliance's power-off while the service deploys and
// reboots on its own and the host is not in maintenance mode: the run waits
// two minutes (on the clock), leaves the item pending and powers nothing off.
TEST_F(QueuedServerTasksProgramTest, AnAppliancesPowerOffOutsideMaintenanceModeIsHeldBack) {
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_MAINTENANCEMODE_GET_STDOUT"),
                  "Disabled\n");
    startWithItem("HostPoweroff", "RuntimeAgent",
                  QJsonObject{{"OperationRequestor", "KXHelmora"},
                              {"Mode", "autodeployreboot"},
                              {"ServiceState", "Running"},
                              {"IsMaintenanceModeSet", false}});
    // the appliance's request, under way, in its namespace beside the agent's
    bmxemu::CRedfishStore& store = m_emulator->model().redfish();
    Json::Value provider = store.find("/redfish/v1/Providers/1")->body;
    Json::Value href(Json::objectValue);
    href["href"] = "/redfish/v1/systems/1/kxserversettings/";
    provider["Resources"].append(href);
    store.put("/redfish/v1/Providers/1", provider);
    Json::Value request(Json::objectValue);
    request["BaselineUri"] = "None";
    request["EnableBMXQueuedUpdates"] = true;
    request["InstallState"]["State"] = "Installing";
    store.put("/redfish/v1/systems/1/kxserversettings/firmwaredriverbaselinesettings", request);
    const qint64 before = sharedClockMs();
    const Run deploy = run({"-deploy"});
    EXPECT_TRUE(deploy.output.contains(
        QStringLiteral("ORQ is in Autodeployreboot mode and HostPoweroff request encountered. "
                       "But, ESXi OS is not in maintenance mode")))
        << deploy.output.toStdString() << logText().toStdString();
    EXPECT_GE(sharedClockMs() - before, 120000);
    EXPECT_TRUE(patches(kItem).empty());
    EXPECT_FALSE(shutdownAsked(QStringLiteral("poweroff")));
    EXPECT_EQ(m_emulator->model().redfish().find(kItem)->body["State"].asString(), "Pending");
}
