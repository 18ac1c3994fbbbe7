/*
 * Checks that CPlatform moves the agent's absolute paths below the directory named by ORQ_ROOT,
 * gives them their agent names back, and quotes text for a shell. The path tests share that
 * environment variable as their state: they start from the fixture's root() and change or unset it
 * for the other cases. The quoting test at the end needs neither.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include "COrqTest.h"
#include "HostCommand.h"
#include "platform/CPlatform.h"

class CPlatformTest : public COrqTest {};

TEST_F(CPlatformTest, HostPathsLandUnderTheRoot) {
    struct Row {
        const char* path;
        bool moved;
    } rows[] = {
        {"/opt/orq/tmp", true},
        {"/var/run/vmware/daemon-orq-orq.pid", true},
        {"/proc/sys/dev/cdrom/info", true},
        {"/tmp/installer.lock", true},
        {"/dev/null", false},
        {"/dev/urandom", false},
        {"../data/OnDemandHelp.txt", false},
        {"relative/file", false},
    };
    for (const Row& row : rows) {
        const QString path = QString::fromLatin1(row.path);
        // A moved path is the root with the whole path appended, leading slash included; the
        // device nodes and relative paths must come back unchanged.
        const QString expected = row.moved ? root() + path : path;
        EXPECT_EQ(CPlatform::hostPath(path), expected) << row.path;
    }
}

TEST_F(CPlatformTest, AlreadyRootedPathIsNotMovedTwice) {
    const QString once = CPlatform::hostPath(QStringLiteral("/opt/orq/vital"));
    EXPECT_EQ(CPlatform::hostPath(once), once);
}

// the way back to the path as the agent names it
TEST_F(CPlatformTest, AgentPathTakesTheRootAway) {
    // The bare root has to become "/" and not an empty string. The row with "x/opt" only shares
    // the root's leading characters, so a plain prefix match would wrongly cut it.
    const struct {
        QString given;
        QString named;
    } rows[] = {
        {root() + "/opt/orq/tmp", "/opt/orq/tmp"},
        {root(), "/"},
        {root() + "/", "/"},
        {root() + "x/opt", root() + "x/opt"},
        {"/opt/orq/tmp", "/opt/orq/tmp"},
        {"relative/file", "relative/file"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CPlatform::agentPath(row.given), row.named) << row.given.toStdString();
    }
    unsetEnv(QStringLiteral("ORQ_ROOT"));
    EXPECT_EQ(CPlatform::agentPath(QStringLiteral("/opt/orq")), QStringLiteral("/opt/orq"));
}

TEST_F(CPlatformTest, WithoutRootPathsStayWhereTheyAre) {
    unsetEnv(QStringLiteral("ORQ_ROOT"));
    EXPECT_EQ(CPlatform::hostPath(QStringLiteral("/opt/orq/tmp")), QStringLiteral("/opt/orq/tmp"));
    setEnv(QStringLiteral("ORQ_ROOT"), "");
    EXPECT_EQ(CPlatform::hostPath(QStringLiteral("/opt/orq/tmp")), QStringLiteral("/opt/orq/tmp"));
    // With "/" as the root, simple joining would give "//opt/orq/tmp".
    setEnv(QStringLiteral("ORQ_ROOT"), "/");
    EXPECT_EQ(CPlatform::hostPath(QStringLiteral("/opt/orq/tmp")), QStringLiteral("/opt/orq/tmp"));
}

TEST_F(CPlatformTest, TrailingSlashOfRootIsIgnored) {
    setEnv(QStringLiteral("ORQ_ROOT"), (root() + "//").toUtf8());
    EXPECT_EQ(CPlatform::hostPath(QStringLiteral("/opt/orq")), root() + "/opt/orq");
}

// A path inside a shell line reaches the command as one word, whatever it holds.
TEST_F(CPlatformTest, ShellPathIsOneWordForTheShell) {
    // The name holds a space, both kinds of quote and a command substitution, each of which the
    // shell would act on if it were left bare.
    const QString dir = makeDir(QStringLiteral("/tmp/a b'c $(touch x) \"d\""));
    const QString line =
        QStringLiteral("fakecmd %1")
            .arg(CPlatform::shellPath(QStringLiteral("/tmp/a b'c $(touch x) \"d\"")));
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    ASSERT_TRUE(commandEnded(sh, 10000));
    ASSERT_EQ(sh.exitCode(), 0);
    const QList<QStringList> calls = fakeCalls(QStringLiteral("fakecmd"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], QStringList{dir});
    EXPECT_FALSE(exists(QStringLiteral("x")));
}

TEST(CPlatformQuote, QuotesEveryText) {
    EXPECT_EQ(CPlatform::shellQuote(QString()), QStringLiteral("''"));
    // The quoted text is closed after "it", an escaped quote follows, and a new quoted part opens
    // for "s".
    EXPECT_EQ(CPlatform::shellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
}
