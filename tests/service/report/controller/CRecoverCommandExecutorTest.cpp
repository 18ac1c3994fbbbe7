// The recover executor over local records in the test's root: the emulator's
// virtual media takes the baseline image's eject, the ps fake shows the
// processes at work, and the update manager's build and install-details
// files lie where the fake update manager leaves them.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "AdapterFixture.h"
#include "LocalOnlyMetadata.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "executor/CountingExecutor.h"
#include "global/CGlobal.h"
#include "report/CRecoverCommandExecutor.h"
#include "sync/CJsonInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"

namespace {

// Checks how an interrupted stage or install is brought back to a defined state. Each test lays
// out records, update manager files, a process list and a connected image with prepare, builds an
// executor with make and runs it. It then reads the result from the record files, the log and the
// requests sent to the emulator. The fixture objects are shared by all rows of a table, so prepare
// has to undo what the row before left, and log and request positions are taken after it and
// before execute.
constexpr const char* kDvd = "/redfish/v1/Managers/1/VirtualMedia/2";
const QString kImage = QStringLiteral("http://10.0.0.5/baseline.iso");
const QString kStaging = QStringLiteral("/staging");
const QString kPsHeader = QStringLiteral("UID PID PPID C STIME TTY TIME CMD\n");
// The full success lines serve mainly to prove absence: when the state write is refused, neither
// this one nor the install line may appear in the log.
const QString kStageLogged =
    QStringLiteral("Successfully recovered from staging; state set to StageFailed");
const QString kInstallLogged =
    QStringLiteral("Successfully recovered from installing; state set to InstallFailed");

// the on-demand lock as the test says
class CRecover : public CRecoverCommandExecutor {
public:
    using CRecoverCommandExecutor::CRecoverCommandExecutor;
    // Set between make and execute; the override then answers without a real lock having to be
    // taken.
    bool lockHeld = false;

protected:
    bool isOnDemandLockHeld() override { return lockHeld; }
};

// what the host's process list shows
enum class Ps { Nothing, AgentService, AgentCommand, UpdateManagerService };
// the update manager in the staging directory, and its install-details report
enum class Manager { Newer, Older };
// Kept apart from Manager so that a report can be paired with an update manager of the other
// generation, which must not count as that manager's report.
enum class Report { None, Newer, Older };

class RecoverTest : public AdapterFixture {
protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        startVnic();
        makeDir(QStringLiteral("/opt/orq/vital"));
        makeDir(kStaging);
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_tqs = std::make_unique<CTQSInterfaceDouble>(&adapter(), 0, false);
        // Zero lets the state writes succeed. A non-zero value set here comes back as the result
        // of execute, which the refused-write test uses.
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        // Counts its runs, so a test can tell whether recovery handed over to the deploy finish or
        // decided on its own.
        m_finish = QSharedPointer<CCountingExecutor>::create();
        // a failing deploy finish: its result must not count
        m_finish->result = 1;
    }
    // The metadata is released before the interface double and the store whose raw pointers it was
    // given, and all three before the base fixture takes down the adapter.
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        m_store.reset();
        AdapterFixture::TearDown();
    }

    // The constructor is not explicit, so a table row can say just {"Staging"}. The defaults then
    // mean no schedule record, no self-update, no process at work, the newer update manager and no
    // report.
    struct Setup {
        // option empty: no schedule record
        Setup(const char* requestStatus, int schedule = 1, const char* scheduleOption = "",
              bool isSelfUpdate = false, Ps processes = Ps::Nothing,
              Manager installed = Manager::Newer, Report left = Report::None)
            : status(QString::fromLatin1(requestStatus)),
              scheduleState(schedule),
              option(QString::fromLatin1(scheduleOption)),
              selfUpdate(isSelfUpdate),
              ps(processes),
              manager(installed),
              report(left) {}
        QString status;
        int scheduleState;
        QString option;
        bool selfUpdate;
        Ps ps;
        Manager manager;
        Report report;
    };
    // Call it before every run, also within a loop: it rewrites records, marker files, process
    // list and image, so that no case depends on the one before.
    void prepare(const Setup& s) {
        QJsonObject settings{{"RequestStatus", s.status}, {"MessageID", ""}};
        // Without an option the Schedule object is absent from the record, although the schedule
        // state is still passed to the store below.
        if (!s.option.isEmpty()) {
            // ScheduleStatus reads Idle in every case; the state under test is the number given to
            // setScheduleState, not this text.
            settings.insert("Schedule", QJsonObject{{"ScheduleOptions", s.option},
                                                    {"DateTime", "2026-12-27T02:00:00Z"},
                                                    {"ScheduleStatus", "Idle"}});
        }
        const QJsonObject data{{"Mode", "ondemand"},
                               {"IsSelfUpdate", s.selfUpdate},
                               {"StagingDirectory", rooted(kStaging)}};
        // The store outlives the single case, so both records are reset in it before their files
        // are replaced.
        m_store->resetRecord(QStringLiteral("CORQSettingsData"));
        m_store->resetRecord(QStringLiteral("CORQData"));
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(settings).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(data).toJson());
        m_store->setScheduleState(s.scheduleState);

        // Both names are removed because the previous case may have left the other generation's
        // file. Otherwise an older-manager case followed by a newer one would show two managers in
        // the directory. Removing a file that is not there just returns false.
        QFile::remove(rooted(kStaging + "/zam810_b1.txt"));
        QFile::remove(rooted(kStaging + "/kxzam760_b5.txt"));
        writeFile(kStaging + (s.manager == Manager::Newer ? "/zam810_b1.txt" : "/kxzam760_b5.txt"),
                  "b\n");
        // A leftover report would change the outcome. The row with a report of the other
        // generation follows one that wrote the older manager's matching report; were that still
        // there, recovery would run the deploy finish and give 28 instead of 58.
        QFile::remove(rooted(kNewReport));
        QFile::remove(rooted(kOldReport));
        if (s.report != Report::None) {
            writeFile(s.report == Report::Newer ? kNewReport : kOldReport,
                      "<installdetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                      "</installdetails>\n");
        }
        // Indexed by the numeric value of Ps, so the order here must follow the enumerators; a new
        // enumerator needs its line at the same position. Nothing picks the empty string and
        // leaves the header alone.
        const QString lines[] = {
            QString(),
            QStringLiteral("root 12 1 0 10:00 ? 00:00:01 /opt/orq/bin/orq /svc\n"),
            QStringLiteral("root 13 1 0 10:00 ? 00:00:01 /opt/orq/bin/orq -status\n"),
            QStringLiteral("root 14 1 0 10:00 ? 00:00:01 zam_service_x64\n"),
        };
        setFakeStdout(QStringLiteral("ps"), (kPsHeader + lines[int(s.ps)]).toUtf8());
        // the image the stage connected
        QString etag;
        // ASSERT_EQ needs a function returning void, and on failure it leaves prepare but not the
        // calling test.
        ASSERT_EQ(adapter().insertVirtualMedia(kImage, QStringLiteral("DVD"), etag), 0);
    }
    std::unique_ptr<CRecover> make(bool autoMode, const CCommandExecutorSharedPtr& finish,
                                   bool keepImage = false) {
        // Silent is fixed to false. The executor gets bare pointers to the fixture's metadata and
        // adapter, so it must not outlive them.
        return std::make_unique<CRecover>(autoMode, false, m_metadata.get(), &adapter(), finish,
                                          keepImage);
    }

    // Reads the file on disk rather than asking the store, so the checks see what was really
    // written. A missing or unreadable file gives an empty object, which shows up as empty strings
    // and false.
    QJsonObject record(const char* className) const {
        return QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/") + className +
                                                QStringLiteral(".json")))
            .object();
    }
    QString requestStatus() const {
        return record("CORQSettingsData").value("RequestStatus").toString();
    }
    QString messageId() const { return record("CORQSettingsData").value("MessageID").toString(); }
    // the keys of the agent's own additional messages (the controller's
    // last message id may stand before them)
    QStringList additionalKeys() const {
        QStringList keys;
        for (const QJsonValue& entry :
             record("CORQSettingsData").value("AdditionalMessageIDs").toArray()) {
            const QString id = entry.toObject().value("MessageID").toString();
            // The registry is the part before the first dot, compared without regard to case, and
            // the key is the part after the last. "KXORQ.1.0.ScheduleMissed" gives
            // "ScheduleMissed", while an id from another registry is skipped.
            const QString registry = id.section(QLatin1Char('.'), 0, 0).toUpper();
            if (registry == QLatin1String("KXORQ") || registry == QLatin1String("ORQ")) {
                keys << id.section(QLatin1Char('.'), -1);
            }
        }
        return keys;
    }
    bool selfUpdate() const { return record("CORQData").value("IsSelfUpdate").toBool(); }
    bool inserted() { return mediaInserted(kDvd); }
    // The argument is the number of requests already sent when the run began, which keeps the
    // traffic of prepare out of the count.
    int ejects(size_t from) { return mediaEjects(kDvd, from); }
    // The log keeps growing across the cases of one test, so the search starts at the length it
    // had before the run.
    int logCount(const QString& text, int from) const { return logText().mid(from).count(text); }

    // Where each generation of the update manager leaves its report; prepare puts at most one of
    // the two in place.
    const QString kNewReport = QStringLiteral("/var/log/zam/localhost/ZAM_InstallDetails.xml");
    const QString kOldReport = QStringLiteral("/var/kx/log/localhost/KXZAM_InstallDetails.xml");

    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QSharedPointer<CCountingExecutor> m_finish;
};

TEST_F(RecoverTest, DecisionTable) {
    // With this option a schedule in state 2 or 4 turns an interrupted stage back into Scheduled.
    // State 7 with the same option is not waiting and ends in StageFailed, as does state 3 with
    // another option, while state 6 with StageImmediately ends in ScheduleFailed.
    const char* wait = "StageImmediatelyAndRetryAtDeployTime";
    struct Case {
        const char* name;
        Setup setup;
        // Decides how a running agent is noticed. With the service in the process list, a Staging
        // record gives 28 when this is false, but 57 when it is true and the lock is free.
        bool autoMode;
        bool lockHeld;
        // 57 follows a recovered stage and 58 a recovered install. 28 covers the rest: nothing to
        // recover, something still at work, or the deploy finish run in place of a recovery.
        int result;
        const char* status;  // null: the record keeps the status it had
        // Empty means untouched, since prepare writes an empty MessageID into the record.
        const char* messageId;
        QStringList additional;
        // One in the two rows where the stage is to be retried at the scheduled time; in the
        // others the image has to stay connected.
        int ejects;
        // Cleared when the install is recovered as failed. It stays true when the counting deploy
        // finish ran, because that one leaves the record alone, and when nothing was recovered.
        bool selfUpdateAfter;
        // One needs a self-update, no update manager at work and a report of the same generation
        // as the installed manager. Without the self-update mark, even a matching report gives 58
        // and no run.
        int finishRuns;
        // Null means that the log is not checked, not that it must be silent.
        const char* logged;
    } cases[] = {
        {"staging, no schedule",
         {"Staging"},
         false,
         false,
         57,
         "StageFailed",
         "RecoveryStageFailed",
         {},
         0,
         false,
         0,
         "recovered from staging"},
        {"staging in lower case",
         {"staging"},
         false,
         false,
         57,
         "StageFailed",
         "RecoveryStageFailed",
         {},
         0,
         false,
         0,
         "recovered from staging"},
        {"staging while the agent's service runs",
         {"Staging", 1, "", false, Ps::AgentService},
         false,
         false,
         28,
         nullptr,
         "",
         {},
         0,
         false,
         0,
         nullptr},
        {"installing while the agent's service runs",
         {"Installing", 1, "", false, Ps::AgentService},
         false,
         false,
         28,
         nullptr,
         "",
         {},
         0,
         false,
         0,
         nullptr},
        {"a command of the agent is no service",
         {"Staging", 1, "", false, Ps::AgentCommand},
         false,
         false,
         57,
         "StageFailed",
         "RecoveryStageFailed",
         {},
         0,
         false,
         0,
         "recovered from staging"},
        {"the service's run asks the on-demand lock, not ps",
         {"Staging", 1, "", false, Ps::AgentService},
         true,
         false,
         57,
         "StageFailed",
         "RecoveryStageFailed",
         {},
         0,
         false,
         0,
         "recovered from staging"},
        {"the on-demand lock held",
         {"Staging"},
         true,
         true,
         28,
         nullptr,
         "",
         {},
         0,
         false,
         0,
         nullptr},
        {"schedule in progress",
         {"Staging", 7, wait},
         false,
         false,
         57,
         "StageFailed",
         "RecoveryStageFailed",
         {},
         0,
         false,
         0,
         "recovered from staging"},
        {"schedule missed is not pending",
         {"Staging", 3, "StageAlongWithDeploy"},
         false,
         false,
         57,
         "StageFailed",
         "RecoveryStageFailed",
         {},
         0,
         false,
         0,
         "recovered from staging"},
        {"waiting schedule retries the stage",
         {"Staging", 4, wait},
         false,
         false,
         57,
         "Scheduled",
         "RecoveryStageFailed",
         {"RetryStageAtScheduleTime"},
         1,
         false,
         0,
         "recovered from staging"},
        {"waiting schedule, option in another case",
         {"Staging", 2, "stageimmediatelyandretryatdeploytime"},
         false,
         false,
         57,
         "Scheduled",
         "RecoveryStageFailed",
         {"RetryStageAtScheduleTime"},
         1,
         false,
         0,
         "recovered from staging"},
        {"waiting schedule of another option",
         {"Staging", 6, "StageImmediately"},
         false,
         false,
         57,
         "ScheduleFailed",
         "RecoveryStageFailed",
         {"ScheduleMissed"},
         0,
         false,
         0,
         "recovered from staging"},
        {"self-update, no report",
         {"Installing", 1, "", true},
         false,
         false,
         58,
         "InstallFailed",
         "RecoveryDeployFailed",
         {},
         0,
         false,
         0,
         "recovered from installing"},
        {"self-update, the newer manager's report",
         {"Installing", 1, "", true, Ps::Nothing, Manager::Newer, Report::Newer},
         false,
         false,
         28,
         nullptr,
         "",
         {},
         0,
         true,
         1,
         "running deploy finish as part of recovery"},
        {"self-update, the older manager's report",
         {"Installing", 1, "", true, Ps::Nothing, Manager::Older, Report::Older},
         false,
         false,
         28,
         nullptr,
         "",
         {},
         0,
         true,
         1,
         "running deploy finish as part of recovery"},
        {"self-update, a report of the other generation",
         {"Installing", 1, "", true, Ps::Nothing, Manager::Older, Report::Newer},
         false,
         false,
         58,
         "InstallFailed",
         "RecoveryDeployFailed",
         {},
         0,
         false,
         0,
         "recovered from installing"},
        {"self-update while the update manager runs",
         {"INSTALLING", 1, "", true, Ps::UpdateManagerService},
         false,
         false,
         28,
         nullptr,
         "",
         {},
         0,
         true,
         0,
         "ZAM is running; no recovery needed"},
        {"install, no self-update",
         {"Installing", 1, "", false, Ps::UpdateManagerService, Manager::Newer, Report::Newer},
         false,
         false,
         58,
         "InstallFailed",
         "RecoveryDeployFailed",
         {},
         0,
         false,
         0,
         "recovered from installing"},
        {"staged", {"Staged", 4, wait}, false, false, 28, nullptr, "", {}, 0, false, 0, nullptr},
        {"pending", {"Pending"}, false, false, 28, nullptr, "", {}, 0, false, 0, nullptr},
        {"install failed",
         {"InstallFailed", 1, "", true},
         false,
         false,
         28,
         nullptr,
         "",
         {},
         0,
         true,
         0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.setup);
        // The counting executor is shared by all rows, so its counter starts again for each.
        m_finish->runs = 0;
        const size_t from = sent().size();
        const int logFrom = logText().size();
        auto recover = make(c.autoMode, m_finish);
        recover->lockHeld = c.lockHeld;
        EXPECT_EQ(recover->execute(), c.result);
        // An untouched status is compared in the spelling the setup used, so the INSTALLING row
        // also proves that the value was not normalised on the way.
        EXPECT_EQ(requestStatus(), c.status == nullptr ? c.setup.status : QString(c.status));
        EXPECT_EQ(messageId(), c.messageId);
        EXPECT_EQ(additionalKeys(), c.additional);
        EXPECT_EQ(ejects(from), c.ejects);
        // Ties the request count to the emulator's state: an eject that was sent must also have
        // taken effect, and without one the image is still there.
        EXPECT_EQ(inserted(), c.ejects == 0);
        EXPECT_EQ(selfUpdate(), c.selfUpdateAfter);
        EXPECT_EQ(m_finish->runs, c.finishRuns);
        if (c.logged != nullptr) {
            EXPECT_EQ(logCount(c.logged, logFrom), 1);
        }
        if (c.ejects > 0) {
            EXPECT_EQ(logCount("Dismounting ISO Success", logFrom), 1);
        }
    }
}

// The setup is that of a retry at the scheduled time, which would eject the image once. With the
// last argument of make set to true, the status still becomes Scheduled but no eject is sent.
TEST_F(RecoverTest, KeepImageLeavesTheImageConnected) {
    prepare({"Staging", 5, "StageImmediatelyAndRetryAtDeployTime"});
    const size_t from = sent().size();
    EXPECT_EQ(make(false, m_finish, true)->execute(), 57);
    EXPECT_EQ(requestStatus(), "Scheduled");
    EXPECT_EQ(ejects(from), 0);
    EXPECT_TRUE(inserted());
    // unset by default
    EXPECT_FALSE(make(false, m_finish)->keepImage());
}

TEST_F(RecoverTest, AFailedDismountStillWritesTheState) {
    prepare({"Staging", 4, "StageImmediatelyAndRetryAtDeployTime"});
    // Set after prepare, whose own insert has to succeed; from here on a PATCH to the virtual
    // media is answered with 500.
    fault("[" + answerRule("PATCH", kDvd, 500, 0) + "]");
    const int logFrom = logText().size();
    EXPECT_EQ(make(false, m_finish)->execute(), 57);
    EXPECT_EQ(requestStatus(), "Scheduled");
    EXPECT_EQ(additionalKeys(), QStringList{"RetryStageAtScheduleTime"});
    EXPECT_EQ(logCount("Dismounting ISO failed", logFrom), 1);
    const QString tail = logText().mid(logFrom);
    const int at = tail.indexOf("Dismounting ISO failed");
    // The text before the message, cut at its last newline, is the start of that same log line.
    // This ties the ERROR level to the dismount message and not to some other entry.
    EXPECT_TRUE(tail.left(at).section(QLatin1Char('\n'), -1).contains("[ERROR]"));
    EXPECT_EQ(logCount("Dismounting ISO Success", logFrom), 0);
    EXPECT_EQ(logCount(kStageLogged, logFrom), 1);
}

TEST_F(RecoverTest, AFailedStateWriteIsTheResult) {
    // the external manager's report refuses: the write's result comes back,
    // without the success line, and a self-update stays marked
    const Setup setups[] = {{"Staging"}, {"Installing", 1, "", true}, {"Installing"}};
    for (const Setup& setup : setups) {
        // Two of the setups share the status Installing, so the trace adds the self-update mark to
        // tell them apart.
        SCOPED_TRACE(setup.status.toStdString() + (setup.selfUpdate ? " self-update" : ""));
        prepare(setup);
        // Refuses the state write only once the setup is complete, and goes back to zero at the
        // end of the loop for the next one.
        m_tqs->setExternalManagerReport(17);
        const int logFrom = logText().size();
        EXPECT_EQ(make(false, m_finish)->execute(), 17);
        // In the decision table a successful recovery to InstallFailed clears this mark; here the
        // refused write must leave it as it was.
        EXPECT_EQ(selfUpdate(), setup.selfUpdate);
        EXPECT_EQ(logCount(kStageLogged, logFrom), 0);
        EXPECT_EQ(logCount(kInstallLogged, logFrom), 0);
        m_tqs->setExternalManagerReport(0);
    }
}

TEST_F(RecoverTest, TheChainsDeployFinishRunsAndItsResultIsDropped) {
    // The same setup as the table row that runs the deploy finish once, now with the real finish
    // executor in place of the counting one.
    prepare({"Installing", 1, "", true, Ps::Nothing, Manager::Newer, Report::Newer});
    const CCommandExecutorSharedPtr finish(
        new CInstallFinishCommandExecutor(false, false, m_metadata.get(), &adapter(), m_tqs.get(),
                                          {}, {}, {}, {}, {}, QString(), false, false, false));
    const int logFrom = logText().size();
    auto recover = make(false, finish);
    // The finish answers 1, yet recovery still reports 28, as it does in the table with the
    // counting executor's 1.
    EXPECT_EQ(recover->execute(), 28);
    // no manager pid is recorded: the finish answers 1 without the deploy's
    // end, and the self-update is over
    EXPECT_EQ(logCount("Invalid ZAM pid found", logFrom), 1);
    EXPECT_EQ(requestStatus(), "Installing");
    // Here the real finish clears the mark, whereas the counting executor in the table leaves it
    // set.
    EXPECT_FALSE(selfUpdate());
    EXPECT_TRUE(recover->isCommandAllowed());
}

}  // namespace
