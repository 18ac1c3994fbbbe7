// One run at a time: the lock's wait on the clock service, the holder's
// process id in the file, and the kernel's release of a holder that dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "CActionClock.h"
#include "CLogSession.h"
#include "COrqTest.h"
#include "HeldOperationLock.h"
#include "ProcessProbe.h"
#include "global/COperationLock.h"

namespace {

using Outcome = COperationLock::Outcome;

class OperationLockTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
    }
    QByteArray lockFile() const { return readFile(QStringLiteral("/opt/orq/tmp/operation.lock")); }
};

TEST_F(OperationLockTest, OneDescriptorPerProcessCountsItsTakesAndWritesItsProcessId) {
    ASSERT_EQ(COperationLock::take(0, nullptr), Outcome::Taken);
    EXPECT_EQ(lockFile(), QByteArray::number(::getpid()) + '\n');
    // nested code of the process takes it again without blocking on itself
    ASSERT_EQ(COperationLock::take(COperationLock::kCommandWaitMs, nullptr), Outcome::Taken);
    EXPECT_EQ(clock().sleepCount(), 0);
    COperationLock::release();
    EXPECT_TRUE(COperationLock::isHeld());
    EXPECT_TRUE(CHeldOperationLock::heldElsewhere(COperationLock::path()));
    COperationLock::release();
    EXPECT_FALSE(COperationLock::isHeld());
    EXPECT_FALSE(CHeldOperationLock::heldElsewhere(COperationLock::path()));
    // no process id of a holder that is gone, and the file stays
    EXPECT_EQ(lockFile(), QByteArray());
    EXPECT_EQ(COperationLock::holderPid(), 0);
}

// held by another: tried every second for the minute, on the clock service
TEST_F(OperationLockTest, AWaitForAnotherRunIsBoundedAndEndsWhenTheOtherEnds) {
    auto other = std::make_unique<CHeldOperationLock>(COperationLock::path(), 4242);
    ASSERT_TRUE(other->isHeld());
    const qint64 start = clock().nowMs();
    EXPECT_EQ(COperationLock::take(COperationLock::kCommandWaitMs, nullptr), Outcome::Held);
    EXPECT_EQ(clock().nowMs() - start, COperationLock::kCommandWaitMs);
    EXPECT_EQ(clock().sleepCount(), int(COperationLock::kCommandWaitMs / COperationLock::kRetryMs));
    EXPECT_EQ(COperationLock::holderPid(), 4242);
    // a service cycle only tries
    EXPECT_EQ(COperationLock::take(0, nullptr), Outcome::Held);
    EXPECT_FALSE(COperationLock::isHeld());

    // the other run ends during the wait: taken at the next try
    CActionClock ending(10, [&] { other.reset(); });
    CClock::setInstance(&ending);
    const Outcome outcome = COperationLock::take(COperationLock::kCommandWaitMs, nullptr);
    CClock::setInstance(&clock());
    EXPECT_EQ(outcome, Outcome::Taken);
    EXPECT_EQ(ending.count(), 10);
    EXPECT_EQ(COperationLock::holderPid(), ::getpid());
    COperationLock::release();
}

// a holder killed while it holds: the kernel drops its lock
TEST_F(OperationLockTest, TheLockOfAProcessThatDiesIsFree) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const char taken = COperationLock::take(0, nullptr) == Outcome::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        for (;;) {
            ::pause();
        }
    }
    ASSERT_GT(holder, 0);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(taken, 'y');
    EXPECT_EQ(COperationLock::holderPid(), holder);
    EXPECT_EQ(COperationLock::take(0, nullptr), Outcome::Held);

    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitForChild(holder, &status), holder);
    EXPECT_EQ(COperationLock::take(0, nullptr), Outcome::Taken);
    COperationLock::release();
}

TEST_F(OperationLockTest, AFileThatCannotBeOpenedIsReportedAndNeverTaken) {
    // the lock file's place is taken by a directory
    makeDir(QStringLiteral("/opt/orq/tmp/operation.lock"));
    CLogSession log;
    EXPECT_EQ(COperationLock::take(COperationLock::kCommandWaitMs, nullptr), Outcome::Unavailable);
    EXPECT_FALSE(COperationLock::isHeld());
    EXPECT_EQ(clock().sleepCount(), 0);
    EXPECT_TRUE(
        log.mentions(QStringLiteral("Unable to create %1 file").arg(COperationLock::path())));
}

// what the file holds is only believed as a process id
TEST_F(OperationLockTest, OnlyADecimalProcessIdIsTakenFromTheFile) {
    const std::pair<QByteArray, qint64> rows[] = {
        {"4242\n", 4242}, {" 17 ", 17}, {"", 0},  {"abc", 0},
        {"-5", 0},        {"12x", 0},   {"0", 0}, {QByteArray(30, '9'), 0},
    };
    for (const auto& [text, pid] : rows) {
        SCOPED_TRACE(text.toStdString());
        writeFile(QStringLiteral("/opt/orq/tmp/operation.lock"), text);
        EXPECT_EQ(COperationLock::holderPid(), pid);
    }
}

}  // namespace
