/*
 * Runs CGlobal's host queries against fake commands and checks the returned status, the out
 * parameters and the exact arguments of the command. A test sets a fake's output or exit code,
 * calls the query, then compares the result with the row and, in many tests, the recorded calls.
 * CGlobal keeps some answers in static state: the ESXi version and the outcome of the component
 * build comparison. Rows that change such an answer must first call forgetHostFacts or
 * resetComponentBuildFlags, or they would read the answer of the row before. Out parameters start
 * from a marker value, so a row can tell "left alone" from "written".
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include "CLogSession.h"
#include "COrqTest.h"
#include "global/CGlobal.h"

// The host queries against the fake vmware, esxcli, df, ps, rpm and
// dmidecode. The shell lines run under /bin/sh (dash on Debian).
class CGlobalHostTest : public COrqTest {
protected:
    // The base fixture is set up first. The bundle preference is a static of CGlobal that outlives
    // a test, so its value is saved here before a test can change it.
    void SetUp() override {
        COrqTest::SetUp();
        m_savedPrefer = CGlobal::s_preferComponentBundle;
        CGlobal::resetComponentBuildFlags();
    }
    // Undoes SetUp in reverse order: the statics of CGlobal are put back before the base fixture
    // is torn down, so the next test starts with the same preference and no remembered build
    // comparison.
    void TearDown() override {
        CGlobal::s_preferComponentBundle = m_savedPrefer;
        CGlobal::resetComponentBuildFlags();
        COrqTest::TearDown();
    }

private:
    // Holds the preference between SetUp and TearDown; the initial value is overwritten before a
    // test body runs.
    bool m_savedPrefer = true;
};

// a path that breaks any unquoted shell line
static const QString kAwkwardDir = QStringLiteral("/var/tmp/stag ing's $(dir)");

// The version is the third blank-separated word: "VMware ESXi 7.0.3 build-20036589" gives 7.0.3,
// and the build may be absent. With fewer than three words the query returns false and leaves the
// caller's version as it was.
TEST_F(CGlobalHostTest, EsxiVersionIsTheThirdWord) {
    struct Case {
        QByteArray output;
        bool ok;
        QString version;
    } cases[] = {
        {"VMware ESXi 7.0.3 build-20036589\n", true, QStringLiteral("7.0.3")},
        {"VMware ESXi 6.7.0\n", true, QStringLiteral("6.7.0")},
        {"VMware ESXi\n", false, QStringLiteral("untouched")},
        {"", false, QStringLiteral("untouched")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        // each row another host: the process's answer is read anew
        CGlobal::forgetHostFacts();
        setFakeStdout(QStringLiteral("vmware"), c.output);
        QString product;
        QString version = QStringLiteral("untouched");
        EXPECT_EQ(CGlobal::getESXiVersion(product, version), c.ok);
        // The product name is expected in every row, even for empty output. A filled product
        // therefore says nothing about success; only the return value does.
        EXPECT_EQ(product, QStringLiteral("VMware ESXi"));
        EXPECT_EQ(version, c.version);
    }
    // The assertion must be fatal, because first() on an empty QStringList or QList is not allowed
    // and would end the whole test program.
    ASSERT_FALSE(fakeCalls(QStringLiteral("vmware")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("vmware")).first(), QStringList{QStringLiteral("-v")});
}

// the version cannot change while the process lives: one run of the
// command answers every later question, a host without one too
TEST_F(CGlobalHostTest, TheHostsVersionIsAskedOncePerProcess) {
    // One output that parses and one that does not, because a failed answer has to be remembered
    // just like a good one.
    for (const QByteArray& output :
         {QByteArray("VMware ESXi 7.0.3 build-20036589\n"), QByteArray("no version here\n")}) {
        SCOPED_TRACE(output.toStdString());
        CGlobal::forgetHostFacts();
        setFakeStdout(QStringLiteral("vmware"), output);
        // The record of calls grows over both rounds of the loop, so the check below counts from
        // here and not from zero.
        const int before = fakeCalls(QStringLiteral("vmware")).size();
        QString product;
        QString version;
        const bool first = CGlobal::getESXiVersion(product, version);
        const int major = CGlobal::getESXiMajorVersion();
        // The host now claims another version. If a later question ran the command again, the
        // major version would turn into 8 and the failing round would start to succeed.
        setFakeStdout(QStringLiteral("vmware"), "VMware ESXi 8.0.1 build-1\n");
        EXPECT_EQ(CGlobal::getESXiVersion(product, version), first);
        EXPECT_EQ(CGlobal::getESXiMajorVersion(), major);
        // Four questions, two through each method, cost one run. This also shows that both methods
        // share the same remembered answer.
        EXPECT_EQ(fakeCalls(QStringLiteral("vmware")).size(), before + 1);
    }
}

// the host's own answer read by CHostOutput::esxiMajorVersion
TEST_F(CGlobalHostTest, EsxiMajorVersionOfTheHost) {
    // The major version is the number before the first dot, so 7.0.3 gives 7. 0 stands for an
    // unknown version, as for output without a third word.
    const QList<QPair<QByteArray, int>> cases = {
        {"VMware ESXi 7.0.3 build-20036589\n", 7},
        {"VMware ESXi 6.7.0\n", 6},
        {"VMware ESXi\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        CGlobal::forgetHostFacts();
        setFakeStdout(QStringLiteral("vmware"), c.first);
        EXPECT_EQ(CGlobal::getESXiMajorVersion(), c.second);
    }
    // The last row already left a remembered 0. Without forgetting it, the check below would pass
    // without running the command. 127 is the status a shell gives for a command it cannot find.
    CGlobal::forgetHostFacts();
    setFakeExit(QStringLiteral("vmware"), 127);
    setFakeStdout(QStringLiteral("vmware"), "");
    EXPECT_EQ(CGlobal::getESXiMajorVersion(), 0);
}

// The fourth column counts blocks of 1024 bytes, so 42 becomes 42 * 1024 = 43008 bytes. 5000000000
// blocks do not fit in 32 bits, so neither the count nor the product may pass through a 32-bit
// type. A column that is no number still succeeds with 0 bytes; only the failing exit code returns
// false.
TEST_F(CGlobalHostTest, FreeDiskSpaceReadsTheAvailableColumn) {
    CLogSession log;
    const QByteArray header = "Filesystem 1024-blocks Used Available Capacity Mounted on\n";
    struct Case {
        QByteArray output;
        int exitCode;
        bool ok;
        quint64 bytes;
    } cases[] = {
        {header + "/dev/sda1 100 50 42 1% /\n", 0, true, 42ull * 1024},
        // more than 4 TiB free
        {header + "/dev/sdb1 9 9 5000000000 1% /vmfs\n", 0, true, 5000000000ull * 1024},
        {header + "/dev/sda1 100 50 lots 1% /\n", 0, true, 0},
        {"", 1, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        setFakeStdout(QStringLiteral("df"), c.output);
        setFakeExit(QStringLiteral("df"), c.exitCode);
        // 7 is a marker that no successful row produces. It tells the row that writes 0 from the
        // failing row, which must not write at all.
        quint64 bytes = 7;
        EXPECT_EQ(CGlobal::getFreeDiskSpace(rooted(kAwkwardDir), &bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);
    }
    // The directory arrives as one argument although it holds a blank, an apostrophe and "$(", so
    // the shell neither split nor expanded it. "--" ends the options, so a path that begins with a
    // dash is not read as one.
    const QStringList expected = {QStringLiteral("-P"), QStringLiteral("--"), rooted(kAwkwardDir)};
    ASSERT_FALSE(fakeCalls(QStringLiteral("df")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("df")).first(), expected);
    // 43008 is the byte count of the first row, so the message reports bytes after the
    // multiplication and not blocks.
    EXPECT_TRUE(log.logged(QStringLiteral("space available in bytes  is 43008")));
}

// The uptime is read as microseconds and cut down to whole seconds: 3600999999 gives 3600, not
// 3601. An uptime below one second, such as 999999, becomes 0 and is reported as failure, the same
// as text that is no number.
TEST_F(CGlobalHostTest, BootTimeIsNowMinusTheUptime) {
    // The query leaves its uptime.txt in the log directory, so that directory has to exist before
    // the first call.
    CGlobal::s_logDir = QDir(makeDir(QStringLiteral("/opt/orq/tmp")));
    struct Case {
        QByteArray output;
        bool ok;
        qint64 secondsAgo;
    } cases[] = {
        {"3600000000\n", true, 3600},
        {"3600999999", true, 3600},
        {"999999\n", false, 0},
        {"not a number", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        setFakeStdout(QStringLiteral("esxcli"), c.output);
        QDateTime boot;
        const QDateTime before = QDateTime::currentDateTime();
        EXPECT_EQ(CGlobal::getSystemBootTime(boot), c.ok);
        const QDateTime after = QDateTime::currentDateTime();
        // A row that returns false still sets a valid time, the present one, since its uptime
        // counts as 0. The caller must go by the return value and not by isValid().
        ASSERT_TRUE(boot.isValid());
        // the query reads the clock between before and after, however long
        // the shell and the fake take on a loaded machine
        EXPECT_GE(boot, before.addSecs(-c.secondsAgo));
        EXPECT_LE(boot, after.addSecs(-c.secondsAgo));
    }
    EXPECT_TRUE(exists("/opt/orq/tmp/uptime.txt"));
    const QStringList expected = {QStringLiteral("system"), QStringLiteral("stats"),
                                  QStringLiteral("uptime"), QStringLiteral("get")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("esxcli")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).first(), expected);

    // A failing exit code is handled differently from unreadable output: the query returns before
    // it writes, so the caller's QDateTime stays invalid.
    setFakeExit(QStringLiteral("esxcli"), 1);
    QDateTime untouched;
    EXPECT_FALSE(CGlobal::getSystemBootTime(untouched));
    EXPECT_FALSE(untouched.isValid());
}

// 0 is returned only when the log holds "disabled", in upper or lower case. Anything else gives 1,
// an empty log or an error message included, so 1 means "in maintenance mode or not known".
TEST_F(CGlobalHostTest, MaintenanceModeFromTheCommandLog) {
    // The directory must be made by the caller, as the query does not create it. Its name also
    // checks the quoting of the redirection.
    const QString staging = makeDir(kAwkwardDir);
    struct Case {
        QByteArray output;
        QByteArray errors;
        int mode;
    } cases[] = {
        {"Disabled\n", "", 0},
        {"disabled\n", "", 0},
        {"Enabled\n", "", 1},
        {"", "Unknown command\n", 1},
        // standard error goes into the log too
        {"", "Disabled\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        setFakeStdout(QStringLiteral("esxcli"), c.output);
        // The standard error is set in each row, an empty one included, so that the text of an
        // earlier row does not reach this row's log.
        setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("STDERR"), c.errors);
        EXPECT_EQ(CGlobal::getMaintenanceMode(staging), c.mode);
    }
    // the log was written at that very path
    EXPECT_TRUE(QFileInfo(staging + "/orqmaintenancemode.log").isFile());
    const QStringList expected = {QStringLiteral("system"), QStringLiteral("maintenanceMode"),
                                  QStringLiteral("get")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("esxcli")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).first(), expected);

    // a log that cannot be written or read means unknown
    QFile::remove(staging + "/orqmaintenancemode.log");
    QDir().mkpath(staging + "/orqmaintenancemode.log");
    setFakeStdout(QStringLiteral("esxcli"), "Disabled\n");
    EXPECT_EQ(CGlobal::getMaintenanceMode(staging), 1);
}

// The query never makes its directory, nor writes through a link in it:
// a missing one means unknown and stays missing.
TEST_F(CGlobalHostTest, MaintenanceModeNeverCreatesItsDirectoryNorFollowsALink) {
    // The fake answers "Disabled", which would give 0 if the log were written and read. Each 1
    // below therefore shows that the query refused the path.
    setFakeStdout(QStringLiteral("esxcli"), "Disabled\n");
    const QString missing = rooted(QStringLiteral("/etc/orq-x"));
    EXPECT_EQ(CGlobal::getMaintenanceMode(missing), 1);
    EXPECT_FALSE(QFileInfo::exists(missing));

    const QString directory = makeDir(QStringLiteral("/logs"));
    const QString hostFile = writeFile(QStringLiteral("/etc/host-file"), "host content\n");
    // The link sits exactly where the query wants its log. Opening it for writing in the usual way
    // would replace the content of the file it points to, which the last check reads back.
    ASSERT_EQ(::symlink(QFile::encodeName(hostFile).constData(),
                        QFile::encodeName(directory + "/orqmaintenancemode.log").constData()),
              0);
    EXPECT_EQ(CGlobal::getMaintenanceMode(directory), 1);
    EXPECT_EQ(readFile(QStringLiteral("/etc/host-file")), QByteArray("host content\n"));
}

// The output stays the same in both halves and only the exit code changes, so the printed text
// cannot be what decides.
TEST_F(CGlobalHostTest, DriverVibFollowsTheExitStatus) {
    setFakeStdout(QStringLiteral("esxcli"), "bmx-driver 1.0\n");
    EXPECT_TRUE(CGlobal::isBMXDriverVibInstalled());
    // under sh, "&>/dev/null" would have made this look installed
    setFakeExit(QStringLiteral("esxcli"), 1);
    // In a POSIX sh, "cmd &>/dev/null" means "cmd &" followed by an empty redirection. The line
    // would then end with status 0 whatever the command returned.
    EXPECT_FALSE(CGlobal::isBMXDriverVibInstalled());
    const QStringList expected = {QStringLiteral("software"), QStringLiteral("vib"),
                                  QStringLiteral("get"), QStringLiteral("-n"),
                                  QStringLiteral("bmx")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("esxcli")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).first(), expected);
}

// Each name tried costs one ps run and a hit ends the search, so psRuns is 1 when the first try
// matches and 4 when the last one matches or none does. A name must end where the word ends:
// zam_service_x64 followed by a blank matches, zam_service_x640 does not.
TEST_F(CGlobalHostTest, UpdateManagerServiceInTheProcessList) {
    const QByteArray header = "  PID TTY          TIME CMD\n";
    struct Case {
        QByteArray list;
        bool running;
        int psRuns;
    } cases[] = {
        {header + " 1201 ?        00:00:01 kxzam_service_x86\n", true, 1},
        {header + " 1201 ?        00:00:01 zam_service_x64 --daemon\n", true, 4},
        {header + " 1201 ?        00:00:01 zam_service_x640\n", false, 4},
        {header, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        setFakeStdout(QStringLiteral("ps"), c.list);
        // Calls of earlier rows stay in the record, so the runs of this row are the difference.
        const int before = fakeCalls(QStringLiteral("ps")).size();
        EXPECT_EQ(CGlobal::isZAMServiceRunning(), c.running);
        EXPECT_EQ(fakeCalls(QStringLiteral("ps")).size() - before, c.psRuns);
    }
    // names are not anchored at the front
    setFakeStdout(QStringLiteral("ps"), header + " 1 ? 00:00:00 kxzam_service_x86\n");
    EXPECT_TRUE(CGlobal::listProcesses(QStringLiteral("zam_service_x86")));
    // The list holds only the x86 process. A free front does not loosen the rest of the name, so
    // x64 is not found.
    EXPECT_FALSE(CGlobal::listProcesses(QStringLiteral("kxzam_service_x64")));
}

// An instance is sorted by what follows its name: "/svc" makes it a service, an argument with a
// leading dash makes it another instance, and no argument counts as neither. The path before the
// name is optional, blanks and tabs both separate, and letter case matters, so ORQ is not counted.
// The fifth list has two services and one other.
TEST_F(CGlobalHostTest, CountsTheToolsInstances) {
    const QByteArray header = "UID PID PPID C STIME TTY TIME CMD\n";
    struct Case {
        QByteArray list;
        int service;
        int other;
    } cases[] = {
        {header + "root 10 1 0 10:00 ? 00:00:01 /opt/orq/bin/orq /svc\n", 1, 0},
        {header + "root 11 1 0 10:00 pts/0 00:00:00 /opt/orq/bin/orq -status\n", 0, 1},
        {header + "root 12 1 0 10:00 pts/0 00:00:00 /opt/orq/bin/orq\n", 0, 0},
        {header + "root 13 1 0 10:00 ? 00:00:00 /opt/orq/bin/ORQ /svc\n", 0, 0},
        {header + "root 10 1 0 10:00 ? 00:00:01 orq   /svc\n" +
             "root 11 1 0 10:00 pts/0 00:00:00 orq\t-deploy\n" +
             "root 14 1 0 10:00 ? 00:00:01 /opt/orq/bin/orq /svc\n",
         2, 1},
        {header, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        setFakeStdout(QStringLiteral("ps"), c.list);
        // -1 shows that both counters are written in every row, also when nothing is found and
        // they must become 0.
        int service = -1;
        int other = -1;
        EXPECT_TRUE(CGlobal::countServiceProcesses(service, other));
        EXPECT_EQ(service, c.service);
        EXPECT_EQ(other, c.other);
        // The yes-or-no question has to agree with the count for the same list; instances other
        // than the service do not make it true.
        EXPECT_EQ(CGlobal::isServiceProcessRunning(), c.service > 0);
    }
    const QStringList expected = {QStringLiteral("-fC"), QStringLiteral("orq")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("ps")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("ps")).first(), expected);
}

// The version and build in the package's name are compared with the two lines that rpm prints. For
// orq-6.2.1-12 against 6.2.1 and 10 the versions agree and 12 > 10, so it is newer. A release such
// as "12.el8" counts as 12, which is equal and so not newer. Without a version and build on both
// sides there is no comparison, and the checked flag stays false.
TEST_F(CGlobalHostTest, ComponentBuildIsComparedOnce) {
    const QString package = QStringLiteral("/bundle/orq-6.2.1-12.linux.x86_64.rpm");
    struct Case {
        QString package;
        QByteArray installed;
        int exitCode;
        bool newer;
        bool checked;
    } cases[] = {
        {package, "6.2.1\n10\n", 0, true, true},
        {package, "6.2.1\n12.el8\n", 0, false, true},
        // a build of another version does not count as newer
        {QStringLiteral("orq-6.3.0-15.linux.x86_64.rpm"), "6.2.1\n10\n", 0, false, true},
        // nothing to compare: asked again next time
        {package, "", 1, false, false},
        {package, "6.2.1\n", 0, false, false},
        {QStringLiteral("orq-6.2.1.linux.x86_64.rpm"), "6.2.1\n10\n", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.package + " / " + c.installed).toStdString());
        // Without this reset a row that follows a finished comparison would get that remembered
        // result and never run rpm.
        CGlobal::resetComponentBuildFlags();
        setFakeStdout(QStringLiteral("rpm"), c.installed);
        setFakeExit(QStringLiteral("rpm"), c.exitCode);
        const int before = fakeCalls(QStringLiteral("rpm")).size();
        EXPECT_EQ(CGlobal::checkComponentBuild(c.package), c.newer);
        EXPECT_EQ(CGlobal::s_componentBuildChecked, c.checked);
        EXPECT_EQ(CGlobal::checkComponentBuild(c.package), c.newer);
        // The question was put twice. After a finished comparison the second answer comes from
        // memory, so rpm ran once. Otherwise it ran both times, also for the package name that
        // lacks a build.
        EXPECT_EQ(fakeCalls(QStringLiteral("rpm")).size() - before, c.checked ? 1 : 2);
    }
    // The format argument holds real line feeds, which put the version and the release on separate
    // lines, the form the rows above use.
    const QStringList expected = {QStringLiteral("-q"), QStringLiteral("--qf"),
                                  QStringLiteral("%{VERSION}\n%{RELEASE}\n"),
                                  QStringLiteral("orq")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("rpm")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("rpm")).first(), expected);
}

// The result is a bool, not a version: true from 4.12 upwards. Only the first two numbers count,
// so 4.11.3 is not above 4.11. The major number goes first, so 5.0 is above it although its minor
// is 0. A missing minor gives false, and so does a failing rpm, even when its output reads 4.16.1.
TEST_F(CGlobalHostTest, RpmVersionAbove411) {
    struct Case {
        QByteArray version;
        int exitCode;
        bool newer;
    } cases[] = {
        {"4.11.3", 0, false}, {"4.14.2", 0, true}, {"5.0", 0, true},
        {"4.12", 0, true},    {"4", 0, false},     {"4.16.1", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        setFakeStdout(QStringLiteral("rpm"), c.version);
        setFakeExit(QStringLiteral("rpm"), c.exitCode);
        EXPECT_EQ(CGlobal::getRpmVersion(), c.newer);
    }
    const QStringList expected = {QStringLiteral("-q"), QStringLiteral("--qf"),
                                  QStringLiteral("%{VERSION}"), QStringLiteral("rpm")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("rpm")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("rpm")).first(), expected);
}

// 0 means found and 1 not found, the reverse of the bool queries. The name is looked for only in
// the "Product Name" line, with its capital letter and an optional blank before the digits: "Box
// Wex 9 (x)" gives "Wex 9". On failure the caller's string is left alone.
TEST_F(CGlobalHostTest, ServerGenerationFromTheProductName) {
    // Other lines come before the product name, so the query has to find it by its label and not
    // by its position.
    const QByteArray head = "# dmidecode 3.4\nSystem Information\n\tManufacturer: Maker\n";
    struct Case {
        QByteArray output;
        int result;
        QString generation;
    } cases[] = {
        {head + "\tProduct Name: PRIMARY RX2540 Wex10\n\tVersion: 1\n", 0, QStringLiteral("Wex10")},
        {head + "\tProduct Name: Box Wex 9 (x)\n", 0, QStringLiteral("Wex 9")},
        {head + "\tProduct Name: Box wex10\n", 1, QStringLiteral("untouched")},
        {head + "\tVersion: Wex10\n", 1, QStringLiteral("untouched")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        setFakeStdout(QStringLiteral("dmidecode"), c.output);
        QString generation = QStringLiteral("untouched");
        EXPECT_EQ(CGlobal::getServerGeneration(generation), c.result);
        EXPECT_EQ(generation, c.generation);
    }
    const QStringList expected = {QStringLiteral("-t"), QStringLiteral("1")};
    ASSERT_FALSE(fakeCalls(QStringLiteral("dmidecode")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("dmidecode")).first(), expected);
}

// metadata.zip is never a candidate. At level 1 a lone zip wins over a zqexe, unless it is a VMw
// bundle and bundles are refused. Then the host decides: zqexe64 on 7, zqexe on 6 or an unknown
// version. Two zips are ambiguous and fail at both levels. Extensions match in any letter case,
// and the name is returned as it is spelled on disk.
TEST_F(CGlobalHostTest, ComponentFileByLevelAndHostVersion) {
    CLogSession log;
    struct Case {
        const char* name;
        QStringList files;
        int level;
        bool preferBundle;
        QByteArray esxi;
        QString chosen;  // empty: the search fails
    } cases[] = {
        {"bundle beside metadata",
         {"metadata.zip", "Comp-1.0-VMw.zip"},
         1,
         true,
         "VMware ESXi 7.0.3 b",
         "Comp-1.0-VMw.zip"},
        {"bundle refused",
         {"metadata.zip", "Comp-1.0-VMw.zip"},
         1,
         false,
         "VMware ESXi 7.0.3 b",
         ""},
        {"refused bundle, zqexe64 on 7",
         {"Comp-VMw.zip", "a.zqexe", "b.ZQEXE64"},
         1,
         false,
         "VMware ESXi 7.0.3 b",
         "b.ZQEXE64"},
        {"zqexe on 6",
         {"Comp-VMw.zip", "a.zqexe", "b.zqexe64"},
         1,
         false,
         "VMware ESXi 6.7.0 b",
         "a.zqexe"},
        {"unknown version counts as 6",
         {"b.zqexe64", "a.zqexe"},
         1,
         true,
         "VMware ESXi",
         "a.zqexe"},
        {"single zip", {"x.zip", "y.zqexe"}, 1, true, "VMware ESXi 7.0.3 b", "x.zip"},
        {"two zips", {"x.zip", "y.zip"}, 1, true, "VMware ESXi 7.0.3 b", ""},
        {"level 2, two zips", {"x.zip", "y.zip"}, 2, true, "VMware ESXi 7.0.3 b", ""},
        {"level 2, one zip",
         {"metadata.zip", "x.ZIP", "a.zqexe64"},
         2,
         true,
         "VMware ESXi 7.0.3 b",
         "x.ZIP"},
        {"metadata only", {"metadata.zip"}, 1, true, "VMware ESXi 7.0.3 b", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a directory of its own, so files of earlier rows cannot become candidates.
        // The index is raised here already, which is why the lines below use index - 1.
        const QString dir = makeDir(QStringLiteral("/bundles/%1").arg(index++));
        for (const QString& file : c.files) {
            writeFile(QStringLiteral("/bundles/%1/").arg(index - 1) + file, "x");
        }
        // If directories counted, the row with a single x.zip would see two zips and fail.
        makeDir(QStringLiteral("/bundles/%1/sub.zip").arg(index - 1));  // a directory: ignored
        CGlobal::s_preferComponentBundle = c.preferBundle;
        CGlobal::forgetHostFacts();
        setFakeStdout(QStringLiteral("vmware"), c.esxi);
        QString component = QStringLiteral("untouched");
        // The function returns 0 for success and 1 for failure, and on failure it does not touch
        // the component name.
        EXPECT_EQ(CGlobal::findComponentFiles(dir, component, c.level), c.chosen.isEmpty() ? 1 : 0);
        EXPECT_EQ(component, c.chosen.isEmpty() ? QStringLiteral("untouched") : c.chosen);
    }
    // Exactly four rows have an empty choice: the refused bundle, two zips at level 1, two zips at
    // level 2, and metadata only. The message must appear once for each. Adding a failing row
    // means raising this number.
    EXPECT_EQ(log.count(QStringLiteral("No Firmware or Software component found")), 4);
}
