#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "CFastClock.h"
#include "CLogTest.h"
#include "COrqTest.h"
#include "CPseudoTerminal.h"
#include "ProcessProbe.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

qint64 readPid(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().trimmed().toLongLong();
}

}  // namespace

class CGlobalProcessTest : public COrqTest {};

TEST_F(CGlobalProcessTest, RunProcessReturnsTrimmedStandardOutput) {
    setFakeStdout(QStringLiteral("fakecmd"), " \t\nline one\nline two\n\v\f\r ");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDERR"), "noise");
    QByteArray output = "untouched";
    ASSERT_TRUE(CGlobal::runProcess(root(), QStringLiteral("fakecmd"),
                                    {QStringLiteral("a b"), QStringLiteral("--x")}, output, 10000));
    EXPECT_EQ(output, QByteArray("line one\nline two"));
    ASSERT_EQ(fakeCalls(QStringLiteral("fakecmd")).size(), 1);
    EXPECT_EQ(fakeCalls(QStringLiteral("fakecmd")).first(),
              QStringList({QStringLiteral("a b"), QStringLiteral("--x")}));
}

TEST_F(CGlobalProcessTest, RunProcessRunsInTheWorkingDirectory) {
    const QString dir = makeDir(QStringLiteral("/work dir"));
    writeFakeScript(QStringLiteral("showdir"), "pwd\n");
    QByteArray output;
    ASSERT_TRUE(CGlobal::runProcess(dir, QStringLiteral("showdir"), {}, output, 10000));
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(output)).canonicalFilePath(),
              QFileInfo(dir).canonicalFilePath());
}

TEST_F(CGlobalProcessTest, ProgramThatCannotStartFailsAndLeavesOutputsAlone) {
    writeFile(QStringLiteral("/notexec"), "#!/bin/sh\necho hi\n");
    const QStringList programs = {QStringLiteral("no-such-program-orq"),
                                  rooted(QStringLiteral("/notexec"))};
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        QByteArray output = "o", errors = "e";
        int exitCode = 42;
        EXPECT_FALSE(CGlobal::runProcess(root(), program, {}, output, 5000));
        EXPECT_FALSE(CGlobal::runProcessWithErrors(root(), program, {}, output, errors, 5000));
        EXPECT_FALSE(
            CGlobal::runProcessWithTimeout(root(), program, {}, output, errors, exitCode, 5000));
        EXPECT_FALSE(CGlobal::runZAMProcess(root(), program, {}, "in", output, errors, exitCode,
                                            5000, QStringLiteral("/x"), true));
        EXPECT_FALSE(CGlobal::runProcessWithTerminal(root(), program, {}, 5000));
        EXPECT_EQ(output, QByteArray("o"));
        EXPECT_EQ(errors, QByteArray("e"));
        EXPECT_EQ(exitCode, 42);
    }
}

TEST_F(CGlobalProcessTest, MergedChannelsBringStandardErrorIntoOutput) {
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDERR"), "  only on stderr\n");
    QByteArray output, errors = "x";
    ASSERT_TRUE(CGlobal::runProcessWithErrors(root(), QStringLiteral("fakecmd"), {}, output, errors,
                                              10000));
    EXPECT_EQ(output, QByteArray("only on stderr"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(CGlobalProcessTest, RunProcessWithTimeoutGivesSeparateChannelsAndExitCode) {
    setFakeStdout(QStringLiteral("fakecmd"), "out\n");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDERR"), "err\n");
    setFakeExit(QStringLiteral("fakecmd"), 3);
    QByteArray output, errors;
    int exitCode = -1;
    ASSERT_TRUE(CGlobal::runProcessWithTimeout(root(), QStringLiteral("fakecmd"), {}, output,
                                               errors, exitCode, 10000));
    EXPECT_EQ(output, QByteArray("out"));
    EXPECT_EQ(errors, QByteArray("err"));
    EXPECT_EQ(exitCode, 3);
}

TEST_F(CGlobalProcessTest, TimeOutKillsTheChildAndWhatItStarted) {
    // the script starts a child of its own, as a shell line would
    const QString pidFile = rooted(QStringLiteral("/sleeper.pid"));
    writeFakeScript(QStringLiteral("hang"),
                    "sleep 60 &\necho $! > \"$1\"\necho $$ >> \"$1\"\nwait\n");
    QByteArray output = "o", errors = "e";
    int exitCode = 42;
    EXPECT_FALSE(CGlobal::runProcessWithTimeout(root(), QStringLiteral("hang"), {pidFile}, output,
                                                errors, exitCode, 1500));
    EXPECT_EQ(output, QByteArray("o"));
    EXPECT_EQ(errors, QByteArray("e"));
    EXPECT_EQ(exitCode, 42);
    EXPECT_TRUE(nothingLeftIn(root()));
    // on a busy machine the script may not have got as far as the pids
    QFile file(pidFile);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& pid : file.readAll().trimmed().split('\n')) {
            if (pid.toLongLong() > 0) {
                EXPECT_TRUE(becomesGone(pid.toLongLong())) << pid.constData();
            }
        }
    }
}

TEST_F(CGlobalProcessTest, EveryWaitingRunnerKillsAChildPastItsLimit) {
    const QString pidFile = rooted(QStringLiteral("/child.pid"));
    writeFakeScript(QStringLiteral("hang"), "echo $$ > \"$1\"\nexec sleep 60\n");
    QByteArray output, errors;
    int exitCode = 0;
    for (int runner = 0; runner < 4; ++runner) {
        SCOPED_TRACE(runner);
        QFile::remove(pidFile);
        bool result = true;
        switch (runner) {
            case 0:
                result =
                    CGlobal::runProcess(root(), QStringLiteral("hang"), {pidFile}, output, 1000);
                break;
            case 1:
                result = CGlobal::runProcessWithErrors(root(), QStringLiteral("hang"), {pidFile},
                                                       output, errors, 1000);
                break;
            case 2:
                result = CGlobal::runZAMProcess(root(), QStringLiteral("hang"), {pidFile}, "x",
                                                output, errors, exitCode, 1000, QString(), false);
                break;
            case 3:
                result = CGlobal::runProcessWithTerminal(root(), QStringLiteral("hang"), {pidFile},
                                                         1000);
                break;
        }
        EXPECT_FALSE(result);
        EXPECT_TRUE(nothingLeftIn(root()));
        // on a busy machine the script may not have written its pid yet
        const qint64 pid = readPid(pidFile);
        if (pid > 0) {
            EXPECT_TRUE(becomesGone(pid));
        }
    }
}

// The limits are measured on the clock-and-sleeper service: with a clock
// that runs fast, a child that never ends is given up after a few slices
// (before, the limit was real time whatever the clock).
TEST_F(CGlobalProcessTest, WaitsOnAChildGoThroughTheClock) {
    writeFakeScript(QStringLiteral("hang"), "exec sleep 60\n");
    CFastClock fast;
    CClock::setInstance(&fast);
    QByteArray output, errors;
    int exitCode = 0;
    const bool ran = CGlobal::runProcessWithTimeout(root(), QStringLiteral("hang"), {}, output,
                                                    errors, exitCode, 20000);
    const bool shell = CGlobal::executeShellCommand(QStringLiteral("exec sleep 60"), output);
    CClock::setInstance(&clock());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(shell);
    EXPECT_GE(fast.sleptMs(), 20000 + 30000);
    EXPECT_TRUE(nothingLeftIn(root()));
}

// true once the process catches SIGINT (its handler is installed)
bool catchesInterrupt(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGINT - 1))) != 0;
        }
    }
    return false;
}

// Interrupting the agent at its terminal passes the interrupt on to the
// group of the child it waits for, as the interrupt would reach the child
// without a group of its own; then the agent ends as it did before. The
// probe is started on a terminal of its own, as a user's shell starts it.
TEST_F(CGlobalProcessTest, InterruptAtTheTerminalReachesTheChildWaitedFor) {
    CPseudoTerminal terminal;
    ASSERT_TRUE(terminal.isOpen());
    // the marker goes to a file: once the probe has ended, its terminal is
    // gone for the processes it left
    const QByteArray script =
        "trap 'kill $child; echo interrupted > \"$ORQ_ROOT/marker\"; exit 0' INT\n"
        "sleep 60 & child=$!\n"
        "echo \"ready $$.\" > /dev/tty\n"
        "wait $child\n";
    const pid_t probe = ::fork();
    if (probe == 0) {
        ::setsid();
        ::ioctl(terminal.slave(), TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(terminal.slave(), fd);
        }
        ::execl(ORQ_INTERRUPT_PROBE, ORQ_INTERRUPT_PROBE, script.constData(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(probe, 0);
    terminal.closeSlave();
    const QByteArray ready = terminal.readUntil(".");
    const int at = ready.indexOf("ready ");
    const pid_t child =
        at < 0 ? 0 : pid_t(ready.mid(at + 6, ready.indexOf('.', at) - at - 6).toInt());
    EXPECT_GT(child, 0) << ready.constData();
    // typed once the probe waits for its child
    for (int i = 0; i < 30000 && !catchesInterrupt(probe); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(terminal.type("\x03"));
    int status = 0;
    EXPECT_EQ(waitForChild(probe, &status), probe);
    EXPECT_TRUE(nothingLeftIn(root()));
    if (child > 0) {
        // whatever a failure left behind
        ::kill(-child, SIGKILL);
    }
    EXPECT_EQ(readFile(QStringLiteral("/marker")), QByteArray("interrupted\n"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

TEST_F(CGlobalProcessTest, ZamProcessEnvironmentAndStandardInput) {
    writeFakeScript(QStringLiteral("zam"),
                    "IFS= read -r line\n"
                    "printf 'line=%s\\n' \"$line\"\n"
                    "printf 'zam=%s\\n' \"${ZAM_ROOT-unset}\"\n"
                    "printf 'kxzam=%s\\n' \"${KXZAM_ROOT-unset}\"\n"
                    "if IFS= read -r more; then echo more; else echo closed; fi\n");
    struct Case {
        QString rootDir;
        bool newGeneration;
        QByteArray zam;
        QByteArray kxzam;
    };
    const Case cases[] = {
        {QString(), true, "unset", "unset"},
        {QString(), false, "unset", "unset"},
        {QStringLiteral("/x"), true, "/x", "unset"},
        {QStringLiteral("/x"), false, "unset", "/x"},
    };
    unsetEnv(QStringLiteral("ZAM_ROOT"));
    unsetEnv(QStringLiteral("KXZAM_ROOT"));
    {
        // the input channel stays open after the one line: a second read
        // blocks, so the limit ends the run
        QByteArray output, errors;
        int exitCode = -1;
        EXPECT_FALSE(CGlobal::runZAMProcess(root(), QStringLiteral("zam"), {}, "secret input",
                                            output, errors, exitCode, 500, QString(), true));
    }
    // with a program that reads one line only, the run ends with its output
    writeFakeScript(QStringLiteral("zam"),
                    "IFS= read -r line\n"
                    "printf 'line=%s\\n' \"$line\"\n"
                    "printf 'zam=%s\\n' \"${ZAM_ROOT-unset}\"\n"
                    "printf 'kxzam=%s\\n' \"${KXZAM_ROOT-unset}\"\n"
                    "exit 5\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootDir.toStdString() + (c.newGeneration ? " new" : " old"));
        QByteArray output, errors;
        int exitCode = -1;
        ASSERT_TRUE(CGlobal::runZAMProcess(root(), QStringLiteral("zam"), {}, "secret input",
                                           output, errors, exitCode, 10000, c.rootDir,
                                           c.newGeneration));
        EXPECT_EQ(output, "line=secret input\nzam=" + c.zam + "\nkxzam=" + c.kxzam);
        EXPECT_EQ(exitCode, 5);
    }
}

TEST_F(CGlobalProcessTest, RunProcessWithTerminalSetsTerm) {
    const QString out = rooted(QStringLiteral("/term.txt"));
    writeFakeScript(QStringLiteral("showterm"), "printf '%s' \"$TERM\" > \"$1\"\n");
    ASSERT_TRUE(CGlobal::runProcessWithTerminal(root(), QStringLiteral("showterm"), {out}, 10000));
    EXPECT_EQ(readFile(QStringLiteral("/term.txt")), QByteArray("vt100"));
}

TEST_F(CGlobalProcessTest, DetachedProcessRunsOnItsOwn) {
    const QString dir = makeDir(QStringLiteral("/detached"));
    writeFakeScript(QStringLiteral("detached"),
                    "echo to-null\necho also >&2\npwd > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\n");
    const QString marker = rooted(QStringLiteral("/marker"));
    qint64 pid = 0;
    ASSERT_TRUE(CGlobal::startDetachedProcess(dir, QStringLiteral("detached"), {marker}, &pid));
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 1000 && !QFile::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(becomesGone(pid));
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(readFile(QStringLiteral("/marker")).trimmed()))
                  .canonicalFilePath(),
              QFileInfo(dir).canonicalFilePath());
    EXPECT_FALSE(
        CGlobal::startDetachedProcess(dir, QStringLiteral("no-such-program-orq"), {}, &pid));
}

TEST_F(CGlobalProcessTest, ExecuteShellCommandResults) {
    struct Case {
        const char* command;
        bool result;
        QByteArray output;
    };
    const Case cases[] = {
        {"printf '  two words \\n'", true, "two words"},
        {"true", false, ""},  // exit 0 but nothing printed
        {"echo partial; exit 4", false, "partial"},
        {"printf 'a|b' | tr '|' '-'", true, "a-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        QByteArray output = "before";
        EXPECT_EQ(CGlobal::executeShellCommand(QString::fromLatin1(c.command), output), c.result);
        EXPECT_EQ(output, c.output);
    }
}

TEST_F(CGlobalProcessTest, RunSystemCommandDecodesTheStatus) {
    struct Case {
        const char* command;
        int result;
    };
    const Case cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 9}, {"kill -15 $$", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CGlobal::runSystemCommand(QString::fromLatin1(c.command), true), c.result);
        EXPECT_EQ(CGlobal::runSystemCommand(QString::fromLatin1(c.command), false), c.result);
    }
}

TEST_F(CGlobalProcessTest, SystemCommandWithLimitRunsTheLineInItsDirectory) {
    using End = CGlobal::ProcessEnd;
    const QString dir = makeDir(QStringLiteral("/work dir"));
    const QString before = QDir::currentPath();
    struct Case {
        const char* line;
        QString workingDir;
        End end;
        int status;
    };
    const Case cases[] = {
        {"exit 0", QString(), End::Exited, 0},
        {"exit 3", QString(), End::Exited, 3},
        {"kill -9 $$", QString(), End::Killed, 9},
        // nothing waits on the agent's own standard input
        {"read line; exit $?", QString(), End::Exited, 1},
        {"pwd > here.txt", dir, End::Exited, 0},
        {"exit 0", rooted(QStringLiteral("/missing")), End::NotStarted, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int status = -1;
        EXPECT_EQ(CGlobal::runSystemCommandWithLimit(c.workingDir, QString::fromLatin1(c.line),
                                                     60000, status, false),
                  c.end);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(readFile(QStringLiteral("/work dir/here.txt")).trimmed(), QFile::encodeName(dir));
    EXPECT_EQ(QDir::currentPath(), before);
}

// a line past its limit is stopped with what it started, on the clock's time
TEST_F(CGlobalProcessTest, SystemCommandPastItsLimitIsStopped) {
    const QString pidFile = rooted(QStringLiteral("/sleeper.pid"));
    CFastClock fast;
    CClock::setInstance(&fast);
    int status = 42;
    const CGlobal::ProcessEnd end = CGlobal::runSystemCommandWithLimit(
        root(),
        QStringLiteral("sleep 600 & echo $! > %1; wait").arg(CPlatform::shellQuote(pidFile)),
        3600000, status, true);
    CClock::setInstance(&clock());
    EXPECT_EQ(end, CGlobal::ProcessEnd::TimedOut);
    EXPECT_EQ(status, 42);
    EXPECT_GE(fast.sleptMs(), 3600000);
    EXPECT_TRUE(nothingLeftIn(root()));
    const qint64 pid = readPid(pidFile);
    if (pid > 0) {
        EXPECT_TRUE(becomesGone(pid));
    }
}

TEST_F(CGlobalProcessTest, RunCommandToFileReadsAndRemovesTheFile) {
    const QString file = rooted(QStringLiteral("/out file; touch injected"));
    writeFile(QStringLiteral("/out file; touch injected"), "stale");
    QByteArray output;
    ASSERT_TRUE(CGlobal::runCommandToFile(QStringLiteral("printf 'fresh\\n'"), output, file, true));
    EXPECT_EQ(output, QByteArray("fresh\n"));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));

    ASSERT_TRUE(CGlobal::runCommandToFile(QStringLiteral("echo kept"), output, file, false));
    EXPECT_EQ(output, QByteArray("kept\n"));
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(CGlobalProcessTest, RunCommandToFileNeverRemovesDevNull) {
    QByteArray output = "x";
    ASSERT_TRUE(CGlobal::runCommandToFile(QStringLiteral("echo gone"), output,
                                          QStringLiteral("/dev/null"), true));
    EXPECT_TRUE(output.isEmpty());
    EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/null")));
}

TEST_F(CGlobalProcessTest, RunCommandToFileFailsWhenTheFileCannotBeOpened) {
    QByteArray output = "untouched";
    EXPECT_FALSE(CGlobal::runCommandToFile(QStringLiteral("true 2>/dev/null"), output,
                                           rooted(QStringLiteral("/missing/dir/out")), true));
    EXPECT_EQ(output, QByteArray("untouched"));
}

// The output file is opened by the agent: replaced, created 0600, never
// through a link at its name nor into anything but a regular file, and its
// content handed back from the descriptor that wrote it.
TEST_F(CGlobalProcessTest, RunProcessToFileOpensOnlyARegularFileOfItsOwn) {
    setFakeStdout(QStringLiteral("fakecmd"), "out\n");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDERR"), "err\n");
    const QString log = rooted(QStringLiteral("/command.log"));
    writeFile(QStringLiteral("/command.log"), "a longer earlier content\n");
    int exitCode = -1;
    QByteArray written;
    ASSERT_EQ(CGlobal::runProcessToFile(root(), QStringLiteral("fakecmd"), {}, log, exitCode, 10000,
                                        &written),
              CGlobal::ProcessEnd::Exited);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(readFile(QStringLiteral("/command.log")), written);
    EXPECT_TRUE(written.contains("out") && written.contains("err")) << written.toStdString();
    EXPECT_FALSE(written.contains("earlier"));

    QFile::remove(log);
    ASSERT_EQ(
        CGlobal::runProcessToFile(root(), QStringLiteral("fakecmd"), {}, log, exitCode, 10000),
        CGlobal::ProcessEnd::Exited);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // a link at the name, to a file or to where a file could be made
    const QString hostFile = writeFile(QStringLiteral("/etc/host-file"), "host content\n");
    const QString linked = rooted(QStringLiteral("/linked.log"));
    const QString dangling = rooted(QStringLiteral("/dangling.log"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(hostFile).constData(), QFile::encodeName(linked).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(rooted(QStringLiteral("/etc/made"))).constData(),
                        QFile::encodeName(dangling).constData()),
              0);
    const QString fifo = rooted(QStringLiteral("/fifo.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {linked, dangling, fifo}) {
        SCOPED_TRACE(path.toStdString());
        const int calls = fakeCalls(QStringLiteral("fakecmd")).size();
        EXPECT_EQ(
            CGlobal::runProcessToFile(root(), QStringLiteral("fakecmd"), {}, path, exitCode, 10000),
            CGlobal::ProcessEnd::NotStarted);
        EXPECT_EQ(fakeCalls(QStringLiteral("fakecmd")).size(), calls);
    }
    EXPECT_EQ(readFile(QStringLiteral("/etc/host-file")), QByteArray("host content\n"));
    EXPECT_FALSE(QFileInfo::exists(rooted(QStringLiteral("/etc/made"))));
}

TEST_F(CGlobalProcessTest, SleepGoesThroughTheClock) {
    const qint64 before = clock().nowMs();
    EXPECT_EQ(CGlobal::sleepMilliseconds(1500), 0);
    EXPECT_EQ(clock().nowMs() - before, 1500);
    EXPECT_EQ(clock().sleptMs(), 1500);
}

TEST_F(CGlobalProcessTest, IsProcessAlive) {
    EXPECT_TRUE(CGlobal::isProcessAlive(int(::getpid())));
    EXPECT_TRUE(CGlobal::isProcessAlive(1));  // not ours, but alive
    EXPECT_FALSE(CGlobal::isProcessAlive(0));
    EXPECT_FALSE(CGlobal::isProcessAlive(-1));
    // a child that has ended and been reaped
    const QString pidFile = rooted(QStringLiteral("/gone.pid"));
    writeFakeScript(QStringLiteral("quick"), "echo $$ > \"$1\"\n");
    QByteArray output;
    ASSERT_TRUE(CGlobal::runProcess(root(), QStringLiteral("quick"), {pidFile}, output, 10000));
    EXPECT_FALSE(CGlobal::isProcessAlive(int(readPid(pidFile))));
}

TEST_F(CGlobalProcessTest, CloseStandardFdsOnlyReports) {
    EXPECT_TRUE(CGlobal::closeStandardFds());
}

TEST_F(CGlobalProcessTest, PostApplicationEventPostsType192) {
    class CCatcher : public QObject {
    public:
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Type(192)) {
                ++count;
            }
            return false;
        }
    } catcher;
    QCoreApplication::instance()->installEventFilter(&catcher);
    CGlobal::postApplicationEvent();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), 192);
    QCoreApplication::instance()->removeEventFilter(&catcher);
    EXPECT_EQ(catcher.count, 1);
}

// the log lines of the helpers, through the process channel
class CGlobalProcessLogTest : public CLogTest {
protected:
    QString records() const { return logText(); }
};

TEST_F(CGlobalProcessLogTest, TimeOutIsLoggedWithTheLimit) {
    writeFakeScript(QStringLiteral("hang"), "exec sleep 60\n");
    QByteArray output, errors;
    int exitCode = 0;
    EXPECT_FALSE(CGlobal::runProcessWithTimeout(root(), QStringLiteral("hang"), {}, output, errors,
                                                exitCode, 300));
    EXPECT_FALSE(CGlobal::runZAMProcess(root(), QStringLiteral("hang"), {}, "x", output, errors,
                                        exitCode, 250, QString(), true));
    EXPECT_FALSE(CGlobal::runProcess(root(), QStringLiteral("hang"), {}, output, 200));  // no line
    const QString text = records();
    EXPECT_EQ(text.count(QStringLiteral("Timeout occurred")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("] :: Timeout occurred = 300\n\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("] :: Timeout occurred = 250\n\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[INFO] :: <T> :: [global:")));
}

TEST_F(CGlobalProcessLogTest, ChildKilledBySignalIsAFailure) {
    writeFakeScript(QStringLiteral("hup"), "echo printed\nkill -HUP $$\n");
    QByteArray output = "o", errors = "e";
    int exitCode = 42;
    EXPECT_FALSE(CGlobal::runProcess(root(), QStringLiteral("hup"), {}, output, 10000));
    EXPECT_FALSE(
        CGlobal::runProcessWithErrors(root(), QStringLiteral("hup"), {}, output, errors, 10000));
    EXPECT_FALSE(CGlobal::runProcessWithTimeout(root(), QStringLiteral("hup"), {}, output, errors,
                                                exitCode, 10000));
    EXPECT_FALSE(CGlobal::runZAMProcess(root(), QStringLiteral("hup"), {}, "in", output, errors,
                                        exitCode, 10000, QString(), true));
    EXPECT_FALSE(CGlobal::runProcessWithTerminal(root(), QStringLiteral("hup"), {}, 10000));
    EXPECT_EQ(output, QByteArray("o"));
    EXPECT_EQ(errors, QByteArray("e"));
    EXPECT_EQ(exitCode, 42);
    EXPECT_FALSE(CGlobal::executeShellCommand(QStringLiteral("echo x; kill -TERM $$"), output));
    EXPECT_EQ(CGlobal::runSystemCommand(QStringLiteral("kill -9 $$"), false), 9);
    const QString text = records();
    EXPECT_EQ(text.count(QStringLiteral(":: The program hup was killed by signal 1\n")), 5);
    EXPECT_TRUE(text.contains(
        QStringLiteral(":: The program sh echo x; kill -TERM $$ was killed by signal 15\n")));
    EXPECT_TRUE(
        text.contains(QStringLiteral(":: The command kill -9 $$ was killed by signal 9\n")));
}

TEST_F(CGlobalProcessLogTest, FailedShellCommandIsLogged) {
    QByteArray output;
    EXPECT_FALSE(CGlobal::executeShellCommand(QStringLiteral("true"), output));
    EXPECT_FALSE(CGlobal::executeShellCommand(QStringLiteral("exit 7"), output));
    const QString text = records();
    EXPECT_TRUE(text.contains(QStringLiteral("[ERROR] :: <T> :: [global:")));
    EXPECT_TRUE(text.contains(QStringLiteral(":: The command true failed with return code (0)\n")));
    EXPECT_TRUE(
        text.contains(QStringLiteral(":: The command exit 7 failed with return code (7)\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("exec command")));  // debug records are off
}

TEST_F(CGlobalProcessLogTest, FailedShellCommandIsLoggedMaskedAndLiterally) {
    QByteArray output;
    EXPECT_FALSE(CGlobal::executeShellCommand(
        QStringLiteral("fakecmd https://admin:s3cret@bmx/%1 >/dev/null; exit 5"), output));
    const QString text = records();
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
    // the exit code fills its own place, not a %1 inside the command
    EXPECT_TRUE(
        text.contains(QStringLiteral("/%1 >/dev/null; exit 5 failed with return code (5)")));
}

TEST_F(CGlobalProcessLogTest, SystemCommandResultIsLogged) {
    EXPECT_EQ(CGlobal::runSystemCommand(QStringLiteral("exit 3"), true), 3);
    EXPECT_EQ(CGlobal::runSystemCommand(QStringLiteral("exit 4"), false), 4);
    const QString text = records();
    EXPECT_TRUE(
        text.contains(QStringLiteral(":: System command completed with return code (768)\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(":: The operation return code is : (3)\n")));
    EXPECT_EQ(text.count(QStringLiteral("System command completed")), 1);
}

TEST_F(CGlobalProcessLogTest, SystemCommandWithLimitLogsMasked) {
    int status = 0;
    EXPECT_EQ(CGlobal::runSystemCommandWithLimit(QString(), QStringLiteral("exit 3"), 60000, status,
                                                 true),
              CGlobal::ProcessEnd::Exited);
    EXPECT_EQ(CGlobal::runSystemCommandWithLimit(
                  QString(), QStringLiteral("fakecmd https://admin:s3cret@bmx/; sleep 5"), 200,
                  status, false),
              CGlobal::ProcessEnd::TimedOut);
    const QString text = records();
    EXPECT_TRUE(
        text.contains(QStringLiteral(":: System command completed with return code (3)\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        ":: The command fakecmd https://<********>bmx/; sleep 5 did not end within 200 ms and was "
        "stopped\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
}

TEST_F(CGlobalProcessLogTest, UnopenableOutputFileIsLogged) {
    QByteArray output;
    const QString file = rooted(QStringLiteral("/missing/out"));
    EXPECT_FALSE(
        CGlobal::runCommandToFile(QStringLiteral("true 2>/dev/null"), output, file, false));
    EXPECT_TRUE(records().contains(QStringLiteral("[ERROR] :: <T> :: [global:")));
    EXPECT_TRUE(records().contains(QStringLiteral(":: Could not open the file : ") + file +
                                   QLatin1Char('\n')));
}
