#include <gtest/gtest.h>

#include <QProcess>

#include "COrqTest.h"

// The fake-command convention every host-command test relies on.
class FakeCommandTest : public COrqTest {
protected:
    int run(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr) {
        QProcess process;
        process.start(QStringLiteral("fakecmd"), args);
        EXPECT_TRUE(process.waitForFinished(10000));
        if (out)
            *out = process.readAllStandardOutput();
        if (err)
            *err = process.readAllStandardError();
        return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    }
};

TEST_F(FakeCommandTest, LogsEveryArgumentVerbatim) {
    const QStringList args = {QStringLiteral("-p"), QStringLiteral("a b"),
                              QStringLiteral("it's \"x\""), QStringLiteral("two\nlines"),
                              QString()};
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(run({QStringLiteral("second")}), 0);
    const QList<QStringList> calls = fakeCalls(QStringLiteral("fakecmd"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], args);
    EXPECT_EQ(calls[1], QStringList{QStringLiteral("second")});
}

TEST_F(FakeCommandTest, AnswersFromItsEnvironment) {
    setFakeStdout(QStringLiteral("fakecmd"), "line one\nline two\n");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDERR"), "oops");
    setFakeExit(QStringLiteral("fakecmd"), 3);
    QByteArray out, err;
    EXPECT_EQ(run({}, &out, &err), 3);
    EXPECT_EQ(out, QByteArray("line one\nline two\n"));
    EXPECT_EQ(err, QByteArray("oops"));
}

TEST_F(FakeCommandTest, AnswersFromAFile) {
    const QString file = writeFile(QStringLiteral("/answers/out.txt"), "from a file");
    setFakeAnswer(QStringLiteral("fakecmd"), QStringLiteral("STDOUT_FILE"), file.toUtf8());
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, QByteArray("from a file"));
}

TEST_F(FakeCommandTest, PerTestScriptsComeFirstOnPath) {
    writeFakeScript(QStringLiteral("fakecmd"), "echo shadowed\n");
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, QByteArray("shadowed\n"));
}

// esxcli answers an operation apart when its own answer is set
TEST_F(FakeCommandTest, EsxcliAnswersPerOperation) {
    setFakeStdout(QStringLiteral("esxcli"), "every call");
    setFakeStdout(QStringLiteral("esxcli-software-component-get"), "get");
    setFakeExit(QStringLiteral("esxcli-software-sources-component-list"), 2);
    struct Case {
        QStringList args;
        QByteArray out;
        int status;
    };
    const Case cases[] = {
        {{"--formatter=keyvalue", "software", "component", "get", "-n", "apply"}, "get", 0},
        {{"software", "component", "apply", "-d", "/x.zip"}, "every call", 0},
        {{"software", "sources", "component", "list", "-d", "/x.zip"}, "", 2},
        {{"software", "component", "get$(x)", "-n", "y"}, "every call", 0},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(QStringLiteral("esxcli"), c.args);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.readAllStandardOutput(), c.out) << c.args.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.status);
    }
    EXPECT_EQ(fakeCalls(QStringLiteral("esxcli")).size(), 4);
}
