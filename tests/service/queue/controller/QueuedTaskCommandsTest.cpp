// The task commands of Pending and InProgress queue items against the
// emulator's task queue: what the agent takes, carries out and writes back,
// what it leaves to the item's owner, and how the walk goes on.
#include <gtest/gtest.h>

#include "InstallTest.h"
#include "QueueRunFixture.h"
#include "constants/MessageCode.h"

namespace {

const char* const kFuture = "2099-01-01T00:00:00Z";
const char* const kPast = "2000-01-01T00:00:00Z";

std::string tasks(const std::string& items, const std::string& more = std::string()) {
    return R"("tasks": [)" + items + "]" + more;
}
// a task item with these members over the controller's defaults
std::string task(const std::string& id, const std::string& members) {
    return R"({"Id": ")" + id + R"(", "Filename": "c)" + id + R"(.zip", )" + members + "}";
}
// a component esxcli takes as a depot, for task 1
std::string depotComponent() {
    return R"(, "components": [{"Id": "foo", "Name": "Foo driver", "Filename": "foo.zip",
                 "UpdatableBy": ["RuntimeAgent"], "content": {"base64": ")" +
           zipOf({{"foo_1.0-1.zip", zipOf({{"metadata.zip", "m"}})}}).toBase64().toStdString() +
           R"("}}])";
}
// a write-back body: the members given (nullptr leaves one out)
Json::Value itemBody(const char* state, const char* resultLog = nullptr,
                     const char* messageId = nullptr) {
    Json::Value body(Json::objectValue);
    if (state != nullptr) {
        body["State"] = state;
    }
    if (resultLog != nullptr) {
        body["ResultLog"] = resultLog;
    }
    if (messageId != nullptr) {
        body["Result"]["MessageId"] = messageId;
    }
    return body;
}
const char* const kApplyTask =
    R"("State": "Pending", "Component": "/redfish/v1/UpdateService/ComponentRepository/foo")";

class QueuedTaskCommandsTest : public QueueRunFixture {
protected:
    int run(bool rebootAllowed = false) {
        m_executor.reset();
        auto& queued = executor(rebootAllowed);
        m_from = mark();
        testing::internal::CaptureStdout();
        const int result = queued.execute();
        m_printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        return result;
    }
    QString settings(const char* member) const {
        return localMember(NS_SETTINGS, QString::fromLatin1(member));
    }
    static std::string messageIdOf(const Json::Value& body) {
        return body["Result"]["MessageId"].asString();
    }
    void applyAnswersSuccess() {
        setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
        setFakeStdout(QStringLiteral("esxcli-software-component-apply"), kAppliedOutput);
    }
    // the bodies of the PATCH requests of an item since the last run
    std::vector<Json::Value> bodies(const std::string& id) const {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : sent("PATCH", kItemPrefix + id, m_from)) {
            found.push_back(bodyOf(entry));
        }
        return found;
    }
    QString m_printed;
    size_t m_from = 0;
};

}  // namespace

TEST_F(QueuedTaskCommandsTest, PendingTasksOfOthers) {
    struct Row {
        const char* name;
        std::string members;
        CBMXQueuedUpdateExecutor::WalkStep step;
        bool reboot;  // m_cumulativeReboot after the item (true before it)
        const char* logged;
        bool bootRecorded = false;
    };
    using Step = CBMXQueuedUpdateExecutor::WalkStep;
    const QList<Row> rows = {
        {"not yet due", std::string(R"("UpdatableBy": ["Bmc"], "StartAfter": ")") + kFuture + "\"",
         Step::End, false, ""},
        {"expired", std::string(R"("UpdatableBy": ["Bmc"], "Expire": ")") + kPast + "\"",
         Step::Continue, true, ""},
        {"a reset", R"("UpdatableBy": ["Bmc"], "Command": "ResetServer")", Step::End, false,
         "ORQ is not performing the reboot, user needs to wait till the system is rebooted", true},
        {"a power-off", R"("UpdatableBy": ["Bmc"], "Command": "HostPoweroff")", Step::End, true,
         "ORQ is not performing the hostpoweroff, user needs to wait till the system is "
         "shutting down"},
        {"UEFI only", R"("UpdatableBy": ["Uefi"])", Step::Stop, true,
         "Updating the component c1.zip requires reboot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", R"("State": "Pending", )" + row.members) + ", " +
                      task("2", R"("State": "Complete", "Result": {"MessageId": "Success"})")));
        m_executor.reset();
        auto& queued = executor();
        queued.setStagingDirectory(staging());
        KSharedPtr item;
        ASSERT_EQ(queued.taskAccess()->readTask(QString(kItemPrefix) + "1", item), 0);
        CBMXQueuedUpdateExecutor::RunState state;
        queued.setCumulativeFlags(true, false);
        m_from = mark();
        testing::internal::CaptureStdout();
        EXPECT_EQ(queued.handlePendingTask(QString(kItemPrefix) + "1", item, state), row.step);
        testing::internal::GetCapturedStdout();
        // nothing of another's task is written, and no power action runs
        EXPECT_TRUE(bodies("1").empty());
        EXPECT_EQ(powerOffs() + reboots(), 0);
        EXPECT_EQ(queued.cumulativeReboot(), row.reboot);
        if (*row.logged != '\0') {
            EXPECT_TRUE(logMentions(row.logged));
        }
        // the due reset of another records the boot time it waits past (read
        // twice, a second apart at most)
        const QString recorded = localMember(TOOL_NAMESPACE, QStringLiteral("LastBootUptime"));
        if (row.bootRecorded) {
            EXPECT_EQ(CRebootDetection::compare(recorded, CRebootDetection::hostBootTime()),
                      CRebootDetection::Outcome::SameBoot)
                << recorded.toStdString();
        } else {
            EXPECT_EQ(recorded, "None");
        }
    }
}

TEST_F(QueuedTaskCommandsTest, PendingTaskOfOthersIsWaitedFor) {
    prepare(tasks(task("1", R"("State": "Pending", "UpdatableBy": ["Bmc"])") + ", " +
                      task("2", R"("State": "Complete", "Result": {"MessageId": "Success"})"),
                  R"(, "changes": [{"task": "1", "afterReads": 3,
                                     "set": {"State": "Complete",
                                             "Result": {"MessageId": "Success"}}}])"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(bodies("1").empty());
    EXPECT_GT(m_counting.count(CBMXQueuedUpdateExecutor::kWaitPollMs), 0);
    EXPECT_FALSE(sent("GET", std::string(kItemPrefix) + "2").empty());
    EXPECT_EQ(m_executor->queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
}

TEST_F(QueuedTaskCommandsTest, OwnedPendingTaskNotDueOrExpired) {
    prepare(
        tasks(task("1", std::string(R"("State": "Pending", "StartAfter": ")") + kFuture + "\"")));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(bodies("1").empty());
    EXPECT_TRUE(
        logMentions("Component state is Pending : updatable by agent but component schedule is "
                    "not reached, skip polling"));

    prepare(tasks(task("1", std::string(R"("State": "Pending", "Expire": ")") + kPast + "\"") +
                  ", " + task("2", R"("State": "Pending")")));
    EXPECT_EQ(run(), 0);
    const std::vector<Json::Value> sentBack = bodies("1");
    ASSERT_EQ(sentBack.size(), 1u);
    EXPECT_EQ(sentBack[0], itemBody("Expired", "!ORQ!"));
    EXPECT_TRUE(bodies("2").empty());
    EXPECT_TRUE(m_printed.contains("Component schedule expired for component c1.zip"));
}

TEST_F(QueuedTaskCommandsTest, AppliedComponentIsTakenThenCompleted) {
    prepare(tasks(task("1", kApplyTask) + ", " + task("2", kApplyTask), depotComponent()));
    applyAnswersSuccess();
    EXPECT_EQ(run(), 0);
    for (const char* id : {"1", "2"}) {
        SCOPED_TRACE(id);
        const std::vector<Json::Value> sentBack = bodies(id);
        ASSERT_EQ(sentBack.size(), 2u);
        EXPECT_EQ(sentBack[0], itemBody("InProgress", "!ORQ!"));
        EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
        EXPECT_EQ(messageIdOf(sentBack[1]), "Success");
        EXPECT_TRUE(QString::fromStdString(sentBack[1]["ResultLog"].asString())
                        .contains("Return Code : 0"));
    }
    EXPECT_EQ(settings("InstallOrStageOccurredViaMode"), "DeployedInOnDemandBmxQueuedMode");
    EXPECT_EQ(logText().count("Debug log: ORQ_OS_VMWARE_ALL"), 2);
    EXPECT_EQ(settings("MessageID"), "BmxQueuedUpdateCompleted");
}

TEST_F(QueuedTaskCommandsTest, HostPowerOffOfTheApplianceWaitsForMaintenanceMode) {
    struct Row {
        const char* name;
        bool maintenanceMode;
        size_t sends;
        int powerOffs;
        int pauses;
    };
    const QList<Row> rows = {
        {"maintenance mode on", true, 3, 1, 0},
        {"maintenance mode off", false, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", R"("State": "Pending", "Command": "HostPoweroff")")),
                REQUESTOR_EXTERNAL_MANAGER, QStringLiteral("IfNeeded"), QStringLiteral("None"),
                QJsonObject{{"Mode", "autodeployreboot"},
                            {"IsMaintenanceModeSet", row.maintenanceMode}});
        const int before = powerOffs();
        const int pausesBefore = m_counting.count(120000);
        run(true);
        const std::vector<Json::Value> sentBack = bodies("1");
        EXPECT_EQ(sentBack.size(), row.sends);
        EXPECT_EQ(powerOffs() - before, row.powerOffs);
        EXPECT_EQ(m_counting.count(120000) - pausesBefore, row.pauses);
        if (row.sends == 3) {
            ASSERT_EQ(sentBack.size(), 3u);
            EXPECT_EQ(sentBack[0]["State"].asString(), "InProgress");
            EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
            EXPECT_EQ(messageIdOf(sentBack[2]), "Success");
        } else {
            const bmxemu::RedfishResource* item =
                emulator().model().redfish().find(std::string(kItemPrefix) + "1");
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->body["State"].asString(), "Pending");
            EXPECT_TRUE(logMentions("setting executeHostPowerOffTask to false"));
        }
    }
}

TEST_F(QueuedTaskCommandsTest, ResetServerWrittenByWhetherTheRebootStarted) {
    struct Row {
        const char* name;
        bool bootTimeReadable;
        const char* messageId;
        int reboots;
    };
    const QList<Row> rows = {
        {"started", true, "Success", 1},
        {"boot time unreadable", false, "UpdateFailed", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", R"("State": "Pending", "Command": "ResetServer")")));
        setFakeExit(QStringLiteral("esxcli-system-stats-uptime-get"), row.bootTimeReadable ? 0 : 1);
        const int before = reboots();
        run(true);
        const std::vector<Json::Value> sentBack = bodies("1");
        ASSERT_EQ(sentBack.size(), 3u);
        EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
        EXPECT_EQ(messageIdOf(sentBack[2]), row.messageId);
        EXPECT_EQ(reboots() - before, row.reboots);
        EXPECT_EQ(m_executor->queuedUpdateCode(), MessageCode::BmxQueuedUpdateRebootRequired);
    }
}

TEST_F(QueuedTaskCommandsTest, WaitTaskSleepsItsSeconds) {
    struct Row {
        const char* name;
        std::string members;
        qint64 pauseMs;
    };
    const QList<Row> rows = {
        {"seconds", R"("WaitTimeSeconds": 7)", 7000},
        {"absent", "", 0},
        {"not a number", R"("WaitTimeSeconds": "soon")", 0},
        {"too long for 32 bits", R"("WaitTimeSeconds": 9000000)", 2147483000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", R"("State": "Pending", "Command": "Wait")" +
                                    (row.members.empty() ? "" : ", " + row.members))));
        const int before = m_counting.count(row.pauseMs);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(m_counting.count(row.pauseMs) - before, 1);
        const std::vector<Json::Value> sentBack = bodies("1");
        ASSERT_EQ(sentBack.size(), 2u);
        EXPECT_EQ(sentBack[1], itemBody("Complete", "!ORQ!", "Success"));
    }
}

TEST_F(QueuedTaskCommandsTest, CommandsNotCarriedOutEndInException) {
    for (const char* command : {"ResetBmc", "HardPowerCycle", "Dance"}) {
        SCOPED_TRACE(command);
        prepare(
            tasks(task("1", std::string(R"("State": "Pending", "Command": ")") + command + "\"") +
                  ", " + task("2", R"("State": "Pending", "Command": "Wait")")));
        EXPECT_EQ(run(), CBMXQueuedUpdateExecutor::QUEUED_TASK_FAILED);
        const std::vector<Json::Value> sentBack = bodies("1");
        ASSERT_EQ(sentBack.size(), 2u);
        EXPECT_EQ(sentBack[1], itemBody("Exception", "!ORQ!", "UpdateNotApplicable"));
        EXPECT_TRUE(m_executor->cumulativeFailure());
        EXPECT_TRUE(bodies("2").empty());
        EXPECT_EQ(m_executor->queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
    }
}

TEST_F(QueuedTaskCommandsTest, InProgressTasksOfTheAgent) {
    // an ApplyUpdate first fills the body; the items after it start empty
    const std::string first = task("1", kApplyTask);
    struct Row {
        const char* name;
        std::string members;
        Json::Value body;
    };
    const QList<Row> rows = {
        {"interrupted apply", R"("Command": "ApplyUpdate", "ResultLog": "!ORQ! taken")",
         itemBody("Exception", nullptr, "UpdateFailed")},
        {"a word not carried out", R"("Command": "ResetBmc")",
         itemBody("Exception", "!ORQ!", "UpdateNotApplicable")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // the boot recorded is the host's current one: no reboot since
        prepare(tasks(first + ", " + task("2", R"("State": "InProgress", )" + row.members),
                      depotComponent()),
                REQUESTOR_OS_ADMINISTRATOR, QStringLiteral("IfNeeded"),
                CRebootDetection::format(hostBoot()));
        applyAnswersSuccess();
        run();
        ASSERT_EQ(bodies("1").size(), 2u);
        const std::vector<Json::Value> sentBack = bodies("2");
        ASSERT_EQ(sentBack.size(), 1u);
        EXPECT_EQ(sentBack[0], row.body);
    }
}

// An owned reset in progress was never asked (the reset follows the
// "Complete" the controller took), whatever the boot time recorded says:
// written Complete, then the reset asked once, and "Success" only for one
// that started; the walk ends there.
TEST_F(QueuedTaskCommandsTest, InProgressResetIsFinishedThenAskedOnce) {
    struct Row {
        const char* name;
        QString lastBoot;
        bool bootTimeReadable;
        const char* messageId;
        int reboots;
    };
    const QList<Row> rows = {
        {"the boot recorded is the current one", CRebootDetection::format(hostBoot()), true,
         "Success", 1},
        {"the host booted since the one recorded",
         CRebootDetection::format(hostBoot().addSecs(-60)), true, "Success", 1},
        {"the run's own None", QStringLiteral("None"), true, "Success", 1},
        {"boot time unreadable", QStringLiteral("None"), false, "UpdateFailed", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", R"("State": "InProgress", "Command": "ResetServer",
                                   "ResultLog": "!ORQ!")") +
                      ", " + task("2", R"("State": "Pending", "Command": "Wait")")),
                REQUESTOR_OS_ADMINISTRATOR, QStringLiteral("IfNeeded"), row.lastBoot);
        setFakeExit(QStringLiteral("esxcli-system-stats-uptime-get"), row.bootTimeReadable ? 0 : 1);
        // each row's own: the reboot leaves its command log there
        ASSERT_TRUE(QDir(staging()).removeRecursively());
        const int before = reboots();
        run();
        const std::vector<Json::Value> sentBack = bodies("1");
        ASSERT_GE(sentBack.size(), 2u);
        EXPECT_EQ(sentBack[0], itemBody("Complete", "!ORQ!"));
        EXPECT_EQ(sentBack.back(), itemBody("Complete", "!ORQ!", row.messageId));
        EXPECT_EQ(reboots() - before, row.reboots);
        EXPECT_TRUE(bodies("2").empty());
        EXPECT_EQ(m_executor->queuedUpdateCode(), MessageCode::BmxQueuedUpdateRebootRequired);
        // finished: a later run asks nothing more of it
        setFakeExit(QStringLiteral("esxcli-system-stats-uptime-get"), 0);
        run();
        EXPECT_TRUE(bodies("1").empty());
        EXPECT_EQ(reboots() - before, row.reboots);
    }
}

// An owned power-off or wait an earlier run took and did not finish: the
// item is written finished first, the power-off asked once, and the wait not
// waited again, however many runs find it.
TEST_F(QueuedTaskCommandsTest, InProgressPowerOffAndWaitAreFinishedOnceOverTwoRuns) {
    prepare(tasks(task("1", R"("State": "InProgress", "Command": "HostPoweroff",
                                "ResultLog": "!ORQ!")") +
                  ", " +
                  task("2", R"("State": "InProgress", "Command": "Wait", "WaitTimeSeconds": 600,
                               "ResultLog": "!ORQ!")")));
    const int before = powerOffs();
    EXPECT_EQ(run(), 0);
    const std::vector<Json::Value> first = bodies("1");
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], itemBody("Complete", "!ORQ!"));
    EXPECT_EQ(messageIdOf(first[1]), "Success");
    EXPECT_TRUE(logMentions("The hostpoweroff action return code [34]"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(bodies("1").empty());
    EXPECT_EQ(powerOffs() - before, 1);
    for (const char* id : {"1", "2"}) {
        SCOPED_TRACE(id);
        const bmxemu::RedfishResource* item =
            emulator().model().redfish().find(std::string(kItemPrefix) + id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->body["State"].asString(), "Complete");
        EXPECT_EQ(item->body["ResultLog"].asString(), "!ORQ!");
        EXPECT_EQ(messageIdOf(item->body), "Success");
    }
    EXPECT_EQ(m_counting.count(600000), 0);
    EXPECT_EQ(m_counting.count(CBMXQueuedUpdateExecutor::kWaitPollMs), 0);
}

// A reset or power-off whose item the controller will not let the agent
// write finished is not carried out: the host would go down with the item
// open, and the next run would carry it out again. An item queued after a
// reset is not carried out before it either.
TEST_F(QueuedTaskCommandsTest, APowerTaskWhoseFinishIsNotWrittenIsNotCarriedOut) {
    struct Row {
        const char* name;
        const char* members;
        int finishWrite;  // the item's PATCH that finishes it (0 first)
        bool walkEnds;    // only a power-off in progress lets the walk go on
    };
    const Row rows[] = {
        {"pending power-off", R"("State": "Pending", "Command": "HostPoweroff")", 1, true},
        {"pending reset", R"("State": "Pending", "Command": "ResetServer")", 1, true},
        {"power-off in progress",
         R"("State": "InProgress", "Command": "HostPoweroff", "ResultLog": "!ORQ!")", 0, false},
        {"reset in progress",
         R"("State": "InProgress", "Command": "ResetServer", "ResultLog": "!ORQ!")", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", row.members) + ", " + task("2", kApplyTask)));
        const int64_t rule = addFault(R"({"on": "request", "method": "PATCH", "path": ")" +
                                      std::string(kItemPrefix) + R"(1", "skip": )" +
                                      std::to_string(row.finishWrite) +
                                      R"(, "times": 0, "answer": "status", "status": 500})");
        const int before = powerOffs() + reboots();
        const int result = run(true);
        EXPECT_EQ(powerOffs() + reboots() - before, 0);
        EXPECT_EQ(bodies("2").empty(), row.walkEnds);
        if (row.walkEnds) {
            EXPECT_EQ(result, CBMXQueuedUpdateExecutor::kPowerTaskNotFinished);
        }
        EXPECT_TRUE(
            m_printed.contains(QStringLiteral("The BMX did not take the outcome of the task %1")
                                   .arg(kItemPrefix + QString("1"))))
            << m_printed.toStdString();
        const bmxemu::RedfishResource* item =
            emulator().model().redfish().find(std::string(kItemPrefix) + "1");
        ASSERT_NE(item, nullptr);
        EXPECT_NE(item->body["State"].asString(), "Complete");
        emulator().model().removeFault(rule);
    }
}

// The result word of a reset or power-off is the item's last body, sent once:
// a copy sent after it, refused, told an outcome the controller holds as not
// taken and failed the run. A refusal of the result word itself is told.
TEST_F(QueuedTaskCommandsTest, APowerTasksResultIsSentOnce) {
    struct Row {
        const char* name;
        const char* members;
        size_t bodies;  // the item's PATCH requests, the result word last
        bool resultRefused;
    };
    const char* const pendingReset = R"("State": "Pending", "Command": "ResetServer")";
    const char* const pendingPowerOff = R"("State": "Pending", "Command": "HostPoweroff")";
    const char* const resetInProgress =
        R"("State": "InProgress", "Command": "ResetServer", "ResultLog": "!ORQ!")";
    const char* const powerOffInProgress =
        R"("State": "InProgress", "Command": "HostPoweroff", "ResultLog": "!ORQ!")";
    const Row rows[] = {
        {"pending reset", pendingReset, 3, false},
        {"pending power-off", pendingPowerOff, 3, false},
        {"reset in progress", resetInProgress, 2, false},
        {"power-off in progress", powerOffInProgress, 2, false},
        {"pending reset, its result refused", pendingReset, 3, true},
        {"reset in progress, its result refused", resetInProgress, 2, true},
    };
    const QString notTaken = QStringLiteral("The BMX did not take the outcome of the task %1")
                                 .arg(kItemPrefix + QString("1"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", row.members)));
        // every write after the result word refused, or the result word too
        const size_t allowed = row.resultRefused ? row.bodies - 1 : row.bodies;
        const int64_t rule =
            addFault(R"({"on": "request", "method": "PATCH", "path": ")" +
                     std::string(kItemPrefix) + R"(1", "skip": )" + std::to_string(allowed) +
                     R"(, "times": 0, "answer": "status", "status": 500})");
        const int before = powerOffs() + reboots();
        const int result = run(true);
        EXPECT_EQ(powerOffs() + reboots() - before, 1);
        // a refused request is tried again: each try is the result word
        const std::vector<Json::Value> sentBack = bodies("1");
        if (row.resultRefused) {
            ASSERT_GE(sentBack.size(), row.bodies);
        } else {
            ASSERT_EQ(sentBack.size(), row.bodies);
        }
        for (size_t i = row.bodies - 1; i < sentBack.size(); ++i) {
            EXPECT_EQ(messageIdOf(sentBack[i]), "Success") << i;
        }
        EXPECT_EQ(m_printed.contains(notTaken), row.resultRefused) << m_printed.toStdString();
        EXPECT_EQ(result == 1, row.resultRefused) << result;
        const bmxemu::RedfishResource* item =
            emulator().model().redfish().find(std::string(kItemPrefix) + "1");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->body["State"].asString(), "Complete");
        EXPECT_EQ(messageIdOf(item->body), row.resultRefused ? "" : "Success");
        emulator().model().removeFault(rule);
    }
}

TEST_F(QueuedTaskCommandsTest, InProgressTaskOfOthersIsWaitedFor) {
    prepare(tasks(task("1", R"("State": "InProgress", "UpdatableBy": ["Bmc"])"),
                  R"(, "changes": [{"task": "1", "afterReads": 4,
                                     "set": {"State": "Complete",
                                             "Result": {"MessageId": "Success"}}}])"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(bodies("1").empty());
    EXPECT_GT(m_counting.count(CBMXQueuedUpdateExecutor::kWaitPollMs), 0);
}

// An install whose write-back was lost left its item in progress with the
// outcome kept in the vital directory: the next run sends what the deploy
// decided (its log from the component log it saved, a reset it asks for
// folded in) instead of a failure. A record of another item, or one that
// does not read whole, counts as none and goes; the failure is written as
// before. The record goes once the controller took the item's write-back.
TEST_F(QueuedTaskCommandsTest, KeptOutcomeOfAnInstallWhoseWriteBackWasLost) {
    const QString kept = QStringLiteral("/opt/orq/vital/CQueuedTaskOutcome.json");
    const QString log = QStringLiteral("\n=== foo ===\n") + QString(3000, QLatin1Char('x'));
    const std::string item = std::string(kItemPrefix) + "1";
    const auto record = [&](const char* itemPath, const QJsonValue& state, const char* messageId) {
        return QJsonDocument(QJsonObject{{"Item", itemPath},
                                         {"State", state},
                                         {"MessageId", messageId},
                                         {"ComponentLog", "foo.zip"}})
            .toJson();
    };
    struct Row {
        const char* name;
        QByteArray record;
        Json::Value body;
        int code;  // the queued-update code of the run
        bool logSaved = true;
    };
    Json::Value installed = itemBody("Complete", nullptr, "SystemResetRequired");
    installed["ResultLog"] = CBMXQueuedUpdateExecutor::makeResultLog(log).toStdString();
    const Json::Value failed = itemBody("Exception", nullptr, "UpdateFailed");
    const QList<Row> rows = {
        // the reset it asks for is still to come: the run ends asking for it
        {"kept for this item", record(item.c_str(), "Complete", "SystemResetRequired"), installed,
         MessageCode::BmxQueuedUpdateRebootRequired},
        // the item keeps the marker as its log
        {"kept, its component log gone", record(item.c_str(), "Complete", "Success"),
         itemBody("Complete", nullptr, "Success"), MessageCode::BmxQueuedUpdateCompleted, false},
        {"kept for another item",
         record("/redfish/v1/UpdateService/UpdateTaskQueue/9", "Complete", "Success"), failed,
         MessageCode::BmxQueuedUpdateCompleted},
        {"not whole JSON", record(item.c_str(), "Complete", "Success").left(30), failed,
         MessageCode::BmxQueuedUpdateCompleted},
        {"a state that is no text", record(item.c_str(), 3, "Success"), failed,
         MessageCode::BmxQueuedUpdateCompleted},
        {"a state the deploy never writes", record(item.c_str(), "Pending", "Success"), failed,
         MessageCode::BmxQueuedUpdateCompleted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", R"("State": "InProgress", "Command": "ApplyUpdate",
                                   "ResultLog": "!ORQ!")")));
        writeFile(kept, row.record);
        const QString saved = QStringLiteral("/opt/orq/tmp/localhost/foo.log");
        if (row.logSaved) {
            writeFile(saved, log.toUtf8());
        } else {
            QFile::remove(rooted(saved));
        }
        run();
        const std::vector<Json::Value> sentBack = bodies("1");
        ASSERT_EQ(sentBack.size(), 1u);
        EXPECT_EQ(sentBack[0], row.body);
        EXPECT_EQ(m_executor->queuedUpdateCode(), row.code);
        EXPECT_FALSE(exists(kept));
    }

    // sent, but not taken either: kept for the next run, and the run fails
    prepare(tasks(task("1", R"("State": "InProgress", "Command": "ApplyUpdate",
                               "ResultLog": "!ORQ!")")));
    writeFile(kept, record(item.c_str(), "Complete", "Success"));
    addFault(R"({"on": "request", "method": "PATCH", "path": ")" + item +
             R"(", "times": 0, "answer": "status", "status": 500})");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(m_printed.contains(
        QStringLiteral("The BMX did not take the outcome of the task %1").arg(item.c_str())))
        << m_printed.toStdString();
}

// An item taken anew has no outcome yet: one kept for the same path is an
// earlier item's, and goes before it could be taken for this one's. While it
// cannot be removed the item is not taken, or a later recovery would send
// it for this one; a take-over the controller refused keeps nothing. Either
// way nothing is installed, the walk ends, and the run says why and fails.
TEST_F(QueuedTaskCommandsTest, AnItemTakenAnewDropsWhatWasKeptForItsPath) {
    const QString kept = QStringLiteral("/opt/orq/vital/CQueuedTaskOutcome.json");
    struct Row {
        const char* name;
        bool removable;  // else a directory stands at the record's path
        QString printed;
    };
    const QString item = QString(kItemPrefix) + "1";
    const Row rows[] = {
        {"the take-over refused", true,
         QStringLiteral("The BMX did not let ORQ take over the task %1").arg(item)},
        {"the kept record cannot be removed", false,
         QStringLiteral("The outcome kept for an earlier task at %1 could not be removed, the "
                        "task is not taken")
             .arg(item)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", kApplyTask) + ", " + task("2", kApplyTask), depotComponent()));
        applyAnswersSuccess();
        QDir(rooted(kept)).removeRecursively();
        QFile::remove(rooted(kept));
        int64_t rule = 0;
        if (row.removable) {
            writeFile(kept, QJsonDocument(QJsonObject{{"Item", item},
                                                      {"State", "Complete"},
                                                      {"MessageId", "Success"},
                                                      {"ComponentLog", "foo.zip"}})
                                .toJson());
            rule = addFault(R"({"on": "request", "method": "PATCH", "path": ")" +
                            std::string(kItemPrefix) +
                            R"(1", "times": 0, "answer": "status", "status": 500})");
        } else {
            makeDir(kept);
        }
        const size_t applied = esxcli({"software", "component", "apply"}).size();
        EXPECT_EQ(run(), 1);
        const std::vector<Json::Value> sentBack = bodies("1");
        // the take-over (and its tries again) only, or nothing
        EXPECT_EQ(sentBack.empty(), !row.removable);
        for (const Json::Value& body : sentBack) {
            EXPECT_EQ(body, itemBody("InProgress", "!ORQ!"));
        }
        EXPECT_TRUE(bodies("2").empty());
        EXPECT_EQ(esxcli({"software", "component", "apply"}).size(), applied);
        EXPECT_TRUE(m_printed.contains(row.printed)) << m_printed.toStdString();
        EXPECT_EQ(exists(kept), !row.removable);
        const bmxemu::RedfishResource* queued =
            emulator().model().redfish().find(std::string(kItemPrefix) + "1");
        ASSERT_NE(queued, nullptr);
        EXPECT_EQ(queued->body["State"].asString(), "Pending");
        if (rule != 0) {
            emulator().model().removeFault(rule);
        }
    }
}

// Once the controller took an install's outcome, the outcome kept for it goes
// with it: from a run that installed the item and from one that sent what an
// earlier run had kept.
TEST_F(QueuedTaskCommandsTest, AnOutcomeTakenIsKeptNoMore) {
    const QString kept = QStringLiteral("/opt/orq/vital/CQueuedTaskOutcome.json");
    const std::string item = std::string(kItemPrefix) + "1";
    struct Row {
        const char* name;
        const char* members;
        bool keptBefore;
    };
    const Row rows[] = {
        {"installed and written back", kApplyTask, false},
        {"an earlier run's outcome sent",
         R"("State": "InProgress", "Command": "ApplyUpdate", "ResultLog": "!ORQ!")", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(task("1", row.members), depotComponent()));
        applyAnswersSuccess();
        QFile::remove(rooted(kept));
        if (row.keptBefore) {
            writeFile(kept, QJsonDocument(QJsonObject{{"Item", item.c_str()},
                                                      {"State", "Complete"},
                                                      {"MessageId", "Success"},
                                                      {"ComponentLog", ""}})
                                .toJson());
        }
        EXPECT_EQ(run(), 0) << m_printed.toStdString();
        const std::vector<Json::Value> sentBack = bodies("1");
        ASSERT_FALSE(sentBack.empty());
        EXPECT_EQ(sentBack.back()["State"].asString(), "Complete");
        EXPECT_EQ(messageIdOf(sentBack.back()), "Success");
        EXPECT_EQ(emulator().model().redfish().find(item)->body["State"].asString(), "Complete");
        EXPECT_FALSE(exists(kept));
    }
}
