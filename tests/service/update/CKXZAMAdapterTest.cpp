// Runs of the fake update manager through the adapter: results, limits, the
// combined reports a verify removes, and the least forms around the runs.
#include <gtest/gtest.h>

#include <QDateTime>
#include <cerrno>
#include <csignal>

#include "ZamBundleTest.h"
#include "platform/CClock.h"

namespace {

// The run tests write a scenario for the fake manager, make an adapter, call install, stage or
// verify, and then compare the returned code with the captured log and the journal the fake
// leaves. The journal's last entry stands for the latest run, so it is read right after the call
// it belongs to. The clock is state shared through CClock::setInstance: a test may put in its own,
// and TearDown puts the fixture's back. Code mappings and file lists are checked on adapters that
// need no run.
class ZamAdapterTest : public ZamBundleTest {
protected:
    void TearDown() override {
        // RunLimitsOfDeployAndVerify installs a clock that lives on its own stack. That object is
        // gone by now, so the fixture's clock has to be back before the base teardown runs.
        CClock::setInstance(&clock());
        ZamBundleTest::TearDown();
    }
    static QJsonObject scenario(std::initializer_list<QPair<QString, QJsonValue>> members) {
        QJsonObject object;
        for (const auto& member : members) {
            // insert replaces, so a name given twice keeps its last value.
            object.insert(member.first, member.second);
        }
        return object;
    }
    // no process of the fake's last run is left
    void expectManagerGone() {
        ASSERT_FALSE(journal().isEmpty());
        const pid_t pid = pid_t(journal().last().value(QStringLiteral("pid")).toInt());
        // A missing pid reads as 0, and kill(0, 0) would address the test's own process group and
        // succeed, so the value must be positive before the probe.
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
        // nobody has waited for still exists as a zombie, so ESRCH also shows that it was reaped.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    // Drops the three outputs of a stage for tests that look at the result code alone. The limit
    // is in milliseconds and comes with the call, while install and verify take none.
    int stage(CKXZAMAdapter& adapter, int runLimitMs) {
        KIntentList needsInstall;
        bool ownPackage = false;
        QString ownFile;
        return adapter.stage(needsInstall, ownPackage, ownFile, runLimitMs);
    }
};

// every sleep counts this many times over: a limit of hours passes in a few
// real slices of the process wait
class CFastClock : public CVirtualClock {
public:
    // A requested sleep of 100 ms counts as 3600000 ms, one hour, so a limit of 21600000 ms is
    // used up after 600 ms of requested sleep.
    static constexpr qint64 kScale = 36000;
    int sleepMs(qint64 ms) override { return CVirtualClock::sleepMs(ms * kScale); }
};

}  // namespace

TEST_F(ZamAdapterTest, ExitCodeGivesRunResult) {
    // Pairs of process exit code and run result. An exit status holds 8 bits, so a manager that
    // ends with -1 is seen as 255, -2 as 254 and -3 as 253; 2, 4 and 252 all fall to result 1.
    const QList<QPair<int, int>> cases = {{0, 2},   {1, 3},   {3, 4},   {2, 1}, {252, 1},
                                          {253, 7}, {254, 6}, {255, 5}, {4, 1}};
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    for (const auto& [exitCode, result] : cases) {
        SCOPED_TRACE(exitCode);
        writeScenario(scenario({{QStringLiteral("exitCode"), exitCode}}));
        EXPECT_EQ(adapter->install(), result);
        ASSERT_FALSE(journal().isEmpty());
        // Shows that the fake really ended with the asked code, so the result above was mapped
        // from it and not from a run that failed some other way.
        EXPECT_EQ(journal().last().value(QStringLiteral("exitCode")).toInt(), exitCode);
    }
    // The log carries the mapped result, not the exit code: this 5 comes from the run that ended
    // with 255.
    EXPECT_TRUE(log().logged(QStringLiteral("ZAM completed return code : 5")));
    // The same mapping also takes the signed forms, which no exit status can deliver, so they go
    // straight to the function: -1 gives 5 just as 255 does.
    for (const auto& [exitCode, result] :
         QList<QPair<int, int>>{{-1, 5}, {-2, 6}, {-3, 7}, {-4, 1}}) {
        EXPECT_EQ(adapter->validateCommandResponse(exitCode), result) << exitCode;
    }
}

TEST_F(ZamAdapterTest, NodeReturnCodeGivesStatusWord) {
    // Signed and 8-bit forms of a code share a word, such as -4 and 252. Codes outside the table,
    // here 2 and 7, give Unknown and not a failure word.
    const QList<QPair<int, QString>> cases = {
        {0, "Success"},          {1, "SuccessRebootRequired"},  {3, "UptoDate"},
        {255, "GeneralFailure"}, {-1, "GeneralFailure"},        {254, "BadParameter"},
        {-2, "BadParameter"},    {253, "FailedToRunComponent"}, {-3, "FailedToRunComponent"},
        {252, "CommandFailed"},  {-4, "CommandFailed"},         {2, "Unknown"},
        {7, "Unknown"}};
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    for (const auto& [code, word] : cases) {
        EXPECT_EQ(adapter.convertToTQSNodeStatus(code), word) << code;
    }
}

TEST_F(ZamAdapterTest, ManagerPastItsLimitIsKilled) {
    // The run is set to 20000 ms against a limit of 500 ms, so it cannot end by itself before the
    // limit does.
    writeScenario(scenario({{QStringLiteral("runMs"), 20000}}));
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    EXPECT_EQ(stage(*adapter, 500), CKXZAMAdapter::kRunFailed);
    EXPECT_TRUE(log().logged(QStringLiteral("Timeout occurred = 500")));
    expectManagerGone();
    // the watcher's grace, on the clock
    EXPECT_GE(clock().sleptMs(), CKXZAMAdapter::kWatcherGraceMs);
    EXPECT_TRUE(log().logged(QStringLiteral("Stopped File Watcher")));
}

TEST_F(ZamAdapterTest, RunLimitsOfDeployAndVerify) {
    CFastClock fast;
    CClock::setInstance(&fast);
    writeScenario(scenario({{QStringLiteral("runMs"), 60000}}));
    struct Case {
        const char* name;
        bool shortTimeout;
        bool verify;
        int limitMs;
    };
    for (const Case& row :
         {Case{"deploy", false, false, CKXZAMAdapter::kDeployRunLimitMs},
          Case{"short deploy", true, false, CKXZAMAdapter::kShortDeployRunLimitMs},
          Case{"verify", false, true, CKXZAMAdapter::kVerifyRunLimitMs}}) {
        SCOPED_TRACE(row.name);
        // The short timeout is chosen when the adapter is made, so each row needs its own.
        auto adapter = makeAdapter(true, QStringLiteral("8.1"), row.shortTimeout);
        KIntentList needsInstall;
        EXPECT_EQ(row.verify ? adapter->verify(needsInstall) : adapter->install(),
                  CKXZAMAdapter::kRunFailed);
        EXPECT_TRUE(log().logged(QStringLiteral("Timeout occurred = %1").arg(row.limitMs)));
        expectManagerGone();
    }
    // The log gathers the messages of all three runs, so a count of 1 shows that just one of them
    // has the six-hour limit and the other two differ from it.
    EXPECT_EQ(log().count(QStringLiteral("Timeout occurred = 21600000")), 1);
}

TEST_F(ZamAdapterTest, ManagerThatGivesNoExitCode) {
    auto adapter = makeAdapter(false, QStringLiteral("7.6"));
    writeScenario(scenario({{QStringLiteral("fault"), QStringLiteral("nostart")}}));
    EXPECT_EQ(adapter->install(), CKXZAMAdapter::kRunFailed);
    // An empty journal shows that the fake recorded no run. This has to be checked before the
    // hanging run below, which does leave an entry with its pid.
    EXPECT_TRUE(journal().isEmpty());
    QFile::remove(managerPath(false));
    EXPECT_EQ(adapter->install(), CKXZAMAdapter::kRunFailed);
    writeScenario(scenario({{QStringLiteral("fault"), QStringLiteral("hang")}}));
    // The manager file was removed for the case before, so it is put back; otherwise the hang
    // would never be reached and the missing file would give the same result.
    installManager(false);
    EXPECT_EQ(stage(*adapter, 300), CKXZAMAdapter::kRunFailed);
    expectManagerGone();
}

TEST_F(ZamAdapterTest, StageAndVerifyReadTheReportOnlyAfterAGoodRun) {
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    KIntentList needsInstall;
    // a run that ended well but left no combined report
    for (int exitCode : {0, 1, 3}) {
        writeScenario(scenario({{QStringLiteral("exitCode"), exitCode}}));
        EXPECT_EQ(stage(*adapter, 60000), CKXZAMAdapter::kRunGeneralFailure) << exitCode;
        EXPECT_EQ(adapter->verify(needsInstall), CKXZAMAdapter::kRunGeneralFailure) << exitCode;
    }
    // any other run result is returned as it is
    for (const auto& [exitCode, result] : QList<QPair<int, int>>{{2, 1}, {253, 7}, {254, 6}}) {
        writeScenario(scenario({{QStringLiteral("exitCode"), exitCode}}));
        EXPECT_EQ(stage(*adapter, 60000), result) << exitCode;
        EXPECT_EQ(adapter->verify(needsInstall), result) << exitCode;
    }
    EXPECT_TRUE(needsInstall.isEmpty());
    EXPECT_TRUE(log().logged(QStringLiteral("ZAM return code while stage is : 6")));
    // None of the exit codes used here maps to 5, so this 5 can only stand for the missing report.
    EXPECT_TRUE(log().logged(QStringLiteral("ZAM return code while verify is : 5")));
    EXPECT_FALSE(adapter->hasFailedDependencies());
    EXPECT_TRUE(adapter->getFailedDependencyComponents().isEmpty());
}

TEST_F(ZamAdapterTest, VerifyRemovesEarlierCombinedReports) {
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    const QString dir = kZamDir + QLatin1Char('/');
    // The names differ in prefix, in extension and in the case of the extension, and one is a
    // directory with content, so the removal has to match more than one exact name and take a
    // whole tree.
    writeFile(dir + QStringLiteral("ZAM_Combined_Report_1.xml"), "<r/>");
    writeFile(dir + QStringLiteral("KXZAM_Combined_Report_2.XML"), "<r/>");
    writeFile(dir + QStringLiteral("ZAM_Combined_Report_3.csv"), "a,b");
    writeFile(dir + QStringLiteral("ZAM_Combined_Report_html/index.html"), "<p/>");
    writeFile(dir + QStringLiteral("Other_Report.xml"), "<r/>");
    writeFile(dir + ZAM_VERIFY_INPUT_FILE, "stale");
    KIntentList needsInstall;
    // The result is left unchecked, since the fake writes no report here and what counts is what
    // the run leaves on disk.
    adapter->verify(needsInstall);
    for (const char* name : {"ZAM_Combined_Report_1.xml", "KXZAM_Combined_Report_2.XML",
                             "ZAM_Combined_Report_3.csv", "ZAM_Combined_Report_html"}) {
        EXPECT_FALSE(exists(dir + QLatin1String(name))) << name;
    }
    EXPECT_TRUE(exists(dir + QStringLiteral("Other_Report.xml")));
    EXPECT_TRUE(log().logged(QStringLiteral("combinedreport folder is removed")));
    EXPECT_EQ(log().count(QStringLiteral("combinedreport file is removed")), 3);
    // the stale input file was replaced by this run's
    EXPECT_NE(readFile(dir + ZAM_VERIFY_INPUT_FILE), QByteArray("stale"));
    ASSERT_FALSE(journal().isEmpty());
    EXPECT_FALSE(journal().last().contains(QStringLiteral("refused")));
}

TEST_F(ZamAdapterTest, ManagerFileListsByGeneration) {
    // The two generations differ in the names of the two zam binaries, and the newer one adds
    // three files for its controller access. The comparison is of ordered lists, so a changed
    // order fails too.
    EXPECT_EQ(CKXZAMAdapter(zamDir(), sourcePath(), metadata(), false, true).zamFiles(),
              (QStringList{"kxoncfg", "zam_bin_x64", "libkxoncfg64.so", "zam_service_x64",
                           "gatherlogs.sh", "bmxrest", "bmxrest_plnk.so", "redfish.conf"}));
    EXPECT_EQ(CKXZAMAdapter(zamDir(), sourcePath(), metadata(), false, false).zamFiles(),
              (QStringList{"kxoncfg", "kxzam_bin_x64", "libkxoncfg64.so", "kxzam_service_x64",
                           "gatherlogs.sh"}));
    CKXZAMAdapter adapter(zamDir(), sourcePath(), metadata(), false, true);
    EXPECT_FALSE(adapter.isKXZAMRunning());
    EXPECT_TRUE(log().logged(QStringLiteral("In CKXZAMAdapter::isKXZAMRunning():")));
}

TEST_F(ZamAdapterTest, WatcherFollowsOnlyThisRunsExecutionDetails) {
    // The status code is free text here, which makes it a marker: the log then tells which of the
    // two files was read.
    const auto details = [](const char* code) {
        return QStringLiteral(
                   "<executiondetails><noderesults><node><name>localhost</name>"
                   "<status_code>%1</status_code><status_args>a,b</status_args></node>"
                   "</noderesults></executiondetails>")
            .arg(QLatin1String(code));
    };
    const QString earlier = writeFile(QStringLiteral("/var/log/zam/ZAM_Execution_Details_1.xml"),
                                      details("Earlier.Run").toUtf8());
    QFile file(earlier);
    // Qt sets a file time only on an open file. One hour back puts this file clearly before the
    // start of the run, even where file times are coarse.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    file.close();
    QJsonObject written;
    written.insert(QStringLiteral("name"), QStringLiteral("ZAM_Execution_Details_2.xml"));
    // The fake writes this file during the run, so its time is later than the start, unlike that
    // of the first file.
    written.insert(QStringLiteral("steps"), QJsonArray{details("This.Run.Started")});
    writeScenario(scenario({{QStringLiteral("executionDetails"), QJsonArray{written}}}));
    auto adapter = makeAdapter(true, QStringLiteral("8.1"));
    EXPECT_EQ(adapter->install(), CKXZAMAdapter::kRunSuccess);
    // the first look adopts the file, the look after the stop request reads it
    EXPECT_TRUE(log().logged(
        QStringLiteral("ZAM Granular status update Node Status Code is  This.Run.Started")));
    EXPECT_FALSE(log().mentions(QStringLiteral("Earlier.Run")));
    // the least metadata interface writes nothing yet
    EXPECT_TRUE(log().logged(QStringLiteral("Failed to set additional message")));
}
