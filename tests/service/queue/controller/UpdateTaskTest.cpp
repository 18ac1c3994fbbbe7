// The update task record, its write-back, component downloads and the task
// schedule rule against the emulator's update service: a type 7 controller
// over the virtual NIC.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <memory>

#include "AdapterFixture.h"
#include "CRecordingClock.h"
#include "platform/CClock.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kTask = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/1");
constexpr const char* kComponentPath = "/redfish/v1/UpdateService/ComponentRepository/bios";
// Three times 2^30: above 2147483647, the largest 32-bit signed value, so a size kept in an int
// would come back wrong.
constexpr const char* kGiB3 = "3221225472";

// one task naming one component, every member worded
std::string fixture(const std::string& componentMembers = std::string()) {
    // componentMembers lands inside the component's object right after its last member, so a
    // non-empty argument must begin with a comma, as the SizeBytes text of the 3 GiB test does.
    return R"("updateService": {
        "tasks": [{"Id": "1", "Name": "BIOS update", "Filename": "bios.zip",
                   "ExecutionTimeoutMinutes": 90, "State": "complete",
                   "UpdatableBy": "RuntimeAgent", "Command": "ApplyUpdate",
                   "Created": "2026-05-01T10:00:00Z", "Modified": "2026-05-01T10:05:00Z",
                   "StartAfter": "2026-05-02T00:00:00Z", "Expire": "2026-06-01T00:00:00Z",
                   "ResultLog": "!ORQ!", "Result": {"MessageId": "Kdx.1.0.Success"},
                   "CurrentTime": "2026-05-01T10:06:00Z",
                   "Component": "/redfish/v1/UpdateService/ComponentRepository/bios"}],
        "components": [{"Id": "bios", "Name": "System BIOS", "Filename": "bios.zip",
                        "Version": "2.10.4", "Locked": false, "ComponentType": "Firmware",
                        "Activates": "AfterReboot", "UpdatableBy": ["bmc", "RuntimeAgent", "Uefi"],
                        "Criticality": "critical", "DeviceClass": "dc-1", "Targets": "t-1",
                        "ExecutionParameters": null, "Configuration": null,
                        "content": "the bios package")" +
           componentMembers + "}]}";
}

class UpdateTaskTest : public AdapterFixture {
protected:
    // The metadata holds a raw pointer to the view and goes first, then the view, which is built
    // on the adapter; both must be gone before the base class takes the adapter down.
    void TearDown() override {
        m_metadata.reset();
        m_view.reset();
        AdapterFixture::TearDown();
    }
    // Built at the first call because adapter() logs in to the emulator: a test must call
    // startVnic() before it. Later calls return the same task on the same adapter.
    CBMXUpdateTask& task() {
        if (!m_task) {
            m_task = std::make_unique<CBMXUpdateTask>(&adapter());
        }
        return *m_task;
    }
    CORQMetadataInterface& metadata() {
        if (!m_metadata) {
            m_view = std::make_unique<CTQSInterface>(&adapter(), false, false);
            m_metadata = std::make_unique<CORQMetadataInterface>(m_view.get(), nullptr, false);
        }
        return *m_metadata;
    }
    size_t gets(const std::string& path) const { return sent("GET", path).size(); }
    static QJsonDocument tree(const QByteArray& json) { return QJsonDocument::fromJson(json); }

    std::unique_ptr<CBMXUpdateTask> m_task;
    std::unique_ptr<CTQSInterface> m_view;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

}  // namespace

TEST_F(UpdateTaskTest, TaskAndComponentRecordsAsExpected) {
    startVnic(fixture());
    KSharedPtr record;
    ASSERT_EQ(task().readTask(kTask, record), 0);
    QFile expected(QStringLiteral(ORQ_QUEUE_EXPECTED "/task-record.json"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const QJsonDocument want = tree(expected.readAll());
    // An expected file that does not parse gives a null document; stopping here keeps that apart
    // from a record that differs. Comparing parsed trees leaves key order and spacing out of
    // account.
    ASSERT_FALSE(want.isNull());
    EXPECT_EQ(tree(CKIntent::toJson(record.data()).toUtf8()), want)
        << CKIntent::toJson(record.data()).toStdString();
    EXPECT_TRUE(CBMXQueuedUpdateExecutor::isUpdatableByAgent(record));
}

TEST_F(UpdateTaskTest, MissingAndMistypedMembersLeaveTheirKeysOut) {
    startVnic(R"("updateService": {"tasks": [{"Id": "1", "State": null, "Name": 7,
        "ExecutionTimeoutMinutes": -4, "UpdatableBy": [], "Component": ""}]})");
    KSharedPtr record;
    ASSERT_EQ(task().readTask(kTask, record), 0);
    bool ok = true;
    EXPECT_EQ(record->getInt(CBMXUpdateTask::kTaskState, &ok), CKIntent::kMissingInteger);
    EXPECT_FALSE(ok);
    // A wrong type or an empty value counts as absent: the number 7 as a name, the empty list and
    // the empty component path all leave no key. The negative timeout is different and reads as 0.
    EXPECT_FALSE(record->hasAttribute(CBMXUpdateTask::kTaskName));
    EXPECT_FALSE(record->hasAttribute(CBMXUpdateTask::kUpdatableBy));
    EXPECT_FALSE(record->hasAttribute(CBMXUpdateTask::kTaskComponent));
    EXPECT_EQ(record->getInt(CBMXUpdateTask::kTaskTimeoutMinutes, nullptr), 0);
    // only the reads the item asked for
    EXPECT_EQ(gets(kComponentPath), 0u);
}

TEST_F(UpdateTaskTest, AComponentAnswering500IsReadFiveTimes) {
    startVnic(fixture());
    // A count of 0 puts no limit on the fault: it answers all fifteen requests, where the next
    // test's count of 1 lets the component turn up after one.
    addFault(answerRule("GET", kComponentPath, 500, 0));
    // Installed for the one read, to record its pauses. The clock is a local and the instance is
    // global, so the fixture's clock has to be put back before the test ends.
    CRecordingClock recording;
    CClock::setInstance(&recording);
    KSharedPtr record;
    const int result = task().readTask(kTask, record);
    CClock::setInstance(&clock());
    EXPECT_EQ(result, 18);
    EXPECT_FALSE(record->hasAttribute(CBMXUpdateTask::kTaskComponent));
    // five component reads, each of the adapter's three attempts
    EXPECT_EQ(gets(kComponentPath), size_t(CBMXUpdateTask::kComponentReadAttempts) *
                                        size_t(CTQSAdapter::kRequestAttempts));
    // Five reads have four gaps, and no pause follows the last one. The logged wait grows by 5
    // with each attempt: 5, 10, 15 and 20.
    EXPECT_EQ(recording.count(CBMXUpdateTask::kComponentRetryPauseMs), 4);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_TRUE(logMentions(QStringLiteral("Component URI [%1] is unavailable, retry count "
                                               "%2, total waited time=%3\n")
                                    .arg(QString::fromLatin1(kComponentPath))
                                    .arg(attempt)
                                    .arg(attempt * 5)));
    }
    EXPECT_FALSE(logMentions(QStringLiteral("retry count 5")));
}

TEST_F(UpdateTaskTest, AComponentThatTurnsUpIsTakenAtTheNextRead) {
    startVnic(fixture());
    addFault(answerRule("GET", kComponentPath, 404, 1));
    KSharedPtr record;
    EXPECT_EQ(task().readTask(kTask, record), 0);
    EXPECT_TRUE(record->hasAttribute(CBMXUpdateTask::kTaskComponent));
}

TEST_F(UpdateTaskTest, PatchOfStateLeavesTheOtherMembers) {
    startVnic(fixture());
    const std::string path = kTask.toStdString();
    // A copy of the body, not a reference, so the PATCH cannot change it as well.
    const Json::Value before = emulator().model().redfish().find(path)->body;
    KSharedPtr payload(new CKIntent());
    payload->setString(QStringLiteral("State"), QStringLiteral("InProgress"));
    EXPECT_EQ(task().patchTask(kTask, payload), 0);
    Json::Value after = emulator().model().redfish().find(path)->body;
    EXPECT_EQ(after["State"], "InProgress");
    // Putting the old State back leaves any other difference to be found by comparing the whole
    // bodies.
    after["State"] = before["State"];
    EXPECT_EQ(after, before);
    const std::vector<Json::Value> patches = sent("PATCH", path);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(bodyOf(patches[0]), bmxemu::parseScenarioText(R"({"State": "InProgress"})"));
}

TEST_F(UpdateTaskTest, SizesOf2GiBAndMoreKeepTheirValue) {
    startVnic(fixture(std::string(R"(, "SizeBytes": )") + kGiB3));
    KSharedPtr component;
    ASSERT_EQ(task().readComponent(QString::fromLatin1(kComponentPath), component), 0);
    EXPECT_EQ(component->getLongLong(CBMXUpdateTask::kComponentSizeBytes, nullptr),
              QByteArray(kGiB3).toLongLong());
    // an entry that cannot be read leaves the record as it was
    const QString before = CKIntent::toJson(component.data());
    EXPECT_EQ(task().readComponent(QStringLiteral("/redfish/v1/UpdateService/"
                                                  "ComponentRepository/none"),
                                   component),
              72);
    EXPECT_EQ(CKIntent::toJson(component.data()), before);
}

TEST_F(UpdateTaskTest, DownloadsThePackageItNames) {
    startVnic(fixture());
    const QString destination = makeDir(QStringLiteral("/opt/orq/tmp/staging")) + "/bios.zip";
    task();  // the adapter's login comes first
    // Counted after the login, so an unchanged number proves that an empty name or destination is
    // turned down before a request goes out.
    const size_t before = requestCount();
    EXPECT_EQ(task().downloadComponent(QString(), destination), 1);
    EXPECT_EQ(task().downloadComponent(QStringLiteral("bios.zip"), QString()), 1);
    EXPECT_EQ(requestCount(), before);
    EXPECT_EQ(task().downloadComponent(QStringLiteral("bios.zip"), destination), 0);
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/tmp/staging/bios.zip")), "the bios package");
    EXPECT_EQ(sent("GET", "/fwrepo/bios.zip").size(), 1u);
}

TEST_F(UpdateTaskTest, ItemsThatChangeOrGo) {
    // The emulator alters the item between reads: it is as given at the first, in state Exception
    // at the second and gone at the third.
    startVnic(R"("updateService": {"tasks": [{"Id": "1"}],
        "changes": [{"task": "1", "afterReads": 1, "set": {"State": "Exception"}},
                    {"task": "1", "afterReads": 2, "delete": true}]})");
    KSharedPtr record;
    ASSERT_EQ(task().readTask(kTask, record), 0);
    EXPECT_EQ(record->getInt(CBMXUpdateTask::kTaskState, nullptr), CBMXUpdateTask::Pending);
    ASSERT_EQ(task().readTask(kTask, record), 0);
    EXPECT_EQ(CBMXUpdateTask::stateToString(record->getInt(CBMXUpdateTask::kTaskState, nullptr)),
              QStringLiteral("Exception"));
    EXPECT_EQ(task().readTask(kTask, record), 72);
    // A failed task read empties the record, so the Exception of the read before is not left in
    // it; a failed component read, by contrast, leaves its record alone.
    EXPECT_TRUE(record->attributeNames().isEmpty());
}

TEST_F(UpdateTaskTest, ScheduleWindows) {
    startVnic(R"("clock": {"dateTime": "2026-06-01T12:00:00Z"})");
    // checkTaskSchedule() is called on its own here and needs the metadata and the adapter; the
    // command executors and the security utility are passed empty.
    CBMXQueuedUpdateExecutor executor(false, false, &metadata(), &adapter(),
                                      CCommandExecutorSharedPtr(), CCommandExecutorSharedPtr(),
                                      QSharedPointer<CSecurityUtility>(), false, false, QString());
    struct Row {
        const char* name;
        QString startAfter;
        QString expire;
        bool timeReadable;
        int answer;
    };
    // The answers are 94 for due, 93 for expired and 95 for not yet due, against a clock at 12:00
    // UTC. The impossible window gives 93 although its start is also ahead, so expiry is judged
    // before the start. In the open window 13:30+01:00 is 12:30 UTC, half an hour away.
    const QList<Row> rows = {
        {"no window", "", "", true, 94},
        {"expired a second ago", "", "2026-06-01T11:59:59Z", true, 93},
        {"impossible window: expiry first", "2026-06-02T00:00:00Z", "2026-06-01T00:00:00Z", true,
         93},
        {"not yet due", "2026-06-01T13:00:00Z", "", true, 95},
        {"open window", "2026-06-01T11:00:00Z", "2026-06-01T13:30:00+01:00", true, 94},
        {"unreadable start counts earliest", "soon", "", true, 94},
        {"no controller time: never due", "2026-01-01T00:00:00Z", "", false, 95},
        {"no controller time: never expired", "", "2026-01-01T00:00:00Z", false, 94},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        emulator().apply(bmxemu::parseScenarioText(
            row.timeReadable
                ? R"({"faults": []})"
                : R"({"faults": [{"on": "request", "path": "/redfish/v1/Managers/1/DateTime",
                                  "answer": "status", "status": 500, "times": 0}]})"));
        KSharedPtr record(new CKIntent());
        // An empty string in the row means that the key is left out, not that it is set to empty
        // text.
        if (!row.startAfter.isEmpty()) {
            record->setString(CBMXUpdateTask::kTaskStartAfter, row.startAfter);
        }
        if (!row.expire.isEmpty()) {
            record->setString(CBMXUpdateTask::kTaskExpire, row.expire);
        }
        // Without a controller time neither limit can be judged: a start then counts as not
        // reached and an expiry as not passed, although both dates lie before the emulator's
        // clock.
        EXPECT_EQ(executor.checkTaskSchedule(record), row.answer);
    }
}
