// One run at a time through the real program against the controller: a
// command that stages, deploys, clears or configures waits a minute on the
// shared virtual clock for another run to end, then gives up having changed
// nothing; a run that dies leaves the lock free.
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>

#include "AdoptedStaging.h"
#include "HeldOperationLock.h"
#include "SettingsProgramTest.h"

namespace {

const QString kLockFile = QStringLiteral("/opt/orq/tmp/operation.lock");
const QString kStagedFile = QStringLiteral("/opt/orq/staging/bundle/component.zip");

class OneRunAtATimeProgramTest : public SettingsControllerProgramTest {
protected:
    void SetUp() override {
        SettingsControllerProgramTest::SetUp();
        const QString staging = adoptStagingDirectory(rooted(QStringLiteral("/opt/orq/staging")));
        writeFile(kStagedFile, "zip");
        Json::Value tools(Json::objectValue);
        tools["StagingDirectory"] = staging.toStdString();
        amendResource(kToolsPath, tools);
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = "Idle";
        settingsOnController(settings);
        ASSERT_EQ(run({"-status"}).status, 0) << logText().toStdString();
    }
    // every local record file, by name
    QMap<QString, QByteArray> records() const {
        QMap<QString, QByteArray> found;
        const QDir vital(rooted(QStringLiteral("/opt/orq/vital")));
        for (const QString& name : vital.entryList({"*.json"}, QDir::Files)) {
            found.insert(name, readFile(QStringLiteral("/opt/orq/vital/") + name));
        }
        return found;
    }
    // real time until a request the rule holds arrived from the running program
    bool heldBy(int64_t rule, const QProcess& program) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000 && program.state() != QProcess::NotRunning) {
            for (const Json::Value& request : requests()) {
                if (request["rule"].asInt64() == rule) {
                    return true;
                }
            }
            QThread::msleep(10);
        }
        return false;
    }
};

}  // namespace

// The runs used to go on side by side: a second clear emptied the staging
// directory under a running install.
TEST_F(OneRunAtATimeProgramTest, ACommandWaitsAMinuteForAnotherRunThenGivesUpHavingChangedNothing) {
    const qint64 holder = ::getpid();
    CHeldOperationLock other(rooted(kLockFile), holder);
    ASSERT_TRUE(other.isHeld());
    const QString refusal =
        QStringLiteral(
            "Another ORQ operation is running (process %1), please retry the command "
            "later.\n")
            .arg(holder);
    const QStringList commands[] = {{"-clearstaging"},
                                    {"-stage"},
                                    {"-deploy"},
                                    {"-deployreboot"},
                                    {"-activate"},
                                    {"-deployfinish"},
                                    {"-configure", "options=bios"}};
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const QMap<QString, QByteArray> before = records();
        const size_t sent = journal("request").size();
        const qint64 start = sharedClockMs();
        const Run r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output.toStdString(), refusal.toStdString());
        EXPECT_GE(sharedClockMs() - start, 60000);
        // not a request: the lock comes before the run asks the controller anything
        EXPECT_EQ(journal("request").size(), sent);
        EXPECT_EQ(records(), before);
        EXPECT_EQ(readFile(kStagedFile), QByteArray("zip"));
    }
    // a command that only reads does not wait
    const qint64 start = sharedClockMs();
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_LT(sharedClockMs() - start, 60000);

    other.release();
    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 0) << clear.output.toStdString();
    EXPECT_TRUE(clear.output.contains(QStringLiteral("Cleared Staging directory\n")));
    EXPECT_FALSE(exists(kStagedFile));
    // the lock file stays, free and without a holder
    EXPECT_TRUE(exists(kLockFile));
    EXPECT_EQ(readFile(kLockFile), QByteArray());
}

// a run killed while it holds the lock (its first request held by the
// controller) leaves it free: the next run does not wait
TEST_F(OneRunAtATimeProgramTest, TheLockOfARunThatDiesIsFree) {
    const int64_t hold = emulator().addFault(bmxemu::parseScenarioText(
        std::string(R"({"on": "request", "method": "GET", "path": ")") + kToolsPath +
        R"(", "answer": "delay", "ms": 86400000, "times": 0})"));
    QProcess clearing;
    clearing.start(m_program, {"-clearstaging"});
    ASSERT_TRUE(commandStarted(clearing, 30000));
    ASSERT_TRUE(heldBy(hold, clearing));
    EXPECT_EQ(readFile(kLockFile), QByteArray::number(clearing.processId()) + '\n');
    EXPECT_TRUE(CHeldOperationLock::heldElsewhere(rooted(kLockFile)));
    ASSERT_EQ(::kill(pid_t(clearing.processId()), SIGKILL), 0);
    ASSERT_TRUE(commandEnded(clearing, 60000));
    ASSERT_TRUE(emulator().model().removeFault(hold));
    EXPECT_FALSE(CHeldOperationLock::heldElsewhere(rooted(kLockFile)));

    const qint64 start = sharedClockMs();
    const Run clear = run({"-clearstaging"});
    EXPECT_EQ(clear.status, 0) << clear.output.toStdString();
    EXPECT_FALSE(clear.output.contains(QStringLiteral("Another ORQ operation")));
    EXPECT_LT(sharedClockMs() - start, 60000);
    EXPECT_FALSE(exists(kStagedFile));
}
