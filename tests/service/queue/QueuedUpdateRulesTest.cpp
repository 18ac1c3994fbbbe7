// The queued-update executor's preconditions, task command words and task
// selection rules, and the task record's word tables, over the local records.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/LocalStoreTest.h"

namespace {

// Puts the words into a new record under the kUpdatableBy key, the place the two updater rules
// read. An empty list still gives a real record, so it tests a different case from the null
// pointers at the end of UpdaterRules.
KSharedPtr updaters(const QStringList& words) {
    KSharedPtr record(new CKIntent());
    record->setStringList(CBMXUpdateTask::kUpdatableBy, words);
    return record;
}

class QueuedUpdateRulesTest : public LocalStoreTest {
protected:
    // The base class comes first because m_adapter and m_store are used here. m_tqs has to exist
    // before m_metadata, which takes it as a plain pointer.
    void SetUp() override {
        LocalStoreTest::SetUp();
        m_tqs = std::make_unique<CTQSInterface>(m_adapter.get(), 0, false);
        m_metadata = std::make_unique<CORQMetadataInterface>(m_tqs.get(), m_store.get(), false);
        // The mini-ISO flag is a static shared by the whole test process, so its value is kept
        // here and put back in TearDown.
        m_miniIso = CGlobal::s_isMiniIsoMode;
        CGlobal::s_isMiniIsoMode = false;
        unsetEnv("MINISOTALVAR");
    }
    void TearDown() override {
        // The flag goes back first, then the objects go in the reverse of their building order:
        // m_metadata points at m_tqs, and both must be gone before the base class tears down what
        // they were built on.
        CGlobal::s_isMiniIsoMode = m_miniIso;
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }
    // Builds a new executor on each call, so settings changed between calls are met by a fresh
    // object. It gets plain pointers to m_metadata and m_adapter and must not outlive TearDown.
    // Both command executors are null, so tests here must stay with rules that do not run them.
    std::unique_ptr<CBMXQueuedUpdateExecutor> executor(bool skipOffline = false) {
        return std::make_unique<CBMXQueuedUpdateExecutor>(
            false, false, m_metadata.get(), m_adapter.get(), CCommandExecutorSharedPtr(),
            CCommandExecutorSharedPtr(), QSharedPointer<CSecurityUtility>(), false, skipOffline,
            QString());
    }

    std::unique_ptr<CTQSInterface> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    bool m_miniIso = false;
};

}  // namespace

// A new executor has a payload record that exists but has no attributes, and its update code
// starts at 1, not 0.
TEST_F(QueuedUpdateRulesTest, ConstructionHoldsItsParts) {
    auto queued = executor();
    EXPECT_NE(queued->taskAccess(), nullptr);
    EXPECT_NE(queued->install(), nullptr);
    ASSERT_FALSE(queued->taskPayload().isNull());
    EXPECT_TRUE(queued->taskPayload()->attributeNames().isEmpty());
    EXPECT_EQ(queued->queuedUpdateCode(), 1);
    EXPECT_FALSE(queued->cumulativeReboot());
    EXPECT_FALSE(queued->cumulativeFailure());
}

// Each row sets the environment, the process list and both local records, then asks a fresh
// executor whether it may run. The rows differ from a passing case in few places, so a wrong
// answer points to the rule concerned.
TEST_F(QueuedUpdateRulesTest, Preconditions) {
    struct Row {
        const char* name;
        QByteArray miniIso;  // empty: unset
        QString mode;
        bool skipOffline;
        bool zamRunning;
        QString requestor;
        QString status;
        bool allowed;
        // Text that must turn up in the log during the row. A null pointer means the log is not
        // checked, not that it has to stay silent.
        const char* logged;
    };
    const char* offline = "Mode is recognised as Offline";
    const char* zam = "An instance of ZAM is already running. Deployment not allowed";
    const char* waiting =
        "Operation Requestor is KXHelmora and Request state is Pending, not starting deployment";
    // The offline check respects case: "Offline" is refused while "offline" passes. MINISOTALVAR
    // is judged as a number, so "01" counts as 1 and lets "Offline" through, but "x1" does not.
    // For requestor KXHelmora the status decides: "Pending" is refused, while "scheduled", even in
    // lower case, and "InstalledPendingReboot" pass.
    const QList<Row> rows = {
        {"offline refused", "", "Offline", false, false, "OS Administrator", "Staged", false,
         offline},
        {"offline in lower case passes", "", "offline", false, false, "OS Administrator", "", true,
         nullptr},
        {"mini-ISO lets offline pass", "1", "Offline", false, false, "OS Administrator", "", true,
         "MINISOTALVAR flag is enabled"},
        {"a leading zero still counts", "01", "Offline", false, false, "OS Administrator", "", true,
         nullptr},
        {"not a number does not count", "x1", "Offline", false, false, "OS Administrator", "",
         false, offline},
        {"TALVAR skips the offline check", "", "Offline", true, false, "OS Administrator", "", true,
         nullptr},
        {"a running update manager", "", "Online", false, true, "OS Administrator", "Staged", false,
         zam},
        {"manager's request still pending", "", "Online", false, false, "KXHelmora", "Pending",
         false, waiting},
        {"scheduled in lower case", "", "Online", false, false, "KXHelmora", "scheduled", true,
         nullptr},
        {"installed pending reboot", "", "Online", false, false, "KXHelmora",
         "InstalledPendingReboot", true, nullptr},
        {"empty requestor and status", "", "", false, false, "", "", false,
         "Operation Requestor is and Request state is ,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that a flag raised during an earlier one cannot let a later
        // "Offline" row pass.
        CGlobal::s_isMiniIsoMode = false;
        if (row.miniIso.isEmpty()) {
            unsetEnv("MINISOTALVAR");
        } else {
            setEnv("MINISOTALVAR", row.miniIso);
        }
        // The running manager shows up only as a process line in the fake ps output. The header
        // alone stands for a host without it.
        setFakeStdout("ps", row.zamRunning ? "  PID TTY TIME CMD\n 7 ? 00:00:01 kxzam_service_x64\n"
                                           : "  PID TTY TIME CMD\n");
        writeRecord("CORQData",
                    QJsonDocument(QJsonObject{{"OperationRequestor", row.requestor}}).toJson());
        writeRecord("CORQSettingsData", QJsonDocument(QJsonObject{{"OperationMode", row.mode},
                                                                  {"RequestStatus", row.status}})
                                            .toJson());
        // The log grows over all the rows. Only the text after this mark is searched, otherwise
        // the offline line of the first row would also satisfy the later "x1" row.
        const int mark = m_log->text().size();
        EXPECT_EQ(executor(row.skipOffline)->isCommandAllowed(), row.allowed);
        if (row.logged != nullptr) {
            EXPECT_TRUE(m_log->text().mid(mark).contains(QString::fromLatin1(row.logged)))
                << m_log->text().mid(mark).toStdString();
        }
    }
}

// Words are matched whole and without regard to case, so "RESETBMC" gives 3. Whatever matches
// nothing gives 6, which covers both the empty string and "Apply Update" with its blank.
TEST_F(QueuedUpdateRulesTest, TaskCommandWords) {
    const QList<QPair<QString, int>> rows = {{"ApplyUpdate", 0},
                                             {"resetserver", 1},
                                             {"hostpoweroff", 2},
                                             {"RESETBMC", 3},
                                             {"HardPowerCycle", 4},
                                             {"wait", 5},
                                             {"", 6},
                                             {"Apply Update", 6}};
    for (const auto& row : rows) {
        EXPECT_EQ(CBMXQueuedUpdateExecutor::taskCommandFromString(row.first), row.second)
            << row.first.toStdString();
    }
}

TEST_F(QueuedUpdateRulesTest, UpdaterRules) {
    struct Row {
        QStringList words;
        bool agent;
        bool uefiOnly;
    };
    // One fitting entry among several is enough for the agent rule, and the entry has to match as
    // a whole: "runtimeagent" next to "Bmc" counts, "RuntimeAgent2" does not. The UEFI rule wants
    // that word to be the sole entry, so "Uefi" with "Bmc" satisfies neither rule, and nor does an
    // empty list.
    const QList<Row> rows = {
        {{"Bmc", "runtimeagent"}, true, false},
        {{"ZAM/ORQ"}, true, false},
        {{"RuntimeAgent2"}, false, false},
        {{"Uefi", "Bmc"}, false, false},
        {{"UEFI"}, false, true},
        {{}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words.join(',').toStdString());
        EXPECT_EQ(CBMXQueuedUpdateExecutor::isUpdatableByAgent(updaters(row.words)), row.agent);
        EXPECT_EQ(CBMXQueuedUpdateExecutor::isUpdatableByUefiOnly(updaters(row.words)),
                  row.uefiOnly);
    }
    // A null record is a valid argument and is answered with false by both rules.
    EXPECT_FALSE(CBMXQueuedUpdateExecutor::isUpdatableByAgent(KSharedPtr()));
    EXPECT_FALSE(CBMXQueuedUpdateExecutor::isUpdatableByUefiOnly(KSharedPtr()));
}

TEST_F(QueuedUpdateRulesTest, NewerVersion) {
    struct Row {
        const char* available;
        const char* installed;
        bool newer;
        bool sameLine;  // the "only build differs" line
    };
    // Three numeric parts decide, compared from the left. "6.2.08" equals "6.2.8", a missing part
    // counts as 0 ("6.2" equals "6.2.0"), and a fourth part is ignored. A part that is not a
    // number also counts as 0: "1-7" in "6.2.1-7" equals the last part of "6.2.0", and "x.3.0"
    // beats "0.2.9" because 0 ties and 3 is above 2.
    const QList<Row> rows = {
        {"6.3.1", "6.2.1", true, false},   {"5.9.9", "6.2.1", false, false},
        {"6.2.08", "6.2.8", false, true},  {"6.2.1.5", "6.2.1.4", false, true},
        {"6.2.1-7", "6.2.0", false, true}, {"7", "6.9.9", true, false},
        {"6.2", "6.2.0", false, true},     {"x.3.0", "0.2.9", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.available) + " / " + row.installed);
        const int mark = m_log->text().size();
        EXPECT_EQ(CBMXQueuedUpdateExecutor::isNewerVersion(row.available, row.installed),
                  row.newer);
        // Compared with the expected flag in both directions, so the line must also be absent when
        // the versions really differ, as with "5.9.9" against "6.2.1".
        EXPECT_EQ(m_log->text().mid(mark).contains(QStringLiteral(
                      "Upgrade is not allowed if Component versions are same and only build no "
                      "is different")),
                  row.sameLine);
    }
}

// Words are read without regard to case, and 0 is the answer for a word outside the table. In the
// other direction both 0 and a number past the end, such as 6, give "Unknown".
TEST_F(QueuedUpdateRulesTest, RecordWordTables) {
    EXPECT_EQ(CBMXUpdateTask::stateFromString("complete"), 3);
    EXPECT_EQ(CBMXUpdateTask::stateFromString("Done"), 0);
    EXPECT_EQ(CBMXUpdateTask::stateToString(0), QStringLiteral("Unknown"));
    EXPECT_EQ(CBMXUpdateTask::stateToString(2), QStringLiteral("InProgress"));
    EXPECT_EQ(CBMXUpdateTask::stateToString(6), QStringLiteral("Unknown"));
    EXPECT_EQ(CBMXUpdateTask::activatesFromString("afterhardpowercycle"), 4);
    EXPECT_EQ(CBMXUpdateTask::activatesFromString("Later"), 0);
    EXPECT_EQ(CBMXUpdateTask::criticalityFromString("CRITICAL"), 3);
    EXPECT_EQ(CBMXUpdateTask::criticalityFromString(""), 0);
}
