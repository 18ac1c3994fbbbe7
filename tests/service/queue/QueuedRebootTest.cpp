// The queued updates' reboot bookkeeping and reset requests over the local
// records, with the real reboot executor and the fake esxcli as the host.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "CRecordingClock.h"
#include "QueueStoreTest.h"
#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "deploy/CRebootCommandExecutor.h"
#include "global/CGlobal.h"
#include "global/CRebootDetection.h"
#include "queue/CBMXQueuedUpdateExecutor.h"

namespace {

const QString kTools = QStringLiteral("CORQData");
const QString kSettings = QStringLiteral("CORQSettingsData");
// the fake host booted an hour ago
constexpr qint64 kUptimeSeconds = 3600;

// Adds a simulated host to the store fixture: it booted an hour ago, is in maintenance mode and
// answers through the fake esxcli. The platform flag and the clock are process-wide, so TearDown
// puts both back.
class QueuedRebootTest : public QueueStoreTest {
protected:
    void SetUp() override {
        QueueStoreTest::SetUp();
        m_supportedPlatform = CGlobal::s_isSupportedPlatform;
        CGlobal::s_isSupportedPlatform = true;
        makeDir(QStringLiteral("/staging"));
        // esxcli reports uptime in microseconds: 3600 s becomes 3600000000. That exceeds a 32-bit
        // int, which is why the constant is a qint64.
        setFakeAnswer("esxcli-system-stats-uptime-get", "STDOUT",
                      QByteArray::number(kUptimeSeconds * 1000000));
        setFakeAnswer("esxcli-system-maintenanceMode-get", "STDOUT", "Enabled\n");
        // The recording clock lets tests count the waits the executor asks for.
        CClock::setInstance(&m_counting);
    }
    void TearDown() override {
        // Put back before the base fixture is taken down, so the process does not keep pointing at
        // this fixture's own clock member.
        CClock::setInstance(&clock());
        CGlobal::s_isSupportedPlatform = m_supportedPlatform;
        QueueStoreTest::TearDown();
    }

    // Computed from the current time on each call, so it can differ slightly from the boot time
    // the executor derives later from the uptime.
    static QDateTime hostBoot() { return QDateTime::currentDateTime().addSecs(-kUptimeSeconds); }
    // Rewrites both records, so every row starts from a known state. "MessageID" starts as
    // "untouched", which shows afterwards whether the call wrote a message of its own.
    void store(const QString& requestor, const QString& status, const QString& lastBoot) const {
        writeRecord(kTools, QJsonDocument(QJsonObject{{"OperationRequestor", requestor},
                                                      {"LastBootUptime", lastBoot},
                                                      {"Mode", "ondemand"},
                                                      {"StagingDirectory", rooted("/staging")}})
                                .toJson());
        writeRecord(
            kSettings,
            QJsonDocument(QJsonObject{{"RequestStatus", status},
                                      {"MessageID", "untouched"},
                                      {"UpdateSubOperationAllowed", "Ignore"},
                                      {"RebootOptions",
                                       QJsonObject{{"Action", "Always"}, {"RebootMessage", "m"}}}})
                .toJson());
    }
    // Uses the real reboot executor, so an accepted reset shows up as an esxcli call. Each call
    // gives a new queued-update executor, so no state is carried over from an earlier one.
    std::unique_ptr<CBMXQueuedUpdateExecutor> executor(bool rebootAllowed) {
        m_reboot = CCommandExecutorSharedPtr(
            new CRebootCommandExecutor(false, false, m_metadata.get(), false, true));
        return queuedExecutor(rebootAllowed, QString(), m_reboot);
    }
    // Counts over the whole call log, which is not cleared between rows; a test with several rows
    // has to compare with the count taken before.
    int rebootCalls() const {
        int calls = 0;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            calls += call.mid(0, 3) == QStringList{"system", "shutdown", "reboot"} ? 1 : 0;
        }
        return calls;
    }
    QString tool(const QString& member) const { return record(kTools).value(member).toString(); }
    QString setting(const QString& member) const {
        return record(kSettings).value(member).toString();
    }

    CRecordingClock m_counting;
    CCommandExecutorSharedPtr m_reboot;
    bool m_supportedPlatform = false;
};

// Text that does not match the format gives an invalid QDateTime, which the rows below use as
// "boot time unknown", so a typing error here would silently change a row's meaning.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

}  // namespace

TEST(QueuedBootTime, RecordPlusFiveSecondsAgainstTheBootTime) {
    struct Row {
        const char* name;
        QString recorded;
        QDateTime boot;
        bool booted;
    };
    // A reboot is seen only if the boot time is strictly later than the record plus five seconds.
    // For a record of 10:15:00 the limit is 10:15:05: a boot at 10:15:05 does not count, one at
    // 10:15:06 does. An unreadable record counts as very old, so any known boot is later, but an
    // unknown boot time never proves a reboot.
    const QList<Row> rows = {
        {"boot 4 s after the record: the same boot", "20250301101500", at("2025-03-01 10:15:04"),
         false},
        {"boot 5 s after: not earlier", "20250301101500", at("2025-03-01 10:15:05"), false},
        {"boot 6 s after: rebooted", "20250301101500", at("2025-03-01 10:15:06"), true},
        {"an unreadable record is the earliest time", "yesterday", at("2025-03-01 10:15:06"), true},
        {"an unknown boot time shows no reboot", "20250301101500", QDateTime(), false},
        {"neither", "None", QDateTime(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CBMXQueuedUpdateExecutor::bootedSince(row.recorded, row.boot), row.booted);
    }
}

TEST_F(QueuedRebootTest, RequestedRebootAgainstTheHostsBootTime) {
    struct Row {
        const char* name;
        QString recorded;
        bool performed;
    };
    // a minute either way of the host's boot, so that a slow host read
    // cannot move a row across the margin (the margin itself: above)
    const QList<Row> rows = {
        {"recorded in this boot", CRebootDetection::format(hostBoot().addSecs(60)), false},
        {"recorded a minute before the boot", CRebootDetection::format(hostBoot().addSecs(-60)),
         true},
        {"None in capitals", QStringLiteral("NONE"), false},
        {"empty", QString(), false},
    };
    // One executor serves all rows, so it has to read the stored boot time anew on every call for
    // the answers to change with the rows.
    auto queued = executor(false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(REQUESTOR_OS_ADMINISTRATOR, "Installing", row.recorded);
        // The log keeps growing; only the text after this mark belongs to the current row.
        const int mark = m_log->text().size();
        EXPECT_EQ(queued->isRequestedRebootPerformed(), row.performed);
        const QString logged = m_log->text().mid(mark);
        EXPECT_EQ(logged.contains("Requested reboot is already performed"), row.performed);
        EXPECT_EQ(logged.contains("Recorded last boot time : " + row.recorded), row.performed);
        // The actual boot time depends on when the test runs, so only the first two digits of the
        // year are compared.
        EXPECT_EQ(logged.contains("Actual last boot time   : 20"), row.performed);
        // An empty record and "None" in any case both mean that no boot time was stored, which is
        // logged differently from a stored time that shows no reboot.
        EXPECT_EQ(logged.contains("Last reboot time is not set, reboot is not yet performed"),
                  row.recorded.isEmpty() || row.recorded == "NONE");
    }
}

TEST_F(QueuedRebootTest, TheApplianceThatNeverMovesTheStateGetsOneWait) {
    store(QStringLiteral("kxhelmora"), "Installing", "None");
    auto queued = executor(true);
    // Even with reboots allowed and the override set, this requestor's reset is refused while the
    // state is still "Installing".
    EXPECT_EQ(queued->requestServerReset(true), 1);
    // Exactly one wait of this length: the executor gives the appliance a single chance to move
    // the state and does not keep polling.
    EXPECT_EQ(m_counting.count(CBMXQueuedUpdateExecutor::kApplianceWaitMs), 1);
    EXPECT_EQ(setting("MessageID"), QStringLiteral("RebootCouldNotBeHonored"));
    EXPECT_EQ(setting("RequestStatus"), QStringLiteral("Installing"));
    EXPECT_TRUE(m_log->mentions(
        "Operation requestor is kxhelmora and state is Installing, could not honor the reset "
        "server request"));
    EXPECT_EQ(rebootCalls(), 0);
    // the boot time of the request is kept for the reboot detection
    EXPECT_TRUE(CRebootDetection::parse(tool("LastBootUptime")).isValid());
}

TEST_F(QueuedRebootTest, ResetRequestPaths) {
    struct Row {
        const char* name;
        QString requestor;
        QString status;
        bool override;
        bool rebootAllowed;
        int answer;
        QString messageId;  // "MessageID" of "Settings" afterwards
        int code;           // the queued-update code afterwards
        int reboots;
        const char* shown;
    };
    // An answer of 34 goes with one reboot command, 1 with none. Permission or the override is
    // enough for the administrator, and the message and code 87 are set either way. The
    // appliance's request in state "InstalledPendingReboot" goes straight through and leaves the
    // message and the code as they were.
    const QList<Row> rows = {
        {"no permission, no override", REQUESTOR_OS_ADMINISTRATOR, "Installing", false, false, 1,
         "BmxQueuedUpdateRebootRequired", 87, 0,
         "Set the orq service mode to autodeployreboot using command orq -set "
         "mode=autodeployreboot or issue orq -deployreboot ondemand command"},
        {"the task overrides the settings", REQUESTOR_OS_ADMINISTRATOR, "Installing", true, false,
         34, "BmxQueuedUpdateRebootRequired", 87, 1, "Processing reset server request"},
        {"the appliance already waits for the reboot", QStringLiteral("KDX Helmora"),
         "InstalledPendingReboot", false, true, 34, "untouched", 1, 1,
         "Operation requestor is KDX Helmora and state is InstalledPendingReboot continue "
         "processing reset server request"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(row.requestor, row.status, "None");
        // Earlier rows' reboots are still in the call log, so the row is judged by the difference.
        const int before = rebootCalls();
        auto queued = executor(row.rebootAllowed);
        EXPECT_EQ(queued->requestServerReset(row.override), row.answer);
        EXPECT_EQ(setting("MessageID"), row.messageId);
        EXPECT_EQ(queued->queuedUpdateCode(), row.code);
        EXPECT_EQ(rebootCalls() - before, row.reboots);
        EXPECT_TRUE(m_log->mentions(QString::fromLatin1(row.shown)));
        EXPECT_TRUE(CRebootDetection::parse(tool("LastBootUptime")).isValid());
    }
    // Checked after the loop for all rows together: neither the administrator's requests nor an
    // appliance already in the right state cause a wait.
    EXPECT_EQ(m_counting.count(CBMXQueuedUpdateExecutor::kApplianceWaitMs), 0);
}

// A reset task whose reboot the host refused: the run says so, and its own
// reboot request that follows gives no mode hint, which would not help.
TEST_F(QueuedRebootTest, AResetTheHostRefusedGivesNoModeHint) {
    store(REQUESTOR_OS_ADMINISTRATOR, "Installing", "None");
    // The reboot command itself is made to exit with 1, so the request gets as far as the host and
    // fails there.
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_SHUTDOWN_REBOOT_EXIT"), "1");
    auto queued = executor(false);
    EXPECT_EQ(queued->requestServerReset(true), MessageCode::RebootError);
    EXPECT_EQ(rebootCalls(), 1);
    EXPECT_TRUE(m_log->mentions(
        "The host did not reboot; the ResetServer task is written back to the BMX task queue as "
        "failed"));
    const int mark = m_log->text().size();
    // The same executor must be asked again, because it is the one that saw the refusal. Without
    // that, a request with neither permission nor override prints the mode hint, as the first row
    // of ResetRequestPaths shows.
    EXPECT_EQ(queued->requestServerReset(false), 1);
    const QString logged = m_log->text().mid(mark);
    EXPECT_TRUE(logged.contains("Reset server request is not processed by ORQ"))
        << logged.toStdString();
    EXPECT_FALSE(logged.contains("Set the orq service mode")) << logged.toStdString();
    // Still one: the second request does not try the host again.
    EXPECT_EQ(rebootCalls(), 1);
}

TEST_F(QueuedRebootTest, AnUnreadableUptimeRefusesTheReset) {
    // A valid boot time is stored first, so the empty value checked below can only come from the
    // refused request.
    store(REQUESTOR_OS_ADMINISTRATOR, "Installing", "20250301101500");
    setFakeAnswer("esxcli-system-stats-uptime-get", "EXIT", "1");
    auto queued = executor(true);
    EXPECT_EQ(queued->requestServerReset(true), 1);
    EXPECT_TRUE(
        m_log->mentions("Reset server request is not processed by ORQ as server uptime "
                        "is empty or cannot be read"));
    EXPECT_EQ(tool("LastBootUptime"), QString());
    // The refusal comes before any message is written to the settings, and even the override does
    // not get past it.
    EXPECT_EQ(setting("MessageID"), QStringLiteral("untouched"));
    EXPECT_EQ(rebootCalls(), 0);
}

TEST_F(QueuedRebootTest, PowerOffGoesToTheRebootExecutor) {
    store(REQUESTOR_OS_ADMINISTRATOR, "Installing", "None");
    auto queued = executor(true);
    EXPECT_EQ(queued->requestHostPowerOff(), 34);
    int powerOffs = 0;
    for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
        powerOffs += call.mid(0, 3) == QStringList{"system", "shutdown", "poweroff"} ? 1 : 0;
    }
    EXPECT_EQ(powerOffs, 1);
    // an executor without a power-off of its own
    auto bare = queuedExecutor(true);
    EXPECT_EQ(bare->requestHostPowerOff(), 1);
}

TEST_F(QueuedRebootTest, WithoutQueueItemsNoQueuedRebootIsPending) {
    store(REQUESTOR_OS_ADMINISTRATOR, "Installing", "None");
    auto queued = executor(true);
    // The fixture queues no items, so the answer is false even though the executor may reboot.
    EXPECT_FALSE(queued->isQueuedRebootRequired());
    EXPECT_TRUE(
        m_log->mentions("Current deploy status is Installing. Activation cannot be performed."));
}
