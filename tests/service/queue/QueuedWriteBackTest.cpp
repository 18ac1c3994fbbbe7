// What the queued-update executor writes back into task items, and how it
// judges the results it reads from them, over the local records.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "QueueStoreTest.h"
#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CBMXUpdateTask.h"

namespace {

// Goes through the record's JSON text and back to an object, so whole bodies can be compared at
// once, without regard to member order, and an unexpected extra member fails the test.
QJsonObject tree(const KSharedPtr& record) {
    return QJsonDocument::fromJson(CKIntent::toJson(record.data()).toUtf8()).object();
}

// Builds the nesting the result judges read: a task item whose kTaskResult child holds MessageId.
// An empty id still leaves a result in place, which is judged differently from an item with no
// result at all.
KSharedPtr withMessageId(const QString& messageId) {
    KSharedPtr result(new CKIntent());
    result->setString(QStringLiteral("MessageId"), messageId);
    KSharedPtr task(new CKIntent());
    task->setChild(CBMXUpdateTask::kTaskResult, result, false);
    return task;
}

class QueuedWriteBackTest : public QueueStoreTest {
protected:
    // The return code is text and may be null. Only the test of the agent's own update passes one,
    // as the exit code its installer left behind.
    std::unique_ptr<CBMXQueuedUpdateExecutor> executor(const QString& returnCode = QString()) {
        return queuedExecutor(false, returnCode);
    }
};

}  // namespace

// The log is turned into Latin-1 bytes, cut to the last 2048, ended at the first zero byte and
// then read as UTF-8. The order matters for letters beyond ASCII: the accented letter becomes the
// single byte E9, which is no valid UTF-8 before a blank and so comes back as U+FFFD. A letter
// Latin-1 lacks has already become "?".
TEST(QueuedResultLog, CutToTheLastBytesUpToAZeroAsUtf8) {
    const QString tail = QString(CBMXQueuedUpdateExecutor::kResultLogBytes, QLatin1Char('b'));
    // 2952 letters "a" followed by 2048 letters "b", so a cut that is off by one byte would either
    // let an "a" in or lose a "b".
    const QString log5000 = QString(5000 - tail.size(), QLatin1Char('a')) + tail;
    struct Row {
        const char* name;
        QString log;
        QString resultLog;
    };
    // In the zero byte row the text is 3008 long. Its last 2048 bytes are 2040 letters "a", "end",
    // the zero and "rest"; stopping at the zero leaves 2043 characters, hence the 8 taken off the
    // limit.
    const QList<Row> rows = {
        {"short log whole", QStringLiteral("done\n"), QStringLiteral("done\n")},
        {"5000 bytes: the last 2048", log5000, tail},
        {"a zero byte in the tail ends it",
         QString(3000, QLatin1Char('a')) + QStringLiteral("end") + QChar(0) +
             QStringLiteral("rest"),
         QString(CBMXQueuedUpdateExecutor::kResultLogBytes - 8, QLatin1Char('a')) + "end"},
        {"an accented Latin-1 letter", QStringLiteral("caf\u00e9 ok"),
         QStringLiteral("caf\ufffd ok")},
        {"a letter outside Latin-1", QStringLiteral("\u20ac1"), QStringLiteral("?1")},
        {"empty", QString(), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CBMXQueuedUpdateExecutor::makeResultLog(row.log), row.resultLog);
    }
    // the cut counts bytes after the conversion: an accented tail stays 2048
    const QString accented = QString(3000, QChar(0xe9));
    EXPECT_EQ(CBMXQueuedUpdateExecutor::makeResultLog(accented),
              QString(CBMXQueuedUpdateExecutor::kResultLogBytes, QChar(0xfffd)));
}

TEST(QueuedResultJudgement, SuccessWordsAnywhereAndResetRequests) {
    struct Row {
        QString messageId;
        bool failed;
        bool reset;
    };
    // A result is failed unless its id contains one of the known success words, at any position
    // and in any case. An empty id therefore counts as failed. DeviceResetRequired is a success
    // but asks for no system reset; SystemResetRequired is a success that does.
    const QList<Row> rows = {
        {"UpdateFailed", true, false},
        {"InternalError", true, false},
        {"", true, false},
        {"Success", false, false},
        {"SuccessFeedback", false, false},
        {"DeviceResetRequired", false, false},
        {"fwflashtpmoverrideenabled", false, false},
        {"Kdx.1.0.AlreadyUpToDate", false, false},
        {"SystemResetRequired", false, true},
        {"kdx.systemresetrequired.x", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messageId.toStdString());
        const KSharedPtr task = withMessageId(row.messageId);
        EXPECT_EQ(CBMXQueuedUpdateExecutor::isTaskResultFailed(task), row.failed);
        EXPECT_EQ(CBMXQueuedUpdateExecutor::isSystemResetRequired(task), row.reset);
    }
    // an item without a result is neither
    const KSharedPtr bare(new CKIntent());
    EXPECT_FALSE(CBMXQueuedUpdateExecutor::isTaskResultFailed(bare));
    EXPECT_FALSE(CBMXQueuedUpdateExecutor::isSystemResetRequired(bare));
    EXPECT_FALSE(CBMXQueuedUpdateExecutor::isTaskResultFailed(KSharedPtr()));
}

// An item found in progress is judged by its result log. The marker must come first, after blanks
// at most and in any case; then the answer is 96 and a failure body is prepared. Otherwise the
// answer is 1 and the body is left empty.
TEST_F(QueuedWriteBackTest, RecoveryOfAnItemLeftInProgress) {
    struct Row {
        const char* name;
        QString resultLog;
        int answer;
        QJsonObject body;
    };
    // The complete body expected. It has no ResultLog member, so the text "old" set before each
    // call would make the comparison fail if it survived.
    const QJsonObject failed{{"State", "Exception"},
                             {"Result", QJsonObject{{"MessageId", "UpdateFailed"}}}};
    const QList<Row> rows = {
        {"the marker after two blanks, in lower case", QStringLiteral("  !orq!"), 96, failed},
        {"the marker with a log after it", QStringLiteral("!ORQ! step 3\n"), 96, failed},
        {"the marker after other text", QStringLiteral("done !ORQ!"), 1, QJsonObject()},
        {"no result log", QString(), 1, QJsonObject()},
    };
    // One executor serves all the rows on purpose, because the test is also about what stays in it
    // from one item to the next.
    auto queued = executor();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // whatever an earlier item left never reaches this body
        queued->setTaskPayload(false, QStringLiteral("InProgress"), QStringLiteral("old"),
                               QStringLiteral("Success"));
        KSharedPtr task(new CKIntent());
        // A null string leaves the member out altogether, so the last row covers an item without a
        // result log, not one with an empty log.
        if (!row.resultLog.isNull()) {
            task->setString(CBMXUpdateTask::kTaskResultLog, row.resultLog);
        }
        EXPECT_EQ(queued->recoverInterruptedTask(task), row.answer);
        EXPECT_EQ(tree(queued->taskPayload()), row.body);
    }
}

TEST_F(QueuedWriteBackTest, CompletionOfTheAgentsOwnUpdate) {
    // The banner is followed by 3000 letters, more than the 2048 bytes a result log can hold. The
    // body therefore ends up with letters only, while the component's own log must still begin
    // with the banner.
    const QString log =
        QStringLiteral("\n=============== Orq Tool Installation Log ===============\n") +
        QString(3000, QLatin1Char('z'));
    writeFile(QStringLiteral("/var/zrq/Component.log"), log.toUtf8());
    struct Row {
        QString returnCode;
        QString state;
        QString messageId;
    };
    // Code 96 turns the item into an Exception. An empty code and one that is not a number are
    // treated like 0, a success.
    const QList<Row> rows = {
        // the installer could not carry it out: no success (the mend)
        {"96", "Exception", "UpdateFailed"},
        {"0", "Complete", "Success"},
        {"", "Complete", "Success"},
        {"letters", "Complete", "Success"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.returnCode.toStdString());
        // Written anew for each row, because completing the task clears the self-update mark and
        // the process number that the next row needs to start from.
        writeRecord("CORQData", R"({"IsSelfUpdate": true, "KXZAMPID": 4711})");
        writeRecord("CORQSettingsData", R"({"RebootAllowed": true})");
        auto queued = executor(row.returnCode);
        ASSERT_TRUE(queued->isSelfUpdate());
        // The settings record already allows the reboot, but the executor starts with its own
        // value of false. The permission is taken over only in the course of the completion, as
        // checked further down.
        ASSERT_FALSE(queued->rebootAllowed());
        KSharedPtr task(new CKIntent());
        task->setString(CBMXUpdateTask::kTaskFilename, QStringLiteral("orq-6.2.1-7.linux.zip"));
        // The answer is 0 for each row, even for code 96. The failure is told by the body alone.
        EXPECT_EQ(queued->completeSelfUpdateTask(task), 0);
        const QJsonObject want{{"State", row.state},
                               {"ResultLog", CBMXQueuedUpdateExecutor::makeResultLog(log)},
                               {"Result", QJsonObject{{"MessageId", row.messageId}}}};
        EXPECT_EQ(tree(queued->taskPayload()), want);
        EXPECT_EQ(tree(queued->taskPayload())["ResultLog"].toString().size(),
                  CBMXQueuedUpdateExecutor::kResultLogBytes);
        EXPECT_FALSE(queued->isSelfUpdate());
        // The default of -1 makes a missing member fail, so the number has to be present and set
        // to 0. The component log checked below takes the package's name with ".zip" replaced by
        // ".log".
        EXPECT_EQ(record("CORQData").value("KXZAMPID").toInt(-1), 0);
        EXPECT_TRUE(queued->rebootAllowed());
        // the component's own log keeps the whole text
        EXPECT_EQ(QString::fromLocal8Bit(readFile("/opt/orq/tmp/localhost/orq-6.2.1-7.linux.log")),
                  log);
    }
}

// An empty argument leaves the member as it was. The second call passes no log, so the marker from
// the first one is still in the body beside the new state and result.
TEST_F(QueuedWriteBackTest, BodiesKeepWhatTheItemsEarlierBodyLeft) {
    auto queued = executor();
    queued->setTaskPayload(true, QStringLiteral("InProgress"),
                           CBMXQueuedUpdateExecutor::kOwnershipMarker, QString());
    queued->setTaskPayload(false, QStringLiteral("Complete"), QString(),
                           CBMXQueuedUpdateExecutor::kResultSuccess);
    EXPECT_EQ(tree(queued->taskPayload()),
              (QJsonObject{{"State", "Complete"},
                           {"ResultLog", "!ORQ!"},
                           {"Result", QJsonObject{{"MessageId", "Success"}}}}));
    QString state;
    CBMXQueuedUpdateExecutor::taskStateForResult(96, state);
    EXPECT_EQ(state, QStringLiteral("Exception"));
    // The variable still holds "Exception" from the call before, so the first round also proves
    // that "Complete" is really written. Neither 97 nor the other codes here share the treatment
    // of 96.
    for (const int result : {0, 1, 34, 56, 97}) {
        CBMXQueuedUpdateExecutor::taskStateForResult(result, state);
        EXPECT_EQ(state, QStringLiteral("Complete")) << result;
    }
}
