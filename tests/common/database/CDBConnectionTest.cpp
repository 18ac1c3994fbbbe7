/*
 * Runs connections, statements and the pool against SQLite files in a directory made for the test.
 * The usual path is that a connection, opened directly or taken from a pool, creates a statement,
 * execute() moves it onto its first row, columns are read from there, and the statement goes back
 * to the connection that made it. Stdout is captured where error messages are part of the expected
 * behaviour. The two lock tests swap the global clock for one whose waits release the lock, and
 * must put the fixture's clock back before they end.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QFile>

#include "CActionClock.h"
#include "COrqTest.h"
#include "database/CDBConnectionPool.h"
#include "database/CDBStatement.h"

namespace {

class CDBConnectionTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_path = makeDir(QStringLiteral("/db")) + QStringLiteral("/test.pdb");
    }

    // runs one statement that returns no rows
    static bool run(CDBConnection& connection, const QString& sql) {
        // createStatement can return null, so execute() is guarded. The result is stored before
        // the release because releaseStatement sets the pointer to null.
        CDBStatement* statement = connection.createStatement(sql);
        const bool done = statement != nullptr && statement->execute();
        connection.releaseStatement(statement);
        return done;
    }

    // Returns the permission bits of the file, or -1 when stat fails, a value that equals no mode.
    // The mask removes the file type, so a regular file with 0100600 gives 0600.
    static int fileMode(const QString& path) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            return -1;
        }
        return static_cast<int>(info.st_mode & 0777);
    }

    // SetUp only composes this path; the file appears when a test first opens it.
    QString m_path;
};

TEST_F(CDBConnectionTest, PoolHandsOutIdleConnectionsFirstInFirstOut) {
    CDBConnectionPool pool;
    pool.initialize(m_path);
    // Both connections are held at the same time, so the pool cannot satisfy the second call with
    // the first object.
    DBConnectionPtr first = pool.acquire();
    DBConnectionPtr second = pool.acquire();
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(first.data(), second.data());

    // The release order fixes the expected order below: the idle queue is first, then second, and
    // a stack would return second at the first acquire. The local pointers keep both objects
    // alive, so comparing addresses stays meaningful.
    pool.release(first);
    pool.release(second);
    EXPECT_EQ(pool.idleCount(), 2);
    EXPECT_EQ(pool.acquire().data(), first.data());
    EXPECT_EQ(pool.acquire().data(), second.data());

    // With true as second argument the connection is discarded instead of queued, so the count
    // stays 0 where a plain release would make it 1.
    pool.release(first, true);
    EXPECT_EQ(pool.idleCount(), 0);

    // This leaves one idle connection, which gives close() something to drop.
    pool.release(second);
    pool.close();
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_TRUE(pool.path().isEmpty());
    EXPECT_FALSE(pool.isInitialized());
}

TEST_F(CDBConnectionTest, InitializeOnAnotherFileDropsIdleConnections) {
    CDBConnectionPool pool;
    pool.initialize(m_path);
    DBConnectionPtr first = pool.acquire();
    DBConnectionPtr second = pool.acquire();
    pool.release(first);
    pool.release(second);
    ASSERT_EQ(pool.idleCount(), 2);

    const QString other = m_path + QStringLiteral(".other");
    // Two connections to the old file are idle here. If they survived, the next acquire would
    // return the first of them, still bound to m_path.
    pool.initialize(other);
    EXPECT_EQ(pool.acquire()->path(), other);
}

TEST_F(CDBConnectionTest, InitializeSwitchesTheFileToWal) {
    CDBConnectionPool pool;
    pool.initialize(m_path);
    EXPECT_TRUE(pool.isInitialized());
    DBConnectionPtr connection = pool.acquire();
    CDBStatement* statement = connection->createStatement(QStringLiteral("PRAGMA journal_mode"));
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->columnText(0), QStringLiteral("wal"));
    connection->releaseStatement(statement);

    testing::internal::CaptureStdout();
    CDBConnectionPool unset;
    // With an empty path the switch to WAL fails, which is printed and leaves the pool
    // uninitialized.
    unset.initialize(QString());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(unset.isInitialized());
    EXPECT_NE(out.find("Failed to enable WAL journal mode\n"), std::string::npos);
}

TEST_F(CDBConnectionTest, OpenRulesAndFileMode) {
    CDBConnection unnamed{QString()};
    EXPECT_FALSE(unnamed.open());
    EXPECT_FALSE(unnamed.isOpen());
    testing::internal::CaptureStdout();
    // Without an open database there is nothing to prepare against: the result is null and the
    // message, which ends without a newline, goes to stdout.
    EXPECT_EQ(unnamed.createStatement(QStringLiteral("SELECT 1")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR :: Database not yet initialized");

    // a file another program left readable by everyone
    QFile existing(m_path);
    // A file of zero bytes is a valid empty database to SQLite, so it can be opened below.
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ::chmod(QFile::encodeName(m_path).constData(), 0644);

    CDBConnection connection(m_path);
    ASSERT_TRUE(connection.open());
    EXPECT_TRUE(connection.isOpen());
    // Opening narrows the mode of a file that already exists, here from 0644 to 0600, and not just
    // of one it creates.
    EXPECT_EQ(fileMode(m_path), 0600);
    // open() on an open connection returns false, so a false result does not by itself mean that
    // the connection is closed.
    EXPECT_FALSE(connection.open());

    EXPECT_TRUE(connection.close());
    EXPECT_FALSE(connection.isOpen());
    // Closing again is no error, so callers need not check isOpen() first.
    EXPECT_TRUE(connection.close());

    testing::internal::CaptureStdout();
    // Parent directories are not created by open(); SQLite answers with code 14, SQLITE_CANTOPEN.
    CDBConnection missingDir(root() + QStringLiteral("/no/such/dir/x.pdb"));
    EXPECT_FALSE(missingDir.open());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR 14 :: "), std::string::npos);
}

TEST_F(CDBConnectionTest, StatementIdsCountUpAlsoAfterReleases) {
    CDBConnection connection(m_path);
    ASSERT_TRUE(connection.open());
    QList<int> ids;
    for (int i = 0; i < 3; ++i) {
        CDBStatement* statement = connection.createStatement(QStringLiteral("SELECT 1"));
        ids << statement->id();
        // Each statement is released before the next is created. Ids derived from the number of
        // live statements would be 1, 1, 1, while the expected 1, 2, 3 needs a counter that
        // releases do not lower.
        EXPECT_TRUE(connection.releaseStatement(statement));
        EXPECT_EQ(statement, nullptr);
    }
    EXPECT_EQ(ids, (QList<int>{1, 2, 3}));

    testing::internal::CaptureStdout();
    CDBStatement* none = nullptr;
    // The argument is taken by reference so that it can be nulled, hence the named variable. A
    // null statement is refused with the same message as a connection that is not open, although
    // this one is.
    EXPECT_FALSE(connection.releaseStatement(none));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR :: Database not yet initialized");
}

TEST_F(CDBConnectionTest, ExecuteAndStepReportErrorsAndStopAtTheEnd) {
    CDBConnection connection(m_path);
    ASSERT_TRUE(connection.open());

    // A syntax error does not make createStatement return null; the statement keeps the error and
    // execute() reports it.
    CDBStatement* broken = connection.createStatement(QStringLiteral("SELEKT nothing"));
    ASSERT_NE(broken, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(broken->execute());
    broken->printError(QStringLiteral("CThing"));
    const std::string brokenOut = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. The 1 is SQLITE_ERROR, and the SQLite text after
    // it is left open.
    EXPECT_EQ(brokenOut.rfind("Error while executing the statement  1 :: ", 0), 0u) << brokenOut;
    EXPECT_NE(brokenOut.find("CThing Error 1 :: "), std::string::npos);
    connection.releaseStatement(broken);

    CDBStatement* create = connection.createStatement(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    testing::internal::CaptureStdout();
    // A statement without rows is finished after one step, which still counts as success. Asking
    // for another row then gives false and prints nothing.
    EXPECT_TRUE(create->execute());
    EXPECT_EQ(create->columnCount(), 0);
    EXPECT_FALSE(create->nextRow());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // A finished statement is not started over: the second execute() fails and shows 101,
    // SQLITE_DONE, the code left by the first run.
    EXPECT_FALSE(create->execute());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                  "Error while executing the statement  101 :: ", 0),
              0u);
    connection.releaseStatement(create);
}

TEST_F(CDBConnectionTest, BindersAndColumnReaders) {
    CDBConnection connection(m_path);
    ASSERT_TRUE(connection.open());
    ASSERT_TRUE(
        run(connection, QStringLiteral("CREATE TABLE t (i INTEGER, d DOUBLE, s TEXT, b BLOB)")));

    const QString text = QStringLiteral("it's \"quoted\" ; DROP TABLE t; -- \u00e9\u4e2d");
    // This is 2^53 + 1, the smallest positive integer a double cannot hold. A detour through
    // double would return 9007199254740992.
    const qint64 big = Q_INT64_C(9007199254740993);
    CDBStatement* insert =
        connection.createStatement(QStringLiteral("INSERT INTO t VALUES (:i, :d, :s, :b)"));
    // Parameter indexes start at 1 and names include the colon, so :s is 3. An unknown name gives
    // 0, which is no valid index.
    const int textIndex = insert->parameterIndex(QStringLiteral(":s"));
    EXPECT_EQ(textIndex, 3);
    EXPECT_EQ(insert->parameterIndex(QStringLiteral(":nothing")), 0);
    EXPECT_TRUE(insert->bindInt64(insert->parameterIndex(QStringLiteral(":i")), big));
    EXPECT_TRUE(insert->bindDouble(2, 0.1));
    EXPECT_TRUE(insert->bindText(textIndex, text));
    // The length is passed because the zero byte in the middle would end a C string after one
    // byte.
    EXPECT_TRUE(insert->bindBlob(4, "a\0b", 3));
    EXPECT_TRUE(insert->execute());
    connection.releaseStatement(insert);

    CDBStatement* select = connection.createStatement(QStringLiteral("SELECT i, d, s, b FROM t"));
    // execute() already stands on the first row, so no nextRow() comes before the reads. Column
    // indexes start at 0, unlike those of parameters.
    ASSERT_TRUE(select->execute());
    ASSERT_EQ(select->columnCount(), 4);
    bool ok = false;
    EXPECT_EQ(select->columnInt64(0, &ok), big);
    EXPECT_TRUE(ok);
    EXPECT_EQ(select->columnDouble(1, &ok), 0.1);
    EXPECT_EQ(select->columnText(2, &ok), text);
    EXPECT_EQ(select->columnBlob(3, &ok), QByteArray("a\0b", 3));
    EXPECT_EQ(select->columnName(2), QStringLiteral("s"));
    EXPECT_EQ(select->columnType(0), SQLITE_INTEGER);

    // past the last column and past the last row the neutral values come back
    EXPECT_EQ(select->columnInt(4, &ok), 0);
    EXPECT_FALSE(ok);
    // One row was inserted, so this step reaches the end. From here on the ok flag is what tells a
    // missing value from a stored 0 or empty text.
    EXPECT_FALSE(select->nextRow());
    EXPECT_EQ(select->columnText(2, &ok), QString());
    EXPECT_FALSE(ok);
    EXPECT_EQ(select->columnInt64(0, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(select->columnDouble(1, &ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(select->columnBlob(3, &ok), QByteArray());
    EXPECT_FALSE(ok);
    EXPECT_EQ(select->columnName(0), QString());
    connection.releaseStatement(select);

    // a failed bind sticks: later binds refuse and the first step reports it
    CDBStatement* bad = connection.createStatement(QStringLiteral("SELECT :a"));
    // The statement has one parameter, so index 7 is out of range.
    EXPECT_FALSE(bad->bindInt(7, 1));
    EXPECT_EQ(bad->resultCode(), SQLITE_RANGE);
    EXPECT_FALSE(bad->bindInt(1, 1));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bad->execute());
    testing::internal::GetCapturedStdout();
    connection.releaseStatement(bad);
}

TEST_F(CDBConnectionTest, BusyDatabaseIsWaitedOut) {
    CDBConnectionPool pool;
    pool.initialize(m_path);
    DBConnectionPtr holder = pool.acquire();
    DBConnectionPtr writer = pool.acquire();
    ASSERT_TRUE(run(*holder, QStringLiteral("CREATE TABLE t (a INTEGER)")));
    // IMMEDIATE takes the write lock at once, so the insert on the other connection finds the
    // database busy until the commit.
    ASSERT_TRUE(run(*holder, QStringLiteral("BEGIN IMMEDIATE")));
    ASSERT_TRUE(run(*holder, QStringLiteral("INSERT INTO t VALUES (1)")));

    // The holder's commit runs from inside the clock, so one thread is enough: the writer's own
    // waiting ends the lock.
    CActionClock waits(3, [&] { EXPECT_TRUE(run(*holder, QStringLiteral("COMMIT"))); });
    CClock::setInstance(&waits);
    const bool written = run(*writer, QStringLiteral("INSERT INTO t VALUES (2)"));
    // The clock is a local object, so the global pointer has to be reset before it goes out of
    // scope. The insert's result is therefore stored and checked only afterwards.
    CClock::setInstance(&clock());

    EXPECT_TRUE(written);
    EXPECT_EQ(waits.count(), 3);
    EXPECT_LT(waits.longest(), CDBStatement::kBusyWaitBoundMs);

    CDBStatement* count = writer->createStatement(QStringLiteral("SELECT count(*) FROM t"));
    ASSERT_TRUE(count->execute());
    // One row comes from the holder's transaction, the other from the writer that waited.
    EXPECT_EQ(count->columnInt(0), 2);
    writer->releaseStatement(count);
}

// A connection that has not read the schema yet meets the lock while the
// statement is prepared; that is waited out like a busy step.
TEST_F(CDBConnectionTest, BusyDatabaseIsWaitedOutWhilePreparing) {
    CDBConnection holder(m_path);
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(run(holder, QStringLiteral("CREATE TABLE t (a INTEGER)")));
    // No pool has switched this file to WAL. With the default rollback journal an exclusive lock
    // keeps readers out too, which it would not do under WAL.
    ASSERT_TRUE(run(holder, QStringLiteral("BEGIN EXCLUSIVE")));
    ASSERT_TRUE(run(holder, QStringLiteral("INSERT INTO t VALUES (1)")));

    CDBConnection reader(m_path);
    ASSERT_TRUE(reader.open());
    CActionClock waits(2, [&] { EXPECT_TRUE(run(holder, QStringLiteral("COMMIT"))); });
    CClock::setInstance(&waits);
    CDBStatement* count = reader.createStatement(QStringLiteral("SELECT count(*) FROM t"));
    const bool counted = count != nullptr && count->execute();
    CClock::setInstance(&clock());

    // This has to stop the test on failure, because count may be null.
    ASSERT_TRUE(counted);
    EXPECT_EQ(count->columnInt(0), 1);
    EXPECT_EQ(waits.count(), 2);
    reader.releaseStatement(count);
}

// A connection whose file could not be opened is not kept for the next
// caller, who then opens the file again.
TEST_F(CDBConnectionTest, PoolDropsAConnectionThatFailedToOpen) {
    const QString path = rooted(QStringLiteral("/later/test.pdb"));
    CDBConnectionPool pool;
    testing::internal::CaptureStdout();
    pool.initialize(path);
    DBConnectionPtr failed = pool.acquire();
    testing::internal::GetCapturedStdout();
    // The release is an ordinary one, without the discard argument; the pool itself must notice
    // that the connection is not open.
    pool.release(failed);
    EXPECT_EQ(pool.idleCount(), 0);

    makeDir(QStringLiteral("/later"));
    DBConnectionPtr connection = pool.acquire();
    ASSERT_FALSE(connection.isNull());
    // The failed pointer is still held, so the new object cannot have been placed at its address.
    EXPECT_NE(connection.data(), failed.data());
    EXPECT_TRUE(run(*connection, QStringLiteral("CREATE TABLE t (a INTEGER)")));
    pool.release(connection);
    EXPECT_EQ(pool.idleCount(), 1);
}

TEST_F(CDBConnectionTest, BackupCopiesTheDatabase) {
    CDBConnection connection(m_path);
    ASSERT_TRUE(connection.open());
    ASSERT_TRUE(run(connection, QStringLiteral("CREATE TABLE t (a TEXT)")));
    ASSERT_TRUE(run(connection, QStringLiteral("INSERT INTO t VALUES ('x')")));
    const QString copyPath = rooted(QStringLiteral("/db/copy.pdb"));
    EXPECT_EQ(connection.backupTo(QString()), SQLITE_ERROR);
    EXPECT_EQ(connection.backupTo(copyPath), SQLITE_OK);

    // A separate connection reads the copy, so the row must really be in the second file.
    CDBConnection copy(copyPath);
    ASSERT_TRUE(copy.open());
    CDBStatement* select = copy.createStatement(QStringLiteral("SELECT a FROM t"));
    ASSERT_TRUE(select->execute());
    EXPECT_EQ(select->columnText(0), QStringLiteral("x"));
    copy.releaseStatement(select);
}

}  // namespace
