#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "COrqTest.h"
#include "CommandTestSupport.h"
#include "constants/HelpConstants.h"
#include "executor/CHelpCommandExecutor.h"

namespace {

const QByteArray kHelpText = "Usage: orq -command [parameters]\n\n  -status    shows the state\n";

// The probe copied to "/opt/orq/bin" of the test's root, with the help text
// in "/opt/orq/data", run from another working directory.
class CHelpCommandExecutorTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/bin"));
        makeDir(QStringLiteral("/opt/orq/tmp"));
        m_program = rooted(QStringLiteral("/opt/orq/bin/orq"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_HELP_PROBE), m_program));
        m_workDir = makeDir(QStringLiteral("/home/user"));
    }

    // runs the probe; returns its exit status, stdout in *out
    int run(const QStringList& arguments, QByteArray* out) {
        QProcess process;
        process.setWorkingDirectory(m_workDir);
        process.start(m_program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        *out = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString logText() const {
        return QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/orq_1.log")));
    }

    QString m_program;
    QString m_workDir;
};

const QByteArray kBanner = HELP_BANNER.toUtf8() + '\n';
const QByteArray kFailure = "Failed to read the ../data/OnDemandHelp.txt content\n";

}  // namespace

TEST_F(CHelpCommandExecutorTest, PrintsBannerAndHelpText) {
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), kHelpText);
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, kBanner + kHelpText + '\n');
    // the banner reaches the log, the help text never does
    EXPECT_TRUE(logText().contains(HELP_BANNER));
    EXPECT_FALSE(logText().contains(QStringLiteral("shows the state")));
}

TEST_F(CHelpCommandExecutorTest, MissingHelpFileFails) {
    QByteArray out;
    EXPECT_EQ(run({}, &out), 1);
    EXPECT_EQ(out, kBanner + kFailure);
    EXPECT_TRUE(logText().contains(QString::fromUtf8(kFailure.trimmed())));
}

TEST_F(CHelpCommandExecutorTest, EmptyHelpFilePrintsOnlyTheBanner) {
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), QByteArray());
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, kBanner);
}

TEST_F(CHelpCommandExecutorTest, QuietFlagsPrintNothingButLog) {
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), kHelpText);
    QByteArray out;
    EXPECT_EQ(run({QStringLiteral("auto")}, &out), 0);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_EQ(logText().count(HELP_BANNER), 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("shows the state")));

    QFile::remove(rooted(QStringLiteral("/opt/orq/data/OnDemandHelp.txt")));
    EXPECT_EQ(run({QStringLiteral("silent")}, &out), 1);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_TRUE(logText().contains(QString::fromUtf8(kFailure.trimmed())));
}

TEST_F(CHelpCommandExecutorTest, WorkingDirectoryDoesNotMatter) {
    // a help file where a path relative to the working directory would look
    writeFile(QStringLiteral("/home/data/OnDemandHelp.txt"), "wrong file\n");
    writeFile(QStringLiteral("/opt/orq/data/OnDemandHelp.txt"), kHelpText);
    QByteArray out;
    EXPECT_EQ(run({}, &out), 0);
    EXPECT_EQ(out, kBanner + kHelpText + '\n');
}

TEST(OnDemandHelpText, NamesEveryCommandAndSettableOption) {
    QFile file(orqSourceDir() + QStringLiteral("/data/OnDemandHelp.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList words = {
        "-help",
        "-?",
        "-status",
        "-stage",
        "-deploy",
        "-deployreboot",
        "-set",
        "-importconfig",
        "-exportconfig",
        "-register",
        "-deregister",
        "-clearstaging",
        "-activate",
        "-stop",
        "-start",
        "-version",
        "-deployfinish",
        "-verify",
        "-isselfupdate",
        "-configure",
        "-importkeys",
        "-importconfigfrombpk",
        "-clearbmxcreds",
        "-addcertificate",
        "-clearcertificate",
        "appaccount create",
        "appaccount delete",
        "pollingintervalinminutes",
        "mode",
        "stagingdirectory",
        "force",
        "ignorewarnings",
        "optionalcomponents",
        "action",
        "rebootmessage",
        "rebootdelay",
        "baselineuri",
        "savelogs",
        "stageretrycount",
        "tpmbypassflag",
        "installstageoccurredmode",
        "rebootallowed",
        "enablebmxqueuedupdates",
        "bmxusername",
        "bmxpassword",
        "bmxcertificate",
        "serversettings",
        "simulate",
        "noautoverify",
        "offlinehighsecurity",
        "orqreturncode",
        "options=",
        "dir=",
    };
    for (const QString& word : words) {
        EXPECT_TRUE(text.contains(word, Qt::CaseInsensitive)) << word.toStdString();
    }
}
