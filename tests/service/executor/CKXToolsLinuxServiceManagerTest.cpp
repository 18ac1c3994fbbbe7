/*
 * Checks how the service manager works out a service state from two files, the script and the pid
 * file, together with the start and stop requests made on the same manager object. Requests launch
 * a fake esxcli in the background, so the tests wait for its logged calls or for a file to change
 * before they assert. The states expected here are 11 without a script, 9 with script and pid
 * file, 10 with the script alone, and 13 or 14 while a start or stop is pending. Files and logs
 * live under a per-test root that the fixture prepares, and no launched process may outlive the
 * test.
 */
#include <gtest/gtest.h>

#include "ProcessProbe.h"
#include "ServiceLogTest.h"
#include "adapter/CTQSAdapter.h"
#include "executor/CKXToolsLinuxServiceManager.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kScript = QStringLiteral("/opt/orq/bin/orqd.sh");
const QString kSystemdScript = QStringLiteral("/usr/lib/systemd/scripts/orqd.sh");
const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");
const QString kStopPending = QStringLiteral("ORQ Stop service request pending");
const QString kStartPending = QStringLiteral("ORQ Start service request pending");

QStringList daemonControl(const char* action) {
    return {QStringLiteral("daemon"), QStringLiteral("control"), QString::fromLatin1(action),
            QStringLiteral("-s"), QStringLiteral("orq")};
}

// a host whose scripts live in the systemd scripts directory
class CSystemdServiceManager : public CKXToolsLinuxServiceManager {
public:
    using CKXToolsLinuxServiceManager::CKXToolsLinuxServiceManager;
    // Overriding this query selects the systemd script directory without a host that reports such
    // a distribution.
    bool isSystemdDistribution() override { return true; }
};

class CKXToolsLinuxServiceManagerTest : public ServiceLogTest {
protected:
    void SetUp() override {
        ServiceLogTest::SetUp();
        // The manager launches esxcli with this directory as its working directory, so it has to
        // exist before the first request.
        makeDir(QStringLiteral("/opt/orq/bin"));
    }
    void TearDown() override {
        // every launched esxcli and stand-in service ends with the test
        EXPECT_TRUE(nothingLeftIn(root()));
        ServiceLogTest::TearDown();
    }
    // The files are empty because the state depends on their presence, not their content. Removing
    // one that is already absent does nothing, so rows can be set up in any order.
    void setFile(const QString& path, bool present) {
        if (present) {
            writeFile(path, "");
        } else {
            QFile::remove(rooted(path));
        }
    }
    // Matching from the separator to the line feed counts whole messages only, so a longer text
    // that merely contains the message is not counted.
    int count(const QString& message) const {
        return logText().count(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }
    // the detached esxcli calls, once n of them have logged themselves
    QList<QStringList> esxcliCalls(int n) const {
        // The outcome of the wait is dropped, so a caller that depends on the number of calls must
        // check the returned list itself.
        becomesTrue([&] { return fakeCalls(QStringLiteral("esxcli")).size() >= n; });
        return fakeCalls(QStringLiteral("esxcli"));
    }
    // Yields 0 when the file is empty or holds no number, which is why callers check for a
    // positive value before using it as a process.
    qint64 pidFileProcess() const { return readFile(kPidFile).toLongLong(); }
};

}  // namespace

TEST_F(CKXToolsLinuxServiceManagerTest, StateFromScriptPidFileAndOwnRequests) {
    // the host's daemon control changes nothing, so only this object's
    // requests move the state
    setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_START_AFTER"), "never");
    setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_STOP_AFTER"), "never");
    struct Case {
        bool script;
        bool pidFile;
        bool startRequested;
        bool stopRequested;
        int state;
        // Compared by address with the two constants below, so a row must point at one of them;
        // null means that no pending line is expected.
        const QString* pendingLine;  // logged on each call
    };
    // The pid file decides which request counts. With it present only a stop can be pending,
    // without it only a start, so with both requested the state is 14 or 13 accordingly. Without a
    // script the answer is 11 whatever was requested.
    const Case cases[] = {
        {false, true, false, false, 11, nullptr},
        {false, false, false, false, 11, nullptr},
        {false, true, false, true, 11, nullptr},
        {false, false, true, false, 11, nullptr},
        {true, true, false, false, 9, nullptr},
        {true, true, true, false, 9, nullptr},
        {true, true, false, true, 14, &kStopPending},
        {true, true, true, true, 14, &kStopPending},
        {true, false, false, false, 10, nullptr},
        {true, false, false, true, 10, nullptr},
        {true, false, true, false, 13, &kStartPending},
        {true, false, true, true, 13, &kStartPending},
    };
    int launches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.script << c.pidFile << c.startRequested << c.stopRequested);
        setFile(kScript, c.script);
        setFile(kPidFile, c.pidFile);
        // A new manager for each row keeps the requests of earlier rows out of the result.
        CKXToolsLinuxServiceManager manager(nullptr);
        if (c.startRequested) {
            // The launch succeeds even in the row without a script; the missing script shows only
            // in the state.
            ASSERT_EQ(manager.startService(), 0);
            ++launches;
        }
        if (c.stopRequested) {
            ASSERT_EQ(manager.stopService(), 0);
            ++launches;
        }
        // The log grows across the rows, so only the difference from these counts belongs to the
        // current row.
        const int stopLines = count(kStopPending);
        const int startLines = count(kStartPending);
        // Asking twice shows that a query does not use up the request and that the pending line is
        // logged again. With both requests and a pid file, that gives two stop lines and no start
        // line.
        EXPECT_EQ(manager.getServiceState(), c.state);
        EXPECT_EQ(manager.getServiceState(), c.state);
        const int pending = c.pendingLine == nullptr ? 0 : 2;
        EXPECT_EQ(count(kStopPending) - stopLines, c.pendingLine == &kStopPending ? pending : 0);
        EXPECT_EQ(count(kStartPending) - startLines, c.pendingLine == &kStartPending ? pending : 0);
        // another object for the same files knows nothing of these requests
        if (c.script) {
            EXPECT_EQ(CKXToolsLinuxServiceManager(nullptr).getServiceState(), c.pidFile ? 9 : 10);
        }
    }
    // Five rows start and five rows stop, so ten calls are awaited. They are detached and may log
    // in any order, hence the checks with contains.
    const QList<QStringList> calls = esxcliCalls(launches);
    EXPECT_EQ(calls.size(), launches);
    EXPECT_TRUE(calls.contains(daemonControl("stop")));
    EXPECT_TRUE(calls.contains(daemonControl("start")));
    EXPECT_EQ(count(QStringLiteral("Starting ORQ service Succeeded")), 5);
    // a stop that was launched says nothing
    EXPECT_FALSE(logText().contains(QStringLiteral("Stopping ORQ service")));
}

TEST_F(CKXToolsLinuxServiceManagerTest, LaunchesDetachedInTheProgramDirectory) {
    writeFakeScript(QStringLiteral("esxcli"),
                    "pwd >> \"$ORQ_ROOT/esxcli.where\"\n"
                    "printf '%s ' \"$@\" >> \"$ORQ_ROOT/esxcli.where\"\n"
                    "echo >> \"$ORQ_ROOT/esxcli.where\"\n"
                    "echo to-null; echo also >&2\n");
    CKXToolsLinuxServiceManager manager(nullptr);
    ASSERT_EQ(manager.startService(), 0);
    ASSERT_EQ(manager.stopService(), 0);
    // Each run writes two lines, its directory and its arguments, so four line feeds mean that
    // both runs have finished writing.
    ASSERT_TRUE(
        becomesTrue([&] { return readFile(QStringLiteral("/esxcli.where")).count('\n') == 4; }));
    // Links are resolved because the shell's pwd may print the physical directory when the test's
    // root is reached through a link.
    const QString bin = QFileInfo(rooted(QStringLiteral("/opt/orq/bin"))).canonicalFilePath();
    const QStringList lines = QString::fromLocal8Bit(readFile(QStringLiteral("/esxcli.where")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // each run writes its directory and its arguments; the two may interleave
    EXPECT_EQ(lines.count(bin), 2);
    // The trailing blank comes from the printf format, which puts one after every argument.
    EXPECT_TRUE(lines.contains(QStringLiteral("daemon control start -s orq ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("daemon control stop -s orq ")));
}

TEST_F(CKXToolsLinuxServiceManagerTest, LaunchFailureLeavesTheStateAsItWas) {
    setFile(kScript, true);
    // neither esxcli nor vmware can be found
    setEnv(QStringLiteral("PATH"), QFile::encodeName(fakeBinDir()));
    CKXToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.startService(), 1);
    // A failed launch must not be remembered as a request; if it were, this would be 13.
    EXPECT_EQ(manager.getServiceState(), 10);
    // The pid file is needed for the stop half: without it a wrongly remembered stop would still
    // read as 10 instead of showing up as 14.
    setFile(kPidFile, true);
    EXPECT_EQ(manager.stopService(), 1);
    EXPECT_EQ(manager.getServiceState(), 9);
    EXPECT_EQ(count(QStringLiteral("Starting ORQ service failed")), 1);
    // the logger trims the text's trailing blank and line feed
    EXPECT_EQ(count(QStringLiteral("Stopping ORQ service failed")), 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("Succeeded")));
}

TEST_F(CKXToolsLinuxServiceManagerTest, FollowsTheHostsDaemonControl) {
    setFile(kScript, true);
    // The delay keeps the pid file away long enough for the pending start to be observed.
    setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_START_AFTER"), "0.5");
    CKXToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceState(), 10);
    ASSERT_EQ(manager.startService(), 0);
    // the stand-in service is still starting
    EXPECT_EQ(manager.getServiceState(), 13);
    ASSERT_TRUE(becomesTrue([&] { return exists(kPidFile); }));
    // Read now, because the file is gone by the time the process is checked for its end.
    const qint64 service = pidFileProcess();
    ASSERT_GT(service, 0);
    EXPECT_FALSE(processGone(service));
    // The start request is still recorded, but the pid file outranks it.
    EXPECT_EQ(manager.getServiceState(), 9);

    // a stop the service never follows stays pending
    setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_STOP_AFTER"), "never");
    ASSERT_EQ(manager.stopService(), 0);
    // Without this wait the process check below could pass before the stop's esxcli had even
    // begun.
    esxcliCalls(2);
    // the stop's esxcli ends; the service goes on
    const QString bin = rooted(QStringLiteral("/opt/orq/bin"));
    EXPECT_TRUE(becomesTrue([&] { return processesWorkingIn(bin) == QList<qint64>{service}; }));
    EXPECT_EQ(manager.getServiceState(), 14);
    EXPECT_FALSE(processGone(service));

    setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_STOP_AFTER"), "0");
    // A pending stop does not block another one: this launches esxcli again, which makes the third
    // call expected at the end.
    ASSERT_EQ(manager.stopService(), 0);
    ASSERT_TRUE(becomesTrue([&] { return !exists(kPidFile); }));
    EXPECT_TRUE(becomesGone(service));
    // both requests stand: with no pid file the start shows as pending again
    EXPECT_EQ(manager.getServiceState(), 13);
    // A manager without requests sees only the script and the missing pid file.
    EXPECT_EQ(CKXToolsLinuxServiceManager(nullptr).getServiceState(), 10);
    EXPECT_EQ(esxcliCalls(3), (QList<QStringList>{daemonControl("start"), daemonControl("stop"),
                                                  daemonControl("stop")}));
}

TEST_F(CKXToolsLinuxServiceManagerTest, ServiceThatNeverStartsStaysPending) {
    setFile(kScript, true);
    setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_START_AFTER"), "never");
    CKXToolsLinuxServiceManager manager(nullptr);
    ASSERT_EQ(manager.startService(), 0);
    // Waits until the call has arrived, so that the checks below describe the host after esxcli
    // ran and not before.
    esxcliCalls(1);
    EXPECT_TRUE(nothingLeftIn(root()));
    EXPECT_FALSE(exists(kPidFile));
    // The request stays pending although the process it launched has ended.
    EXPECT_EQ(manager.getServiceState(), 13);
}

TEST_F(CKXToolsLinuxServiceManagerTest, ScriptDirectoryOfTheHost) {
    // The pid file stays in place throughout, so only the script's directory can change the answer
    // between 9 and 11.
    setFile(kPidFile, true);
    setFile(kSystemdScript, true);
    EXPECT_EQ(CKXToolsLinuxServiceManager(nullptr).getServiceState(), 11);
    EXPECT_EQ(CSystemdServiceManager(nullptr).getServiceState(), 9);
    setFile(kSystemdScript, false);
    setFile(kScript, true);
    EXPECT_EQ(CSystemdServiceManager(nullptr).getServiceState(), 11);
    EXPECT_EQ(CKXToolsLinuxServiceManager(nullptr).getServiceState(), 9);
}

TEST_F(CKXToolsLinuxServiceManagerTest, SystemdDistributions) {
    struct Case {
        const char* product;
        const char* version;
        bool systemd;
    };
    // The product name must match exactly, case included. Red Hat passes at 7 and 7.9 but not at
    // 6.10, and SUSE passes at 15 but not at 14.9. The version must also be a plain finite number:
    // 7.9.1 and inf are refused although both might seem high enough.
    const Case cases[] = {
        {"Red Hat Linux", "7.9", true},  {"Red Hat Linux", "6.10", false},
        {"Red Hat Linux", "7", true},    {"Red Hat Linux", "7.9.1", false},
        {"red hat linux", "7.9", false}, {"SUSE Linux", "15", true},
        {"SUSE Linux", "12.5", false},   {"SUSE Linux", "14.9", false},
        {"SUSE Linux", "inf", false},    {"VMware ESXi", "8.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CKXToolsLinuxServiceManager::isSystemdHost(QString::fromLatin1(c.product),
                                                             QString::fromLatin1(c.version)),
                  c.systemd);
    }
    // the probe names the host ESXi whatever version it reports
    setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 15.0.0 build-123\n");
    CKXToolsLinuxServiceManager manager(nullptr);
    // Version 15 would pass under the SUSE name, so a false here shows that the product name is
    // taken into account.
    EXPECT_FALSE(manager.isSystemdDistribution());
    EXPECT_EQ(fakeCalls(QStringLiteral("vmware")).size(), 1);
}

TEST_F(CKXToolsLinuxServiceManagerTest, InstallAndUninstallDoNothing) {
    CKXToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.installService(rooted(QStringLiteral("/opt/orq/bin/orq"))), 0);
    EXPECT_EQ(manager.installService(QString()), 0);
    EXPECT_EQ(manager.uninstallService(), 0);
    // Checked before the state query so that nothing the query might launch is counted.
    // Constructing a manager launches nothing either.
    EXPECT_TRUE(fakeCalls().isEmpty());
    EXPECT_EQ(manager.getServiceState(), 11);
}

TEST_F(CKXToolsLinuxServiceManagerTest, UnreadableNamespaceStillChecksTheFiles) {
    // Declared before the view and the managers that point to it, so it is destroyed after them.
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    CTQSInterface controllerView(&adapter, 1, false);
    setFile(kScript, true);
    // With a controller view passed in, the answers match those of a manager given null: 10 for
    // the script alone, then 9 once the pid file exists.
    EXPECT_EQ(CKXToolsLinuxServiceManager(&controllerView).getServiceState(), 10);
    setFile(kPidFile, true);
    EXPECT_EQ(CKXToolsLinuxServiceManager(&controllerView).getServiceState(), 9);
}
