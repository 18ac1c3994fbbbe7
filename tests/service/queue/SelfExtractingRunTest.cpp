/*
 * Runs a fake self-extracting package through the installer and checks what it was started with
 * and how its end is judged. The fixture writes an executable script into a directory with an
 * awkward name; the script's recorded calls and working directory are then read back. Besides its
 * return value, a run reports through a type number and a result word, which the fixture keeps as
 * members. The tests cover the arguments, the meaning of the exit codes, and runs that cannot
 * start or do not end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "CFastClock.h"
#include "InstallTest.h"
#include "constants/Constants.h"

// A self-extracting package run in its own directory with its arguments;
// its exit code is the result.

namespace {

class SelfExtractingRunTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        // a directory a shell line would take apart if it were not quoted
        m_location = makeDir(QStringLiteral("/var/tmp/orq/queued/fw dir's $(x)"));
        const QString package = m_location + QStringLiteral("/fw.zqexe64");
        QFile file(package);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(packageScript());
        file.close();
        // The execute bit is added to the permissions the new file already has. Without it the
        // package could not be started.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // m_type and m_word are filled in by the call and keep their values until a later run writes
    // them again.
    int run(const QStringList& parameters, qint64 size) {
        return m_install.runSelfExtractingComponent(m_location, QStringLiteral("fw.zqexe64"),
                                                    parameters, m_type, m_word, size);
    }
    QList<QStringList> packageCalls() const { return fakeCalls(QStringLiteral("package")); }

    QString m_location;
    // These starting values are not those of a success, so a successful run has to overwrite both.
    // A run that is not carried out must leave them as they are.
    int m_type = 100;
    QString m_word = TASK_RESULT_UPDATE_FAILED;
};

}  // namespace

TEST_F(SelfExtractingRunTest, ArgumentsBySizeAndParameters) {
    const QString tmp = QStringLiteral("--tmp=") + m_location;
    struct Row {
        qint64 size;
        QStringList parameters;
        QStringList arguments;
    };
    // The limit is 104857600 bytes, 100 MiB: at that size nothing is added, one byte more puts
    // "--tmp=" first. "-s" and "-f" stand in only when no parameters were given, so a list holding
    // just the signature switch ends up empty. That switch is dropped only in its exact lower-case
    // spelling.
    const Row rows[] = {
        {104857600, {}, {"-s", "-f"}},
        {104857601, {}, {tmp, "-s", "-f"}},
        // the signature switch is esxcli's: the package gets nothing at all
        {104857600, {"--no-sig-check"}, {}},
        {104857601, {"--no-sig-check"}, {tmp}},
        {104857600, {"-x"}, {"-x"}},
        {104857601, {"-x"}, {tmp, "-x"}},
        {104857601,
         {"--NO-SIG-CHECK", "--no-sig-check", "a b; touch injected"},
         {tmp, "--NO-SIG-CHECK", "a b; touch injected"}},
    };
    const QString before = QDir::currentPath();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parameters.join(' ').toStdString() + " " + std::to_string(row.size));
        // The call log is removed before each run, so the count of one below belongs to this row
        // alone.
        QFile::remove(rooted(QStringLiteral("/fake-calls.log")));
        EXPECT_EQ(run(row.parameters, row.size), 0);
        ASSERT_EQ(packageCalls().size(), 1);
        EXPECT_EQ(packageCalls().first(), row.arguments);
        EXPECT_EQ(m_type, 0);
        EXPECT_EQ(m_word, TASK_RESULT_SUCCESS);
    }
    // The package ran in its own directory, while the test process stayed in the one it was in
    // before.
    EXPECT_EQ(readFile(QStringLiteral("/package.cwd")).trimmed(), QFile::encodeName(m_location));
    EXPECT_EQ(QDir::currentPath(), before);
    // Had a shell split the argument "a b; touch injected", a file of that name would have
    // appeared in the working directory or the root.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("injected")));
    EXPECT_FALSE(exists(QStringLiteral("/injected")));
}

TEST_F(SelfExtractingRunTest, ExitCodeIsTheResultAndItsLogTheConsoleLog) {
    // The number comes back unchanged, also as the type; only the word is looked up. Codes 4 and
    // 12 share the failure word.
    const QList<QPair<int, QString>> rows = {
        {0, TASK_RESULT_SUCCESS},
        {1, TASK_RESULT_SYSTEM_RESET_REQUIRED},
        {3, TASK_RESULT_ALREADY_UP_TO_DATE},
        {4, TASK_RESULT_UPDATE_FAILED},
        {5, TASK_RESULT_CANCELLED},
        {12, TASK_RESULT_UPDATE_FAILED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        setFakeExit(QStringLiteral("package"), row.first);
        EXPECT_EQ(run({}, 1), row.first);
        EXPECT_EQ(m_type, row.first);
        EXPECT_EQ(m_word, row.second);
    }
    // the console chatter gave way to the package's section of the shared log
    EXPECT_EQ(QString::fromUtf8(readFile(QStringLiteral("/opt/orq/tmp/fw_zqexe64.log"))),
              INSTALL_LOG_BANNER + QStringLiteral("installed[0m  fine\n"));
}

TEST_F(SelfExtractingRunTest, NotCarriedOutWhenItCannotRunOrNeverEnds) {
    // no shared log can be begun: nothing runs
    writeFile(COMPONENT_LOG_DIR, "in the way");
    EXPECT_EQ(run({}, 1), DEPLOY_NOT_CARRIED_OUT);
    EXPECT_TRUE(packageCalls().isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Unable to configure component log")));
    // The file standing where the log directory belongs has to go, or the second half would fail
    // for the same reason as the first.
    QFile::remove(rooted(COMPONENT_LOG_DIR));

    // a package that never ends is stopped at the limit
    setFakeAnswer(QStringLiteral("package"), QStringLiteral("SLEEP"), "600");
    CFastClock fast;
    // The clock is global and "fast" is a local object, so the usual one is put back before the
    // checks. The wait for the limit passes in this clock's time.
    CClock::setInstance(&fast);
    const int result = run({}, 1);
    CClock::setInstance(&clock());
    EXPECT_EQ(result, DEPLOY_NOT_CARRIED_OUT);
    EXPECT_GE(fast.sleptMs(), CInstall::kCommandLimitMs);
    EXPECT_EQ(m_type, 100);
    EXPECT_EQ(m_word, TASK_RESULT_UPDATE_FAILED);
    EXPECT_TRUE(logged(
        QStringLiteral("did not end within %1 ms and was stopped").arg(CInstall::kCommandLimitMs)));
}
