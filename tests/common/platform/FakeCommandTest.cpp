/*
 * Runs the fake host commands as real processes and checks what the other tests build on: the call
 * log read by fakeCalls(), the answers set through the environment, and scripts that shadow a
 * fake. The esxcli fake is also checked for its answers per operation and for its model of
 * starting and stopping a service, where the pid file carries the state from one call to the next.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QSet>

#include "COrqTest.h"
#include "HostCommand.h"
#include "ProcessProbe.h"

// The fake-command convention every host-command test relies on.
class FakeCommandTest : public COrqTest {
protected:
    // Waits for the end before reading, so both outputs are complete. A failed wait is recorded as
    // a test failure but does not stop the caller.
    int run(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr) {
        QProcess process;
        process.start(QStringLiteral("fakecmd"), args);
        EXPECT_TRUE(commandEnded(process, 10000));
        if (out)
            *out = process.readAllStandardOutput();
        if (err)
            *err = process.readAllStandardError();
        // The exit code means nothing after a crash, so -1 stands for one and stays apart from the
        // statuses a command can return.
        return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    }
};

TEST_F(FakeCommandTest, LogsEveryArgumentVerbatim) {
    // A space, quotes, a line break and an empty last argument would each blur the borders in a
    // log that merely joined words or lines.
    const QStringList args = {QStringLiteral("-p"), QStringLiteral("a b"),
                              QStringLiteral("it's \"x\""), QStringLiteral("two\nlines"),
                              QString()};
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(run({QStringLiteral("second")}), 0);
    const QList<QStringList> calls = fakeCalls(QStringLiteral("fakecmd"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], args);
    EXPECT_EQ(calls[1], QStringList{QStringLiteral("second")});
}

// a command that cannot start (no such program on PATH, as when the fakes
// are not where the test program runs) fails the wait with QProcess's error
// rather than showing as an exit code
TEST_F(FakeCommandTest, ACommandThatCannotStartSaysWhy) {
    QProcess process;
    process.start(QStringLiteral("no-such-fake-orq"), {QStringLiteral("x")});
    // The result is kept instead of asserted, because here the failure and its message are what is
    // checked.
    const ::testing::AssertionResult ended = commandEnded(process, 10000);
    EXPECT_FALSE(ended);
    const std::string message = ended.message();
    EXPECT_NE(message.find("no-such-fake-orq x did not run: "), std::string::npos) << message;
    EXPECT_NE(message.find(process.errorString().toStdString()), std::string::npos) << message;
    EXPECT_EQ(process.error(), QProcess::FailedToStart);
    EXPECT_FALSE(commandStarted(process, 10000));
}

TEST_F(FakeCommandTest, AnswersFromItsEnvironment) {
    // Output, error text and exit status are set separately and must all show in a single run.
    setFakeStdout(QStringLiteral("fakecmd"), "line one\nline two\n");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDERR"), "oops");
    setFakeExit(QStringLiteral("fakecmd"), 3);
    QByteArray out, err;
    EXPECT_EQ(run({}, &out, &err), 3);
    EXPECT_EQ(out, QByteArray("line one\nline two\n"));
    EXPECT_EQ(err, QByteArray("oops"));
}

TEST_F(FakeCommandTest, AnswersFromAFile) {
    const QString file = writeFile(QStringLiteral("/answers/out.txt"), "from a file");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDOUT_FILE"), file.toUtf8());
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, QByteArray("from a file"));
}

TEST_F(FakeCommandTest, PerTestScriptsComeFirstOnPath) {
    writeFakeScript(QStringLiteral("fakecmd"), "echo shadowed\n");
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, QByteArray("shadowed\n"));
}

// esxcli answers an operation apart when its own answer is set
TEST_F(FakeCommandTest, EsxcliAnswersPerOperation) {
    setFakeStdout(QStringLiteral("esxcli"), "every call");
    setFakeStdout(QStringLiteral("esxcli-software-component-get"), "get");
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 2);
    struct Case {
        QStringList args;
        QByteArray out;
        int status;
    };
    // The option before the words does not hide the operation in the first row. The second has no
    // answer of its own and falls back to the general one. The third sets only a status, so its
    // output is empty and not "every call". In the last, "get$(x)" must not be taken for "get".
    const Case cases[] = {
        {{"--formatter=keyvalue", "software", "component", "get", "-n", "apply"}, "get", 0},
        {{"software", "component", "apply", "-d", "/x.zip"}, "every call", 0},
        {{"software", "sources", "component", "list", "-d", "/x.zip"}, "", 2},
        {{"software", "component", "get$(x)", "-n", "y"}, "every call", 0},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(QStringLiteral("esxcli"), c.args);
        ASSERT_TRUE(commandEnded(process, 10000));
        EXPECT_EQ(process.readAllStandardOutput(), c.out) << c.args.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.status);
    }
    // Answers differ by operation, yet the calls all land in the one esxcli log.
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).size(), 4);
}

TEST_F(FakeCommandTest, CallsSideBySideKeepWholeRecords) {
    // detached fakes append to one log at the same time
    QList<QProcess*> processes;
    // All 16 are started before the first wait, so that their log writes can overlap.
    for (int i = 0; i < 16; ++i) {
        auto* process = new QProcess;
        process->start(QStringLiteral("fakecmd"),
                       {QStringLiteral("call"), QString::number(i),
                        QStringLiteral("x").repeated(64), QStringLiteral("y").repeated(64)});
        processes << process;
    }
    for (QProcess* process : processes) {
        // A non-fatal check lets the loop go on, so the remaining processes are still waited for
        // and deleted.
        EXPECT_TRUE(commandEnded(*process, 10000));
        delete process;
    }
    const QList<QStringList> calls = fakeCalls(QStringLiteral("fakecmd"));
    ASSERT_EQ(calls.size(), 16);
    QSet<QString> numbers;
    for (const QStringList& call : calls) {
        // Two records run together or one torn apart would change the argument count; stopping
        // here also guards the indexing below.
        ASSERT_EQ(call.size(), 4);
        EXPECT_EQ(call[2], QStringLiteral("x").repeated(64));
        numbers << call[1];
    }
    // With 16 records, a number logged twice in place of another would leave fewer than 16 in the
    // set.
    EXPECT_EQ(numbers.size(), 16);
}

TEST_F(FakeCommandTest, EsxcliModelsTheDaemonControlOfTheService) {
    const QString pidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");
    const auto esxcli = [](const char* action, const char* service = "orq") {
        QProcess process;
        process.start(
            QStringLiteral("esxcli"),
            {QStringLiteral("daemon"), QStringLiteral("control"), QString::fromLatin1(action),
             QStringLiteral("-s"), QString::fromLatin1(service)});
        EXPECT_TRUE(commandEnded(process, 10000));
        return process.exitCode();
    };
    ASSERT_EQ(esxcli("start"), 0);
    // The start may return before the service has written its pid file, so the file is polled for.
    ASSERT_TRUE(becomesTrue([&] { return exists(pidFile); }));
    const qint64 service = readFile(pidFile).toLongLong();
    EXPECT_FALSE(processGone(service));
    // a running service is not started twice
    ASSERT_EQ(esxcli("start"), 0);
    EXPECT_FALSE(processGone(service));
    // The same pid shows that the second start left the first process in place.
    EXPECT_EQ(readFile(pidFile).toLongLong(), service);
    // Stopping a service of another name fails and leaves the pid file as it was.
    EXPECT_EQ(esxcli("stop", "other"), 1);
    EXPECT_EQ(readFile(pidFile).toLongLong(), service);
    // an answer of the test's own wins over the model
    setFakeExit(QStringLiteral("esxcli-daemon-control-stop"), 3);
    EXPECT_EQ(esxcli("stop"), 3);
    EXPECT_TRUE(exists(pidFile));
    // Only with this variable gone does the model handle the stop again; the forced status 3 had
    // left the pid file standing.
    unsetEnv(QStringLiteral("FAKE_ESXCLI_DAEMON_CONTROL_STOP_EXIT"));
    ASSERT_EQ(esxcli("stop"), 0);
    EXPECT_FALSE(exists(pidFile));
    // The pid file is gone once stop returns, while the process itself may take a moment longer to
    // end.
    EXPECT_TRUE(becomesGone(service));
    // Two starts and three stops, with the refused and the overridden one logged too.
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).size(), 5);
}
