// The service: its poll's timing in virtual time (the first-poll cycle, the
// interval, the 10-minute schedule rule, the self-update wait), the cycle's
// host facts and files, the service state, the credential hand-shake with
// command runs, and the loop's stop and exit paths.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QJsonArray>

#include <limits>
#include <stdexcept>
#include <thread>

#include "ApplicationFixture.h"
#include "CActionClock.h"
#include "HeldOperationLock.h"
#include "global/CFileLock.h"
#include "global/COperationLock.h"

namespace {

// the local store's metadata interface with the update-mode code the
// controller's queue gives chosen by the test
class CQueueCodeMetadata : public CLocalOnlyMetadata {
public:
    using CLocalOnlyMetadata::CLocalOnlyMetadata;
    int refreshQueuedUpdateState() override { return m_code; }
    int m_code = 84;
};

// the queue code as CQueueCodeMetadata, and whether this process held the
// run lock (its own id in the file) when the cycle asked for it
class CLockWatchingMetadata : public CQueueCodeMetadata {
public:
    using CQueueCodeMetadata::CQueueCodeMetadata;
    int refreshQueuedUpdateState() override {
        m_heldByCycle = COperationLock::isHeld() && COperationLock::holderPid() == ::getpid();
        return CQueueCodeMetadata::refreshQueuedUpdateState();
    }
    bool m_heldByCycle = false;
};

class ServiceTest : public ApplicationFixture {
protected:
    void SetUp() override {
        m_localOnlyWrites = true;
        ApplicationFixture::SetUp();
        CKXTOOLSApplication::resetPollState();
        CKXTOOLSApplication::s_stopRequested = false;
        makeDir(QStringLiteral("/var/run/vmware"));
        writeTools({});
        writeSettings({});
    }
    void TearDown() override {
        CKXTOOLSApplication::resetPollState();
        CKXTOOLSApplication::s_stopRequested = false;
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGUSR1, SIG_DFL);
        ApplicationFixture::TearDown();
    }

    // extra members replace those of the default record
    void writeTools(const QJsonObject& more) {
        QJsonObject tools{{"Mode", "autostage"},
                          {"PollingIntervalInMinutes", 2},
                          {"StagingDirectory", rooted(QStringLiteral("/opt/orq/nostage"))},
                          {"OperationRequestor", "KXHelmora"},
                          {"SelfUpdateStatus", "None"},
                          {"IsSelfUpdate", false},
                          {"ServiceState", "Disabled"}};
        for (auto it = more.begin(); it != more.end(); ++it) {
            tools.insert(it.key(), it.value());
        }
        writeRecord(QStringLiteral("CORQData"), tools);
    }
    void writeSettings(const QJsonObject& rebootOptions, const char* requestStatus = "Idle") {
        QJsonObject settings{
            {"RequestStatus", requestStatus},
            {"UriBaseline", "None"},
            {"AdditionalBaseline", "None"},
            {"OperationMode", "Offline"},
            {"StageRetryCount", 1},
            {"RebootAllowed", true},
            {"InstallationOptions", QJsonObject{{"Downgrade", true},
                                                {"Rewrite", false},
                                                {"FirmwareOnly", false},
                                                {"SoftwareOnly", false}}},
            {"OptionalComponents", QJsonObject{{"VBX", false}, {"SNMP", false}, {"WBEM", false}}}};
        if (!rebootOptions.isEmpty()) {
            settings.insert("RebootOptions", rebootOptions);
        }
        writeRecord(QStringLiteral("CORQSettingsData"), settings);
    }
    QJsonObject record(const QString& className) const {
        return QJsonDocument::fromJson(readFile(QStringLiteral("/opt/orq/vital/") + className +
                                                QStringLiteral(".json")))
            .object();
    }
    // the context over a metadata interface whose queue code the test sets
    CKXTOOLSApplication::Context queueContext(CQueueCodeMetadata& codes) {
        CKXTOOLSApplication::Context over = context();
        over.metadata = &codes;
        return over;
    }
    // every log of the test: the cycle reopens the log as the service's
    QString allLogs() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/orq_1.log")) +
                                 readFile(QStringLiteral("/opt/orq/tmp/orqservice_1.log")));
    }
    // each cycle asks the firewall once
    int cycles() const {
        int count = 0;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            count += call.value(0) == QLatin1String("network") ? 1 : 0;
        }
        return count;
    }
    // The loop's turns (poll, wait) until the cycles reach wanted or the
    // turns run out; the virtual time of the poll that ran the last cycle.
    qint64 turnsUntilCycle(int wanted, int maxTurns) {
        for (int turn = 0; turn < maxTurns; ++turn) {
            const qint64 now = clock().nowMs();
            CKXTOOLSApplication::pollOnce(context());
            if (cycles() >= wanted) {
                return now;
            }
            CKXTOOLSApplication::waitForPollingInterval(metadata());
        }
        ADD_FAILURE() << "no cycle " << wanted;
        return -1;
    }
};

TEST_F(ServiceTest, TheFirstPollCyclesAndTheNextCycleFollowsTheIntervalPlusOneSlice) {
    struct Row {
        int interval;
        bool schedulePending;
        qint64 secondCycleAfterMs;
        bool tenMinuteLine;
    };
    // one loop turn is one 5 s slice up to 83 minutes, 18 slices at 1440
    const Row rows[] = {
        {2, false, 120000 + 5000, false},
        {15, true, 600000 + 5000, true},
        {14, true, 840000 + 5000, false},
        // a day apart: the stopwatch is monotonic, so midnight changes nothing
        {1440, false, 86400000 + 90000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.interval);
        CKXTOOLSApplication::resetPollState();
        writeTools({{"PollingIntervalInMinutes", row.interval}});
        context().json->setScheduleState(row.schedulePending ? 2 : 1);
        const int before = cycles();
        ASSERT_EQ(turnsUntilCycle(before + 1, 1), clock().nowMs());
        EXPECT_TRUE(allLogs().contains(QStringLiteral("Running automode on service start\n")));
        const qint64 started = CKXTOOLSApplication::s_pollStopwatchStartMs;
        const qint64 second = turnsUntilCycle(before + 2, 2000);
        EXPECT_EQ(second - started, row.secondCycleAfterMs);
        EXPECT_EQ(allLogs().contains(
                      QStringLiteral("Polling interval is %1 and there is a schedule deploy "
                                     "pending, sync will happen in every 10 minutes.")
                          .arg(row.interval)),
                  row.tenMinuteLine);
    }
}

TEST_F(ServiceTest, ASelfUpdateHoldsTheCycleBackForAtMostSixHours) {
    writeTools({{"SelfUpdateStatus", "inprogress"}});
    const qint64 start = clock().nowMs();
    CKXTOOLSApplication::pollOnce(context());
    EXPECT_EQ(cycles(), 0);
    EXPECT_TRUE(CKXTOOLSApplication::s_waitingForSelfUpdate);
    EXPECT_TRUE(allLogs().contains(
        QStringLiteral("Self update is in progress; skipping automode execution\n")));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("PollingIntervalInMinutes=2 minutes\n")));
    qint64 ended = -1;
    for (int turn = 0; turn < 5000 && ended < 0; ++turn) {
        CKXTOOLSApplication::waitForPollingInterval(metadata());
        const qint64 now = clock().nowMs();
        CKXTOOLSApplication::pollOnce(context());
        if (!CKXTOOLSApplication::s_waitingForSelfUpdate) {
            ended = now - start;
        }
    }
    // the first poll past 21,599,999 ms
    EXPECT_EQ(ended, 21600000);
    EXPECT_EQ(cycles(), 0);
    EXPECT_TRUE(allLogs().contains(
        QStringLiteral("Self update is in progress; waiting for completion before resuming "
                       "normal auto mode execution.\n")));
    // still reported: the next poll waits again
    CKXTOOLSApplication::waitForPollingInterval(metadata());
    CKXTOOLSApplication::pollOnce(context());
    EXPECT_TRUE(CKXTOOLSApplication::s_waitingForSelfUpdate);
}

TEST_F(ServiceTest, TheSelfUpdateTestReadsTheStatusWordFirst) {
    struct Row {
        const char* status;
        bool isSelfUpdate;
        const char* requestStatus;
        bool running;
    };
    const Row rows[] = {
        {"InProgress", false, "Idle", true},
        {"INPROGRESS", false, "Idle", true},
        {"Completed", true, "Installing", false},
        // "None": an installing request counts only with a live update manager
        {"None", true, "Installing", false},
        {"None", false, "Installing", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        writeTools({{"SelfUpdateStatus", row.status},
                    {"IsSelfUpdate", row.isSelfUpdate},
                    {"KXZAMPID", 999999}});
        setDeployState(QString::fromLatin1(row.requestStatus));
        EXPECT_EQ(CKXTOOLSApplication::isSelfUpdateInProgress(context()), row.running);
    }
    writeTools({{"SelfUpdateStatus", "None"},
                {"IsSelfUpdate", true},
                {"KXZAMPID", static_cast<int>(::getpid())}});
    setDeployState(QStringLiteral("installing"));
    EXPECT_TRUE(CKXTOOLSApplication::isSelfUpdateInProgress(context()));
}

TEST_F(ServiceTest, TheCyclePublishesTheHostFactsFromItsOwnTemporaryDirectory) {
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_MAINTENANCEMODE_GET_STDOUT"),
                  "Enabled\n");
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("NETWORK_FIREWALL_GET_STDOUT"),
                  "   Default Action: DROP\n   ENABLED: TRUE\n   Loaded: true\n");
    CKXTOOLSApplication::runServiceCycle(context());
    QJsonObject tools = record(QStringLiteral("CORQData"));
    EXPECT_TRUE(tools.value("IsMaintenanceModeSet").toBool());
    EXPECT_TRUE(tools.value("IsFirewallLoaded").toBool());
    EXPECT_TRUE(tools.value("IsFirewallEnabled").toBool());
    EXPECT_EQ(tools.value("ServiceState").toString(), QStringLiteral("Running"));
    // the namespace's staging directory decides nothing about where root writes
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/tmp/orqmaintenancemode.log")));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/nostage")));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Setting IsFirewallLoaded flag to true")));

    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("SYSTEM_MAINTENANCEMODE_GET_STDOUT"),
                  "Disabled\n");
    setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("NETWORK_FIREWALL_GET_STDOUT"),
                  "   Enabled: false\n   Loaded: true\n");
    writeTools({{"Mode", "OnDemand"}, {"ServiceState", "Running"}});
    CKXTOOLSApplication::runServiceCycle(context());
    tools = record(QStringLiteral("CORQData"));
    EXPECT_FALSE(tools.value("IsMaintenanceModeSet").toBool());
    EXPECT_TRUE(tools.value("IsFirewallLoaded").toBool());
    EXPECT_FALSE(tools.value("IsFirewallEnabled").toBool());
    EXPECT_EQ(tools.value("ServiceState").toString(), QStringLiteral("Disabled"));
    // the line ran through sh: the redirection never reached esxcli
    EXPECT_TRUE(
        fakeCalls(QStringLiteral("esxcli")).contains(QStringList{"network", "firewall", "get"}));
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/tmp/orqfirewallstatus.log")));
}

TEST_F(ServiceTest, EachCycleStartsWithoutTheLastControllerMessageAndABigComponentLog) {
    // a controller error of an earlier cycle must not head this cycle's messages
    g_lastBMXMessageId = QStringLiteral("Base.1.0.OldError");
    const QString log = QStringLiteral("/var/zrq/Component.log");
    writeFile(log, QByteArray(1048575, 'x'));
    CKXTOOLSApplication::runServiceCycle(context());
    EXPECT_NE(g_lastBMXMessageId, QStringLiteral("Base.1.0.OldError"));
    EXPECT_TRUE(exists(log));
    writeFile(log, QByteArray(1048576, 'x'));
    CKXTOOLSApplication::runServiceCycle(context());
    EXPECT_FALSE(exists(log));
}

// The cycle acts on the update-mode code: the queued-update states hand
// over to the automatic mode (a pending one first resets a request the
// host's administrator made), a completed queue resets an unknown reboot
// action, and the other codes are only logged.
TEST_F(ServiceTest, TheCycleActsOnTheUpdateModeCode) {
    const QString autoModeRan = QStringLiteral("auto mode is autostage : nothing to be done");
    const struct {
        int code;
        const char* requestor;
        bool autoMode;
        bool reset;
        const char* line;  // the code's own message, if any
    } rows[] = {
        {1, "OS Administrator", false, false, "Not able to determine the update mode"},
        {84, "OS Administrator", false, false,
         "No action needed, firmware deployment request is empty and BMX queue is empty."},
        {85, "OS Administrator", false, false,
         "A legacy update is initiated on a VMWare system. Skipping the request"},
        {86, "os administrator", true, true, nullptr},
        {86, "KXHelmora", true, false, nullptr},
        {87, "OS Administrator", true, false, nullptr},
        {88, "OS Administrator", true, false, nullptr},
        {89, "OS Administrator", false, false,
         "No action needed, BMX queued firmware/software update is completed."},
        {90, "OS Administrator", false, false, nullptr},
        {0, "OS Administrator", false, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        SCOPED_TRACE(row.requestor);
        TearDown();
        SetUp();
        writeTools({{"OperationRequestor", row.requestor},
                    {"StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging"))}});
        writeSettings(QJsonObject{{"Action", "Always"}, {"DelaySeconds", 300}}, "Staged");
        CQueueCodeMetadata codes(metadata()->tqsInterface(), metadata()->jsonInterface());
        codes.m_code = row.code;
        CKXTOOLSApplication::runServiceCycle(queueContext(codes));

        const QString log = allLogs();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Mode of update is detected as %1.").arg(row.code)));
        EXPECT_EQ(log.contains(autoModeRan), row.autoMode);
        const QJsonObject settings = record(QStringLiteral("CORQSettingsData"));
        EXPECT_EQ(settings.value("RequestStatus").toString(),
                  row.reset ? QStringLiteral("Idle") : QStringLiteral("Staged"));
        EXPECT_EQ(settings.value("RebootOptions").toObject().value("Action").toString(),
                  row.code == 89 ? QStringLiteral("IfNeeded") : QStringLiteral("Always"));
        if (row.line != nullptr) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(row.line))) << log.toStdString();
        }
        for (const char* other : {"Not able to determine the update mode",
                                  "A legacy update is initiated on a VMWare system"}) {
            if (row.line == nullptr || !QString::fromLatin1(row.line).startsWith(other)) {
                EXPECT_FALSE(log.contains(QString::fromLatin1(other))) << other;
            }
        }
    }
}

// An interrupted installation is finished at the start of the cycle; while
// that fails (here the user settings the installation left do not import)
// the cycle ends there, with no service state and no host facts, and the
// marker stays for the next one.
TEST_F(ServiceTest, TheCycleFinishesAnInterruptedInstallationFirst) {
    const QString marker = QStringLiteral("/usr/local/orq/orq_recovery.dat");
    const QString userSettings = QStringLiteral("/usr/local/orq/orq_cfg.dat");
    writeFile(marker, "");
    writeFile(userSettings, "[<NOSUCHKEY>]\n1\n");
    CQueueCodeMetadata codes(metadata()->tqsInterface(), metadata()->jsonInterface());
    CKXTOOLSApplication::runServiceCycle(queueContext(codes));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Performing recovery of initialisation")));
    EXPECT_TRUE(exists(marker));
    EXPECT_EQ(cycles(), 0);
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("Disabled"));
    EXPECT_FALSE(allLogs().contains(QStringLiteral("Mode of update is detected as")));

    // nothing left to import: the finish removes the marker, the cycle goes on
    QFile::remove(rooted(userSettings));
    CKXTOOLSApplication::runServiceCycle(queueContext(codes));
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(cycles(), 1);
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("Running"));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Mode of update is detected as 84.")));
}

TEST_F(ServiceTest, ACompletedQueuedUpdateResetsAnUnknownRebootAction) {
    struct Row {
        const char* action;
        const char* expected;
    };
    const Row rows[] = {
        {"Always", "IfNeeded"}, {"ifneeded", "IfNeeded"}, {"IfNeeded", "IfNeeded"}, {"No", "No"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        writeSettings(
            QJsonObject{{"Action", row.action}, {"DelaySeconds", 300}, {"RebootMessage", "Bye"}});
        CKXTOOLSApplication::rewriteRebootOptions(metadata());
        const QJsonObject options =
            record(QStringLiteral("CORQSettingsData")).value("RebootOptions").toObject();
        EXPECT_EQ(options.value("Action").toString(), QString::fromLatin1(row.expected));
        const bool rewritten = QString::fromLatin1(row.action) != row.expected;
        EXPECT_EQ(options.value("DelaySeconds").toInt(), rewritten ? 60 : 300);
        EXPECT_EQ(options.value("RebootMessage").toString(),
                  rewritten ? QStringLiteral("Rebooting this server") : QStringLiteral("Bye"));
    }
    // settings without reboot options are left as they are
    writeSettings({});
    const QByteArray before = readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"));
    CKXTOOLSApplication::rewriteRebootOptions(metadata());
    EXPECT_EQ(readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")), before);
}

TEST_F(ServiceTest, TheServiceStateIsWrittenOnlyWhenItChangesAndAStopMarksTheDetailsUnread) {
    writeRecord(QStringLiteral("CORQBMXDetails"), QJsonObject{{"username", "u"}, {"isread", true}});
    writeTools({{"ServiceState", "running"}});
    EXPECT_EQ(CKXTOOLSApplication::setServiceState(context(), QStringLiteral("Running")), 0);
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("running"));

    EXPECT_EQ(CKXTOOLSApplication::setServiceState(context(), QStringLiteral("STOPPED")), 0);
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("STOPPED"));
    EXPECT_TRUE(record(QStringLiteral("CORQBMXDetails")).value("isread").toBool());

    writeTools({{"ServiceState", "Running"}});
    CKXTOOLSApplication::setServiceState(context(), QStringLiteral("Stopped"));
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("Stopped"));
    EXPECT_FALSE(record(QStringLiteral("CORQBMXDetails")).value("isread").toBool());
    EXPECT_EQ(record(QStringLiteral("CORQBMXDetails")).value("username").toString(),
              QStringLiteral("u"));
}

TEST_F(ServiceTest, CredentialsSavedWhileThePollMarksTheRecordReadAreKept) {
    // a poll that is no longer the first: no cycle
    CKXTOOLSApplication::s_pollElapsedMs = 1;
    CKXTOOLSApplication::s_pollStopwatchStartMs = clock().nowMs();
    writeRecord(QStringLiteral("CORQBMXDetails"),
                QJsonObject{{"username", "old"}, {"isread", false}});
    std::thread poll;
    {
        // a command run stores new credentials while the poll wants the record
        const CFileLock held(CTQSAdapter::detailsRecordLockPath());
        ASSERT_TRUE(held.isLocked());
        poll = std::thread([this]() { CKXTOOLSApplication::pollOnce(context()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeRecord(QStringLiteral("CORQBMXDetails"),
                    QJsonObject{{"username", "new"}, {"isread", false}});
    }
    poll.join();
    const QJsonObject details = record(QStringLiteral("CORQBMXDetails"));
    EXPECT_EQ(details.value("username").toString(), QStringLiteral("new"));
    EXPECT_TRUE(details.value("isread").toBool());
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Successfully set the isread flag to true")));
    EXPECT_EQ(cycles(), 0);
}

// An idle poll reads each record file at most once, none that did not
// change since the poll before; another writer's save reaches the next
// poll: here the interval shortened from a day to 2 minutes runs the cycle.
TEST_F(ServiceTest, IdlePollsReadOnlyTheRecordFilesThatChangedSinceThePollBefore) {
    CJsonInterface::setRecordSettleMs(0);
    writeTools({{"PollingIntervalInMinutes", 1440}});
    writeRecord(QStringLiteral("CORQBMXDetails"), QJsonObject{{"isread", true}});
    const QStringList files = {QStringLiteral("CORQData"), QStringLiteral("CORQSettingsData"),
                               QStringLiteral("CSystemInventory"),
                               QStringLiteral("CORQBMXDetails")};
    const auto reads = [&files] {
        QList<int> counts;
        for (const QString& file : files) {
            counts.append(CJsonInterface::recordFileReads(file));
        }
        return counts;
    };
    const auto turn = [this] {
        CKXTOOLSApplication::pollOnce(context());
        CKXTOOLSApplication::waitForPollingInterval(metadata());
    };
    turn();
    ASSERT_EQ(cycles(), 1);
    // the poll after the cycle reads what the cycle wrote, once each
    QList<int> before = reads();
    turn();
    QList<int> after = reads();
    for (int i = 0; i < files.size(); ++i) {
        EXPECT_LE(after[i] - before[i], 1) << files[i].toStdString();
    }
    for (int poll = 0; poll < 3; ++poll) {
        turn();
        EXPECT_EQ(reads(), after) << poll;
    }
    EXPECT_EQ(cycles(), 1);

    const KSharedPtr tools = CJsonInterface::loadRecord(QStringLiteral("CORQData"));
    tools->setInt(QStringLiteral("PollingIntervalInMinutes"), 2);
    bool saved = false;
    CKIntent::saveToJsonFile(tools, QStringLiteral("CORQData"), &saved);
    ASSERT_TRUE(saved);
    before = reads();
    CKXTOOLSApplication::pollOnce(context());
    EXPECT_EQ(cycles(), 2);
    EXPECT_GE(reads()[0], before[0] + 1);
}

void throwingPoll(const CKXTOOLSApplication::Context&) {
    throw std::runtime_error("poll failed");
}
int g_polls = 0;
void stoppingPoll(const CKXTOOLSApplication::Context&) {
    ++g_polls;
    ::raise(g_polls == 1 ? SIGUSR1 : SIGTERM);
}

TEST_F(ServiceTest, TheLoopStopsInOrderOnASignalAndReportsEveryOtherEnd) {
    const QString pidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");
    // SIGUSR1 from the first poll: the wait's one slice, then the stop
    g_polls = 0;
    const qint64 start = clock().nowMs();
    EXPECT_EQ(CKXTOOLSApplication::runService(context(), &stoppingPoll), 0);
    EXPECT_EQ(g_polls, 1);
    EXPECT_EQ(clock().nowMs() - start, 5000);
    EXPECT_FALSE(exists(pidFile));
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("Stopped"));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Service stopped\n")));

    // a stop asked for before the loop: no poll at all
    g_polls = 0;
    writeTools({});
    EXPECT_EQ(CKXTOOLSApplication::runService(context(), &stoppingPoll), 0);
    EXPECT_EQ(g_polls, 0);
    CKXTOOLSApplication::s_stopRequested = false;

    // an exception escaping a poll: a failure, but no pid file left behind
    writeTools({});
    EXPECT_EQ(CKXTOOLSApplication::runService(context(), &throwingPoll), 1);
    EXPECT_FALSE(exists(pidFile));
    EXPECT_EQ(record(QStringLiteral("CORQData")).value("ServiceState").toString(),
              QStringLiteral("Stopped"));
    EXPECT_TRUE(allLogs().contains(QStringLiteral("Application error: poll failed\n")));

    // no pid file: a failure, no poll
    QDir(rooted(QStringLiteral("/var/run/vmware"))).removeRecursively();
    g_polls = 0;
    EXPECT_EQ(CKXTOOLSApplication::runService(context(), &stoppingPoll), 1);
    EXPECT_EQ(g_polls, 0);
    EXPECT_TRUE(allLogs().contains(
        QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n")));
}

TEST_F(ServiceTest, TheWaitComparesMinutesTimesSixtyWithMilliseconds) {
    struct Row {
        int minutes;
        int slices;
    };
    // a damaged record's value neither overflows nor keeps the polls away
    // longer than the largest setting does (2000 unbounded: 24 slices); a
    // value below the range waits one slice, as 0 does
    const int highest = std::numeric_limits<int>::max();
    const int lowest = std::numeric_limits<int>::min();
    const Row rows[] = {{1, 1},        {83, 1},   {90, 2},     {1440, 18}, {2000, 18},
                        {highest, 18}, {-600, 1}, {lowest, 1}, {0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.minutes);
        writeTools({{"PollingIntervalInMinutes", row.minutes}});
        const qint64 start = clock().nowMs();
        CKXTOOLSApplication::waitForPollingInterval(metadata());
        // the first wrong wait ends the test: an unbounded one would take a
        // long while even in virtual time
        ASSERT_EQ(clock().nowMs() - start, row.slices * 5000);
    }
    // a stop ends the wait after the slice it falls in
    CKXTOOLSApplication::s_stopRequested = true;
    const qint64 start = clock().nowMs();
    CKXTOOLSApplication::waitSeconds(1440 * 60);
    EXPECT_EQ(clock().nowMs() - start, 5000);
}

// Another run (a command that deploys, say) holds the lock: the cycle that
// is due is skipped, and the next poll tries again whatever the interval.
TEST_F(ServiceTest, ACycleIsSkippedWhileAnotherRunHoldsTheLockAndTriedAtTheNextPoll) {
    CLockWatchingMetadata codes(metadata()->tqsInterface(), metadata()->jsonInterface());
    const CKXTOOLSApplication::Context watched = queueContext(codes);
    writeTools({{"PollingIntervalInMinutes", 1440}});
    const auto turn = [&] {
        CKXTOOLSApplication::pollOnce(watched);
        CKXTOOLSApplication::waitForPollingInterval(metadata());
    };
    auto other = std::make_unique<CHeldOperationLock>(COperationLock::path(), 4242);
    ASSERT_TRUE(other->isHeld());
    turn();
    turn();
    EXPECT_EQ(cycles(), 0);
    EXPECT_TRUE(
        logMentions(QStringLiteral("Another ORQ operation is running (process 4242): the "
                                   "service cycle is skipped until the next poll")));
    other.reset();
    turn();
    EXPECT_EQ(cycles(), 1);
    // the cycle held it for its whole work, and gave it back
    EXPECT_TRUE(codes.m_heldByCycle);
    EXPECT_FALSE(COperationLock::isHeld());
    EXPECT_FALSE(CHeldOperationLock::heldElsewhere(COperationLock::path()));
    turn();
    EXPECT_EQ(cycles(), 1);

    // a day on, the interval's cycle meets the other run too
    clock().advance(86400000);
    other = std::make_unique<CHeldOperationLock>(COperationLock::path(), 4242);
    turn();
    EXPECT_EQ(cycles(), 1);
    other.reset();
    turn();
    EXPECT_EQ(cycles(), 2);
}

// The service's stop signal ends a wait for the lock at the pause it falls
// in, long before the wait's minute.
TEST_F(ServiceTest, TheStopSignalEndsAWaitForTheLock) {
    const CHeldOperationLock other(COperationLock::path(), 4242);
    ASSERT_TRUE(other.isHeld());
    CKXTOOLSApplication::installSignalHandlers();
    CActionClock stopping(5, [] { ::raise(SIGTERM); });
    CClock::setInstance(&stopping);
    const qint64 start = stopping.nowMs();
    const COperationLock::Outcome outcome =
        COperationLock::take(COperationLock::kCommandWaitMs, &CKXTOOLSApplication::isStopRequested);
    const qint64 waited = stopping.nowMs() - start;
    CClock::setInstance(&clock());
    EXPECT_EQ(outcome, COperationLock::Outcome::Stopped);
    EXPECT_EQ(stopping.count(), 5);
    EXPECT_EQ(waited, 5 * COperationLock::kRetryMs);
    EXPECT_FALSE(COperationLock::isHeld());
}

}  // namespace
