/*
 * These tests drive the debug log through its whole cycle: the environment picks file and level,
 * DebugLogInitialize takes them over, DebugPrint and its relatives write lines, and DebugLogReset
 * ends the log. A test resets before it reads a log file, then compares the lines with their time
 * stamps cut off. Since the state belongs to the process, the fixture clears the variables before
 * each test and resets the log after it.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>
#include <cstdio>

#include "COrqTest.h"
#include "core/DebugLog.h"
#include "core/TpmLog.h"

// The debug log is process-wide: every test leaves it as it found it.
class DebugLogTest : public COrqTest {
protected:
    // Variables inherited from the shell would change the file or the level, so they are removed
    // first. The directory is made because the default log file is placed in it.
    void SetUp() override {
        COrqTest::SetUp();
        unsetEnv("KDXDEBUGLOG");
        unsetEnv("KDXDEBUGLEVEL");
        unsetEnv("ABCDEBUGLOG");
        makeDir("/tmp");
    }
    void TearDown() override {
        // Resetting here also covers a test that stopped early at a failed assertion, so the next
        // one starts with the log off.
        DebugLogReset();
        COrqTest::TearDown();
    }

    QByteArray defaultLog() const { return readFile("/tmp/server.debug.log"); }
    // the lines after the banner, without their time stamps
    static QList<QByteArray> messages(const QByteArray& log) {
        QList<QByteArray> out;
        for (const QByteArray& line : log.split('\n')) {
            // "yyyy/mm/dd hh:mm:ss.zzz " then the text
            if (line.size() > 24 && line[4] == '/' && line[23] == ' ') {
                // The stamp takes 10 characters for the date, a blank, 12 for the time and another
                // blank, 24 in all. A stamped line without text is dropped as well.
                out << line.mid(24);
            }
        }
        return out;
    }
};

// Naming a file in the environment is not enough: before DebugLogInitialize no level is enabled
// and printing creates no file.
TEST_F(DebugLogTest, StaysOffUntilInitialised) {
    setEnv("KDXDEBUGLOG", QFile::encodeName(rooted("/tmp/named.log")));
    EXPECT_FALSE(IsDebugLevelEnabled(kDebugProgress));
    DebugPrint("nothing %d\n", 1);
    EXPECT_FALSE(exists("/tmp/named.log"));
    EXPECT_FALSE(exists("/tmp/server.debug.log"));
}

// One letter selects a level in either case. A number keeps only its low four bits, so 99 (0x63)
// gives 3 and 20 (0x14) gives 4. Unset, unknown or longer words fall back to 15, where everything
// is shown.
TEST_F(DebugLogTest, LevelsFromTheEnvironment) {
    const struct {
        const char* setting;  // null: unset
        int level;
    } cases[] = {{nullptr, 15}, {"w", 4},  {"E", 2}, {"t", 6},  {"I", 8},    {"s", 10},
                 {"99", 3},     {"20", 4}, {"8", 8}, {"x", 15}, {"warn", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        if (c.setting != nullptr) {
            setEnv("KDXDEBUGLEVEL", c.setting);
        } else {
            unsetEnv("KDXDEBUGLEVEL");
        }
        DebugLogInitialize(nullptr, nullptr, nullptr);
        EXPECT_TRUE(IsDebugLevelEnabled(c.level));
        // 15 is the highest level four bits can hold; adding one would carry out of the level
        // bits.
        if (c.level < 15) {
            EXPECT_FALSE(IsDebugLevelEnabled(c.level + 1));
        }
        // another category has the same level
        EXPECT_TRUE(IsDebugLevelEnabled(5 << 8 | c.level));
        // The next case needs a fresh initialisation to pick up its own setting.
        DebugLogReset();
    }
}

// These names are matched without regard to case, and they turn off even errors.
TEST_F(DebugLogTest, ANullFileInTheEnvironmentSwitchesTheLogOff) {
    for (const char* off : {"NULL", "none", "Nul", "/dev/NULL"}) {
        setEnv("KDXDEBUGLOG", off);
        DebugLogInitialize(nullptr, nullptr, nullptr);
        EXPECT_FALSE(IsDebugLevelEnabled(kDebugError)) << off;
        DebugLogReset();
    }
}

TEST_F(DebugLogTest, APrefixTagsLinesOnlyInTheDefaultFile) {
    DebugLogInitialize("ABC", nullptr, "Test Log");
    DebugPrint("first %s\n", "line");
    DebugLogReset();
    const QByteArray log = defaultLog();
    EXPECT_TRUE(
        log.startsWith(QByteArray(79, '-') + "\n\n\t\tTest Log - Libkxsrv Version 3.2.0\n\n\t\t"));
    EXPECT_EQ(messages(log), QList<QByteArray>{"<ABC> first line"});
    EXPECT_TRUE(log.endsWith("first line\n\n"));  // the reset ends the file with a line feed

    // the same prefix with a file named in the environment: no tag
    const QString named = rooted("/tmp/named.log");
    // The prefix also forms the variable name: ABC is looked up as ABCDEBUGLOG.
    setEnv("ABCDEBUGLOG", QFile::encodeName(named));
    DebugLogInitialize("ABC", nullptr, nullptr);
    DebugPrint("second\n");
    DebugLogReset();
    EXPECT_EQ(messages(readFile("/tmp/named.log")), QList<QByteArray>{"second"});
}

TEST_F(DebugLogTest, TheDefaultFileIsNotOpenedThroughALink) {
    const QString target = rooted("/elsewhere");
    writeFile("/elsewhere", "untouched");
    // Without the link the rest of the test would prove nothing, hence an assertion.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(rooted("/tmp/server.debug.log")).constData()),
              0);
    ::testing::internal::CaptureStderr();
    DebugLogInitialize(nullptr, nullptr, nullptr);
    // Printing twice shows that a failed open is remembered; a second attempt would repeat the
    // message.
    DebugPrint("redirected?\n");
    DebugPrint("again\n");
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile("/elsewhere"), "untouched");
    // reported once, then no further attempt
    EXPECT_EQ(error, "Failed to open log file: " +
                         QFile::encodeName(rooted("/tmp/server.debug.log")).toStdString() + "\n");
}

// A category sits above the low eight bits and has its own level. Category -1 sets all of them at
// once and returns 0 instead of a previous level. Only the low four bits count there too: 0x12
// becomes 2, which then also applies to category 3.
TEST_F(DebugLogTest, SetDebugLevelReturnsThePreviousLevel) {
    DebugLogInitialize(nullptr, nullptr, nullptr);
    EXPECT_EQ(SetDebugLevel(3 << 8, 4), 15);
    EXPECT_EQ(SetDebugLevel(3 << 8, 9), 4);
    EXPECT_FALSE(IsDebugLevelEnabled(3 << 8 | 10));
    EXPECT_EQ(SetDebugLevel(-1, 0x12), 0);
    EXPECT_TRUE(IsDebugLevelEnabled(3 << 8 | 2));
    EXPECT_FALSE(IsDebugLevelEnabled(kDebugWarning));
}

// The dump prints 16 bytes a line with a hexadecimal offset and shows unprintable bytes as dots,
// so 19 bytes fill one line and leave three for the second. The TPM lines show only the last four
// characters of the application id behind XX; an id of two characters appears whole.
TEST_F(DebugLogTest, HexDumpAndTpmLogLines) {
    DebugLogInitialize(nullptr, nullptr, nullptr);
    DebugHexDump(
        "0123456789ABCDEF\x01\xff"
        "Z",
        19);
    const TpmLogContext context("1234-abcdef", "VNIC", "Exists");
    WriteTpmLog(context, kTpmLogInformation, "found");
    WriteTpmLog(context, kTpmLogWarning, "slow");
    WriteTpmLog(TpmLogContext("12", "M", "F"), kTpmLogError, "failed");
    // Information ranks above warning in verbosity, so the next line must not reach the file.
    SetDebugLevel(-1, kDebugWarning);
    WriteTpmLog(context, kTpmLogInformation, "not shown");
    DebugLogReset();
    const QList<QByteArray> expected = {
        "0000:  30 31 32 33 34 35 36 37-38 39 41 42 43 44 45 46  0123456789ABCDEF",
        // thirteen empty positions of three blanks, two blanks, the characters padded
        "0010:  01 FF 5A" + QByteArray(13 * 3 + 2, ' ') + "..Z" + QByteArray(13, ' '),
        "TPMLOG VNIC::Exists : hostAppId:\"XXcdef\", InfoMessage:\"found\"",
        "TPMLOG VNIC::Exists : hostAppId:\"XXcdef\", WarnMessage:\"slow\"",
        "TPMLOG M::F : hostAppId:\"XX12\", ErrorMessage:\"failed\"",
    };
    EXPECT_EQ(messages(defaultLog()), expected);
}
