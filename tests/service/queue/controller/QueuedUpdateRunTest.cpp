// The queued-update run against the emulator's task queue: the walk by item
// state, the final queued-update code and the reboot decided at its end.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "AdoptedStaging.h"
#include "InstallTest.h"
#include "QueueRunFixture.h"
#include "constants/MessageCode.h"

namespace {

// one task item: its Id, state and result word
std::string item(const std::string& id, const std::string& state,
                 const std::string& messageId = "Success") {
    // Joins the JSON by hand and escapes nothing, so the three arguments must be plain words. The
    // file name is derived from the Id: item("2", "Complete") gives Id 2, State Complete, Filename
    // c2.zip and a Result whose MessageId is Success.
    return R"({"Id": ")" + id + R"(", "State": ")" + state + R"(", "Filename": "c)" + id +
           R"(.zip", "Result": {"MessageId": ")" + messageId + R"("}})";
}
std::string tasks(const std::string& items) {
    return R"("tasks": [)" + items + "]";
}

class QueuedUpdateRunTest : public QueueRunFixture {
protected:
    // Standard output is captured around execute() and kept in m_printed. The capture has to end
    // before the return, since gtest allows one stdout capture at a time and a test may run
    // several executors.
    int run(CBMXQueuedUpdateExecutor& executor) {
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        m_printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        return result;
    }
    QString messageId() const { return localMember(NS_SETTINGS, QStringLiteral("MessageID")); }
    size_t settingsWrites(size_t from) const {
        return count("PATCH", kSettings, from) + count("PUT", kSettings, from);
    }
    // Takes no mark, unlike settingsWrites(): a test that runs several queues must compare with a
    // count taken before the run.
    size_t itemReads(const std::string& id) const { return sent("GET", kItemPrefix + id).size(); }
    QString m_printed;
};

}  // namespace

// An empty queue is told apart from a finished one. The code keeps its initial value instead of
// changing to BmxQueuedUpdateCompleted, and the stored MessageID still reads untouched.
TEST_F(QueuedUpdateRunTest, AnEmptyQueueEndsAtOnceWithoutWrites) {
    prepare(R"("tasks": [])");
    auto& queued = executor();
    const size_t from = mark();
    EXPECT_EQ(run(queued), 0);
    EXPECT_EQ(settingsWrites(from), 0u);
    EXPECT_EQ(messageId(), "untouched");
    EXPECT_EQ(queued.queuedUpdateCode(), CBMXQueuedUpdateExecutor::kInitialQueuedUpdateCode);
    // made for the components to come
    EXPECT_TRUE(QFileInfo(staging()).isDir());
}

TEST_F(QueuedUpdateRunTest, ItemsThatEndTheWalk) {
    struct Row {
        const char* name;
        std::string items;
    };
    const QList<Row> rows = {
        {"Expired first", item("1", "Expired") + ", " + item("2", "Complete")},
        {"Exception first", item("1", "Exception") + ", " + item("2", "Complete")},
        {"a word the agent does not know", item("1", "Paused") + ", " + item("2", "Complete")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(row.items));
        const size_t readsBefore = itemReads("2");
        // Drops the executor of the row before, whose failure flag and final code would otherwise
        // be carried into this row.
        m_executor.reset();
        auto& queued = executor();
        // a failed task: no success, whatever the last step returned
        EXPECT_EQ(run(queued), 1);
        // Completed describes the walk, not its success: the failure shows in the return value 1
        // and in cumulativeFailure().
        EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
        EXPECT_EQ(messageId(), "BmxQueuedUpdateCompleted");
        EXPECT_TRUE(queued.cumulativeFailure());
        EXPECT_FALSE(queued.cumulativeReboot());
        // An unchanged count proves that the walk stopped at item 1, which the failure flag alone
        // would not show.
        EXPECT_EQ(itemReads("2"), readsBefore);
        EXPECT_EQ(reboots(), 0);
    }
    EXPECT_TRUE(
        logMentions("Component state is Expired : further processing of the BMX queue is "
                    "skipped"));
    EXPECT_TRUE(
        logMentions("Component state Unknown is unknown : further processing of the BMX "
                    "queue is skipped"));
}

TEST_F(QueuedUpdateRunTest, ResetRequestsOfARebootedHostAreCheckedOnce) {
    // Both spellings of the request are used, bare and with the registry prefix. The recorded boot
    // lies 60 seconds before the present one, so the host has restarted since the reset was asked
    // for and neither item may bring another.
    prepare(tasks(item("1", "Complete", "SystemResetRequired") + ", " +
                  item("2", "Complete", "Kdx.1.0.SystemResetRequired")),
            REQUESTOR_OS_ADMINISTRATOR, QStringLiteral("IfNeeded"),
            CRebootDetection::format(hostBoot().addSecs(-60)));
    auto& queued = executor(true);
    EXPECT_EQ(run(queued), 0);
    // Two items ask for a reset but one message is expected: the answer found for the first also
    // serves the second.
    EXPECT_EQ(logText().count("Requested reboot is already performed"), 1);
    EXPECT_FALSE(queued.cumulativeReboot());
    EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
    EXPECT_EQ(reboots(), 0);
}

// The counterpart to the rebooted host: no earlier boot is handed to prepare(), so the same
// message id leaves a reboot outstanding. That is no failure, hence the return value 0.
TEST_F(QueuedUpdateRunTest, ResetRequestAwaitedEndsRebootRequired) {
    prepare(tasks(item("1", "Complete", "SystemResetRequired")));
    auto& queued = executor(true);
    EXPECT_EQ(run(queued), 0);
    EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateRebootRequired);
    EXPECT_EQ(messageId(), "BmxQueuedUpdateRebootRequired");
    EXPECT_EQ(reboots(), 1);
}

// The item asks for no reset, so the configured action alone decides. Permission does not alter
// the code: Always with reboots not allowed still reports reboot required, but starts none.
TEST_F(QueuedUpdateRunTest, RebootAlwaysIsComparedWithItsCase) {
    struct Row {
        const char* name;
        QString action;
        bool rebootAllowed;
        int code;
        int reboots;
    };
    const QList<Row> rows = {
        {"lower case", QStringLiteral("always"), true, MessageCode::BmxQueuedUpdateCompleted, 0},
        {"Always, reboot not allowed", QStringLiteral("Always"), false,
         MessageCode::BmxQueuedUpdateRebootRequired, 0},
        {"Always, reboot allowed", QStringLiteral("Always"), true,
         MessageCode::BmxQueuedUpdateRebootRequired, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(tasks(item("1", "Complete")), QStringLiteral("os administrator"), row.action);
        const int before = reboots();
        m_executor.reset();
        auto& queued = executor(row.rebootAllowed);
        EXPECT_EQ(run(queued), 0);
        EXPECT_EQ(queued.queuedUpdateCode(), row.code);
        EXPECT_EQ(messageId(), getMessageIdKey(row.code));
        EXPECT_EQ(reboots() - before, row.reboots);
    }
}

TEST_F(QueuedUpdateRunTest, NotFoundItemIsWaitedForAndUnreadOnesFail) {
    // the queue names an item that answers 404: the walk waits for it
    prepare(tasks(item("1", "Complete") + ", " + item("2", "Complete")));
    // The fault outlasts the wait, so item 1 ends as a failure although the queue lists it as
    // Complete.
    fault("[" + status("GET", std::string(kItemPrefix) + "1", 404, 0) + "]");
    auto& queued = executor();
    EXPECT_EQ(run(queued), 1);
    EXPECT_TRUE(logMentions("Wait for the component  to be updated"));
    EXPECT_GT(m_counting.count(CBMXQueuedUpdateExecutor::kWaitPollMs), 0);
    EXPECT_TRUE(queued.cumulativeFailure());
    // Giving up on an item ends the walk as a failed state does. Zero can be compared directly
    // because this test runs one queue.
    EXPECT_EQ(itemReads("2"), 0u);
    EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
}

// The sole item is already Complete and installs nothing, so the clearing belongs to the start of
// the run and not to a component. The directory stays and its content goes.
TEST_F(QueuedUpdateRunTest, StagingDirectoryIsClearedBeforeTheWalk) {
    prepare(tasks(item("1", "Complete")));
    // the agent's directory, as an earlier run left it
    adoptStagingDirectory(staging());
    writeFile(QStringLiteral("/staging/left.zip"), "from before");
    auto& queued = executor();
    EXPECT_EQ(run(queued), 0);
    EXPECT_TRUE(QFileInfo(staging()).isDir());
    EXPECT_FALSE(QFileInfo::exists(staging() + "/left.zip"));
}

// A staging directory the policy refuses is neither emptied nor made.
TEST_F(QueuedUpdateRunTest, ARefusedStagingDirectoryIsNeitherClearedNorMade) {
    prepare(tasks(item("1", "Complete")));
    writeFile(QStringLiteral("/staging/left.zip"), "someone's");
    // Changing the owner takes privilege, and without the change nothing below would be refused,
    // so the test stops here if it fails.
    ASSERT_EQ(::chown(QFile::encodeName(staging()).constData(), 65534, 65534), 0);
    EXPECT_EQ(run(executor()), 1);
    EXPECT_EQ(readFile(QStringLiteral("/staging/left.zip")), QByteArray("someone's"));
    EXPECT_TRUE(logMentions("Clearing Staging directory failed"));
    EXPECT_TRUE(
        logMentions("Staging directory " + staging() + " is refused: it belongs to another user"));

    // a missing one below a directory others may write
    m_executor.reset();
    const QString open = makeDir(QStringLiteral("/open"));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    prepare(tasks(item("1", "Complete")), REQUESTOR_OS_ADMINISTRATOR, QStringLiteral("IfNeeded"),
            QStringLiteral("None"), QJsonObject{{"StagingDirectory", open + "/staging"}});
    // Contrast with the return value 1 above: here there is nothing to clear, and a Complete item
    // needs no staging directory, so leaving it unmade does not fail the run.
    EXPECT_EQ(run(executor()), 0);
    EXPECT_FALSE(QFileInfo::exists(open + "/staging"));
    EXPECT_TRUE(logMentions("Staging directory " + open +
                            "/staging is refused: group or others may write " + open));
}

// A start far in the future holds back the item behind it too, so the queue keeps its order. This
// is not a failure: the run returns 0 and its code is completed.
TEST_F(QueuedUpdateRunTest, PendingTaskNotYetDueEndsTheWalk) {
    prepare(tasks(R"({"Id": "1", "State": "Pending", "StartAfter": "2099-01-01T00:00:00Z"}, )" +
                  item("2", "Complete")));
    auto& queued = executor();
    const size_t readsBefore = itemReads("2");
    EXPECT_EQ(run(queued), 0);
    // No PATCH at all: the task is not taken as InProgress, so it stays Pending for a later run.
    EXPECT_TRUE(patches("1").empty());
    EXPECT_EQ(itemReads("2"), readsBefore);
    EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
}

TEST_F(QueuedUpdateRunTest, FailedApplyIsNoSuccess) {
    prepare(tasks(R"({"Id": "1", "State": "Pending", "Filename": "foo.zip",
                      "Component": "/redfish/v1/UpdateService/ComponentRepository/foo"})") +
            R"(, "components": [{"Id": "foo", "Name": "Foo driver", "Filename": "foo.zip",
                 "UpdatableBy": ["RuntimeAgent"], "content": {"base64": ")" +
            zipOf({{"foo_1.0-1.zip", zipOf({{"metadata.zip", "m"}})}}).toBase64().toStdString() +
            R"("}}])");
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"),
                  "[InstallationError]\n Something broke.\n");
    auto& queued = executor();
    EXPECT_EQ(run(queued), 1);
    const std::vector<Json::Value> sentBack = patches("1");
    // taken, then the outcome
    ASSERT_EQ(sentBack.size(), 2u);
    EXPECT_EQ(sentBack[0]["State"].asString(), "InProgress");
    // State and result are separate: Complete says that the agent is done with the task, while the
    // MessageId carries the failed outcome.
    EXPECT_EQ(sentBack[1]["State"].asString(), "Complete");
    EXPECT_EQ(sentBack[1]["Result"]["MessageId"].asString(), "UpdateFailed");
    EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateCompleted);
}

// The task dumps of the run and of the component deploy keep the component's
// parameters masked and leave its configuration out; both may hold passwords.
TEST_F(QueuedUpdateRunTest, TheTaskDumpsHoldNoParametersOrConfiguration) {
    const QByteArray configuration =
        R"({"Type": "file", "FileName": "/etc/foo/foo.conf", "Content": "password=c0nfSecret"})";
    prepare(tasks(R"({"Id": "1", "State": "Pending", "Filename": "foo.zip",
                      "Component": "/redfish/v1/UpdateService/ComponentRepository/foo"})") +
            R"(, "components": [{"Id": "foo", "Name": "Foo driver", "Filename": "foo.zip",
                 "UpdatableBy": ["RuntimeAgent"], "ExecutionParameters": "-p hunter2secret",
                 "Configuration": ")" +
            configuration.toBase64().toStdString() + R"(", "content": {"base64": ")" +
            zipOf({{"foo_1.0-1.zip", zipOf({{"metadata.zip", "m"}})}}).toBase64().toStdString() +
            R"("}}])");
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 0);
    setFakeStdout(QStringLiteral("esxcli-software-component-apply"), kAppliedOutput);
    auto& queued = executor();
    const int mark = logText().size();
    run(queued);
    // long records are wrapped over several lines
    QString log = logText().mid(mark);
    // Removing all white space rejoins wrapped words. The patterns below therefore hold none,
    // which is why hunter2secret is looked for without its -p.
    log.remove(QRegularExpression(QStringLiteral("\\s")));
    // the run's dump of the task with its component, and the deploy's
    EXPECT_EQ(log.count(QStringLiteral("::Content:{")), 2) << log.toStdString();
    // The leading colons keep the two names apart: ComponentContent ends in Content but is not
    // counted by the search above.
    EXPECT_EQ(log.count(QStringLiteral("::ComponentContent:{")), 1);
    EXPECT_EQ(log.count(QStringLiteral(R"("executionparameters":"<********>")")), 2);
    EXPECT_FALSE(log.contains(QStringLiteral(R"("configuration")")));
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2secret")));
    EXPECT_FALSE(log.contains(QString::fromLatin1(configuration.toBase64())));
    EXPECT_FALSE(log.contains(QStringLiteral("c0nfSecret")));
    // the configuration still reaches its file
    EXPECT_EQ(readFile(QStringLiteral("/etc/foo/foo.conf")), "password=c0nfSecret");
}

TEST_F(QueuedUpdateRunTest, StartedPowerOffIsFollowedByNoReboot) {
    prepare(tasks(R"({"Id": "1", "State": "Pending", "Command": "HostPoweroff"})"));
    // Reboots are allowed, so the zero count below shows that the started power-off holds back the
    // reboot which the code would otherwise bring.
    auto& queued = executor(true);
    EXPECT_EQ(run(queued), MessageCode::Success);
    EXPECT_EQ(powerOffs(), 1);
    EXPECT_TRUE(queued.powerActionStarted());
    // still reboot-required: the host comes back to finish the queue
    EXPECT_EQ(queued.queuedUpdateCode(), MessageCode::BmxQueuedUpdateRebootRequired);
    EXPECT_EQ(reboots(), 0);
}

TEST_F(QueuedUpdateRunTest, WindowsProfileStagingDirectoryIsKeptWithAWarning) {
    prepare(tasks(item("1", "Complete")));
    // On Linux the colon and backslashes are ordinary characters, so this is one long directory
    // name below the test's staging directory.
    const QString windows =
        staging() + "/c:\\windows\\system32\\config\\systemprofile\\appdata\\local\\orq\\more";
    // Replaces the record after prepare() and before the executor is made, so that the run meets
    // the Windows path.
    writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"),
              QJsonDocument(QJsonObject{{"OperationRequestor", "OS Administrator"},
                                        {"LastBootUptime", "None"},
                                        {"StagingDirectory", windows}})
                  .toJson());
    auto& queued = executor();
    EXPECT_EQ(run(queued), 0);
    EXPECT_TRUE(logMentions("Current Staging directory is " + windows +
                            ", installation might fail for some components."));
    EXPECT_TRUE(logMentions("Changing the Staging directory to " + windows + "."));
    EXPECT_EQ(queued.stagingDirectory(), windows);
}

TEST_F(QueuedUpdateRunTest, PendingOrInProgressModeForgetsTheAwaitedReboot) {
    const QString recorded = QStringLiteral("20250101000000");
    // Two of the five codes are expected to reset LastBootUptime to None; with the other three the
    // recorded time has to survive the run.
    for (const int status : {85, 86, 87, 88, 89}) {
        SCOPED_TRACE(status);
        prepare(tasks(item("1", "Complete")), REQUESTOR_OS_ADMINISTRATOR,
                QStringLiteral("IfNeeded"), recorded);
        m_executor.reset();
        auto& queued = executor();
        view().setQueuedUpdateStatus(status);
        EXPECT_EQ(run(queued), 0);
        const bool forgotten = status == MessageCode::BmxQueuedUpdatePending ||
                               status == MessageCode::BmxQueuedUpdateInProgress;
        EXPECT_EQ(localMember(TOOL_NAMESPACE, QStringLiteral("LastBootUptime")),
                  forgotten ? QStringLiteral("None") : recorded);
    }
}
