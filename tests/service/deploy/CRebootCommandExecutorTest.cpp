#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>

#include "CLogCapture.h"
#include "CommandTestSupport.h"
#include "LocalOnlyMetadata.h"
#include "StateWrites.h"
#include "constants/MessageCode.h"
#include "deploy/CRebootCommandExecutor.h"
#include "global/CRebootDetection.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"

// The activate command over the local records (the metadata interface's
// least form) with the fake esxcli as the host.

namespace {

const QString kSettings = QStringLiteral("CORQSettingsData");
const QString kStaging = QStringLiteral("/staging");
// where the console logs of the host commands go: the agent's own
const QString kLogDirectory = QStringLiteral("/opt/orq/tmp");
// the host's uptime the fake answers: it booted an hour ago
constexpr qint64 kUptimeSeconds = 3600;
// a stored boot time that is no time
constexpr int kNoBootTime = 1 << 30;

// One run of the activate command: what the records and the host hold, and
// what must come of it. Defaults: an on-demand run in the state
// "InstalledPendingReboot" of the current boot, without prompt.
struct Row {
    const char* name = "";
    QString mode = "ondemand";
    QString subOperation = "Ignore";
    QString status = "InstalledPendingReboot";
    QString action = "IfNeeded";
    int bootOffset = 0;  // seconds the stored boot time lies before the host's
    bool prompt = false;
    QByteArray answer;  // standard input, when prompted
    bool autoMode = false;
    bool queued = false;
    QString requestor = "Administrator";
    bool queuedReboot = true;
    bool reset = false;
    bool miniIso = false;
    int result = 34;
    QStringList writes{"Activating/Success"};  // state/message, in order
    bool rebooted = true;                      // esxcli was asked to reboot
};

class RebootTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        m_supportedPlatform = CGlobal::s_isSupportedPlatform;
        m_miniIso = CGlobal::s_isMiniIsoMode;
        CGlobal::s_isSupportedPlatform = true;
        CGlobal::s_isMiniIsoMode = false;
        m_tqs->setExternalManagerReport(0);
        makeDir(kStaging);
        setFakeAnswer("esxcli-system-stats-uptime-get", "STDOUT",
                      QByteArray::number(kUptimeSeconds * 1000000));
        setFakeAnswer("esxcli-system-maintenanceMode-get", "STDOUT", "Enabled\n");
        unsetEnv("MINISOTALVAR");
    }
    void TearDown() override {
        CGlobal::s_isSupportedPlatform = m_supportedPlatform;
        CGlobal::s_isMiniIsoMode = m_miniIso;
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    void store(const Row& row) const {
        const QDateTime hostBoot = QDateTime::currentDateTime().addSecs(-kUptimeSeconds);
        const QString lastBoot = row.bootOffset == kNoBootTime
                                     ? QStringLiteral("None")
                                     : CRebootDetection::format(hostBoot.addSecs(-row.bootOffset));
        writeRecord("CORQData", QJsonDocument(QJsonObject{{"Mode", row.mode},
                                                          {"OperationRequestor", row.requestor},
                                                          {"LastBootUptime", lastBoot},
                                                          {"StagingDirectory", rooted(kStaging)}})
                                    .toJson());
        writeRecord(
            kSettings,
            QJsonDocument(QJsonObject{{"RequestStatus", row.status},
                                      {"MessageID", "untouched"},
                                      {"UpdateSubOperationAllowed", row.subOperation},
                                      {"RebootOptions", QJsonObject{{"Action", row.action},
                                                                    {"DelaySeconds", 60},
                                                                    {"RebootMessage", "m"}}}})
                .toJson());
    }
    // the stored settings' reboot message, the controller's as it may be
    void storeRebootMessage(const QString& message) const {
        QJsonObject settings = record(kSettings);
        QJsonObject options = settings.value("RebootOptions").toObject();
        options.insert("RebootMessage", message);
        settings.insert("RebootOptions", options);
        writeRecord(kSettings, QJsonDocument(settings).toJson());
    }
    std::unique_ptr<CRebootCommandExecutor> executor(const Row& row) const {
        auto reboot = std::make_unique<CRebootCommandExecutor>(
            row.autoMode, false, m_metadata.get(), row.prompt, row.queued);
        reboot->setQueuedRebootPending(row.queuedReboot);
        reboot->setResetServerOverride(row.reset);
        return reboot;
    }
    // the deploy-state writes logged after the mark, "state/message" each
    QStringList stateWrites(int mark = 0) const {
        return loggedStateWrites(m_log->text().mid(mark));
    }
    QList<QStringList> shutdownCalls() const {
        QList<QStringList> calls;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            if (call.mid(0, 2) == QStringList{"system", "shutdown"}) {
                calls << call;
            }
        }
        return calls;
    }
    QString setting(const QString& member) const {
        return record(kSettings).value(member).toString();
    }

    // runs the command with text on standard input
    int runWithInput(CRebootCommandExecutor& reboot, const QByteArray& text) const {
        const QString file = writeFile(QStringLiteral("/stdin"), text);
        const int saved = ::dup(STDIN_FILENO);
        const int input = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::close(input);
        const int result = reboot.execute();
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        return result;
    }

    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    bool m_supportedPlatform = false;
    bool m_miniIso = false;
};

Row row(const char* name) {
    Row r;
    r.name = name;
    return r;
}

// the run refused, with these writes (none by default)
Row refused(Row r, QStringList writes = {}) {
    r.result = 1;
    r.writes = writes;
    r.rebooted = false;
    return r;
}

}  // namespace

TEST_F(RebootTest, PermissionTable) {
    std::vector<Row> rows;
    rows.push_back(row("pending reboot, on demand"));
    {
        Row r = row("lower-case state counts");
        r.status = "installedpendingreboot";
        rows.push_back(r);
    }
    {
        Row r = refused(row("another state"));
        r.status = "Staged";
        rows.push_back(r);
    }
    {
        Row r = row("2 s before the host's boot: the same boot");
        r.bootOffset = 2;
        rows.push_back(r);
    }
    {
        Row r = refused(row("10 s before: rebooted since the deploy"));
        r.bootOffset = 10;
        rows.push_back(r);
    }
    {
        Row r = row("no stored boot time: no reboot assumed");
        r.bootOffset = kNoBootTime;
        rows.push_back(r);
    }
    {
        Row r = refused(row("autodeploy without reboot permission"),
                        {"InstalledPendingReboot/WaitingForUpdateManagerInstruction"});
        r.mode = "autodeploy";
        r.subOperation = "StageDeploy";
        rows.push_back(r);
    }
    {
        Row r = refused(row("autodeploy with reboot permission"),
                        {"InstalledPendingReboot/HigherORQModeIsNeeded"});
        r.mode = "autodeploy";
        r.subOperation = "StageDeployReboot";
        rows.push_back(r);
    }
    {
        Row r = row("autodeployreboot with reboot permission");
        r.mode = "autodeployreboot";
        r.subOperation = "stagedeployREBOOT";
        rows.push_back(r);
    }
    {
        Row r = row("on demand, whatever the permission");
        r.subOperation = "StageDeploy";
        rows.push_back(r);
    }
    {
        Row r = row("Ignore in an automatic mode");
        r.mode = "autodeploy";
        rows.push_back(r);
    }
    for (const char* action : {"Always", "Yes", "No"}) {
        Row r = row(action);
        r.action = action;
        rows.push_back(r);
    }
    for (const char* action : {"Never", "always", ""}) {
        Row r = refused(row("manual reboot"));
        r.action = action;
        rows.push_back(r);
    }
    {
        Row r = row("prompt answered YES");
        r.prompt = true;
        r.answer = "YES\n";
        rows.push_back(r);
    }
    {
        Row r = refused(row("prompt answered with an empty line"));
        r.prompt = true;
        r.answer = "\n";
        rows.push_back(r);
    }
    {
        Row r = refused(row("prompt answered yes after a NUL"));
        r.prompt = true;
        r.answer = QByteArray("no\0yes\n", 7);
        rows.push_back(r);
    }
    {
        Row r = row("quiet: no prompt, nothing read");
        r.prompt = true;
        r.autoMode = true;
        r.answer = "no\n";
        rows.push_back(r);
    }
    {
        Row r = row("reset-server override in any state");
        r.status = "Idle";
        r.reset = true;
        r.bootOffset = 10;
        rows.push_back(r);
    }
    {
        Row r = row("queued update: the queue's answer, no state writes");
        r.queued = true;
        r.requestor = "os administrator";
        r.status = "Activated";
        r.writes = QStringList();
        rows.push_back(r);
    }
    {
        Row r = refused(row("queued update without a pending queued reboot"));
        r.queued = true;
        r.requestor = "OS Administrator";
        r.queuedReboot = false;
        rows.push_back(r);
    }
    {
        Row r = row("mini-ISO: any other state, the queued rule off");
        r.miniIso = true;
        r.queued = true;
        r.requestor = "OS Administrator";
        r.queuedReboot = false;
        r.status = "Staged";
        r.writes = QStringList();
        rows.push_back(r);
    }
    {
        Row r = refused(row("mini-ISO in the pending state: reboot detection holds"));
        r.miniIso = true;
        r.bootOffset = 10;
        rows.push_back(r);
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        store(r);
        if (r.miniIso) {
            setEnv("MINISOTALVAR", "1");
        } else {
            unsetEnv("MINISOTALVAR");
        }
        CGlobal::s_isMiniIsoMode = false;
        const int mark = m_log->text().size();
        const int calls = shutdownCalls().size();
        auto reboot = executor(r);
        EXPECT_EQ(r.prompt ? runWithInput(*reboot, r.answer) : reboot->execute(), r.result);
        EXPECT_EQ(stateWrites(mark), r.writes);
        EXPECT_EQ(shutdownCalls().size() - calls, r.rebooted ? 1 : 0);
        EXPECT_EQ(CGlobal::s_isMiniIsoMode, r.miniIso);
    }
}

TEST_F(RebootTest, WhatEachRefusalShows) {
    Row r = row("state");
    r.status = "Staged";
    store(r);
    executor(r)->execute();
    EXPECT_TRUE(m_log->logged("Current deploy status is Staged. Activation cannot be performed."));
    r.status = "InstalledPendingReboot";
    r.bootOffset = 10;
    store(r);
    executor(r)->execute();
    EXPECT_TRUE(
        m_log->logged("Reboot detected. Use -verify command to move the state to activated"));
    r.bootOffset = 0;
    r.action = "Never";
    store(r);
    executor(r)->execute();
    EXPECT_TRUE(m_log->mentions(
        "Manual reboot is required as Operation requestor requested a manual reboot"));
    EXPECT_EQ(setting("RequestStatus"), "InstalledPendingReboot");
    r.action = "Always";
    r.prompt = true;
    store(r);
    EXPECT_EQ(runWithInput(*executor(r), ""), 1);
    EXPECT_TRUE(m_log->logged("Activate aborted"));
}

TEST_F(RebootTest, RebootReachesTheHostAsArguments) {
    Row r = row("reboot");
    r.reset = true;
    store(r);
    // a reason that would start a command of its own in a shell line
    const QString reason = QStringLiteral("a\"b$(touch x);c");
    storeRebootMessage(reason);
    setFakeAnswer("esxcli-system-shutdown-reboot", "STDOUT", "accepted\n");

    CFakeEventLog eventLog;
    EXPECT_EQ(executor(r)->execute(), 34);
    const QList<QStringList> calls = shutdownCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first(),
              (QStringList{"system", "shutdown", "reboot", "-d", "10", "-r", reason}));
    EXPECT_FALSE(QFile::exists("x"));
    EXPECT_FALSE(exists("/x") || exists(kStaging + "/x"));
    EXPECT_EQ(readFile(kLogDirectory + "/orqsystemreboot.log"), "accepted\n");
    EXPECT_TRUE(m_log->mentions("System is going to be rebooted in 10 seconds"));
    bool audited = false;
    for (const auto& record : eventLog.offered) {
        audited = audited || record.second.contains(
                                 "ORQ is requesting system reboot in order to "
                                 "perform reset server task");
    }
    EXPECT_TRUE(audited);
    EXPECT_EQ(setting("RequestStatus"), "Activating");
}

// The message may be the controller's, which only its length limits: the
// host shows the reason to its users and logs, so it gets it escaped.
TEST_F(RebootTest, TheRebootMessageReachesTheHostEscaped) {
    Row r = row("reboot");
    store(r);
    storeRebootMessage(QStringLiteral("back\x1b[2J soon\n[ERROR] :: forged\u009b"));
    setFakeAnswer("esxcli-system-shutdown-reboot", "STDOUT", "accepted\n");

    CFakeEventLog eventLog;
    EXPECT_EQ(executor(r)->execute(), 34);
    const QList<QStringList> calls = shutdownCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first(), (QStringList{"system", "shutdown", "reboot", "-d", "10", "-r",
                                          "back\\x1b[2J soon\\x0a[ERROR] :: forged\\x9b"}));
    EXPECT_FALSE(m_log->text().contains(QStringLiteral("\n[ERROR] :: forged")));
    EXPECT_FALSE(m_log->text().contains(QChar(0x9b)));
}

// The override of a reset-server task says what it overrides, in the audit
// and event logs too.
TEST_F(RebootTest, AResetServerOverrideIsLoggedWithWhatItOverrides) {
    Row r = row("reboot");
    r.mode = "autostage";
    r.subOperation = "StageDeploy";
    store(r);
    CFakeEventLog eventLog;
    CRebootCommandExecutor reboot(false, false, m_metadata.get(), false, true);
    reboot.setResetServerOverride(true);
    CGlobal::s_globalLogger->flushAuditLog();
    QString audited;
    for (const auto& record : eventLog.offered) {
        audited += record.second;
    }
    for (const QString& line :
         {QStringLiteral("Overriding the present ORQ settings to perform reboot action due to "
                         "reset server task"),
          QStringLiteral("The present ORQ mode value is (autostage)"),
          QStringLiteral("The present suboperation allowed value is (StageDeploy)")}) {
        EXPECT_TRUE(m_log->logged(line)) << line.toStdString();
        EXPECT_TRUE(CLogSession::mentions(audited, line)) << line.toStdString();
    }
    // it changes no setting
    EXPECT_EQ(setting("RequestStatus"), "InstalledPendingReboot");
}

TEST_F(RebootTest, FailedRebootOutsideMaintenanceMode) {
    Row r = row("failed");
    store(r);
    setFakeAnswer("esxcli-system-shutdown-reboot", "EXIT", "1");
    setFakeAnswer("esxcli-system-shutdown-reboot", "STDERR", "not in maintenance mode\n");
    setFakeAnswer("esxcli-system-maintenanceMode-get", "STDOUT", "Disabled\n");

    EXPECT_EQ(executor(r)->execute(), 56);
    EXPECT_EQ(stateWrites(), (QStringList{"Activating/Success", "ActivateFailed/RebootError"}));
    // the maintenance-mode query ran before "ActivateFailed" replaced the note
    QString log = m_log->text();
    log.remove(QRegularExpression("\\s"));
    const int note = log.indexOf("Consolelogcontentforthecommand(esxcli");
    EXPECT_GE(note, 0);
    EXPECT_LT(note, log.indexOf("StatesuccessfullysettoActivateFailed"));
    EXPECT_TRUE(
        m_log->mentions("Console log content for the command is : [not in maintenance "
                        "mode"));
    EXPECT_TRUE(m_log->logged("Reboot Failed"));
    EXPECT_EQ(setting("MessageID"), "RebootError");
    EXPECT_EQ(readFile(kLogDirectory + "/orqmaintenancemode.log"), "Disabled\n");

    // without the deploy-state writes the note stays
    r.queued = true;
    store(r);
    const int mark = m_log->text().size();
    EXPECT_EQ(executor(r)->execute(), 56);
    EXPECT_EQ(stateWrites(mark), QStringList());
    EXPECT_EQ(setting("MessageID"), "SystemNotInMaintenanceMode");

    // a failed push of the note is only logged
    store(r);
    m_tqs->setExternalManagerReport(5);
    EXPECT_EQ(executor(r)->execute(), 56);
    EXPECT_TRUE(m_log->logged("Failed to patch Maintenance mode information to QH"));

    // in maintenance mode nothing is noted
    store(r);
    m_tqs->setExternalManagerReport(0);
    setFakeAnswer("esxcli-system-maintenanceMode-get", "STDOUT", "Enabled\n");
    EXPECT_EQ(executor(r)->execute(), 56);
    EXPECT_EQ(setting("MessageID"), "untouched");
}

TEST_F(RebootTest, PowerOff) {
    Row r = row("power off");
    // no permission test: any state
    r.status = "Staged";
    r.action = "Never";
    store(r);
    setFakeAnswer("esxcli-system-shutdown-poweroff", "STDOUT", "off\n");
    EXPECT_EQ(executor(r)->performHostPowerOff(), 34);
    EXPECT_EQ(shutdownCalls(), (QList<QStringList>{{"system", "shutdown", "poweroff", "-d", "10",
                                                    "-r", "ShutdownMessage"}}));
    EXPECT_EQ(readFile(kLogDirectory + "/orqsystemreboot.log"), "off\n");
    EXPECT_EQ(stateWrites(), QStringList{"Activating/Success"});
    EXPECT_TRUE(m_log->mentions("System is going to be Shutdown in 10 seconds"));

    setFakeAnswer("esxcli-system-shutdown-poweroff", "EXIT", "1");
    const int mark = m_log->text().size();
    EXPECT_EQ(executor(r)->performHostPowerOff(), 129);
    EXPECT_EQ(stateWrites(mark),
              (QStringList{"Activating/Success", "ActivateFailed/ShutDownError"}));
    EXPECT_TRUE(m_log->logged("Shutdown Failed"));

    // a failed state write stops it before the host is asked
    store(r);
    m_tqs->setExternalManagerReport(5);
    const int before = shutdownCalls().size();
    EXPECT_EQ(executor(r)->performHostPowerOff(), 5);
    EXPECT_EQ(shutdownCalls().size(), before);
}

// The console logs never go to the staging directory, which others name:
// links another user left there under the logs' names reach nothing, and a
// missing directory is neither needed nor made.
TEST_F(RebootTest, TheConsoleLogsStayInTheAgentsOwnDirectory) {
    const QString hostFile = writeFile(QStringLiteral("/etc/host-file"), "host content\n");
    const QString staging = rooted(kStaging);
    ASSERT_EQ(::chown(QFile::encodeName(staging).constData(), 65534, 65534), 0);
    for (const char* name : {"/orqsystemreboot.log", "/orqmaintenancemode.log"}) {
        ASSERT_EQ(::symlink(QFile::encodeName(hostFile).constData(),
                            QFile::encodeName(staging + QLatin1String(name)).constData()),
                  0);
    }
    Row r = row("failed");
    store(r);
    setFakeAnswer("esxcli-system-shutdown-reboot", "EXIT", "1");
    setFakeAnswer("esxcli-system-shutdown-reboot", "STDOUT", "refused\n");
    setFakeAnswer("esxcli-system-maintenanceMode-get", "STDOUT", "Disabled\n");
    EXPECT_EQ(executor(r)->execute(), 56);
    EXPECT_EQ(readFile(QStringLiteral("/etc/host-file")), QByteArray("host content\n"));
    EXPECT_EQ(readFile(kLogDirectory + "/orqsystemreboot.log"), "refused\n");
    EXPECT_EQ(readFile(kLogDirectory + "/orqmaintenancemode.log"), "Disabled\n");

    // a controller's power-off with a staging directory that does not exist
    const QString missing = QStringLiteral("/etc/orq-x");
    QJsonObject tools = record(QStringLiteral("CORQData"));
    tools.insert("StagingDirectory", rooted(missing));
    writeRecord("CORQData", QJsonDocument(tools).toJson());
    setFakeAnswer("esxcli-system-shutdown-poweroff", "STDOUT", "off\n");
    EXPECT_EQ(executor(r)->performHostPowerOff(), 34);
    EXPECT_EQ(shutdownCalls().last(),
              (QStringList{"system", "shutdown", "poweroff", "-d", "10", "-r", "ShutdownMessage"}));
    setFakeAnswer("esxcli-system-shutdown-poweroff", "EXIT", "1");
    EXPECT_EQ(executor(r)->performHostPowerOff(), 129);
    EXPECT_FALSE(exists(missing));
}

TEST(RebootDetectionTest, ToleranceAndUnknownTimes) {
    const QDateTime host = QDateTime::fromString("20260101120000", "yyyyMMddhhmmss");
    struct Case {
        const char* stored;
        CRebootDetection::Outcome outcome;
    } cases[] = {
        {"20260101115956", CRebootDetection::Outcome::SameBoot},  // 4 s before
        {"20260101115955", CRebootDetection::Outcome::SameBoot},  // 5 s before
        {"20260101115954", CRebootDetection::Outcome::Rebooted},  // 6 s before
        {"20260101120005", CRebootDetection::Outcome::SameBoot},
        {"20260101120006", CRebootDetection::Outcome::BootedBefore},
        {"None", CRebootDetection::Outcome::Unknown},
        {"", CRebootDetection::Outcome::Unknown},
        {"2026010112", CRebootDetection::Outcome::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(CRebootDetection::compare(c.stored, host), c.outcome);
    }
    EXPECT_EQ(CRebootDetection::compare("20260101115954", QDateTime()),
              CRebootDetection::Outcome::Unknown);
}
