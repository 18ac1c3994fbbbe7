#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextCodec>
#include <QTime>

#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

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

// the source file these helpers log under
const char* const kLogSource = "common/src/global";

void logLine(int level, int line, const QString& message) {
    CGlobal::log(level, kLogSource, line, message);
}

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
            waitForFinished(kReapWaitMs);
        }
    }

    // sets the working directory, starts the program read-write and waits
    // for the start
    bool run(const QString& workingDir, const QString& program, const QStringList& arguments) {
        setWorkingDirectory(workingDir);
        start(program, arguments, QIODevice::ReadWrite);
        return waitForStarted(kStartWaitMs);
    }

    // false when the child did not end within waitMs (or never ran)
    bool waitForEnd(int waitMs) {
        if (state() == QProcess::NotRunning) {
            return false;
        }
        waitForFinished(waitMs);
        return state() == QProcess::NotRunning;
    }

    void killGroup() {
        const qint64 pid = processId();
        if (pid > 0) {
            ::kill(-pid_t(pid), SIGKILL);
        }
        kill();
    }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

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
// A time-out is logged with the limit and leaves the outputs untouched.
bool waitAndCollect(CChildProcess& process, int waitMs, QByteArray& output, QByteArray& errors,
                    int& exitCode) {
    if (!process.waitForEnd(waitMs)) {
        logLine(LogLevel::Info, __LINE__, QStringLiteral("Timeout occurred = %1 \n").arg(waitMs));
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
    if (!process.run(workingDir, program, arguments) || !process.waitForEnd(waitMs)) {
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
    if (!process.run(workingDir, program, arguments) || !process.waitForEnd(waitMs)) {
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
    return waitAndCollect(process, waitMs, output, errors, exitCode);
}

bool CGlobal::runZAMProcess(const QString& workingDir, const QString& program,
                            const QStringList& arguments, const QByteArray& input,
                            QByteArray& output, QByteArray& errors, int& exitCode, int waitMs,
                            const QString& rootDir, bool newGeneration) {
    CChildProcess process;
    if (!rootDir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            newGeneration ? QStringLiteral("ZAM_ROOT") : QStringLiteral("KXZAM_ROOT"), rootDir);
        process.setProcessEnvironment(environment);
    }
    if (!process.run(workingDir, program, arguments)) {
        return false;
    }
    // one line on standard input; the channel stays open
    process.write(input + '\n');
    return waitAndCollect(process, waitMs, output, errors, exitCode);
}

bool CGlobal::runProcessWithTerminal(const QString& workingDir, const QString& program,
                                     const QStringList& arguments, int waitMs) {
    CChildProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QString::fromLatin1(kTerminalType));
    process.setProcessEnvironment(environment);
    return process.run(workingDir, program, arguments) && process.waitForEnd(waitMs);
}

bool CGlobal::startDetachedProcess(const QString& workingDir, const QString& program,
                                   const QStringList& arguments, qint64* pid) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setStandardOutputFile(QString::fromLatin1(kDevNull));
    process.setStandardErrorFile(QString::fromLatin1(kDevNull));
    return process.startDetached(pid);
}

bool CGlobal::executeShellCommand(const QString& command, QByteArray& output) {
    // a command line may carry a password or a URL with credentials
    const QString logged = maskSecrets(command);
    logLine(LogLevel::Debug, __LINE__, QStringLiteral("exec command: %1").arg(logged));
    CChildProcess process;
    process.start(QString::fromLatin1(kShellProgram), {QStringLiteral("-c"), command},
                  QIODevice::ReadWrite);
    if (!process.waitForFinished(kShellWaitMs) || process.state() != QProcess::NotRunning) {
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
    if (logResult) {
        logLine(LogLevel::Info, __LINE__,
                QStringLiteral("System command completed with return code (%1)").arg(status));
        logLine(LogLevel::Info, __LINE__,
                QStringLiteral("The operation return code is : (%1)").arg(result));
    }
    return result;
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
    termios saved{};
    const bool isTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ICANON | ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const int character = std::getc(stdin);
    if (isTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    return character;
}

QString CGlobal::readPassword(const QString& prompt, bool echo) {
    printToConsole(prompt, true);
    QByteArray text;
    for (;;) {
        const int character = readCharacterNoEcho();
        // end of input or a read error ends the entry as a line feed would
        if (character == EOF || character == '\n') {
            break;
        }
        if (character == kDeleteKey) {
            if (!text.isEmpty()) {
                text.chop(1);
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
