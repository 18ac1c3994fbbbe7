/*
 * Checks how the register command moves from the deploy status to the service state, an
 * installation if needed, the start command and the audit entry, and when it creates the staging
 * directory. Tests store a mode and status, script the states the service manager reports, and
 * pass both the manager and a start executor to the command. Mostly the start executor is a stub
 * with a fixed result, so the command's own decisions show; one test uses the real one on the same
 * manager. Each case gets a new manager, while stored settings, clock and logs belong to the
 * fixture and carry over between cases.
 */
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "ServiceControlTest.h"
#include "report/CRegisterCommandExecutor.h"
#include "report/CRegisterProviderCommandExecutor.h"
#include "report/CStartCommandExecutor.h"

namespace {

using CRegister = CWithController<CRegisterCommandExecutor>;
using CStart = CWithController<CStartCommandExecutor>;

// the chain's START executor as a stand-in that only answers
class CStubStart : public CCommandExecutor {
public:
    // The result is fixed at construction and returned by each execute(), so a test decides
    // whether the start step succeeds.
    explicit CStubStart(int result) : CCommandExecutor(false, false, nullptr), m_result(result) {}
    int execute() override {
        ++runs;
        return m_result;
    }
    // Counts the calls, which lets a test tell a start that was skipped from one that ran and
    // returned 0.
    int runs = 0;

private:
    int m_result;
};

// The texts carry their own newline and are joined in print order: kAlready + kRegistered is a
// service found registered, followed by success.
const QString kAlready = "Service already registered\n";
const QString kRegistered = "Registration successful\n";
const QString kFailed = "Registration failed\n";
const QString kProgram = "/opt/orq/bin/orq";

class RegisterTest : public ServiceControlTest {
protected:
    // The defaults describe the plain command: mode readable, mode checked and service started.
    // Tests override them by position, so the order of these fields matters to the braced lists
    // below.
    struct Flags {
        bool accessible = true;
        bool skipModeCheck = false;
        bool skipServiceStart = false;
    };
    std::unique_ptr<CRegister> executor(QSharedPointer<CKXToolsServiceManager> manager,
                                        CCommandExecutorSharedPtr start, Flags flags) {
        auto registration =
            std::make_unique<CRegister>(false, false, manager, start, kProgram, m_metadata.get(),
                                        flags.skipModeCheck, flags.skipServiceStart);
        // Accessibility is set through this value, 0 for accessible and 1 for not. It has to be
        // set before the executor runs, which is why it happens here.
        registration->minimumVersionCheck = flags.accessible ? 0 : 1;
        return registration;
    }
    std::unique_ptr<CRegister> executor(QSharedPointer<CKXToolsServiceManager> manager,
                                        CCommandExecutorSharedPtr start) {
        return executor(std::move(manager), std::move(start), Flags());
    }
};

}  // namespace

TEST_F(RegisterTest, DeployStateRule) {
    struct Case {
        const char* status;
        bool selfUpdate;
        bool allowed;
    };
    // "Installing" passes only during a self-update, while "Staging" and "Activating" are refused
    // even then. The upper-case "PENDING" is accepted like "Pending".
    const Case cases[] = {
        {"Pending", false, true},   {"PENDING", false, true},     {"Staged", false, true},
        {"Activated", false, true}, {"Installing", true, true},   {"installing", false, false},
        {"Staging", true, false},   {"Activating", false, false}, {"Activating", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " self " << c.selfUpdate);
        const QString staging = rooted("/var/tmp/orq/stagingdirectory");
        // An allowed pass creates this directory, so it is removed each time; a leftover would
        // make a later refusal look as if it had created it.
        QDir(staging).removeRecursively();
        store("autostage", c.status, c.selfUpdate, {{"StagingDirectory", staging}});
        auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
        auto start = QSharedPointer<CStubStart>::create(0);
        const Run r = run(*executor(manager, start));
        if (c.allowed) {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.printed, kAlready + kRegistered);
        } else {
            // A refusal has its own result, 15, distinct from the 1 of a failed registration. Its
            // text repeats the status in the spelling that was stored.
            EXPECT_EQ(r.result, 15);
            EXPECT_EQ(r.printed,
                      QString("Current deploy status is %1. Register command is not allowed\n")
                          .arg(c.status));
            // The status is checked before the service manager is asked for anything.
            EXPECT_EQ(manager->stateQueries, 0);
        }
        // a refusal does nothing else at all
        EXPECT_EQ(QFileInfo(staging).isDir(), c.allowed);
    }
}

TEST_F(RegisterTest, ModeStateInstallationAndStart) {
    struct Case {
        const char* mode;
        bool accessible;
        bool skipModeCheck;
        bool skipServiceStart;
        int state;
        int installResult;
        int startResult;
        int result;
        QString printed;
        int installs;
        int starts;
    };
    // Running and NotRunning count as registered; NotInstalled, StopPending and StartPending lead
    // to an installation. A failed installation ends the command before the start, hence 1 install
    // and 0 starts in that row. Rows that expect no start carry a start result of 1 where the
    // command must succeed, so an unwanted start would also spoil the result. On-demand mode skips
    // the service only if the mode is both accessible and checked.
    const Case cases[] = {
        // the on-demand mode runs no service
        {"ondemand", true, false, false, ServiceNotInstalled, 0, 1, 0, kRegistered, 0, 0},
        {"ondemand", true, true, false, ServiceNotRunning, 0, 0, 0, kAlready + kRegistered, 0, 1},
        {"ondemand", false, false, false, ServiceNotRunning, 0, 0, 0, kAlready + kRegistered, 0, 1},
        {"autostage", true, false, false, ServiceNotRunning, 0, 1, 1, kAlready + kFailed, 0, 1},
        {"autostage", true, false, false, ServiceRunning, 0, 0, 0, kAlready + kRegistered, 0, 1},
        {"autostage", true, false, false, ServiceNotInstalled, 0, 0, 0, kRegistered, 1, 1},
        {"autostage", true, false, false, ServiceStopPending, 0, 1, 1, kFailed, 1, 1},
        {"autostage", true, false, false, ServiceNotInstalled, 1, 0, 1, kFailed, 1, 0},
        // the deploy chains' register executor starts nothing
        {"ondemand", true, true, true, ServiceRunning, 0, 1, 0, kAlready + kRegistered, 0, 0},
        {"ondemand", true, true, true, ServiceStartPending, 0, 1, 0, kRegistered, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.mode << " accessible " << c.accessible << " skips " << c.skipModeCheck
                     << c.skipServiceStart << " state " << c.state << " install " << c.installResult
                     << " start " << c.startResult);
        store(c.mode, "Staged");
        // Emptied for each row, since the audit check below expects exactly one entry.
        m_eventLog.offered.clear();
        auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{c.state});
        manager->installResult = c.installResult;
        auto start = QSharedPointer<CStubStart>::create(c.startResult);
        // The clock runs on through all rows, so only the difference from this reading belongs to
        // the row.
        const qint64 slept = clock().sleptMs();
        const Run r =
            run(*executor(manager, start, {c.accessible, c.skipModeCheck, c.skipServiceStart}));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, c.printed);
        // An installation must be given the program path passed to the constructor, and happen
        // once at most.
        EXPECT_EQ(manager->installedPaths, c.installs == 1 ? QStringList{kProgram} : QStringList());
        // One waiting period per installation and none without. The row with the failed
        // installation expects the wait as well.
        EXPECT_EQ(clock().sleptMs() - slept, c.installs * CRegisterCommandExecutor::kInstallWaitMs);
        EXPECT_EQ(start->runs, c.starts);
        EXPECT_EQ(audited(), QStringList{c.result == 0 ? "ORQ service is registered successfully"
                                                       : "ORQ service registration failed"});
    }
}

TEST_F(RegisterTest, StagingDirectoryWhateverTheOutcome) {
    struct Case {
        const char* directory;  // as stored; relative ones lie under the install root
        const char* created;    // where it is afterwards (host path)
        bool accessible;
        int startResult;
    };
    // The directory is created even when the start fails, as "stage/failed" shows with result 1.
    // With inaccessible settings it is not created, though registration still succeeds.
    const Case cases[] = {
        {"stage/here", "/opt/orq/stage/here", true, 0},
        {"stage/failed", "/opt/orq/stage/failed", true, 1},
        {"stage/unread", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        store("autostage", "Staged", false, {{"StagingDirectory", c.directory}});
        auto manager =
            QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceNotRunning});
        auto start = QSharedPointer<CStubStart>::create(c.startResult);
        EXPECT_EQ(run(*executor(manager, start, {c.accessible, false, false})).result,
                  c.startResult);
        // An empty string in created means that no directory is expected, so its first character
        // is tested. The path checked then is where the relative name would have ended up.
        if (*c.created) {
            EXPECT_TRUE(QFileInfo(rooted(c.created)).isDir());
        } else {
            EXPECT_FALSE(exists(QString("/opt/orq/") + c.directory));
        }
    }
    // an absolute one where it names; one that exists is left as it is
    const QString absolute = rooted("/var/tmp/orq/staging");
    makeDir("/var/tmp/orq/staging");
    // The file inside shows whether an existing directory is left alone; emptying or recreating it
    // would lose the file.
    writeFile("/var/tmp/orq/staging/kept", "k");
    store("autostage", "Staged", false, {{"StagingDirectory", absolute}});
    auto manager = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
    EXPECT_EQ(run(*executor(manager, QSharedPointer<CStubStart>::create(0))).result, 0);
    EXPECT_EQ(readFile("/var/tmp/orq/staging/kept"), "k");
    // one the staging-directory policy refuses is not made
    ::chmod(QFile::encodeName(makeDir("/srv/open")).constData(), 0777);
    // "../../etc/x" is relative to /opt/orq and so leads to /etc/x, which is checked below. The
    // last path has a parent whose mode was just set to 0777.
    for (const QString& refused :
         {rooted("/etc/orq"), rooted("/opt/orq/vital/staging"), QString("../../etc/x"),
          rooted("/srv/open/staging")}) {
        SCOPED_TRACE(refused.toStdString());
        store("autostage", "Staged", false, {{"StagingDirectory", refused}});
        auto again = QSharedPointer<CScriptedServiceManager>::create(QList<int>{ServiceRunning});
        // A refused directory does not fail the command: registration still returns 0.
        EXPECT_EQ(run(*executor(again, QSharedPointer<CStubStart>::create(0))).result, 0);
    }
    EXPECT_FALSE(exists("/etc/orq"));
    EXPECT_FALSE(exists("/etc/x"));
    EXPECT_FALSE(exists("/opt/orq/vital/staging"));
    EXPECT_FALSE(exists("/srv/open/staging"));
}

// REGISTER with its real START executor on the same service manager.
TEST_F(RegisterTest, WithItsStartExecutor) {
    struct Case {
        QList<int> states;
        int result;
        QString printed;
    };
    // Both executors take their states from one list. In the second row registration sees
    // NotRunning, the start command sees NotRunning again and then Running once it has started the
    // service. In the third row the state stays NotInstalled even after the installation, so the
    // start fails and registration fails with it.
    const Case cases[] = {
        {{ServiceRunning}, 0, kAlready + "ORQ Service is already running\n" + kRegistered},
        {{ServiceNotRunning, ServiceNotRunning, ServiceRunning},
         0,
         kAlready + "ORQ Service started successfully\n" + kRegistered},
        {{ServiceNotInstalled},
         1,
         "Failed to get details of ORQ Service; ORQ may not be registered as a service\n" +
             kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.states.first());
        store("autodeployreboot", "Staged");
        auto manager = QSharedPointer<CScriptedServiceManager>::create(c.states);
        // Given the same manager as the registration, so that the queries of both draw on one
        // script.
        auto start = QSharedPointer<CStart>::create(false, false, manager, m_metadata.get(),
                                                    m_adapter.get(), false);
        const Run r = run(*executor(manager, start));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, c.printed);
    }
    // Both messages come from the third row: it alone installs, with status 0, and its start alone
    // returns 1.
    EXPECT_TRUE(m_log->logged("start command retCode is = 1"));
    EXPECT_TRUE(m_log->logged("installService status is = 0"));
}

TEST_F(RegisterTest, NoServiceManager) {
    try {
        // The start executor is empty too, but the expected text names the service manager. The
        // exception has to come from the constructor, as nothing is executed here.
        CRegisterCommandExecutor registration(false, false, {}, {}, kProgram, m_metadata.get(),
                                              false, false);
        FAIL() << "built without a service manager";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Uninitialized pointer of type CKXToolsServiceManagerSharedPtr");
    }
}

// The provider registration is not built yet: its least form reports that
// nothing was registered.
TEST_F(RegisterTest, ProviderRegistrationResult) {
    // Being allowed and succeeding are separate answers: the command may run, yet its result is 1.
    CRegisterProviderCommandExecutor provider(false, false, m_metadata.get());
    EXPECT_TRUE(provider.isCommandAllowed());
    EXPECT_EQ(run(provider).result, 1);
    EXPECT_TRUE(m_log->logged("Performing provider registration"));
}
