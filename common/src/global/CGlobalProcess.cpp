#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextCodec>
#include <QTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "constants/ZamConstants.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"

namespace {

// how long a child may take to start
const int kStartWaitMs = 30000;
// how long a shell line of executeShellCommand may run
const int kShellWaitMs = 30000;
// how long we wait for a child we killed to be reaped
const int kReapWaitMs = 5000;
const char* const kShellProgram = "sh";
const char* const kDevNull = "/dev/null";
const char* const kTerminalType = "vt100";
const int kApplicationEventType = 192;
const int kDeleteKey = 127;

// a command log root writes: its own alone
constexpr mode_t kCommandLogMode = 0600;
// the exit status of a child whose output could not be put in place
constexpr int kChildSetupFailed = 127;

// the source file these helpers log under
const char* const kLogSource = "common/src/global";

void logLine(int level, int line, const QString& message) {
    CGlobal::log(level, kLogSource, line, message);
}

// How long one slice of a wait on a child lasts at most: the child is
// waited for in real time and the slice accounted on the clock.
constexpr int kWaitSliceMs = 100;
// children the interrupt is passed on to at once
constexpr int kInterruptSlots = 64;

// Waits up to limitMs (no limit when negative) for waitOnce to report the
// awaited event. Each slice is a real wait (waitOnce returns early when the
// event comes), and the limit is measured on the clock-and-sleeper service:
// a clock that did not move meanwhile (a test's virtual clock) is moved on
// by the slice.
bool waitInSlices(qint64 limitMs, const std::function<bool(int)>& waitOnce) {
    const qint64 start = CClock::nowMs();
    for (;;) {
        const qint64 left = limitMs < 0 ? kWaitSliceMs : limitMs - CClock::elapsedSince(start);
        const int slice = int(qBound<qint64>(0, left, kWaitSliceMs));
        const qint64 before = CClock::nowMs();
        if (waitOnce(slice)) {
            return true;
        }
        if (left <= 0) {
            return false;
        }
        const qint64 used = CClock::elapsedSince(before);
        if (used < slice) {
            CClock::sleepMs(slice - used);
        }
    }
}

// Each child runs in a process group of its own (see CChildProcess), which
// also keeps an interrupt typed at the terminal from reaching it. While a
// helper waits for a child, SIGINT is passed on to the child's group, as it
// would reach the child without a group of its own; then the interrupt has
// the effect it had before (by default it ends the agent).
class CInterruptForwarding {
public:
    static void add(pid_t group) {
        QMutexLocker locker(&s_mutex);
        for (std::atomic<pid_t>& slot : s_groups) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, group)) {
                break;
            }
        }
        if (s_count++ == 0) {
            struct sigaction forward {};
            forward.sa_sigaction = &CInterruptForwarding::handle;
            forward.sa_flags = SA_SIGINFO;
            sigemptyset(&forward.sa_mask);
            ::sigaction(SIGINT, &forward, &s_previous);
        }
    }
    static void remove(pid_t group) {
        QMutexLocker locker(&s_mutex);
        for (std::atomic<pid_t>& slot : s_groups) {
            pid_t held = group;
            if (slot.compare_exchange_strong(held, 0)) {
                break;
            }
        }
        if (--s_count == 0) {
            ::sigaction(SIGINT, &s_previous, nullptr);
        }
    }

private:
    static void handle(int signal, siginfo_t* info, void* context) {
        for (const std::atomic<pid_t>& slot : s_groups) {
            const pid_t group = slot.load();
            if (group > 0) {
                ::kill(-group, signal);
            }
        }
        if (s_previous.sa_handler == SIG_IGN) {
            return;
        }
        if ((s_previous.sa_flags & SA_SIGINFO) != 0) {
            if (s_previous.sa_sigaction != nullptr) {
                s_previous.sa_sigaction(signal, info, context);
            }
            return;
        }
        if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != nullptr) {
            s_previous.sa_handler(signal);
            return;
        }
        // the default action, once this handler has returned
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }

    static std::atomic<pid_t> s_groups[kInterruptSlots];
    static QMutex s_mutex;
    static int s_count;
    static struct sigaction s_previous;
};

std::atomic<pid_t> CInterruptForwarding::s_groups[kInterruptSlots];
QMutex CInterruptForwarding::s_mutex;
int CInterruptForwarding::s_count = 0;
struct sigaction CInterruptForwarding::s_previous {};

// A child run for the length of one call. It gets a process group of its
// own, so that a child which outlives its limit is killed together with
// whatever it started (a shell line's programs, a script's sleep); the
// destructor kills and reaps it, so no call leaves a process behind.
class CChildProcess : public QProcess {
public:
    CChildProcess() = default;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    ~CChildProcess() override {
        if (state() != QProcess::NotRunning) {
            killGroup();
            waitInSlices(kReapWaitMs, [this](int ms) {
                waitForFinished(ms);
                return state() == QProcess::NotRunning;
            });
        }
        if (m_group > 0) {
            CInterruptForwarding::remove(m_group);
        }
    }

    // sets the working directory, starts the program read-write and waits
    // for the start
    bool run(const QString& workingDir, const QString& program, const QStringList& arguments) {
        setWorkingDirectory(workingDir);
        start(program, arguments, QIODevice::ReadWrite);
        waitInSlices(kStartWaitMs, [this](int ms) {
            waitForStarted(ms);
            return state() != QProcess::Starting;
        });
        if (state() != QProcess::Running) {
            return false;
        }
        m_group = pid_t(processId());
        CInterruptForwarding::add(m_group);
        return true;
    }

    // false when the child did not end within waitMs (or never ran)
    bool waitForEnd(int waitMs) {
        if (state() == QProcess::NotRunning) {
            return false;
        }
        return waitInSlices(waitMs, [this](int ms) {
            waitForFinished(ms);
            return state() == QProcess::NotRunning;
        });
    }

    // true when the child ended by itself; a child killed by a signal is
    // logged with the signal and counts as failed, whatever it printed
    bool endedNormally(const QString& shown) {
        if (exitStatus() == QProcess::NormalExit) {
            return true;
        }
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The program %1 was killed by signal %2")
                    .arg(shown, QString::number(exitCode())));
        return false;
    }

    void killGroup() {
        const qint64 pid = processId();
        if (pid > 0) {
            ::kill(-pid_t(pid), SIGKILL);
        }
        kill();
    }

    // standard output and standard error both go to this open file
    // instead of the channels (the descriptor stays the caller's)
    void setOutputDescriptor(int fd) { m_outputFd = fd; }

protected:
    void setupChildProcess() override {
        ::setpgid(0, 0);
        if (m_outputFd >= 0 &&
            (::dup2(m_outputFd, STDOUT_FILENO) < 0 || ::dup2(m_outputFd, STDERR_FILENO) < 0)) {
            ::_exit(kChildSetupFailed);
        }
    }

private:
    pid_t m_group = 0;
    int m_outputFd = -1;
};

// Opens a command log for replacing: created 0600, never through a link at
// its name and never anything but a regular file (a fifo would hold the
// open, a device would take the output).
int openCommandLog(const QString& path) {
    CFileDescriptor fd(::open(QFile::encodeName(path).constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              kCommandLogMode));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::ftruncate(fd.get(), 0) != 0 ||
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        return -1;
    }
    return fd.release();
}

// the whole content of an open file, read from its start
bool readFromStart(int fd, QByteArray& content) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && CFileDescriptor::readAll(fd, content);
}

// Standard input without canonical mode and echo for the life of the
// object (when it is a terminal); the settings before come back after it.
class CQuietTerminal {
public:
    CQuietTerminal() : m_isTerminal(::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
        if (m_isTerminal) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ICANON | ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
    }
    ~CQuietTerminal() {
        if (m_isTerminal) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
        }
    }
    CQuietTerminal(const CQuietTerminal&) = delete;
    CQuietTerminal& operator=(const CQuietTerminal&) = delete;

private:
    termios m_saved{};
    bool m_isTerminal;
};

// the keys of one entry up to its line feed (or the end of input)
void readEntry(QByteArray& text, bool echo) {
    for (;;) {
        const int character = std::getc(stdin);
        // end of input or a read error ends the entry as a line feed would
        if (character == EOF || character == '\n') {
            break;
        }
        if (character == kDeleteKey) {
            if (!text.isEmpty()) {
                // one character, however many bytes of UTF-8 it takes
                int end = text.size();
                while (end > 1 && (static_cast<unsigned char>(text.at(end - 1)) & 0xc0) == 0x80) {
                    --end;
                }
                text.truncate(end - 1);
                if (echo) {
                    std::fputs("\b \b", stdout);
                    std::fflush(stdout);
                }
            }
            continue;
        }
        text.append(char(character));
        if (echo) {
            std::fputc(character, stdout);
            std::fflush(stdout);
        }
    }
}

QByteArray trimmedOutput(QProcess& process) {
    return process.readAllStandardOutput().trimmed();
}

QByteArray trimmedErrors(QProcess& process) {
    return process.readAllStandardError().trimmed();
}

// the result of a wait status of system(): the exit status, the signal
// number, or 1
int decodeSystemStatus(int status) {
    if (status == -1) {
        return 1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status);
    }
    return 1;
}

// Waits up to waitMs for the end; then the trimmed outputs and the exit code.
// A time-out is logged with the limit and leaves the outputs untouched; so
// does a child killed by a signal.
bool waitAndCollect(CChildProcess& process, const QString& program, int waitMs, QByteArray& output,
                    QByteArray& errors, int& exitCode) {
    if (!process.waitForEnd(waitMs)) {
        logLine(LogLevel::Info, __LINE__, QStringLiteral("Timeout occurred = %1 \n").arg(waitMs));
        return false;
    }
    if (!process.endedNormally(program)) {
        return false;
    }
    output = trimmedOutput(process);
    errors = trimmedErrors(process);
    exitCode = process.exitCode();
    return true;
}

}  // namespace

bool CGlobal::runProcess(const QString& workingDir, const QString& program,
                         const QStringList& arguments, QByteArray& output, int waitMs) {
    CChildProcess process;
    if (!process.run(workingDir, program, arguments) || !process.waitForEnd(waitMs) ||
        !process.endedNormally(program)) {
        return false;
    }
    output = trimmedOutput(process);
    return true;
}

bool CGlobal::runProcessWithErrors(const QString& workingDir, const QString& program,
                                   const QStringList& arguments, QByteArray& output,
                                   QByteArray& errors, int waitMs) {
    CChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!process.run(workingDir, program, arguments) || !process.waitForEnd(waitMs) ||
        !process.endedNormally(program)) {
        return false;
    }
    output = trimmedOutput(process);
    errors = trimmedErrors(process);
    return true;
}

bool CGlobal::runProcessWithTimeout(const QString& workingDir, const QString& program,
                                    const QStringList& arguments, QByteArray& output,
                                    QByteArray& errors, int& exitCode, int waitMs) {
    CChildProcess process;
    if (!process.run(workingDir, program, arguments)) {
        return false;
    }
    return waitAndCollect(process, program, waitMs, output, errors, exitCode);
}

CGlobal::ProcessEnd CGlobal::runProcessMerged(const QString& workingDir, const QString& program,
                                              const QStringList& arguments, QByteArray& output,
                                              int& exitCode, int waitMs) {
    CChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!process.run(workingDir, program, arguments)) {
        return ProcessEnd::NotStarted;
    }
    if (!process.waitForEnd(waitMs)) {
        return ProcessEnd::TimedOut;
    }
    if (!process.endedNormally(program)) {
        return ProcessEnd::Killed;
    }
    output = trimmedOutput(process);
    exitCode = process.exitCode();
    return ProcessEnd::Exited;
}

CGlobal::ProcessEnd CGlobal::runProcessToFile(const QString& workingDir, const QString& program,
                                              const QStringList& arguments,
                                              const QString& outputFile, int& exitCode, int waitMs,
                                              QByteArray* written) {
    // opened here rather than by QProcess, which follows a link at the name
    const CFileDescriptor log(openCommandLog(outputFile));
    if (log.get() < 0) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The program %1 was not started: its output file %2 cannot be "
                               "opened")
                    .arg(program, outputFile));
        return ProcessEnd::NotStarted;
    }
    CChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setOutputDescriptor(log.get());
    if (!process.run(workingDir, program, arguments)) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The program %1 could not be started with its output in %2")
                    .arg(program, outputFile));
        return ProcessEnd::NotStarted;
    }
    if (!process.waitForEnd(waitMs)) {
        return ProcessEnd::TimedOut;
    }
    if (!process.endedNormally(program)) {
        return ProcessEnd::Killed;
    }
    exitCode = process.exitCode();
    if (written != nullptr && !readFromStart(log.get(), *written)) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The output file %1 of %2 cannot be read").arg(outputFile, program));
        written->clear();
    }
    return ProcessEnd::Exited;
}

bool CGlobal::runZAMProcess(const QString& workingDir, const QString& program,
                            const QStringList& arguments, const QByteArray& input,
                            QByteArray& output, QByteArray& errors, int& exitCode, int waitMs,
                            const QString& rootDir, bool newGeneration) {
    CChildProcess process;
    if (!rootDir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(newGeneration ? ZAM_ROOT_VARIABLE : ZAM_ROOT_VARIABLE_OLD, rootDir);
        process.setProcessEnvironment(environment);
    }
    if (!process.run(workingDir, program, arguments)) {
        return false;
    }
    // one line on standard input; the channel stays open
    process.write(input + '\n');
    return waitAndCollect(process, program, waitMs, output, errors, exitCode);
}

bool CGlobal::runProcessWithTerminal(const QString& workingDir, const QString& program,
                                     const QStringList& arguments, int waitMs) {
    CChildProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QString::fromLatin1(kTerminalType));
    process.setProcessEnvironment(environment);
    return process.run(workingDir, program, arguments) && process.waitForEnd(waitMs) &&
           process.endedNormally(program);
}

bool CGlobal::startDetachedProcess(const QString& workingDir, const QString& program,
                                   const QStringList& arguments, qint64* pid) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setStandardOutputFile(QString::fromLatin1(kDevNull));
    process.setStandardErrorFile(QString::fromLatin1(kDevNull));
    qint64 launched = 0;
    if (!process.startDetached(&launched)) {
        return false;
    }
    if (pid != nullptr) {
        *pid = launched;
    }
    CClock::afterDetachedLaunch(launched);
    return true;
}

bool CGlobal::executeShellCommand(const QString& command, QByteArray& output) {
    // a command line may carry a password or a URL with credentials
    const QString logged = maskSecrets(command);
    logLine(LogLevel::Debug, __LINE__, QStringLiteral("exec command: %1").arg(logged));
    CChildProcess process;
    if (!process.run(QString(), QString::fromLatin1(kShellProgram),
                     {QStringLiteral("-c"), command}) ||
        !process.waitForEnd(kShellWaitMs) ||
        !process.endedNormally(QString::fromLatin1(kShellProgram) + QLatin1Char(' ') + logged)) {
        return false;
    }
    output = trimmedOutput(process);
    const int exitCode = process.exitCode();
    if (exitCode != 0 || output.isEmpty()) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The command %1 failed with return code (%2)")
                    .arg(logged, QString::number(exitCode)));
        return false;
    }
    return true;
}

int CGlobal::runSystemCommand(const QString& commandLine, bool logResult) {
    const int status = std::system(commandLine.toLatin1().constData());
    const int result = decodeSystemStatus(status);
    if (status != -1 && WIFSIGNALED(status)) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The command %1 was killed by signal %2")
                    .arg(maskSecrets(commandLine), QString::number(WTERMSIG(status))));
    }
    if (logResult) {
        logLine(LogLevel::Info, __LINE__,
                QStringLiteral("System command completed with return code (%1)").arg(status));
        logLine(LogLevel::Info, __LINE__,
                QStringLiteral("The operation return code is : (%1)").arg(result));
    }
    return result;
}

CGlobal::ProcessEnd CGlobal::runSystemCommandWithLimit(const QString& workingDir,
                                                       const QString& commandLine, int waitMs,
                                                       int& status, bool logResult) {
    const QString logged = maskSecrets(commandLine);
    CChildProcess process;
    // as system() leaves them, except that nothing waits for a reply on
    // the agent's own standard input
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.run(workingDir, QString::fromLatin1(kShellProgram),
                     {QStringLiteral("-c"), commandLine})) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The command %1 could not be started").arg(logged));
        return ProcessEnd::NotStarted;
    }
    if (!process.waitForEnd(waitMs)) {
        // the destructor stops the line's whole process group
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The command %1 did not end within %2 ms and was stopped")
                    .arg(logged, QString::number(waitMs)));
        return ProcessEnd::TimedOut;
    }
    ProcessEnd end = ProcessEnd::Exited;
    // for a line a signal ended, Qt gives the signal number as its exit code
    status = process.exitCode();
    if (process.exitStatus() != QProcess::NormalExit) {
        end = ProcessEnd::Killed;
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("The command %1 was killed by signal %2")
                    .arg(logged, QString::number(status)));
    }
    if (logResult) {
        logLine(LogLevel::Info, __LINE__,
                QStringLiteral("System command completed with return code (%1)").arg(status));
    }
    return end;
}

bool CGlobal::runCommandToFile(const QString& command, QByteArray& output,
                               const QString& outputFile, bool removeFile) {
    const bool removable = removeFile && !outputFile.endsWith(QLatin1String(kDevNull));
    if (removable && QFile::exists(outputFile)) {
        QFile::remove(outputFile);
    }
    // the file name is one shell word, whatever it holds
    const QString line = command + QStringLiteral(" > %1").arg(CPlatform::shellQuote(outputFile));
    // the status is not examined: the file's content is the answer
    (void)std::system(line.toUtf8().constData());
    QFile file(outputFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logLine(LogLevel::Error, __LINE__,
                QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    output = file.readAll();
    file.close();
    if (removable) {
        QFile::remove(outputFile);
    }
    return true;
}

void CGlobal::printToConsole(const QString& message, bool newline) {
    const QByteArray text = message.toUtf8();
    std::printf(newline ? "%s\n" : "%s", text.constData());
    std::fflush(stdout);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printTimestamped(const QString& message) {
    printToConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + message, true);
}

int CGlobal::sleepMilliseconds(int ms) {
    return CClock::sleepMs(ms);
}

bool CGlobal::isProcessAlive(int pid) {
    // 0 and negative ids name process groups, never one process
    if (pid <= 0) {
        return false;
    }
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

bool CGlobal::closeStandardFds() {
    logLine(LogLevel::Info, __LINE__, QStringLiteral("KXTools: closeStandardFds\n"));
    return true;
}

int CGlobal::readCharacterNoEcho() {
    const CQuietTerminal quiet;
    return std::getc(stdin);
}

QString CGlobal::readPassword(const QString& prompt, bool echo) {
    // The terminal echoes nothing for the whole entry, from before the
    // prompt until the line feed: switched on again between two keys, it
    // would show what is typed meanwhile. A visible entry echoes itself.
    QByteArray text;
    {
        const CQuietTerminal quiet;
        printToConsole(prompt, true);
        readEntry(text, echo);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return QString::fromUtf8(text.constData());
}

QString CGlobal::promptPassword(const QString& prompt) {
    const QString shown = prompt.isEmpty() ? QStringLiteral("Password: ") : prompt;
    return readPassword(shown, false).trimmed();
}

void CGlobal::postApplicationEvent() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    QCoreApplication::postEvent(application, new QEvent(QEvent::Type(kApplicationEventType)),
                                Qt::NormalEventPriority);
}
