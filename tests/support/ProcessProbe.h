#ifndef ORQ_TESTS_PROCESSPROBE_H
#define ORQ_TESTS_PROCESSPROBE_H

// Looks for processes a test started, so that it can tell none is left
// behind. The waits are real time: these processes live outside the test's
// virtual clock.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

// waitpid for a child of the test, going on when a signal cuts it short:
// the SIGCHLD handler of Qt's process launcher (there from the program's
// first QProcess on) has no SA_RESTART, so another child's end interrupts it
inline pid_t waitForChild(pid_t pid, int* status) {
    pid_t ended;
    do {
        ended = ::waitpid(pid, status, 0);
    } while (ended == -1 && errno == EINTR);
    return ended;
}

// true once pid is gone or only a zombie waiting for its parent
inline bool processGone(qint64 pid) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// a killed process dies when the kernel next schedules it; give it a moment
inline bool becomesGone(qint64 pid) {
    for (int i = 0; i < 500; ++i) {
        if (processGone(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// waits (up to 5 s) until a detached process has done what the test checks
inline bool becomesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Processes, zombies aside, whose working directory is dir or below it. A
// runner's children and whatever they start inherit the test's own root (or
// a directory under it) as their working directory, so this finds them
// however far they got.
inline QList<qint64> processesWorkingIn(const QString& dir) {
    const QString wanted = QFileInfo(dir).canonicalFilePath();
    QList<qint64> found;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == ::getpid()) {
            continue;
        }
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
        if (!cwd.isEmpty() && (cwd == wanted || cwd.startsWith(wanted + QLatin1Char('/'))) &&
            !processGone(pid)) {
            found << pid;
        }
    }
    return found;
}

inline bool nothingLeftIn(const QString& dir) {
    for (int i = 0; i < 500; ++i) {
        if (processesWorkingIn(dir).isEmpty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

#endif  // ORQ_TESTS_PROCESSPROBE_H
