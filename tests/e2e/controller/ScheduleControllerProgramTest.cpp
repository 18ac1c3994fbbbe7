// A scheduled deploy against the emulator, then "orq -status" through the
// real program: the schedule executor runs in this process (no command of
// the program reaches it) over the agent's records as the program left them,
// with the fake update manager in the staged root answering the deploy.
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "CLogSession.h"
#include "ControllerProgramTest.h"
#include "FakeManagerBundle.h"
#include "ScheduleChain.h"
#include "adapter/CTQSAdapter.h"
#include "config/CScheduleCommandExecutor.h"
#include "constants/MessageCode.h"
#include "deploy/CInstallCommandExecutor.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/ScheduleState.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// The path is relative to the staged root. SetUp hands its rooted form to the environment before
// the file exists, and the test writes the file there later, so both must use this one constant.
const QString kScenario = QStringLiteral("/scenario.json");
// Both the controller's clock and the schedule's DateTime take this value, so the schedule is due
// at exactly the controller's present time. Changing one without the other would move the due
// time.
const char* const kNow = "2026-06-01T12:00:00Z";
const char* const kBaseline = "http://10.0.0.5/img/bp.iso";

class ScheduleControllerProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp/logs"));
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), QFile::encodeName(rooted(kScenario)));
        // Only the heading of a process listing, so no process appears to be running.
        setFakeStdout(QStringLiteral("ps"), "  PID TTY          TIME CMD\n");
    }

    // the members on the controller and in the local record
    void amendBoth(const char* path, const QString& className, const QJsonObject& members) {
        Json::Value value;
        // The members go through JSON text because the emulator takes Json::Value while the
        // records use QJsonObject. A failed assertion here leaves only this helper: the caller's
        // test goes on, though marked failed.
        ASSERT_TRUE(bmxemu::parseJson(QJsonDocument(members).toJson().toStdString(), value));
        amendResource(path, value);
        // The local record is read, changed and written back, so members not named keep what the
        // program stored. A named member is replaced whole: a nested object such as Schedule is
        // not merged with the old one.
        QJsonObject local = record(className);
        for (auto it = members.begin(); it != members.end(); ++it) {
            local.insert(it.key(), it.value());
        }
        writeFile(QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json"),
                  QJsonDocument(local).toJson());
    }
};

TEST_F(ScheduleControllerProgramTest, ACompletedScheduledDeployShowsCompletedInTheStatus) {
    startController();
    // the controller's clock stands still where it reads now
    const int64_t frozen = controllerNowMs();
    // The time is read before the clock is replaced, and the lambda holds a copy of it. With the
    // clock standing still, the due time stays equal to the controller's time however long the
    // runs take.
    emulator().model().setClock([frozen] { return frozen; });
    emulator().apply(
        bmxemu::parseScenarioText(std::string(R"({"clock": {"dateTime": ")") + kNow + R"("}})"));
    // These runs come before the records are amended, because amendBoth builds on the stored
    // records and a later run could write over the state laid out below.
    ASSERT_EQ(setCredentials().status, 0) << logText().toStdString();
    ASSERT_EQ(run({"-status"}).status, 0) << logText().toStdString();

    // the root as a stage leaves it, and the schedule as the external
    // manager's synchronisation leaves it: due now, waiting for its deploy
    const QString staging = rooted(QStringLiteral("/opt/orq/staging"));
    layFakeManagerBundle(staging);
    // The name must match ComponentFileName in the inventory written below, which lists this
    // component with its result still pending.
    writeFile(QStringLiteral("/opt/orq/staging/nic.zip"), "component\n");
    writeFile(kScenario, rebootAskingDeployScenario());
    amendBoth(kToolsPath, QStringLiteral("CORQData"),
              {{"Mode", "autodeploy"}, {"StagingDirectory", staging}});
    // The baseline address here is repeated as BaselineUri in the next call, so that the settings
    // and the server's own resource name the same baseline.
    amendBoth(kSettingsPath, QStringLiteral("CORQSettingsData"),
              {{"RequestStatus", "Staged"},
               {"UriBaseline", kBaseline},
               {"UpdateSubOperationAllowed", "Ignore"},
               {"UriBaselineVersion", "2026.12"},
               {"Schedule", QJsonObject{{"DateTime", kNow},
                                        {"ScheduleOptions", "StageImmediately"},
                                        {"ScheduleStatus", "Waiting"},
                                        {"ScheduleType", ""},
                                        {"Recurrence", 0}}}});
    amendBoth("/redfish/v1/systems/1/kxserversettings", QStringLiteral("CQHData"),
              {{"BaselineUri", kBaseline}});
    const QJsonArray inventory{
        QJsonObject{{"ComponentFileName", "nic.zip"}, {"DeploymentResult", "Pending"}}};
    writeFile(QStringLiteral("/opt/orq/vital/CSystemInventory.json"),
              QJsonDocument(QJsonObject{{"ComponentInventory", inventory}}).toJson());

    {
        // The block ends the log session and destroys the in-process objects before the program is
        // started again, so the status run below depends on what was stored and not on objects
        // still alive here.
        const CLogSession session;
        // The executor runs inside the test process, so its static directories are pointed at the
        // staged root, like the paths the program itself is given.
        CGlobal::s_applicationDir = QDir(rooted(QStringLiteral("/opt/orq/bin")));
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        // The adapter is used by the store and the view, and these two by the metadata interface.
        // Locals are destroyed in reverse order, so this order of declaration keeps each object
        // alive as long as its users.
        CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        adapter.setBMXCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        CJsonInterface store(false, true, adapter);
        CTQSInterface view(&adapter, false, false);
        CORQMetadataInterface metadata(&view, &store, false);
        // Set on the store but read back below through the metadata interface, which was built
        // over that same store.
        store.setScheduleState(ScheduleState::WaitingForDeploy);
        const CCommandExecutorSharedPtr stage(new QuietStandIn);
        const CCommandExecutorSharedPtr install(new CInstallCommandExecutor(
            true, true, &metadata, &adapter, &view, stage,
            CCommandExecutorSharedPtr(new QuietStandIn),
            CCommandExecutorSharedPtr(new QuietStandIn),
            CCommandExecutorSharedPtr(new QuietStandIn),
            QSharedPointer<CSecurityUtilityLinux>::create(), false, false));
        CScheduleCommandExecutor schedule(true, true, &metadata, stage, install);
        // The scenario's deploy asks for a reboot, yet the schedule must count as a success and as
        // Completed; the outstanding reboot shows only in the RequestStatus checked at the end.
        EXPECT_EQ(schedule.execute(), MessageCode::Success) << session.text().toStdString();
        EXPECT_EQ(metadata.getScheduleState(), ScheduleState::Completed);
    }

    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    // Any number of dots and spaces may pad the label, but only spaces may follow the word before
    // the line ends, so a longer status that merely begins with "Completed" does not match.
    const QRegularExpression line(QStringLiteral("Scheduled Status\\.*: *Completed *\\n"));
    EXPECT_TRUE(status.output.contains(line)) << status.output.toStdString();
    EXPECT_EQ(record(QStringLiteral("CORQSettingsData")).value("RequestStatus").toString(),
              QStringLiteral("InstalledPendingReboot"));
}

}  // namespace
