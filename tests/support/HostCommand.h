#ifndef ORQ_TESTS_HOSTCOMMAND_H
#define ORQ_TESTS_HOSTCOMMAND_H

// Waits on a host command a test started, as gtest assertions. A start that
// failed (no such program, an exec that failed: a fake not on PATH, a root
// the test program no longer runs under) or a command that did not end in
// time fails with the command line and QProcess's own error, so a fault of
// the test's surroundings names itself instead of showing as an exit code.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

inline std::string shownCommand(const QProcess& process) {
    return (QStringList{process.program()} + process.arguments())
        .join(QLatin1Char(' '))
        .toStdString();
}

inline ::testing::AssertionResult commandStarted(QProcess& process, int limitMs) {
    if (process.waitForStarted(limitMs)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << shownCommand(process) << " did not start: " << process.errorString().toStdString();
}

// the command ended within limitMs; one still running then is killed and
// reaped, so nothing outlives the test
inline ::testing::AssertionResult commandEnded(QProcess& process, int limitMs) {
    if (process.waitForFinished(limitMs)) {
        return ::testing::AssertionSuccess();
    }
    if (process.state() == QProcess::NotRunning) {
        return ::testing::AssertionFailure()
               << shownCommand(process) << " did not run: " << process.errorString().toStdString();
    }
    process.kill();
    process.waitForFinished();
    return ::testing::AssertionFailure()
           << shownCommand(process) << " did not end within " << limitMs << " ms";
}

#endif  // ORQ_TESTS_HOSTCOMMAND_H
