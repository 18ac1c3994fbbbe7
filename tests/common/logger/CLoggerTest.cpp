/*
 * Checks the logger's file records, its system-log copies and the texts it collects for the audit
 * log. A channel must be initialised and then given a file with openLogFile before log writes
 * anything; a record then goes to the file with a timestamp and to the system log without one, and
 * may join an audit buffer. Buffers leave through flushAuditLog or, once a flush has created the
 * audit log, when a record takes them past a size. The fixture opens a channel on a temporary file
 * and measures records from the end of its header.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <memory>

#include "CLogCapture.h"
#include "COrqTest.h"
#include "global/CGlobal.h"
#include "logger/CAuditLog.h"
#include "logger/CLogger.h"
#include "logger/CLoggerPrivate.h"

namespace {

const int kTimestampLength = 27;  // "Dec-21-2026 10:30:03:123 pm"
const QString kBuild = QStringLiteral("6.2.1..KXTOOLS_SVN_BRANCH.KXTOOLS_SVN_VERSION.x64");

// The line is 123 characters wide: 11 for the star and blanks, the text padded up to 122, then the
// closing star. textLength is passed separately because a masked timestamp shows 3 characters but
// was padded as 27, so its line keeps 122 - 11 - 27 = 84 blanks.
QString headerLine(const QString& text, int textLength) {
    return QStringLiteral("*          ") + text + QString(122 - 11 - textLength, QLatin1Char(' ')) +
           QStringLiteral("*\n");
}

// the file header after masking, as the default widths lay it out
QString maskedHeader(const QString& title) {
    const QString rule = QString(123, QLatin1Char('*')) + QLatin1Char('\n');
    return rule + headerLine(title, title.size()) +
           headerLine(QStringLiteral("<T>"), kTimestampLength) +
           headerLine(QStringLiteral("ORQ Version: ") + kBuild, 13 + kBuild.size()) + rule;
}

// Starts an audit buffer; 122 characters and two newlines make the 124 bytes that the threshold
// test counts with.
QString banner() {
    return (QStringLiteral("ORQ Version: ") + kBuild).leftJustified(122) + QStringLiteral("\n\n");
}

}  // namespace

class CLoggerTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
        m_path = rooted(QStringLiteral("/opt/orq/tmp/test.log"));
    }
    // The logger goes before the base fixture is torn down, and before the fakes held as members,
    // which are destroyed only after TearDown.
    void TearDown() override {
        m_logger.reset();
        COrqTest::TearDown();
    }

    // Opening a second time appends to the same file, so the header size is taken anew and
    // records() then shows only what follows the latest header. The system-log calls are cleared
    // because the header is copied there too.
    CLogger& open(bool fileAndLine = true, int layout = 3) {
        m_logger =
            std::make_unique<CLogger>(QStringLiteral("Global"), 1, fileAndLine, false, layout);
        EXPECT_TRUE(m_logger->initialize());
        EXPECT_TRUE(m_logger->openLogFile(m_path, QStringLiteral("ORQ Log")));
        m_headerSize = fileText().size();
        m_syslog.calls.clear();
        return *m_logger;
    }

    QString fileText() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/test.log")));
    }
    // the records written since open(), timestamps masked
    QString records() const { return maskTimestamps(fileText().mid(m_headerSize)); }

    void log(int level, const QString& message, int audit = 0,
             const QByteArray& source = "/src/dir/CFoo.cpp", int line = 12) {
        m_logger->log(m_path, level, source, line, message, audit);
    }

    CFakeSyslog m_syslog;
    std::unique_ptr<CLogger> m_logger;
    QString m_path;
    int m_headerSize = 0;
};

// A message is cut into pieces of 100 characters, its own newlines are kept, and one blank line
// ends the record in the file. A level outside the known ones prints UNKNOWN, and percent signs
// pass through as text.
TEST_F(CLoggerTest, RecordLayouts) {
    const QString l100 = QString(100, QLatin1Char('a'));
    const QString l250 = QString(100, QLatin1Char('b')) + QString(100, QLatin1Char('c')) +
                         QString(50, QLatin1Char('d'));
    struct Case {
        int level;
        QString message;
        QString body;  // what follows the prefix "<level> :: <T> :: [CFoo.cpp:12] :: "
        QString level_text;
    };
    const Case cases[] = {
        {LogLevel::Info, QStringLiteral("hello"), QStringLiteral("hello\n"),
         QStringLiteral("[INFO]")},
        {LogLevel::Warn, QStringLiteral("w"), QStringLiteral("w\n"), QStringLiteral("[WARN]")},
        {LogLevel::Error, QStringLiteral("e"), QStringLiteral("e\n"), QStringLiteral("[ERROR]")},
        {5, QStringLiteral("five"), QStringLiteral("five\n"), QStringLiteral("UNKNOWN")},
        {-1, QStringLiteral("neg"), QStringLiteral("neg\n"), QStringLiteral("UNKNOWN")},
        {LogLevel::Info, QString(), QStringLiteral("\n"), QStringLiteral("[INFO]")},
        {LogLevel::Info, l100, l100 + QLatin1Char('\n'), QStringLiteral("[INFO]")},
        {LogLevel::Info, l100 + QLatin1Char('x'), l100 + QStringLiteral("\nx\n"),
         QStringLiteral("[INFO]")},
        {LogLevel::Info, l250,
         QString(100, QLatin1Char('b')) + QLatin1Char('\n') + QString(100, QLatin1Char('c')) +
             QLatin1Char('\n') + QString(50, QLatin1Char('d')) + QLatin1Char('\n'),
         QStringLiteral("[INFO]")},
        // every piece is stripped of blanks, counted before stripping
        {LogLevel::Info, QStringLiteral("  x  "), QStringLiteral("x\n"), QStringLiteral("[INFO]")},
        {LogLevel::Info, QString(99, QLatin1Char('a')) + QStringLiteral("  y "),
         QString(99, QLatin1Char('a')) + QStringLiteral("\ny\n"), QStringLiteral("[INFO]")},
        {LogLevel::Info, QStringLiteral("one\n\ntwo"), QStringLiteral("one\n\ntwo\n"),
         QStringLiteral("[INFO]")},
        {LogLevel::Info, QStringLiteral("%s %n %1 \u00e9"), QStringLiteral("%s %n %1 \u00e9\n"),
         QStringLiteral("[INFO]")},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.left(40).toStdString());
        const int before = fileText().size();
        m_syslog.calls.clear();
        log(c.level, c.message);
        const QString tail = QStringLiteral(" :: [CFoo.cpp:12] :: ") + c.body;
        EXPECT_EQ(maskTimestamps(fileText().mid(before)),
                  c.level_text + QStringLiteral(" :: <T>") + tail + QLatin1Char('\n'));
        // the system-log copy: no timestamp, one call per line, all at priority 6
        QByteArray copy;
        for (const auto& call : m_syslog.calls) {
            EXPECT_EQ(call.first, 6);
            EXPECT_TRUE(call.second.endsWith('\n'));
            EXPECT_EQ(call.second.count('\n'), 1);
            copy += call.second;
        }
        EXPECT_EQ(QString::fromUtf8(copy), c.level_text + tail);
    }
}

TEST_F(CLoggerTest, SourceFileAndLine) {
    open();
    // The length 21 takes in the embedded NUL and the literal's own terminator. The name must end
    // at the first NUL, giving F.cpp; looking for the last slash over all the bytes would give
    // G.cpp.
    log(LogLevel::Info, QStringLiteral("m"), 0, QByteArray("a/b/F.cpp\0junk/G.cpp", 21), 120);
    log(LogLevel::Info, QStringLiteral("m"), 0, QByteArray("plain.cpp"), 7);
    EXPECT_EQ(records(), QStringLiteral("[INFO] :: <T> :: [F.cpp:120] :: m\n\n"
                                        "[INFO] :: <T> :: [plain.cpp:7] :: m\n\n"));
    open(false);
    log(LogLevel::Warn, QStringLiteral("m"));
    EXPECT_EQ(records(), QStringLiteral("[WARN] :: <T> :: m\n\n"));
}

// The hour is on the twelve-hour clock: 23:30 becomes 11:30 pm and 00:01 becomes 12:01 am.
// Milliseconds follow a colon and are padded to three digits, which keeps the length at 27.
TEST_F(CLoggerTest, TimestampFollowsTheClockOfTheWall) {
    const QDateTime time(QDate(2026, 12, 15), QTime(23, 30, 3, 123));
    EXPECT_EQ(CLoggerPrivate::timestamp(time), QStringLiteral("Dec-15-2026 11:30:03:123 pm"));
    EXPECT_EQ(CLoggerPrivate::timestamp(QDateTime(QDate(2026, 1, 5), QTime(0, 1, 2, 3))),
              QStringLiteral("Jan-05-2026 12:01:02:003 am"));
}

// The level is checked ahead of both outputs, so a dropped record leaves no trace in the system
// log either.
TEST_F(CLoggerTest, DebugRecordsAreDroppedUnlessEnabled) {
    CLogger& logger = open();
    log(LogLevel::Debug, QStringLiteral("hidden"));
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(m_syslog.calls.isEmpty());
    logger.setDebugEnabled(true);
    log(LogLevel::Debug, QStringLiteral("shown"));
    EXPECT_EQ(records(), QStringLiteral("[DEBUG] :: <T> :: [CFoo.cpp:12] :: shown\n\n"));
}

TEST_F(CLoggerTest, FileHeaderAndRegistration) {
    CLogger logger(QStringLiteral("Global"), 1, true, false, 3);
    EXPECT_FALSE(logger.openLogFile(m_path, QStringLiteral("ORQ Log")));  // not initialised
    ASSERT_TRUE(logger.initialize());
    EXPECT_FALSE(logger.openLogFile(QString(), QStringLiteral("ORQ Log")));
    EXPECT_FALSE(
        logger.openLogFile(rooted(QStringLiteral("/missing/x.log")), QStringLiteral("ORQ Log")));
    // The refused opens before this one leave the channel usable and send nothing, since the five
    // calls counted below cover the whole test.
    ASSERT_TRUE(logger.openLogFile(m_path, QStringLiteral("ORQ Log")));
    EXPECT_EQ(maskTimestamps(fileText()), maskedHeader(QStringLiteral("ORQ Log")));
    // five header lines, one system-log call each
    ASSERT_EQ(m_syslog.calls.size(), 5);
    // Unlike records, header lines keep their timestamp in the system-log copy.
    EXPECT_EQ(maskTimestamps(QString::fromUtf8(m_syslog.joined(6))),
              maskedHeader(QStringLiteral("ORQ Log")));
    // the same path again: refused, no second header
    EXPECT_FALSE(logger.openLogFile(m_path, QStringLiteral("ORQ Log")));
    EXPECT_EQ(maskTimestamps(fileText()), maskedHeader(QStringLiteral("ORQ Log")));
    EXPECT_EQ(m_syslog.calls.size(), 5);
    // a second file on the same channel; records go to the file named
    const QString other = rooted(QStringLiteral("/opt/orq/tmp/database.log"));
    ASSERT_TRUE(logger.openLogFile(other, QStringLiteral("Database Log")));
    logger.log(other, LogLevel::Info, "x.cpp", 1, QStringLiteral("db"), 0);
    EXPECT_EQ(
        maskTimestamps(QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/database.log")))),
        maskedHeader(QStringLiteral("Database Log")) +
            QStringLiteral("[INFO] :: <T> :: [x.cpp:1] :: db\n\n"));
    EXPECT_EQ(maskTimestamps(fileText()), maskedHeader(QStringLiteral("ORQ Log")));
}

// Closing also ends the registration of the path: opening it again is accepted, where a path still
// open is refused. The old content stays, and a second header marks the new start.
TEST_F(CLoggerTest, ReopeningAppendsAndClosingStopsRecords) {
    CLogger& logger = open();
    log(LogLevel::Info, QStringLiteral("first"));
    logger.closeLogFile(m_path);
    log(LogLevel::Info, QStringLiteral("dropped"));
    ASSERT_TRUE(logger.openLogFile(m_path, QStringLiteral("ORQ Log")));
    log(LogLevel::Info, QStringLiteral("second"));
    EXPECT_EQ(maskTimestamps(fileText()),
              maskedHeader(QStringLiteral("ORQ Log")) +
                  QStringLiteral("[INFO] :: <T> :: [CFoo.cpp:12] :: first\n\n") +
                  maskedHeader(QStringLiteral("ORQ Log")) +
                  QStringLiteral("[INFO] :: <T> :: [CFoo.cpp:12] :: second\n\n"));
}

TEST_F(CLoggerTest, UnregisteredTargetOrNoWorkingPartWritesNothing) {
    CFakeEventLog eventLog;
    CLogger& logger = open();
    // An error with audit type 0 would otherwise be collected, so the empty flush below also shows
    // that an unregistered target keeps a record out of the audit buffers.
    logger.log(rooted(QStringLiteral("/opt/orq/tmp/other.log")), LogLevel::Error, "f.cpp", 1,
               QStringLiteral("x"), 0);
    logger.log(QString(), LogLevel::Error, "f.cpp", 1, QStringLiteral("x"), 0);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(m_syslog.calls.isEmpty());
    logger.flushAuditLog();
    EXPECT_TRUE(eventLog.offered.isEmpty());  // nothing was collected

    // A channel that was never initialised ignores these calls quietly. Its flush does not even
    // create an audit log, which would have shown as a second registration.
    CLogger bare(QStringLiteral("Global"), 1, true, false, 3);
    bare.log(m_path, LogLevel::Error, "f.cpp", 1, QStringLiteral("x"), 0);
    bare.flushAuditLog();
    bare.logAuditEvent(QStringLiteral("m"), 0, QStringLiteral("c"), true, 3, 1);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(eventLog.registrations, 1);  // only the initialised channel's audit log
}

TEST_F(CLoggerTest, SyslogCopyLimit) {
    // "[INFO] :: " then lines of 100 characters; the last line sets the length
    auto messageOfCopyLength = [](int length) {
        QStringList lines;
        int left = length - 10;
        while (left > 101) {
            lines << QString(100, QLatin1Char('x'));
            left -= 101;
        }
        lines << QString(left - 1, QLatin1Char('y'));
        return lines.join(QLatin1Char('\n'));
    };
    open(false);
    log(LogLevel::Info, messageOfCopyLength(1500));
    EXPECT_EQ(m_syslog.joined(6).size(), 1500);
    EXPECT_EQ(m_syslog.calls.size(), 15);
    EXPECT_TRUE(m_syslog.joined(3).isEmpty());

    m_syslog.calls.clear();
    // The file record is larger than its copy by a separator (4), the timestamp (27) and the
    // newline of the blank line (1): 1501 + 32 = 1533.
    const int before = fileText().size();
    // One character too many replaces the whole copy by a single notice at priority 3; no
    // shortened copy is sent.
    log(LogLevel::Info, messageOfCopyLength(1501));
    ASSERT_EQ(m_syslog.calls.size(), 1);
    EXPECT_EQ(
        m_syslog.calls.first(),
        qMakePair(
            3, QByteArray(
                   "MultipleLineSyslog received a message too large, max is 1500 characters\n")));
    // the file record is written all the same
    EXPECT_EQ(fileText().size() - before, 1501 + 4 + kTimestampLength + 1);
}

// Each piece keeps its newline, an unfinished last line is sent as it is, and empty text leads to
// no call at all. Percent signs must not be taken for a format on the way.
TEST_F(CLoggerTest, MultipleLineSyslogSendsEachLineAsData) {
    struct Case {
        QByteArray text;
        QList<QByteArray> calls;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one\n"}},
        {"one\n\ntwo", {"one\n", "\n", "two"}},
        {"%s%n%x\n", {"%s%n%x\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        m_syslog.calls.clear();
        MultipleLineSyslog(6, "%s", c.text.constData());
        QList<QByteArray> texts;
        for (const auto& call : m_syslog.calls) {
            EXPECT_EQ(call.first, 6);
            texts << call.second;
        }
        EXPECT_EQ(texts, c.calls);
    }
}

// Boxed rows spend 4 characters on the frame, so width 8 leaves 4 for text: abcdefg becomes abcd
// and a padded efg. Width 4 leaves none; one character per row is taken anyway and the row grows
// to 5. Widths count UTF-16 units, so a pair that would straddle the fifth place moves whole to
// the next row, and at width 1 it stands alone although it is 2 long. Empty text still gives one
// row.
TEST(CLoggerPrivateTest, WrapLines) {
    struct Case {
        QString text;
        int width;
        bool boxed;
        QStringList lines;
    };
    const Case cases[] = {
        {QString(), 10, false, {QString()}},
        {QStringLiteral("abcdefghijkl"), 5, false, {"abcde", "fghij", "kl"}},
        {QStringLiteral("ab cd"), 3, false, {"ab", "cd"}},
        {QStringLiteral("a\n\nb"), 10, false, {"a", "", "b"}},
        {QStringLiteral("abcdefg"), 8, true, {"| abcd |", "| efg  |"}},
        {QString(), 8, true, {"|      |"}},
        // a width with no room left still comes to an end
        {QStringLiteral("ab"), 4, true, {"| a |", "| b |"}},
        // a character outside the basic plane is never cut in two
        {QStringLiteral("abcd\U0001F600ef"), 5, false, {"abcd", "\U0001F600ef"}},
        {QStringLiteral("\U0001F600a\U0001F600"), 1, false, {"\U0001F600", "a", "\U0001F600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CLoggerPrivate::wrapLines(c.text, c.width, c.boxed), c.lines);
    }
}

// Layout 2 puts the message below a heading, layout 1 puts it in a boxed column beside the
// record's details.
TEST_F(CLoggerTest, BlockAndTableLayouts) {
    CLogger block(QStringLiteral("b"), 0, true, false, 2);
    ASSERT_TRUE(block.initialize());
    ASSERT_TRUE(block.openLogFile(m_path, QStringLiteral("T")));
    const int headerSize = fileText().size();
    block.log(m_path, LogLevel::Warn, "d/F.cpp", 3, QStringLiteral("m1\nm2"), 0);
    EXPECT_EQ(maskTimestamps(fileText().mid(headerSize)),
              QStringLiteral("[WARN] <T> F.cpp:3  \n-- Message --\nm1\nm2\n\n"));

    QFile::remove(m_path);
    CLogger table(QStringLiteral("t"), 0, true, false, 1);
    // The widths must be set before the file is opened, since the header rule takes its length
    // from their sum: 12 + 10 = 22 stars.
    table.setColumnWidth(0, 12);
    table.setColumnWidth(1, 10);
    table.setColumnWidth(2, 99);  // ignored
    EXPECT_EQ(table.columnWidth(2), 0);
    ASSERT_TRUE(table.initialize());
    const QString path2 = rooted(QStringLiteral("/opt/orq/tmp/table.log"));
    ASSERT_TRUE(table.openLogFile(path2, QStringLiteral("T")));
    const int header2 = int(readFile(QStringLiteral("/opt/orq/tmp/table.log")).size());
    EXPECT_TRUE(
        readFile(QStringLiteral("/opt/orq/tmp/table.log")).startsWith(QByteArray(22, '*') + '\n'));
    // The right column has 10 - 4 = 6 characters of text per row, so the ten letters fill two
    // rows, abcdef and ghij; below them the column continues as empty boxes.
    table.log(path2, LogLevel::Info, "F.c", 1, QStringLiteral("abcdefghij"), 0);
    const QString text =
        QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/table.log")).mid(header2));
    const QStringList rows = text.split(QLatin1Char('\n'));
    // left: level, 4 timestamp lines (27 characters in pieces of 8), file:line, empty extra
    ASSERT_EQ(rows.size(), 1 + 4 + 1 + 1 + 1 + 1);
    EXPECT_EQ(rows[0], QStringLiteral("| [INFO]   || abcdef |"));
    // The first 12 characters of this row belong to the left column, which holds a piece of the
    // unmasked timestamp here, so they are skipped.
    EXPECT_EQ(rows[1].mid(12), QStringLiteral("| ghij   |"));
    EXPECT_EQ(rows[2].mid(12), QStringLiteral("|        |"));
    EXPECT_EQ(rows[5], QStringLiteral("| F.c:1    ||        |"));
    EXPECT_EQ(rows[6], QStringLiteral("|          ||        |"));
    EXPECT_EQ(rows[7], QString(22, QLatin1Char('=')));
    EXPECT_TRUE(rows[8].isEmpty());
}

TEST_F(CLoggerTest, CopiesAndAssignmentKeepSettingsNotFiles) {
    CLogger& logger = open();
    logger.setDebugEnabled(true);
    // A copy takes over the debug flag, layout and widths but no open files; it would need
    // initialize and openLogFile of its own.
    CLogger copy(logger);
    EXPECT_TRUE(copy.isDebugEnabled());
    EXPECT_EQ(copy.layoutStyle(), 3);
    EXPECT_EQ(copy.columnWidth(0), 33);
    EXPECT_EQ(copy.columnWidth(1), 90);
    copy.log(m_path, LogLevel::Info, "f", 1, QStringLiteral("x"), 0);  // no working part
    EXPECT_TRUE(records().isEmpty());

    CLogger other;
    EXPECT_EQ(other.layoutStyle(), 3);
    EXPECT_FALSE(other.isDebugEnabled());
    // logger refers to the fixture's own object, which loses its registered path here and has to
    // be initialised again before the same path can be opened.
    logger = other;  // the target's files are closed
    EXPECT_FALSE(logger.isDebugEnabled());
    logger.log(m_path, LogLevel::Info, "f", 1, QStringLiteral("x"), 0);
    EXPECT_TRUE(records().isEmpty());
    ASSERT_TRUE(logger.initialize());
    EXPECT_TRUE(logger.openLogFile(m_path, QStringLiteral("again")));
}

// 150 characters wrap to two lines, 100 and 50, so a writer breaking in between them would show up
// as a body of mixed letters.
TEST_F(CLoggerTest, RecordsOfTwoThreadsNeverInterleave) {
    CLogger& logger = open();
    auto writer = [&](QChar fill) {
        for (int i = 0; i < 200; ++i) {
            logger.log(m_path, LogLevel::Info, "t.cpp", i, QString(150, fill), 0);
        }
    };
    std::unique_ptr<QThread> thread(QThread::create([&] { writer(QLatin1Char('b')); }));
    thread->start();
    writer(QLatin1Char('a'));
    // The other thread uses writer and logger by reference, so it must end before the file is read
    // and before this scope does.
    thread->wait();
    const QStringList recordTexts = records().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(recordTexts.size(), 400);
    for (const QString& record : recordTexts) {
        // Sections count from 0: level, timestamp and source come first, so the body starts at 3.
        const QString body = record.section(QStringLiteral(" :: "), 3);
        EXPECT_TRUE(body == QString(100, QLatin1Char('a')) + QLatin1Char('\n') +
                                QString(50, QLatin1Char('a')) ||
                    body == QString(100, QLatin1Char('b')) + QLatin1Char('\n') +
                                QString(50, QLatin1Char('b')))
            << record.toStdString();
    }
}

// ---- audit texts ------------------------------------------------------------

class CLoggerAuditTest : public CLoggerTest {
protected:
    // one record of 140 bytes
    void logBytes(int type) {
        // Level and separator take 10 bytes, the timestamp 27, a separator 4, [CFoo.cpp:12] 13,
        // another separator 4, the message 80 and the newlines 2, which makes 140. The message
        // stays below 100, so it is not wrapped.
        log(LogLevel::Info, QStringLiteral("<rec>") + QString(75, QLatin1Char('z')), type);
    }

    // the code type a buffer's texts arrive under: the shared type-7 buffer
    // goes to the on-demand type outside the service
    static int arrivesAs(int bufferType) {
        return bufferType == CAuditLog::Service && !CGlobal::isServiceMode() ? CAuditLog::OnDemand
                                                                             : bufferType;
    }

    CFakeEventLog m_eventLog;
};

// Type 0 falls back to type 7 for warnings and errors only. Types 6 and 7 share a buffer, 1 and 8
// have their own, and a type without a buffer is not collected even for an error.
TEST_F(CLoggerAuditTest, WhichRecordsAreCollected) {
    CLogger& logger = open();
    struct Case {
        int level;
        int type;
        int handedAs;  // 0: not collected
    };
    const Case cases[] = {
        {LogLevel::Info, 0, 0},  {LogLevel::Warn, 0, 7},  {LogLevel::Error, 0, 7},
        {LogLevel::Info, 7, 7},  {LogLevel::Info, 6, 7},  {LogLevel::Info, 1, 1},
        {LogLevel::Info, 8, 8},  {LogLevel::Warn, 1, 1},  {LogLevel::Info, 2, 0},
        {LogLevel::Error, 5, 0}, {LogLevel::Info, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << "/" << c.type);
        m_eventLog.offered.clear();
        const int before = fileText().size();
        log(c.level, QStringLiteral("audit me"), c.type);
        // The timestamp is not masked here: the collected text has to equal the file record
        // character for character.
        const QString record = fileText().mid(before);
        logger.flushAuditLog();
        if (c.handedAs == 0) {
            EXPECT_TRUE(m_eventLog.offered.isEmpty());
        } else {
            ASSERT_EQ(m_eventLog.offered.size(), 1);
            EXPECT_EQ(m_eventLog.offered.first().first, arrivesAs(c.handedAs));
            // the first text of a buffer follows the version banner
            EXPECT_EQ(m_eventLog.offered.first().second, banner() + record);
        }
    }
}

// The order is by type, 1, then 7, then 8, whatever the order of logging. The six and seven
// records lie in one buffer under one banner, so four records make three texts.
TEST_F(CLoggerAuditTest, FlushHandsOverEachBufferInOrder) {
    CLogger& logger = open();
    log(LogLevel::Info, QStringLiteral("eight"), 8);
    log(LogLevel::Info, QStringLiteral("seven"), 7);
    log(LogLevel::Info, QStringLiteral("one"), 1);
    log(LogLevel::Info, QStringLiteral("six"), 6);
    logger.flushAuditLog();
    ASSERT_EQ(m_eventLog.records.size(), 3);
    EXPECT_EQ(m_eventLog.records[0].first, 1);
    EXPECT_EQ(m_eventLog.records[1].first, arrivesAs(7));
    EXPECT_EQ(m_eventLog.records[2].first, 8);
    EXPECT_TRUE(m_eventLog.records[1].second.contains(QStringLiteral("seven")));
    EXPECT_TRUE(m_eventLog.records[1].second.contains(QStringLiteral("six")));
    EXPECT_EQ(m_eventLog.records[1].second.count(QStringLiteral("ORQ Version: ")), 1);
    logger.flushAuditLog();  // emptied
    EXPECT_EQ(m_eventLog.offered.size(), 3);
}

TEST_F(CLoggerAuditTest, HandOverPastTheThreshold) {
    CLogger& logger = open();
    logger.flushAuditLog();  // creates the audit log; nothing to hand over
    ASSERT_TRUE(m_eventLog.offered.isEmpty());
    // each record is 140 bytes and the banner 124: the buffer passes 1024
    // bytes with the seventh record
    int records = 0;
    int lastRecordSize = 0;
    // After six records the buffer holds 124 + 6 * 140 = 964 bytes, after seven 1104, and the
    // seventh is part of the text it sets off. The limit of 20 ends the loop if no hand-over
    // comes.
    while (m_eventLog.offered.isEmpty() && records < 20) {
        const int before = int(readFile(QStringLiteral("/opt/orq/tmp/test.log")).size());
        logBytes(7);
        lastRecordSize = int(readFile(QStringLiteral("/opt/orq/tmp/test.log")).size()) - before;
        ++records;
    }
    ASSERT_EQ(m_eventLog.offered.size(), 1);
    EXPECT_EQ(records, 7);
    const QByteArray handed = m_eventLog.offered.first().second.toUtf8();
    EXPECT_GT(handed.size(), 1024);
    EXPECT_LE(handed.size() - lastRecordSize, 1024);  // the record before did not pass it
    EXPECT_TRUE(handed.startsWith(banner().toUtf8()));
    // emptied: the next record starts a new buffer with a banner
    logBytes(7);
    logger.flushAuditLog();
    ASSERT_EQ(m_eventLog.offered.size(), 2);
    EXPECT_TRUE(m_eventLog.offered[1].second.startsWith(banner()));
    EXPECT_EQ(m_eventLog.offered[1].second.count(QStringLiteral("<rec>")), 1);
}

TEST_F(CLoggerAuditTest, TypeSixNeverStartsAHandOver) {
    CLogger& logger = open();
    logger.flushAuditLog();
    // Twenty records bring the buffer to 124 + 2800 = 2924 bytes, far past the threshold, and it
    // still waits.
    for (int i = 0; i < 20; ++i) {
        logBytes(6);
    }
    EXPECT_TRUE(m_eventLog.offered.isEmpty());
    logBytes(7);  // the shared buffer goes with the next type-7 record
    ASSERT_EQ(m_eventLog.offered.size(), 1);
    EXPECT_EQ(m_eventLog.offered.first().first, arrivesAs(7));
    EXPECT_EQ(m_eventLog.offered.first().second.count(QStringLiteral("<rec>")), 21);
}

TEST_F(CLoggerAuditTest, RefusedHandOverKeepsTheBuffer) {
    CLogger& logger = open();
    logger.flushAuditLog();
    m_eventLog.acceptRecords = false;
    // The seventh record takes the buffer past the threshold. As a refusal does not empty it,
    // later records offer the whole grown text again.
    for (int i = 0; i < 10; ++i) {
        logBytes(1);
    }
    const int offers = m_eventLog.offered.size();
    EXPECT_GE(offers, 2);  // offered again at every trigger
    EXPECT_EQ(m_eventLog.offered.last().second.count(QStringLiteral("<rec>")), 10);
    m_eventLog.acceptRecords = true;
    // Refused offers neither lose nor repeat a record, and they add no second banner.
    logger.flushAuditLog();
    ASSERT_EQ(m_eventLog.records.size(), 1);
    EXPECT_EQ(m_eventLog.records.first().second.count(QStringLiteral("<rec>")), 10);
    EXPECT_EQ(m_eventLog.records.first().second.count(QStringLiteral("ORQ Version: ")), 1);
}

// The audit log is created, and its feeders registered, at the first flush. Until then a size past
// the threshold has no effect and the buffer just grows.
TEST_F(CLoggerAuditTest, NoHandOverBeforeTheAuditLogExists) {
    CLogger& logger = open();
    for (int i = 0; i < 20; ++i) {
        logBytes(7);
    }
    EXPECT_TRUE(m_eventLog.offered.isEmpty());
    EXPECT_EQ(m_eventLog.registrations, 0);
    logger.flushAuditLog();
    ASSERT_EQ(m_eventLog.offered.size(), 1);
    EXPECT_EQ(m_eventLog.offered.first().second.count(QStringLiteral("<rec>")), 20);
}

TEST_F(CLoggerAuditTest, UninitialisedAuditLogKeepsCollecting) {
    // no event-log client installed: the library cannot start, which is
    // logged through the process channel
    CAuditLog::setBackend(nullptr);
    CLogger& logger = open();
    // The audit log reports its failure through the global logger, so this channel takes that role
    // to bring the error into the file under test.
    CLogger* savedLogger = CGlobal::s_globalLogger;
    const QString savedIdentity = CGlobal::s_logIdentity;
    CGlobal::s_globalLogger = &logger;
    CGlobal::s_logIdentity = m_path;
    for (int i = 0; i < 20; ++i) {
        logBytes(7);
    }
    logger.flushAuditLog();
    // A second flush does not try to start the library again; the error is counted once below.
    logger.flushAuditLog();
    for (int i = 0; i < 5; ++i) {
        logBytes(1);
    }
    // The global pointer would otherwise outlast the channel it points to. Only EXPECT checks may
    // stand before this, since a failing ASSERT would return from the test and skip it.
    CGlobal::s_globalLogger = savedLogger;
    CGlobal::s_logIdentity = savedIdentity;
    EXPECT_TRUE(m_eventLog.offered.isEmpty());
    EXPECT_EQ(records().count(QStringLiteral("Initialize tallybox lib failed")), 1);
    EXPECT_TRUE(records().contains(QStringLiteral("[ERROR] :: <T> :: [CAuditLog.cpp:")));
}

// CAuditLog::logMessage would register again, but the channel does not pass its texts to an audit
// log that is not initialised, so two flushes make one attempt.
TEST_F(CLoggerAuditTest, RefusedRegistrationKeepsCollecting) {
    m_eventLog.acceptRegistration = false;
    CLogger& logger = open();
    for (int i = 0; i < 20; ++i) {
        logBytes(8);
    }
    logger.flushAuditLog();
    logger.flushAuditLog();
    EXPECT_EQ(m_eventLog.registrations, 1);
    EXPECT_TRUE(m_eventLog.offered.isEmpty());
}

// The destructor does not flush, so a caller who wants the texts kept has to flush first. The
// audit log is created beforehand, so its absence cannot be the reason that nothing arrives.
TEST_F(CLoggerAuditTest, DestroyingTheChannelDropsCollectedTexts) {
    open();
    m_logger->flushAuditLog();
    log(LogLevel::Warn, QStringLiteral("lost"));
    m_logger.reset();
    EXPECT_TRUE(m_eventLog.offered.isEmpty());
}

// Audit events skip the buffers: both records arrive without a flush, and the call creates the
// audit log itself. The system log receives the result text alone, with no newline.
TEST_F(CLoggerAuditTest, AuditEventsAreForwarded) {
    CLogger& logger = open();
    logger.logAuditEvent(QStringLiteral("message"), 1, QStringLiteral("BIOS"), true, 3, 1);
    // the result text as a warning event, then the message as a log record
    // under the result taken as a kind
    ASSERT_EQ(m_eventLog.records.size(), 2);
    EXPECT_EQ(m_eventLog.records[0],
              qMakePair(3, QStringLiteral("BIOS Installation Success, Reboot Required")));
    EXPECT_EQ(m_eventLog.records[1], qMakePair(1, QStringLiteral("message")));
    EXPECT_EQ(m_syslog.calls,
              (QList<QPair<int, QByteArray>>{{6, "BIOS Installation Success, Reboot Required"}}));
}
