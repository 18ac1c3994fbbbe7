// The schedule executor against the emulator's clock, with the real deploy
// (the fake update manager in a staged root answers it). The stage is the
// real one where it refuses (15, 50); where a row needs a stage outcome a
// stand-in records it as a stage would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>

#include "CRecordingClock.h"
#include "CommandTestSupport.h"
#include "ControllerViewFixture.h"
#include "FakeManagerBundle.h"
#include "LocalOnlyMetadata.h"
#include "ScheduleChain.h"
#include "StateWrites.h"
#include "config/CScheduleCommandExecutor.h"
#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CStageCommandExecutor.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/ScheduleState.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
const QString kScenario = QStringLiteral("/scenario.json");
const QString kJournal = QStringLiteral("/fake-update-manager.journal");
// What the fake ps prints when no update manager runs; the service line below is added when a row
// wants one.
const QString kPsHeader = QStringLiteral("  PID TTY          TIME CMD\n");
const QString kManagerService = QStringLiteral(" 12 ? 00:00:01 zam_service_x64\n");
// the controller's time in every row
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
const QString kBaseline = QStringLiteral("http://10.0.0.5/img/bp.iso");

// what the stage executor of a row does
enum class Stage {
    Staged,      // a stand-in that records "Staged" and answers 34
    CopyFailed,  // a stand-in that records "StageFailed" and answers 45
    Real,        // the real stage (it refuses in these rows)
};

class StageStandIn : public CCommandExecutor {
public:
    // The callback may be empty. Where given, it stands for something that happens while the stage
    // is still at work.
    StageStandIn(CORQMetadataInterface* metadata, Stage outcome, std::function<void()> after)
        : CCommandExecutor(true, true, metadata), m_outcome(outcome), m_after(std::move(after)) {}
    // Records the state before it answers, as the schedule reads both the code and the stored
    // status. The callback runs in between, so whatever it changes is already in force when the
    // schedule goes on.
    int execute() override {
        const int code =
            m_outcome == Stage::Staged ? MessageCode::Success : MessageCode::FileCopyError;
        setStateAndMessage(
            m_outcome == Stage::Staged ? QStringLiteral("Staged") : QStringLiteral("StageFailed"),
            code);
        if (m_after) {
            m_after();
        }
        return code;
    }

private:
    Stage m_outcome;
    std::function<void()> m_after;
};

// One run of the schedule: the first members are what records lays down, those from newState on
// are what check compares. The defaults describe an already staged schedule at exactly the
// controller's time in an automatic mode, so a row sets only what differs.
struct Row {
    const char* what = "";
    int state = ScheduleState::Pending;
    QString option = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    qint64 aheadSeconds = 0;  // the schedule from the controller's time
    QString dateTime;         // replaces the scheduled date-time when set
    QString status = QStringLiteral("Staged");
    Stage stage = Stage::Staged;
    bool managerService = false;
    QString installState = QStringLiteral("Scheduled");
    QString requestor = QStringLiteral("OS Administrator");
    bool selfUpdate = false;
    QString mode = QStringLiteral("autodeploy");
    bool baselineChanged = false;
    // expected
    int newState = ScheduleState::Completed;
    int result = MessageCode::Success;
    QString statusAfter;  // empty: as the deploy or stage left it, not checked
    QString messageId;    // empty: not checked
    // An empty list is an expectation of its own, that no message was added, so "not checked"
    // needs this separate mark.
    QStringList additional = {QStringLiteral("-")};  // "-": not checked
    QStringList ran;                                 // "stage" and "deploy", in order
    // Runs of the update manager counted from its journal, which tells a deploy that got through
    // from one that was refused early.
    int managerRuns = 0;
};

class ScheduleExecutorTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        // Puts a recording clock in place of the fixture's so that pauses can be counted. TearDown
        // has to undo this.
        CClock::setInstance(&m_clock);
        ::chmod(QFile::encodeName(makeDir(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        CGlobal::s_applicationDir = QDir(rooted(QStringLiteral("/opt/orq/bin")));
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        CGlobal::s_tempDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        makeDir(QStringLiteral("/opt/orq/tmp/logs"));
        makeDir(QStringLiteral("/opt/orq/config"));
        writeFile(QStringLiteral("/var/lib/fake-mount/table"), "/dev/sda1 on / type ext4 (rw)\n");
        // the controller's clock stands still where it reads now
        const int64_t frozen = controllerNowMs();
        // With a moving clock a row near a limit could change its outcome: a schedule 61 seconds
        // ahead counts as one minute, but two seconds later it would count as reached.
        emulator().model().setClock([frozen] { return frozen; });
        // the settings namespace the schedule status is written to
        resources(std::string("\"") + kSettings + "\": " + settingsText());
        // The metadata interface keeps plain pointers to the view and this store, so the store has
        // to exist first.
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        view().setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(&view(), m_store.get());
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), rooted(kScenario).toUtf8());
        // a deploy that installs and asks for a reboot
        writeFile(kScenario, rebootAskingDeployScenario());
        layFakeManagerBundle(rooted(kStaging));
        // The component that the inventory written by records names.
        writeFile(kStaging + QStringLiteral("/nic.zip"), "component\n");
    }
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        // m_clock is a member of this object and ends with it, so the fixture's clock must be back
        // in place before the base tears down.
        CClock::setInstance(&clock());
        ControllerViewFixture::TearDown();
    }

    // Gives the emulator a time in UTC, such as "2026-06-01T12:00:00Z", whatever zone the argument
    // is in.
    void controllerTime(const QDateTime& now) {
        emulator().apply(bmxemu::parseScenarioText(R"({"clock": {"dateTime": ")" +
                                                   now.toUTC().toString(Qt::ISODate).toStdString() +
                                                   R"("}})"));
    }
    // the agent's records as the row finds them
    void records(const Row& row) {
        // 600 seconds ahead gives 12:10:00Z and -16 * 60 gives 11:44:00Z. A dateTime set by the
        // row is written as it stands, which is how an unreadable one gets in.
        const QString scheduled = row.dateTime.isNull()
                                      ? kNow.addSecs(row.aheadSeconds).toString(Qt::ISODate)
                                      : row.dateTime;
        const QJsonObject tools{{"Mode", row.mode},
                                {"IsSelfUpdate", row.selfUpdate},
                                {"SelfUpdateStatus", "None"},
                                {"StagingDirectory", rooted(kStaging)},
                                {"OperationRequestor", row.requestor},
                                {"Verify", "autoVerify"}};
        // "untouched" is a marker: a row that expects it afterwards proves that the run wrote no
        // message id.
        const QJsonObject settings{
            {"RequestStatus", row.status},
            {"MessageID", "untouched"},
            {"OperationMode", "Online"},
            {"UpdateSubOperationAllowed", "Ignore"},
            {"UriBaseline", kBaseline},
            {"UriBaselineVersion", "2026.12"},
            {"SaveLogs", false},
            {"DirectDeploy", false},
            {"Schedule", QJsonObject{{"DateTime", scheduled}, {"ScheduleOptions", row.option}}}};
        // The baseline here equals UriBaseline above unless the row wants it changed; the two
        // addresses are what the schedule compares.
        const QJsonObject server{
            {"BaselineUri",
             row.baselineChanged ? QStringLiteral("http://10.0.0.5/img/other.iso") : kBaseline},
            {"InstallState", QJsonObject{{"State", row.installState}}}};
        const QJsonArray inventory{
            QJsonObject{{"ComponentFileName", "nic.zip"}, {"DeploymentResult", "Pending"}}};
        const QList<QPair<QString, QJsonObject>> files = {
            {"CORQData", tools},
            {"CORQSettingsData", settings},
            {"CQHData", server},
            {"CSystemInventory", QJsonObject{{"ComponentInventory", inventory}}}};
        for (const auto& file : files) {
            // Reset before its file is written, so that the row starts from this text and not from
            // what the row before left in the store.
            m_store->resetRecord(file.first);
            writeFile(QStringLiteral("/opt/orq/vital/") + file.first + QStringLiteral(".json"),
                      QJsonDocument(file.second).toJson());
        }
        // Must follow the files: the settings just written replace the whole Schedule object and
        // carry no status in it.
        m_store->setScheduleState(row.state);
        // The fake ps is how a row makes an update manager appear to run. With the header alone
        // none is found.
        setFakeStdout(QStringLiteral("ps"),
                      (kPsHeader + (row.managerService ? kManagerService : QString())).toUtf8());
        // Removed so that managerRuns counts this row's runs and not those of earlier rows.
        QFile::remove(rooted(kJournal));
    }
    // the chain as the factory builds it: the stage inside the deploy too
    std::unique_ptr<CScheduleCommandExecutor> chain(Stage stage,
                                                    std::function<void()> afterStage = {}) {
        CCommandExecutorSharedPtr stageExecutor;
        if (stage == Stage::Real) {
            stageExecutor.reset(new CStageCommandExecutor(
                true, true, &adapter(), m_metadata.get(),
                CCommandExecutorSharedPtr(new QuietStandIn),
                QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), false, false));
        } else {
            stageExecutor.reset(new StageStandIn(m_metadata.get(), stage, std::move(afterStage)));
        }
        const CCommandExecutorSharedPtr install(new CInstallCommandExecutor(
            true, true, m_metadata.get(), &adapter(), &view(), stageExecutor,
            CCommandExecutorSharedPtr(new QuietStandIn),
            CCommandExecutorSharedPtr(new QuietStandIn),
            CCommandExecutorSharedPtr(new QuietStandIn),
            QSharedPointer<CSecurityUtilityLinux>::create(), false, false));
        return std::make_unique<CScheduleCommandExecutor>(true, true, m_metadata.get(),
                                                          stageExecutor, install);
    }

    struct Outcome {
        int result;
        QStringList ran;
        QString log;
    };
    Outcome run(CScheduleCommandExecutor& executor) {
        // The log grows over all rows, so only the part this run adds is searched.
        const int mark = logText().size();
        const int result = executor.execute();
        const QString log = logText().mid(mark);
        QStringList ran;
        // What ran is read from the schedule's own log lines, in their order. A stage that the
        // deploy performs itself has no such line, so these rows list "deploy" alone.
        const QRegularExpression performing(
            QStringLiteral("Performing schedule (stage|deploy)\\."));
        auto match = performing.globalMatch(log);
        while (match.hasNext()) {
            ran << match.next().captured(1);
        }
        return {result, ran, log};
    }

    // Read from the file, so that check sees what was saved and not just what is held in memory.
    QJsonObject settingsRecord() const {
        return QJsonDocument::fromJson(
                   readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")))
            .object();
    }
    int managerRuns() const {
        int runs = 0;
        for (const QByteArray& line : readFile(kJournal).split('\n')) {
            // Only journal lines with the input-file option count as a run; other calls to the
            // manager may be in the journal too.
            runs += line.contains(ZAM_OPT_INPUTFILE_ENC.toUtf8()) ? 1 : 0;
        }
        return runs;
    }

    // Compares the result, the state, what ran and the manager's runs in each row. The status,
    // message id and additional messages are compared only where the row sets an expectation.
    void check(const Row& row, const Outcome& outcome) {
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(m_metadata->getScheduleState(), row.newState)
            << CORQMetadataInterface::scheduleStateName(m_metadata->getScheduleState())
                   .toStdString();
        const QJsonObject settings = settingsRecord();
        // The saved status text has to follow the state, so a state changed in memory without
        // being written fails here.
        EXPECT_EQ(settings.value("Schedule").toObject().value("ScheduleStatus").toString(),
                  m_metadata->getScheduleStatusText());
        if (!row.statusAfter.isEmpty()) {
            EXPECT_EQ(settings.value("RequestStatus").toString(), row.statusAfter);
        }
        if (!row.messageId.isEmpty()) {
            EXPECT_EQ(settings.value("MessageID").toString(), row.messageId);
        }
        if (row.additional != QStringList{QStringLiteral("-")}) {
            EXPECT_EQ(recordedAdditionalMessages(settings, true), row.additional);
        }
        EXPECT_EQ(outcome.ran, row.ran);
        EXPECT_EQ(managerRuns(), row.managerRuns);
    }

    CRecordingClock m_clock;
    // Declared before the metadata interface that points to it, so it is destroyed after it.
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

QString key(int code) {
    return getMessageIdKey(code);
}

// The change is applied before this returns, so the lambdas may capture the test's local texts by
// reference.
Row row(const char* what, const std::function<void(Row&)>& change) {
    Row r;
    r.what = what;
    change(r);
    return r;
}

// an update manager runs: what it refuses answers 50 and says so, and the
// schedule waits in that state with the status it had
void refusedWhileTheManagerRuns(Row& r, int waitState, const QString& status) {
    // The row itself adds what ran, since either the stage or the deploy can be the one refused.
    // managerRuns keeps its 0, because a refused deploy must not start the manager.
    r.managerService = true;
    r.newState = waitState;
    r.result = MessageCode::ZamRunningInstanceFound;
    r.statusAfter = status;
    r.additional = QStringList{fullMessageId(MessageCode::ZamRunningInstanceFound)};
}

TEST_F(ScheduleExecutorTest, OneDecisionPerRun) {
    namespace S = ScheduleState;
    // Also expected where a schedule was overtaken or its baseline changed, not only where its
    // time went by.
    const QString missed = fullMessageId(MessageCode::ScheduleMissed);
    const QString deployed = QStringLiteral("InstalledPendingReboot");
    const QList<Row> rows = {
        // ---- state 2 ----
        row("StageImmediately staged 10 minutes ahead waits for its deploy",
            [](Row& r) {
                // The stage does not wait for the time, the deploy does. The schedule stands at
                // 12:10 and the clock at 12:00, so this run ends after the stage, with success.
                r.option = "StageImmediately";
                r.status = "Pending";
                r.aheadSeconds = 600;
                r.newState = S::WaitingForDeploy;
                r.statusAfter = "Staged";
                r.ran = QStringList{"stage"};
            }),
        row("staged at the scheduled time deploys in the same run",
            [&](Row& r) {
                // With no seconds ahead the time is reached once the stage is done, so the deploy
                // follows without waiting for another run.
                r.status = "Pending";
                r.newState = S::Completed;
                r.statusAfter = deployed;
                r.ran = QStringList{"stage", "deploy"};
                r.managerRuns = 1;
            }),
        row("staged at the scheduled time, its deploy refused with 50, waits in 6",
            [&](Row& r) {
                r.status = "Pending";
                refusedWhileTheManagerRuns(r, S::WaitingForDeploy, "Staged");
                r.ran = QStringList{"stage", "deploy"};
            }),
        row("StageImmediately with a stage of 45 gives up with 45",
            [](Row& r) {
                // This option allows no second stage, so a failed copy ends the schedule. The
                // status becomes "ScheduleFailed" and the message carries the stage's own code.
                r.option = "StageImmediately";
                r.status = "Pending";
                r.aheadSeconds = 600;
                r.stage = Stage::CopyFailed;
                r.newState = S::CouldNotHonor;
                r.result = MessageCode::FileCopyError;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::FileCopyError);
                r.additional = QStringList{fullMessageId(MessageCode::FileCopyError)};
                r.ran = QStringList{"stage"};
            }),
        row("retry-at-deploy-time with a stage of 45 waits to retry",
            [](Row& r) {
                // The same failed copy as above under the default option. The schedule lives on,
                // so the status stays as the stage left it and the stage is tried again with the
                // deploy.
                r.status = "Pending";
                r.aheadSeconds = 600;
                r.stage = Stage::CopyFailed;
                r.newState = S::WaitingForRetryStageAndDeploy;
                r.result = MessageCode::FileCopyError;
                r.statusAfter = "StageFailed";
                r.ran = QStringList{"stage"};
            }),
        row("a stage refused in the deploy status keeps the schedule pending",
            [](Row& r) {
                // A refusal is not a failed stage: the code 15 is passed on, but status, message
                // id and state stay, so a later run can try again.
                r.status = "Installing";
                r.aheadSeconds = 600;
                r.stage = Stage::Real;
                r.newState = S::Pending;
                r.result = 15;
                r.statusAfter = "Installing";
                r.messageId = "untouched";
                r.ran = QStringList{"stage"};
            }),
        row("a stage refused while the manager runs keeps the schedule pending",
            [](Row& r) {
                // Refused for another reason, the running manager, with the same rule: the state
                // stays pending although the result is not a success.
                r.status = "Pending";
                r.aheadSeconds = 600;
                r.stage = Stage::Real;
                refusedWhileTheManagerRuns(r, S::Pending, "Pending");
                r.ran = QStringList{"stage"};
            }),
        row("more than 15 minutes late is missed",
            [&](Row& r) {
                // 11:44:00 against 12:00:00 is -16 minutes, past the limit of 15, so not even the
                // stage is tried.
                r.status = "Pending";
                r.aheadSeconds = -16 * 60;
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::ScheduleMissed);
                r.additional = QStringList{missed};
            }),
        row("along with the deploy, before its time, waits",
            [](Row& r) {
                // 61 seconds count as one whole minute, so the time is not reached. The result 1
                // here means that nothing was done yet, not that the schedule failed.
                r.option = "StageAlongWithDeploy";
                r.status = "Scheduled";
                r.aheadSeconds = 61;
                r.newState = S::WaitingForStageAndDeploy;
                r.result = 1;
                r.statusAfter = "Scheduled";
            }),
        row("along with the deploy at its time: the deploy stages first",
            [&](Row& r) {
                // 59 seconds are cut to 0 minutes and count as reached. The stage happens inside
                // the deploy, which is why only "deploy" is listed.
                r.option = "StageAlongWithDeploy";
                r.status = "Scheduled";
                r.aheadSeconds = 59;
                r.statusAfter = deployed;
                r.ran = QStringList{"deploy"};
                r.managerRuns = 1;
            }),
        row("along with the deploy at its time, refused with 50, waits in 4",
            [](Row& r) {
                // Compare the refused deploy after a stage, which waits in state 6. Here nothing
                // has been staged, so the schedule has to wait where both steps are still to come.
                r.option = "StageAlongWithDeploy";
                r.status = "Scheduled";
                r.aheadSeconds = 59;
                refusedWhileTheManagerRuns(r, S::WaitingForStageAndDeploy, "Scheduled");
                r.ran = QStringList{"deploy"};
            }),
        row("an invalid date-time is refused with 66",
            [](Row& r) {
                // The text that could not be read is added to the message in brackets. The result
                // is a plain 1; the code 66 appears only in the recorded message.
                r.dateTime = "not a time";
                r.status = "Pending";
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::InvalidScheduleTime);
                r.additional =
                    QStringList{fullMessageId(MessageCode::InvalidScheduleTime) + "(not a time)"};
            }),
        // ---- states 4 and 5 ----
        row("a deploy refused with 50 in state 4 stays in 4",
            [](Row& r) {
                // Already waiting for both steps, so the refusal leaves the state and the status
                // as they were and the next run tries again.
                r.state = S::WaitingForStageAndDeploy;
                r.option = "StageAlongWithDeploy";
                r.status = "Scheduled";
                refusedWhileTheManagerRuns(r, S::WaitingForStageAndDeploy, "Scheduled");
                r.ran = QStringList{"deploy"};
            }),
        row("state 5 at its time retries the stage through the deploy",
            [&](Row& r) {
                // 959 seconds late is 11:44:01, which is cut to -15 minutes: the last second at
                // which the schedule still counts as on time.
                r.state = S::WaitingForRetryStageAndDeploy;
                r.status = "Scheduled";
                r.aheadSeconds = -15 * 60 - 59;
                r.statusAfter = deployed;
                r.ran = QStringList{"deploy"};
                r.managerRuns = 1;
            }),
        row("state 4 reached in a status that allows no deploy is overtaken",
            [&](Row& r) {
                // Something else has moved the request on. The schedule gives up, but it leaves
                // the status and the message id of that other run alone and only adds its own
                // message.
                r.state = S::WaitingForStageAndDeploy;
                r.status = "Activated";
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "Activated";
                r.messageId = "untouched";
                r.additional = QStringList{missed};
            }),
        row("an invalid date-time in state 5 gives up with 66 and runs nothing",
            [](Row& r) {
                // Looks like a date but has month 13. It is refused as plain nonsense is, also in
                // a state that has passed the first check.
                r.state = S::WaitingForRetryStageAndDeploy;
                r.dateTime = "2026-13-01T12:00:00Z";
                r.status = "Scheduled";
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::InvalidScheduleTime);
                r.additional = QStringList{fullMessageId(MessageCode::InvalidScheduleTime) +
                                           "(2026-13-01T12:00:00Z)"};
            }),
        // ---- state 6 ----
        row("59 seconds ahead is reached",
            [&](Row& r) {
                // Cut to 0 minutes, so the deploy starts up to 59 seconds early.
                r.state = S::WaitingForDeploy;
                r.aheadSeconds = 59;
                r.statusAfter = deployed;
                r.ran = QStringList{"deploy"};
                r.managerRuns = 1;
            }),
        row("61 seconds ahead waits",
            [](Row& r) {
                // Two seconds more than in the row above and the minute count is 1, so nothing
                // runs and nothing is recorded.
                r.state = S::WaitingForDeploy;
                r.aheadSeconds = 61;
                r.newState = S::WaitingForDeploy;
                r.result = 1;
                r.statusAfter = "Staged";
                r.messageId = "untouched";
            }),
        row("16 minutes after is missed",
            [&](Row& r) {
                // The lateness limit holds for a staged schedule too: -16 minutes gives it up
                // although only the deploy was left.
                r.state = S::WaitingForDeploy;
                r.aheadSeconds = -16 * 60;
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::ScheduleMissed);
                r.additional = QStringList{missed};
            }),
        row("an on-demand run overtook the schedule (\"pending\" is not \"Pending\")",
            [&](Row& r) {
                // The state is compared with its exact case. The schedule lies 10 minutes ahead
                // and is given up all the same, so this check does not wait for the time.
                r.state = S::WaitingForDeploy;
                r.aheadSeconds = 600;
                r.installState = "pending";
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "Staged";
                r.messageId = "untouched";
                r.additional = QStringList{missed};
            }),
        row("a changed baseline gives up",
            [&](Row& r) {
                // The time is reached, but the server's baseline is no longer the one that was
                // staged. Deploying would install an image nobody asks for now, so nothing runs.
                r.state = S::WaitingForDeploy;
                r.baselineChanged = true;
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::ScheduleMissed);
                r.additional = QStringList{missed};
            }),
        row("a changed baseline is not compared for the management appliance",
            [&](Row& r) {
                // The same changed baseline as above, with only the requestor different, and the
                // deploy goes ahead.
                r.state = S::WaitingForDeploy;
                r.baselineChanged = true;
                r.requestor = "kxhelmora";
                r.statusAfter = deployed;
                r.ran = QStringList{"deploy"};
                r.managerRuns = 1;
            }),
        row("a self-update stays in progress after its deploy",
            [](Row& r) {
                // The deploy returns before the self-update is finished, so the schedule may not
                // be marked completed yet.
                r.state = S::WaitingForDeploy;
                r.selfUpdate = true;
                r.newState = S::ScheduleDeployInProgress;
                r.result = 0;
                r.ran = QStringList{"deploy"};
            }),
        // ---- the other states and modes ----
        row("a deploy in progress waits",
            [](Row& r) {
                // Nothing is run a second time and the message id stays, even though the scheduled
                // time is reached.
                r.state = S::ScheduleDeployInProgress;
                r.newState = S::ScheduleDeployInProgress;
                r.result = 0;
                r.messageId = "untouched";
            }),
        row("a completed schedule does nothing",
            [](Row& r) {
                // A time that has passed must not turn a completed schedule into a missed one. The
                // empty list is checked here: no message may be added.
                r.state = S::Completed;
                r.aheadSeconds = -60;
                r.newState = S::Completed;
                r.result = 0;
                r.messageId = "untouched";
                r.additional = QStringList();
            }),
        row("autostage only notes the unsupported mode",
            [](Row& r) {
                // The time is reached and the image staged, yet this mode runs no deploy. The
                // state is left alone and the note is the only change.
                r.state = S::WaitingForDeploy;
                r.mode = "autostage";
                r.newState = S::WaitingForDeploy;
                r.result = 0;
                r.statusAfter = "Staged";
                r.messageId = "untouched";
                r.additional = QStringList{fullMessageId(MessageCode::UnsupportedModeForSchedule)};
            }),
        row("AUTODEPLOYREBOOT is an automatic mode",
            [&](Row& r) {
                // Shows that the mode is compared in any case; everything else is as in a plain
                // deploy at its time.
                r.state = S::WaitingForDeploy;
                r.mode = "AUTODEPLOYREBOOT";
                r.statusAfter = deployed;
                r.ran = QStringList{"deploy"};
                r.managerRuns = 1;
            }),
        row("ondemand, late, is missed",
            [&](Row& r) {
                // Lateness is still noticed outside the automatic modes, but the result is 0 where
                // an automatic mode gives 1.
                r.state = S::WaitingForDeploy;
                r.mode = "ondemand";
                r.aheadSeconds = -20 * 60;
                r.newState = S::CouldNotHonor;
                r.result = 0;
                r.statusAfter = "ScheduleFailed";
                r.messageId = key(MessageCode::ScheduleMissed);
                r.additional = QStringList{missed};
            }),
    };
    // Set once for all rows; each row moves its schedule around this time and not the clock.
    controllerTime(kNow);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        records(r);
        // A new chain for each row, built after its records, keeps what an executor holds from
        // reaching the next row.
        auto executor = chain(r.stage);
        check(r, run(*executor));
    }
}

TEST_F(ScheduleExecutorTest, AStageThatEndsLateIsFollowedByTheDeploy) {
    Row r;
    r.option = "StageImmediately";
    r.status = "Pending";
    r.aheadSeconds = 600;
    controllerTime(kNow);
    records(r);
    // the stage ends 40 minutes after the scheduled time
    auto executor = chain(Stage::Staged, [this] { controllerTime(kNow.addSecs(50 * 60)); });
    // After the stage the clock reads 12:50 and the schedule 12:10. Being 40 minutes late would
    // count as missed at the start of a run, but a stage that began in time is still followed by
    // its deploy.
    const Outcome outcome = run(*executor);
    EXPECT_EQ(outcome.result, MessageCode::Success);
    EXPECT_EQ(outcome.ran, (QStringList{"stage", "deploy"}));
    EXPECT_EQ(m_metadata->getScheduleState(), ScheduleState::Completed);
    EXPECT_EQ(managerRuns(), 1);
}

TEST_F(ScheduleExecutorTest, AnUnreadableControllerClockDecidesNothingByTime) {
    // Every read of the controller's time now fails with 500, so the schedule has no current time
    // to compare with.
    fault("[" + status("GET", "/redfish/v1/Managers/1/DateTime*", 500, 0) + "]");
    namespace S = ScheduleState;
    const QList<Row> rows = {
        row("a stage-first schedule still stages, then waits for its deploy",
            [](Row& r) {
                // With a readable clock, one minute late would mean stage and deploy in one run.
                // Without it the stage, which needs no time, still runs and the deploy is put off.
                r.status = "Pending";
                r.aheadSeconds = -60;
                r.newState = S::WaitingForDeploy;
                r.statusAfter = "Staged";
                r.ran = QStringList{"stage"};
            }),
        row("state 6 keeps waiting",
            [](Row& r) {
                // The schedule is due now, yet without a time it is neither deployed nor called
                // missed. It gives 1 and stays as it was.
                r.state = S::WaitingForDeploy;
                r.newState = S::WaitingForDeploy;
                r.result = 1;
                r.statusAfter = "Staged";
                r.messageId = "untouched";
            }),
        row("the overtaken check still applies",
            [](Row& r) {
                // This check reads the stored install state and not the clock, so it can still end
                // the schedule.
                r.state = S::WaitingForStageAndDeploy;
                r.installState = "Activated";
                r.newState = S::CouldNotHonor;
                r.result = 1;
                r.additional = QStringList{fullMessageId(MessageCode::ScheduleMissed)};
            }),
        row("outside the automatic modes not even a late schedule is missed",
            [](Row& r) {
                // An hour late, which a readable clock would turn into a missed schedule. Here
                // only the note on the mode is left.
                r.state = S::WaitingForDeploy;
                r.mode = "ondemand";
                r.aheadSeconds = -60 * 60;
                r.newState = S::WaitingForDeploy;
                r.result = 0;
                r.additional = QStringList{fullMessageId(MessageCode::UnsupportedModeForSchedule)};
            }),
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        records(r);
        auto executor = chain(r.stage);
        // The recording clock counts over all rows, so the number of 10-second pauses so far is
        // taken off below.
        const int pauses = m_clock.count(10000);
        const Outcome outcome = run(*executor);
        check(r, outcome);
        // three tries 10 s apart per read of the clock: one read, two after a stage
        const int reads = r.ran.contains("stage") ? 2 : 1;
        // Three tries have two pauses between them, which makes 2 for one read and 4 where a stage
        // is followed by a second read.
        EXPECT_EQ(m_clock.count(10000) - pauses, 2 * reads);
        EXPECT_TRUE(outcome.log.contains("BMX DateTime [] is not valid at this moment."))
            << outcome.log.toStdString();
    }
}

// 11:44:01 is 959 seconds back and gives -15, one second earlier gives -16. Cutting toward zero
// makes everything within 59 seconds on either side count as 0, that is, as reached.
TEST(ScheduleTimeRule, MinutesTruncateTowardZero) {
    const struct {
        const char* now;
        const char* scheduled;
        bool valid;
        int minutes;
    } cases[] = {
        {"2026-06-01T12:00:00Z", "2026-06-01T12:00:59Z", true, 0},
        {"2026-06-01T12:00:00Z", "2026-06-01T12:01:01Z", true, 1},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:59:01Z", true, 0},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:59:00Z", true, -1},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:44:01Z", true, -15},
        {"2026-06-01T12:00:00Z", "2026-06-01T11:44:00Z", true, -16},
        // instants, whatever the zone
        {"2026-06-01T12:00:00Z", "2026-06-01T14:30:00+02:00", true, 30},
        {"2026-06-01T12:00:00Z", "nonsense", true, 0},
        {"", "2026-06-01T12:00:00Z", false, 99},
        {"12:00", "2026-06-01T12:00:00Z", false, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " -> " + c.scheduled);
        // None of the readable rows gives 99, so finding it afterwards shows that an unreadable
        // current time left the output alone.
        int minutes = 99;
        // The answer speaks only of the current time: an unreadable schedule still gives true,
        // with 0 minutes. A caller must therefore check the schedule's text itself, or it would
        // take nonsense for a time that is reached.
        EXPECT_EQ(CScheduleCommandExecutor::minutesToSchedule(
                      QString::fromLatin1(c.now), QString::fromLatin1(c.scheduled), minutes),
                  c.valid);
        EXPECT_EQ(minutes, c.minutes);
    }
}

}  // namespace
