// The queued-update executor's wait for a task item someone else carries
// out, in virtual time against the emulator's task queue, and its question
// whether the queue still waits for a reboot.
#include <gtest/gtest.h>

#include <memory>

#include "AdapterFixture.h"
#include "CRecordingClock.h"
#include "platform/CClock.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

namespace {

const QString kItem = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/1");
// what one read of an item that is not there takes: the adapter's attempts,
// each followed by its pause
constexpr qint64 kNotFoundReadMs =
    qint64(CTQSAdapter::kRequestAttempts) * CTQSAdapter::kRetryPauseMs;

// one task item by someone else, without a component to read
std::string oneTask(const std::string& members, const std::string& changes = "[]") {
    // The result is a bare JSON member without outer braces: startVnic() takes it like this, while
    // apply() needs "{" and "}" put around it. The members text is spliced in after a trailing
    // comma, so it must hold at least one member and no comma at its end. The changes text has to
    // be a complete JSON array.
    return R"("updateService": {"tasks": [{"Id": "1", "Filename": "fw.zip", "Component": null,
               "UpdatableBy": ["Bmc"], )" +
           members + R"(}], "changes": )" + changes + "}";
}

class QueuedTaskWaitTest : public AdapterFixture {
protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        // Goes in after the base SetUp, so that this clock is the one in force when the test body
        // runs and its pauses can be counted.
        CClock::setInstance(&m_counting);
    }
    void TearDown() override {
        // The global clock pointer must leave m_counting before the fixture object, and m_counting
        // with it, is destroyed. The objects below are then released in reverse order of
        // construction, because each holds a raw pointer to an earlier one or to the adapter, and
        // all of them must be gone before the base TearDown.
        CClock::setInstance(&clock());
        m_executor.reset();
        m_metadata.reset();
        m_view.reset();
        AdapterFixture::TearDown();
    }
    // Built on the first call, which the tests make only after startVnic(). Later calls in the
    // same test return the same object, so its cumulative flags carry over from one table row to
    // the next unless they are set again.
    CBMXQueuedUpdateExecutor& executor() {
        if (!m_executor) {
            m_view = std::make_unique<CTQSInterface>(&adapter(), false, false);
            m_metadata = std::make_unique<CORQMetadataInterface>(m_view.get(), nullptr, false);
            m_executor = std::make_unique<CBMXQueuedUpdateExecutor>(
                false, false, m_metadata.get(), &adapter(), CCommandExecutorSharedPtr(),
                CCommandExecutorSharedPtr(), QSharedPointer<CSecurityUtility>(), false, false,
                QString());
        }
        return *m_executor;
    }
    // Counts by pause length, which keeps the adapter's own retry pauses out of the number of
    // polls.
    int pauses() const { return m_counting.count(CBMXQueuedUpdateExecutor::kWaitPollMs); }
    size_t reads(const QString& path = kItem) const {
        return sent("GET", path.toStdString()).size();
    }

    CRecordingClock m_counting;
    std::unique_ptr<CTQSInterface> m_view;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    std::unique_ptr<CBMXQueuedUpdateExecutor> m_executor;
};

}  // namespace

TEST_F(QueuedTaskWaitTest, FinishedItemsFoldIntoTheFlags) {
    struct Row {
        const char* name;
        std::string members;
        bool rebootBefore;
        bool failureBefore;
        bool reboot;
        bool failure;
    };
    // The two flags after the JSON are the state before the wait, the last two the state expected
    // after it. The third row, for example, starts with a reboot pending and no failure (true,
    // false) and ends as (false, true).
    const QList<Row> rows = {
        {"Complete: never failed, whatever it says",
         R"("State": "Complete", "Result": {"MessageId": "UpdateFailed"})", false, false, false,
         false},
        {"Complete asking for a system reset",
         R"("State": "Complete", "Result": {"MessageId": "SystemResetRequired"})", false, false,
         true, false},
        {"Exception with UpdateFailed clears the reboot",
         R"("State": "Exception", "Result": {"MessageId": "UpdateFailed"})", true, false, false,
         true},
        {"Exception with a success word", R"("State": "Exception", "Result": {"MessageId":
         "Success"})",
         false, false, false, false},
        // as the walk counts an item it finds Expired
        {"Expired without a result fails", R"("State": "Expired", "Result": null)", true, false,
         false, true},
        {"a failure on arrival changes nothing",
         R"("State": "Complete", "Result": {"MessageId": "SystemResetRequired"})", true, true, true,
         true},
    };
    bool started = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the first row starts the emulator; later rows change the task in the running one,
        // so the executor and its adapter stay in use.
        if (!started) {
            startVnic(oneTask(row.members));
            started = true;
        } else {
            emulator().apply(bmxemu::parseScenarioText("{" + oneTask(row.members) + "}"));
        }
        // Sets both flags anew, otherwise the outcome of the previous row would leak into this
        // one.
        executor().setCumulativeFlags(row.rebootBefore, row.failureBefore);
        // The log keeps growing over the rows. Without the mark, the completion message of the
        // first row would satisfy the check for all later ones.
        const int mark = logText().size();
        KSharedPtr last;
        // 0 means the item reached an end state, even a failed one; the failure shows only in the
        // cumulative flags. The waits that give up return 1.
        EXPECT_EQ(executor().waitForTask(kItem, last), 0);
        EXPECT_EQ(executor().cumulativeReboot(), row.reboot);
        EXPECT_EQ(executor().cumulativeFailure(), row.failure);
        EXPECT_TRUE(logText().mid(mark).contains("Component [fw.zip] deployment completed"));
        EXPECT_EQ(last->getString(CBMXUpdateTask::kTaskFilename, nullptr), "fw.zip");
    }
    // finished at the first read: never a pause
    EXPECT_EQ(pauses(), 0);
}

TEST_F(QueuedTaskWaitTest, AnItemThatIsNeverFoundGetsFiveMinutes) {
    startVnic(oneTask(R"("State": "InProgress")"));
    const QString gone = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/9");
    const qint64 start = CClock::nowMs();
    KSharedPtr last;
    EXPECT_EQ(executor().waitForTask(gone, last), 1);
    // the adapter spends its attempts on every not-found read; the grace
    // counts from the first answer, the check comes after each pause
    const qint64 firstAnswer = kNotFoundReadMs;
    const qint64 cycle = kNotFoundReadMs + CBMXQueuedUpdateExecutor::kWaitPollMs;
    // The wait ends after the smallest n with n * cycle - firstAnswer > grace; the division rounds
    // down and the + 1 makes the excess strict. If a not-found read took 10 s, with 30 s pauses
    // and 300 s of grace, 310 / 40 gives 7, plus 1 is 8: 320 - 10 = 310 is past the grace, while 7
    // cycles give only 270.
    const int polls = int((firstAnswer + CBMXQueuedUpdateExecutor::kWaitGraceMs) / cycle) + 1;
    EXPECT_EQ(pauses(), polls);
    EXPECT_EQ(CClock::elapsedSince(start), polls * cycle);
    EXPECT_GT(CClock::elapsedSince(start) - firstAnswer, CBMXQueuedUpdateExecutor::kWaitGraceMs);
    // One cycle earlier the grace had not yet been exceeded, so the wait did not run a poll too
    // long.
    EXPECT_LE(CClock::elapsedSince(start) - cycle - firstAnswer,
              CBMXQueuedUpdateExecutor::kWaitGraceMs);
    EXPECT_TRUE(logMentions("GET command for " + gone +
                            " failed with return code 404, Task queue URI might have deleted. "
                            "Please retry the operation to update other pending task queue "
                            "items."));
    // No read ever succeeded, so there is no item to hand back.
    EXPECT_TRUE(last->attributeNames().isEmpty());
    // Giving up on a missing item is reported by the return value alone and does not count as a
    // failed update.
    EXPECT_FALSE(executor().cumulativeFailure());
}

TEST_F(QueuedTaskWaitTest, AnItemInProgressForAnHour) {
    startVnic(oneTask(R"("State": "InProgress")"));
    const qint64 start = CClock::nowMs();
    KSharedPtr last;
    EXPECT_EQ(executor().waitForTask(kItem, last), 1);
    // 120 pauses of 30 s make exactly one hour, which is not yet past the limit; the 121st ends
    // the wait at 60:30, or 3630000 ms. Successful reads take no virtual time.
    EXPECT_EQ(pauses(), 121);
    EXPECT_EQ(CClock::elapsedSince(start), 3630000);
    EXPECT_TRUE(logMentions("Component fw.zip not completed within one hour timeout period"));
    // every 20 polls: 10, 20, ... 60 minutes
    for (int minutes = 10; minutes <= 60; minutes += 10) {
        EXPECT_TRUE(logMentions(
            QStringLiteral("Waited for the BMX task queue for %1 minutes").arg(minutes)));
    }
    EXPECT_FALSE(logMentions("Waited for the BMX task queue for 70 minutes"));
}

TEST_F(QueuedTaskWaitTest, GoneAfter58MinutesEndsAt63) {
    // read 116 times (up to 57:30), not found from 58:00 on
    startVnic(oneTask(R"("State": "InProgress")",
                      R"([{"task": "1", "afterReads": 116, "delete": true}])"));
    const qint64 start = CClock::nowMs();
    KSharedPtr last;
    // Once the item is gone, its five minutes decide and not the hour, so the wait runs on past
    // 60:30.
    EXPECT_EQ(executor().waitForTask(kItem, last), 1);
    // the first not-found answer came at 58:00 plus the adapter's attempts:
    // the limit 5 minutes after it, the wait ends at the first check past it
    const qint64 limit = 58 * 60000 + kNotFoundReadMs + CBMXQueuedUpdateExecutor::kWaitGraceMs;
    const qint64 elapsed = CClock::elapsedSince(start);
    const qint64 cycle = kNotFoundReadMs + CBMXQueuedUpdateExecutor::kWaitPollMs;
    EXPECT_GT(elapsed, limit);
    EXPECT_LE(elapsed - cycle, limit);
    // 116 reads with 30 s pauses take 3480000 ms; the remaining 324000 ms are whole not-found
    // cycles.
    EXPECT_EQ(elapsed, 3804000);
    EXPECT_TRUE(logMentions("GET command for " + kItem + " failed with return code 404"));
    // The failed reads leave the last good copy of the item in place.
    EXPECT_EQ(last->getString(CBMXUpdateTask::kTaskFilename, nullptr), "fw.zip");
}

TEST_F(QueuedTaskWaitTest, UefiOnlyItemsAtTheHeadOfWhatIsLeft) {
    struct Row {
        const char* name;
        std::string tasks;
        bool required;
    };
    // Lacks the Id and the braces, so that each row can place the item at its own position.
    const std::string uefi = R"("State": "Pending", "UpdatableBy": ["Uefi"], "Component": null)";
    // Complete items are passed over and the first one left decides: it must be pending with Uefi
    // as its only updater. An item in progress at the head therefore hides the Uefi item behind
    // it.
    const QList<Row> rows = {
        {"first in the queue", R"([{"Id": "1", )" + uefi + "}]", true},
        {"behind a complete item",
         R"([{"Id": "1", "State": "Complete", "Component": null}, {"Id": "2", )" + uefi + "}]",
         true},
        {"behind an item in progress",
         R"([{"Id": "1", "State": "InProgress", "Component": null}, {"Id": "2", )" + uefi + "}]",
         false},
        {"another updater too",
         R"([{"Id": "1", "State": "Pending", "UpdatableBy": ["Uefi", "Bmc"],
              "Component": null}])",
         false},
        {"an empty queue", "[]", false},
    };
    bool started = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string part = R"("updateService": {"tasks": )" + row.tasks + "}";
        if (!started) {
            startVnic(part);
            started = true;
        } else {
            emulator().apply(bmxemu::parseScenarioText("{" + part + "}"));
        }
        const int mark = logText().size();
        EXPECT_EQ(executor().isQueuedRebootRequired(), row.required);
        // The message must appear exactly when the answer is no, and be absent when it is yes.
        EXPECT_EQ(logText().mid(mark).contains("Activation cannot be performed."), !row.required);
    }
}
