/*
 * Checks which numbered log file the rotation picks, which files it deletes, and how the process's
 * log channel starts, stops and starts again. Starting a channel settles its path, keeps it in the
 * static s_logIdentity and creates s_globalLogger, through which ORQ_LOG writes. Shutting down
 * removes the logger but keeps the path. Both statics outlive a test, so the fixture has to clear
 * them, or the next test would begin with the old path.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "CLogCapture.h"
#include "COrqTest.h"
#include "global/CGlobal.h"

namespace {
// The limit is decimal, so the boundary rows need this unit: a file of 10 * kMB = 10000000 bytes
// is full, one of 9999999 is not. With 1048576 they would miss the boundary.
const qint64 kMB = 1000000;
}

class CGlobalLogFilesTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_dir = makeDir(QStringLiteral("/opt/orq/tmp"));
    }
    // The logger is shut down before its path is cleared and before the base fixture is torn down,
    // so no channel is left open on a file of this test.
    void TearDown() override {
        CGlobal::shutdownGlobalLogger();
        CGlobal::s_logIdentity.clear();
        COrqTest::TearDown();
    }

    // a sparse file of the given size in the log directory
    void logFile(const QString& name, qint64 size) {
        // Resizing sets the length without writing data, so even the 30 MB file is made quickly.
        // The ASSERT macros return from the function they stand in, which must be void, so a
        // failure here ends only this helper and not the test.
        QFile file(m_dir + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }
    // The order is that of strings, not of numbers: orq_10.log comes before orq_9.log. Expected
    // lists must be sorted in the same way before they are compared.
    QStringList files() const {
        QStringList names = QDir(m_dir).entryList(QDir::Files);
        names.sort();
        return names;
    }
    // Timestamps are masked as <T>, so the text can be compared although each run has other times.
    QString logText(const QString& name) const {
        return maskTimestamps(QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/") + name)));
    }

    QString m_dir;
    CFakeSyslog m_syslog;
};

// The highest number decides, not the name order or the largest file. If that file is below the
// limit it is reused and nothing is deleted. If it is full, the next number is chosen, the full
// file is kept and older files of the same identity go: with orq_9 and a full orq_10 the result is
// orq_11, and only orq_10 is left. Files of another identity, or without a number, are neither
// counted nor deleted.
TEST_F(CGlobalLogFilesTest, RotationChoosesTheFile) {
    struct File {
        const char* name;
        qint64 size;
    };
    struct Case {
        const char* title;
        QList<File> existing;
        const char* identity;
        const char* chosen;
        QStringList left;
    };
    const Case cases[] = {
        {"empty directory", {}, "orq", "orq_1.log", {}},
        {"full newest starts the next",
         {{"orq_1.log", 5 * kMB}, {"orq_2.log", 12 * kMB}},
         "orq",
         "orq_3.log",
         {"orq_2.log"}},
        {"exactly at the limit is reused",
         {{"orq_1.log", 1}, {"orq_2.log", 1}, {"orq_3.log", 1}, {"orq_4.log", 9999999}},
         "orq",
         "orq_4.log",
         {"orq_1.log", "orq_2.log", "orq_3.log", "orq_4.log"}},
        {"one byte past the limit", {{"orq_4.log", 10 * kMB}}, "orq", "orq_5.log", {"orq_4.log"}},
        {"names without a number are left alone",
         {{"orq_7.log", 11 * kMB}, {"orq_notes.log", 1}},
         "orq",
         "orq_8.log",
         {"orq_7.log", "orq_notes.log"}},
        {"numeric order",
         {{"orq_9.log", 20 * kMB}, {"orq_10.log", 1}},
         "orq",
         "orq_10.log",
         {"orq_10.log", "orq_9.log"}},
        {"numeric order past the limit",
         {{"orq_9.log", 1}, {"orq_10.log", 20 * kMB}},
         "orq",
         "orq_11.log",
         {"orq_10.log"}},
        {"the service's files are not the command's",
         {{"orqservice_1.log", 20 * kMB}, {"orqservice_5.log", 1}},
         "orq",
         "orq_1.log",
         {"orqservice_1.log", "orqservice_5.log"}},
        {"the service's own files",
         {{"orqservice_2.log", 20 * kMB}, {"orqservice_1.log", 1}, {"orq_3.log", 1}},
         "orqservice",
         "orqservice_3.log",
         {"orq_3.log", "orqservice_2.log"}},
        {"other files ignored",
         {{"database.log", 30 * kMB}, {"orq_2.txt", 1}},
         "orq",
         "orq_1.log",
         {"database.log", "orq_2.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The rows share one directory, so it is emptied first. files() returns a finished list,
        // so deleting during the loop does not disturb it.
        for (const QString& name : files()) {
            QFile::remove(m_dir + QLatin1Char('/') + name);
        }
        for (const File& f : c.existing) {
            logFile(QString::fromLatin1(f.name), f.size);
        }
        EXPECT_EQ(CGlobal::rotateLogFiles(m_dir, QString::fromLatin1(c.identity)),
                  m_dir + QLatin1Char('/') + QLatin1String(c.chosen));
        QStringList left = c.left;
        left.sort();
        // A newly chosen file is not in the expected list: the rotation only names it, and the
        // file appears when a channel is opened.
        EXPECT_EQ(files(), left);
    }
}

// Without a directory there is nothing to count, so numbering starts at 1. The caller gets a
// usable path, but the directory is not made.
TEST_F(CGlobalLogFilesTest, MissingDirectoryGivesTheFirstFile) {
    const QString missing = rooted(QStringLiteral("/nowhere"));
    EXPECT_EQ(CGlobal::rotateLogFiles(missing, QStringLiteral("orq")),
              missing + QStringLiteral("/orq_1.log"));
    EXPECT_FALSE(exists(QStringLiteral("/nowhere")));
}

TEST_F(CGlobalLogFilesTest, DirectoriesAreFixedHostPaths) {
    EXPECT_TRUE(CGlobal::initLogDirectory());
    EXPECT_EQ(CGlobal::s_logDir.path(), rooted(QStringLiteral("/opt/orq/tmp")));
    EXPECT_EQ(CGlobal::s_tempDir.path(), rooted(QStringLiteral("/opt/orq/tmp")));
    QString path;
    EXPECT_TRUE(CGlobal::getSystemTempDir(path));
    EXPECT_EQ(path, rooted(QStringLiteral("/tmp")));
    // Cleared so that the second query has to fill it and cannot pass on the answer of the first.
    path.clear();
    EXPECT_TRUE(CGlobal::getTempPath(path));
    EXPECT_EQ(path, rooted(QStringLiteral("/tmp")));
}

// Goes through two log cycles of one process. Records written while no channel exists must vanish
// without harm, and the second cycle must add to the file of the first.
TEST_F(CGlobalLogFilesTest, ProcessChannelLifecycle) {
    ORQ_LOG(LogLevel::Error, QStringLiteral("before any channel"));  // does nothing
    CGlobal::initApplicationLog(QStringLiteral("orqservice"));
    ASSERT_NE(CGlobal::s_globalLogger, nullptr);
    const QString path = rooted(QStringLiteral("/opt/orq/tmp/orqservice_1.log"));
    EXPECT_EQ(CGlobal::s_logIdentity, path);
    CLogger* first = CGlobal::s_globalLogger;
    // Another identity is given on purpose. A running channel wins over it, so the logger and its
    // path both stay the same.
    CGlobal::initGlobalLogger(QStringLiteral("orq"));  // exists already
    EXPECT_EQ(CGlobal::s_globalLogger, first);
    EXPECT_EQ(CGlobal::s_logIdentity, path);

    ORQ_LOG(LogLevel::Info, QStringLiteral("cycle %1").arg(1));
    CGlobal::shutdownGlobalLogger();
    EXPECT_EQ(CGlobal::s_globalLogger, nullptr);
    EXPECT_EQ(CGlobal::s_logIdentity, path);
    ORQ_LOG(LogLevel::Info, QStringLiteral("between cycles"));  // does nothing

    // the next cycle appends a second header to the same file
    CGlobal::initGlobalLogger(QStringLiteral("orqservice"));
    ORQ_LOG(LogLevel::Info, QStringLiteral("cycle %1").arg(2));
    // The file is read while the second channel is still open, so a record must have reached the
    // file by the time ORQ_LOG returns.
    const QString text = logText(QStringLiteral("orqservice_1.log"));
    EXPECT_EQ(text.count(QStringLiteral("*          ORQ Log")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("[INFO] :: <T> :: [CGlobalLogFilesTest.cpp:")));
    EXPECT_TRUE(text.contains(QStringLiteral(" :: cycle 1\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(" :: cycle 2\n\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("before any channel")));
    EXPECT_FALSE(text.contains(QStringLiteral("between cycles")));
    // The first cycle's record stands before the last header, which shows that the second cycle
    // appended and did not start the file anew.
    EXPECT_LT(text.indexOf(QStringLiteral("cycle 1")),
              text.lastIndexOf(QStringLiteral("*          ORQ Log")));

    // Closing the application log also closes the syslog, which the shutdown between the cycles
    // did not do, as the count is only 1 here. Each call closes it, even with no logger left.
    CGlobal::closeApplicationLog();
    EXPECT_EQ(m_syslog.closed, 1);
    EXPECT_EQ(CGlobal::s_globalLogger, nullptr);
    CGlobal::closeApplicationLog();  // nothing left to shut down
    EXPECT_EQ(m_syslog.closed, 2);
}

// Number 2 has exactly 10000000 bytes and is full, so the channel opens number 3 and number 1 is
// deleted. Unlike the bare rotation, this creates the file, because the header is written when the
// channel starts.
TEST_F(CGlobalLogFilesTest, ANewCycleRotatesAFullLog) {
    logFile(QStringLiteral("orqservice_1.log"), 3 * kMB);
    logFile(QStringLiteral("orqservice_2.log"), 10 * kMB);
    CGlobal::initApplicationLog(QStringLiteral("orqservice"));
    EXPECT_EQ(CGlobal::s_logIdentity, rooted(QStringLiteral("/opt/orq/tmp/orqservice_3.log")));
    EXPECT_EQ(files(), QStringList({QStringLiteral("orqservice_2.log"),
                                    QStringLiteral("orqservice_3.log")}));
    EXPECT_TRUE(
        logText(QStringLiteral("orqservice_3.log")).startsWith(QString(123, QLatin1Char('*'))));
}

// The logger is created and its path is set even without a directory, so callers can log as usual.
// The record is lost, and neither the start nor the write brings the directory back.
TEST_F(CGlobalLogFilesTest, MissingLogDirectoryDropsRecords) {
    QDir(m_dir).removeRecursively();
    CGlobal::initApplicationLog(QStringLiteral("orq"));
    ASSERT_NE(CGlobal::s_globalLogger, nullptr);
    EXPECT_EQ(CGlobal::s_logIdentity, rooted(QStringLiteral("/opt/orq/tmp/orq_1.log")));
    ORQ_LOG(LogLevel::Error, QStringLiteral("dropped"));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/tmp")));
}
