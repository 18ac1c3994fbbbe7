#ifndef ORQ_TESTS_SQLITECOMMAND_H
#define ORQ_TESTS_SQLITECOMMAND_H

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "HostCommand.h"

// Runs SQL on a database through the sqlite3 command: another process on the
// store, and a reader that shares no code with the agent. The rows come one
// text each, columns separated by '|'; *ok false when the command failed.
inline QStringList sqliteCommand(const QString& database, const QString& sql, bool* ok,
                                 bool readOnly = true) {
    QStringList arguments{QStringLiteral("-batch")};
    if (readOnly) {
        arguments << QStringLiteral("-readonly");
    }
    arguments << database << sql;
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), arguments);
    const ::testing::AssertionResult finished = commandEnded(sqlite, 60000);
    EXPECT_TRUE(finished);
    *ok = finished && sqlite.exitStatus() == QProcess::NormalExit && sqlite.exitCode() == 0;
    return QString::fromUtf8(sqlite.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

#endif  // ORQ_TESTS_SQLITECOMMAND_H
