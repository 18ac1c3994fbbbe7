// DEREGISTER against the emulator: the host's service through the real
// service manager and the fake esxcli, the provider on the controller, the
// local records and the lock files under the test's root, in virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <memory>

#include "CLogCapture.h"
#include "CommandTestSupport.h"
#include "ControllerViewFixture.h"
#include "ProcessProbe.h"
#include "constants/Constants.h"
#include "executor/CDeregisterCommandExecutor.h"
#include "executor/CKXToolsLinuxServiceManager.h"
#include "sync/CDeregistrationMark.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

namespace {

const QString kScript = QStringLiteral("/opt/orq/bin/orqd.sh");
const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");
const QStringList kLockFiles = {QStringLiteral("/opt/orq/tmp/bmxrest.lock"),
                                QStringLiteral("/opt/orq/ondemand.lock"),
                                QStringLiteral("/opt/orq/service.lock")};
const QStringList kRecords = {QStringLiteral("CORQData"), QStringLiteral("CORQSettingsData"),
                              QStringLiteral("CSystemInventory")};

const QString kNotRunning = QStringLiteral("ORQ is not running as a service\n");
const QString kStopFailed =
    QStringLiteral("Failed to stop service. Service deregistration failed\n");
const QString kDeregistered = QStringLiteral("Service deregistration successful\n");
const QString kRemoved = QStringLiteral("Successfully removed ORQ TQS Provider\n");
const QString kNotRemoved = QStringLiteral("Failed to remove the ORQ TQS Provider\n");

// the virtual clock, with the sleeps of the stop wait's length counted
class CStopWaitClock : public CVirtualClock {
public:
    int sleepMs(qint64 ms) override {
        if (ms == CDeregisterCommandExecutor::kStopWaitMs) {
            ++stopWaits;
        }
        return CVirtualClock::sleepMs(ms);
    }
    int stopWaits = 0;
};

class DeregisterTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        ::chmod(QFile::encodeName(rooted(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        m_savedApplicationDir = CGlobal::s_applicationDir;
        CGlobal::s_applicationDir = QDir(rooted(QStringLiteral("/opt/orq/bin")));
        CClock::setInstance(&m_clock);
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_metadata = std::make_unique<CORQMetadataInterface>(&view(), m_store.get(), false);
        writeFile(kScript, "");
        for (const QString& className : kRecords) {
            writeFile(record(className), "{}");
        }
        for (const QString& lock : kLockFiles) {
            writeFile(lock, "");
        }
    }
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        CClock::setInstance(&clock());
        CGlobal::s_applicationDir = m_savedApplicationDir;
        // every esxcli and stand-in service ends with the test
        EXPECT_TRUE(nothingLeftIn(root()));
        ControllerViewFixture::TearDown();
    }

    static QString record(const QString& className) {
        return QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json");
    }
    // the agent registered as the provider of its namespaces
    void registered() {
        resources(R"("/redfish/v1/systems/1/kxorq": {"ServiceState": "Running", "Mode": "OnDemand",
                         "PollingIntervalInMinutes": 30, "OperationRequestor": "OS Administrator",
                         "StagingDirectory": "/opt/orq/tmp/stagingdirectory"},
                     "/redfish/v1/systems/1/kxorq/settings": {"RequestStatus": "Idle"},
                     "/redfish/v1/systems/1/kxorq/systeminventory": {"Devices": []})");
    }
    // the service runs; stop: what the host's daemon control does with a stop
    void serviceRuns() {
        writeFile(kPidFile, "");
        setEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_STOP_AFTER"), "never");
    }
    // esxcli cannot be found: a stop cannot be launched
    void noEsxcli() {
        // the controller client has found its controller already
        QString etag;
        ASSERT_EQ(view().loadNamespace(TOOL_NAMESPACE, etag, false), 0);
        setEnv(QStringLiteral("PATH"), QFile::encodeName(fakeBinDir()));
    }

    struct Run {
        int result;
        QString printed;
    };
    Run run(bool removeProvider, bool deleteLockFiles, bool quiet = false) {
        m_manager = QSharedPointer<CKXToolsLinuxServiceManager>::create(&view());
        CDeregisterCommandExecutor executor(quiet, false, m_manager, {}, &adapter(),
                                            m_metadata.get(), removeProvider, deleteLockFiles);
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    QStringList locksLeft() const { return existing(kLockFiles); }
    QStringList recordsLeft() const {
        QStringList left;
        for (const QString& className : kRecords) {
            if (exists(record(className))) {
                left << className;
            }
        }
        return left;
    }
    // the daemon-control calls of the fake esxcli, once n of them have logged themselves
    QList<QStringList> daemonCalls(int n = 0) const {
        const auto calls = [this] {
            QList<QStringList> found;
            for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
                if (call.value(0) == QStringLiteral("daemon")) {
                    found << call;
                }
            }
            return found;
        };
        becomesTrue([&] { return calls().size() >= n; });
        return calls();
    }
    bool logged(const QString& message) const {
        return logText().contains(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }
    size_t providerDeletes() const { return sent("DELETE", "/redfish/v1/Providers/1").size(); }
    // the audit events offered to the controller's event log, banners aside
    QStringList audited() const { return m_eventLog.offeredEvents(); }

    CFakeEventLog m_eventLog;
    CStopWaitClock m_clock;
    QDir m_savedApplicationDir;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QSharedPointer<CKXToolsLinuxServiceManager> m_manager;
};

}  // namespace

// The stop failure is not hidden by the provider removal that follows it:
// the command used to end with 0 and the service still registered.
TEST_F(DeregisterTest, StopNotLaunchedFailsEvenWhenTheProviderGoes) {
    registered();
    serviceRuns();
    noEsxcli();
    const Run r = run(true, true);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.printed, kStopFailed + kRemoved);
    // no wait and no uninstall after a stop that was not launched
    EXPECT_EQ(m_clock.stopWaits, 0);
    EXPECT_EQ(audited(),
              QStringList{"ORQ failed to stop its service. Service deregistration failed"});
    EXPECT_EQ(providerDeletes(), 1u);
    EXPECT_TRUE(recordsLeft().isEmpty());
    EXPECT_TRUE(locksLeft().isEmpty());
    EXPECT_TRUE(exists(kPidFile));
}

TEST_F(DeregisterTest, ServiceStatesBeforeTheWaitAndTheUninstall) {
    registered();
    struct Case {
        bool script;
        bool pidFile;
        bool stopRequested;  // on the shared manager before the run
        QString printed;
    };
    const Case cases[] = {
        {true, false, false, kNotRunning + kDeregistered},
        {false, true, false, kNotRunning + kDeregistered},
        // a stop already asked of the same manager counts as not running
        {true, true, true, kNotRunning + kDeregistered},
        // running: the stop is launched, nothing says it was not running
        {true, true, false, kDeregistered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.script << c.pidFile << c.stopRequested);
        serviceRuns();
        if (!c.script) {
            QFile::remove(rooted(kScript));
        } else {
            writeFile(kScript, "");
        }
        if (!c.pidFile) {
            QFile::remove(rooted(kPidFile));
        }
        const int waits = m_clock.stopWaits;
        const int before = daemonCalls().size();
        auto manager = QSharedPointer<CKXToolsLinuxServiceManager>::create(&view());
        if (c.stopRequested) {
            ASSERT_EQ(manager->stopService(), 0);
        }
        CDeregisterCommandExecutor executor(false, false, manager, {}, &adapter(), m_metadata.get(),
                                            false, false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(executor.execute(), 0);
        EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()), c.printed);
        EXPECT_EQ(m_clock.stopWaits - waits, 1);
        // one stop in all: the executor's, or the one asked before it
        const bool launched = c.script && c.pidFile && !c.stopRequested;
        const QList<QStringList> calls =
            daemonCalls(before + (launched || c.stopRequested ? 1 : 0));
        ASSERT_EQ(calls.size(), before + (launched || c.stopRequested ? 1 : 0));
        if (launched) {
            EXPECT_EQ(calls.last(), (QStringList{"daemon", "control", "stop", "-s", "orq"}));
        }
    }
    EXPECT_EQ(audited().count("ORQ service deregistration successful"), 4);
    // inside a chain neither the provider nor a file is touched
    EXPECT_EQ(providerDeletes(), 0u);
    EXPECT_TRUE(recordsLeft() == kRecords);
    EXPECT_TRUE(locksLeft() == kLockFiles);
}

TEST_F(DeregisterTest, ProviderSteps) {
    struct Case {
        bool removalRefused;
        bool deleteLockFiles;
        int result;
        QString printedAfter;  // after the service's texts
        bool recordsReset;
    };
    // in this order: each case registers the agent again, and the refusal
    // holds to the end
    const Case cases[] = {
        {false, true, 0, kRemoved, true},
        // the lock files go only with the installer's run
        {false, false, 0, kRemoved, true},
        // the service went, the provider did not: a failed deregistration
        {true, true, 1, kNotRemoved, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.removalRefused << c.deleteLockFiles);
        registered();
        if (c.removalRefused) {
            fault("[" + status("DELETE", "/redfish/v1/Providers/*", 500, 0) + "]");
        }
        for (const QString& className : kRecords) {
            writeFile(record(className), "{}");
        }
        for (const QString& lock : kLockFiles) {
            writeFile(lock, "");
        }
        const size_t deletes = providerDeletes();
        const Run r = run(true, c.deleteLockFiles);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, kNotRunning + kDeregistered + c.printedAfter);
        EXPECT_GT(providerDeletes(), deletes);
        EXPECT_EQ(recordsLeft(), c.recordsReset ? QStringList() : kRecords);
        EXPECT_EQ(locksLeft(), c.deleteLockFiles ? QStringList() : kLockFiles);
    }
    EXPECT_TRUE(logText().contains("[ERROR]"));
}

TEST_F(DeregisterTest, LockFilesThatAreThereAndFoldersThatAreNot) {
    for (const QString& lock : kLockFiles) {
        QFile::remove(rooted(lock));
    }
    writeFile(QStringLiteral("/opt/orq/ondemand.lock"), "");
    // a link is removed as a link
    const QString target = writeFile(QStringLiteral("/kept"), "");
    ASSERT_TRUE(QFile::link(target, rooted(QStringLiteral("/opt/orq/service.lock"))));
    // no agent namespace on the controller: no provider text, the files go all the same
    const Run r = run(true, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.printed.endsWith(kNotRunning + kDeregistered));
    EXPECT_FALSE(r.printed.contains(QStringLiteral("Provider")));
    EXPECT_EQ(providerDeletes(), 0u);
    EXPECT_EQ(logText().count(" :: Deleted "), 2);
    EXPECT_TRUE(logged("Deleted " + rooted(QStringLiteral("/opt/orq/ondemand.lock"))));
    EXPECT_TRUE(exists(QStringLiteral("/kept")));
    EXPECT_TRUE(locksLeft().isEmpty());

    // a program directory without its parent: said, and the log
    // directory's lock still goes
    writeFile(kLockFiles.at(0), "");
    CGlobal::s_applicationDir = QDir(rooted(QStringLiteral("/gone/bin")));
    EXPECT_EQ(run(true, true).result, 0);
    EXPECT_TRUE(logged(QStringLiteral("Unable to access folder  %1").arg(rooted("/gone"))));
    EXPECT_FALSE(exists(kLockFiles.at(0)));
    EXPECT_EQ(logText().count(" :: Deleted "), 3);
}

TEST_F(DeregisterTest, QuietRunStillLogsAndAudits) {
    registered();
    const Run r = run(true, false, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, QString());
    EXPECT_TRUE(logged(QStringLiteral("ORQ is not running as a service")));
    EXPECT_TRUE(logged(QStringLiteral("Service deregistration successful")));
    EXPECT_TRUE(logged(QStringLiteral("Successfully removed ORQ TQS Provider")));
    EXPECT_EQ(audited(), QStringList{"ORQ service deregistration successful"});
}

// Only the administrator's removal of the provider is remembered: not the
// service steps of a chain (SET's switch to "ondemand", the verify step),
// not a removal that failed or found nothing, and not the installer's run,
// which takes a standing mark away so that the next install registers.
TEST_F(DeregisterTest, OnlyTheAdministratorsRemovalOfTheProviderIsRemembered) {
    struct Case {
        const char* name;
        bool removeProvider;
        bool deleteLockFiles;
        bool providerThere;
        bool removalRefused;
        bool markBefore;
        bool markAfter;
    };
    const Case cases[] = {
        {"the administrator's deregistration", true, false, true, false, false, true},
        {"a second one", true, false, true, false, true, true},
        {"the service steps of a chain", false, false, true, false, false, false},
        {"a removal the controller refused", true, false, true, true, false, false},
        {"no provider to remove", true, false, false, false, false, false},
        {"the installer's run", true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.providerThere) {
            registered();
        }
        if (c.removalRefused) {
            fault("[" + status("DELETE", "/redfish/v1/Providers/*", 500, 0) + "]");
        }
        if (c.markBefore) {
            ASSERT_TRUE(CDeregistrationMark::set());
        } else {
            ASSERT_TRUE(CDeregistrationMark::clear());
        }
        run(c.removeProvider, c.deleteLockFiles);
        EXPECT_EQ(CDeregistrationMark::isSet(), c.markAfter);
        // a provider left behind does not reach the next row
        fault("[]");
        QString etag;
        ASSERT_EQ(adapter().deregisterProvider(etag), 0);
    }
}
