// The clock that end-to-end tests share between processes: every holder of
// the file sees the time another one slept, a worker's pause neither spins
// nor hangs, and the environment selects it only when it names a file.
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <thread>

#include "COrqTest.h"
#include "global/CGlobal.h"
#include "platform/CSharedVirtualClock.h"

namespace {

class SharedVirtualClockTest : public COrqTest {};

TEST_F(SharedVirtualClockTest, EveryHolderSeesTheTimeAnotherSlept) {
    const QString path = rooted("/clock");
    CSharedVirtualClock program(path);
    CSharedVirtualClock emulator(path);
    EXPECT_EQ(program.nowMs(), CSharedVirtualClock::kStartMs);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(program.sleepMs(3600000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(emulator.nowMs(), CSharedVirtualClock::kStartMs + 3600000);
    emulator.sleepMs(500);
    EXPECT_EQ(program.nowMs(), CSharedVirtualClock::kStartMs + 3600500);
    // the file is text a shell fake can read and advance
    EXPECT_EQ(readFile("/clock").trimmed(),
              QByteArray::number(CSharedVirtualClock::kStartMs + 3600500));
}

TEST_F(SharedVirtualClockTest, AWorkerThatNobodyWakesMovesTheClockItself) {
    CSharedVirtualClock worker(rooted("/clock"));
    const qint64 before = worker.nowMs();
    worker.sleepOnWorker(50);
    EXPECT_EQ(worker.nowMs(), before + 50);
}

// A detached launch (the host's daemon control) has done its work when the
// program goes on, so no virtual wait can overtake it; a real clock goes on
// at once.
TEST_F(SharedVirtualClockTest, ADetachedLaunchEndsBeforeTheProgramGoesOn) {
    CSharedVirtualClock shared(rooted("/clock"));
    const QString done = rooted("/done");
    const QStringList script = {"-c", "sleep 0.3; : > \"$1\"", "sh", done};
    qint64 pid = 0;
    CClock::setInstance(&shared);
    const bool launched = CGlobal::startDetachedProcess(root(), "sh", script, &pid);
    CClock::setInstance(&clock());
    ASSERT_TRUE(launched);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(QFile::exists(done));

    QFile::remove(done);
    ASSERT_TRUE(CGlobal::startDetachedProcess(root(), "sh", script, nullptr));
    EXPECT_FALSE(QFile::exists(done));
    // the fixture's clock waited for nothing; the launch ends before the test
    for (int i = 0; i < 300 && !QFile::exists(done); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(SharedVirtualClockTest, OnlyANamedFileSelectsTheClock) {
    unsetEnv(QString::fromLatin1(CSharedVirtualClock::kVariable));
    EXPECT_EQ(CSharedVirtualClock::fromEnvironment(), nullptr);
    setEnv(QString::fromLatin1(CSharedVirtualClock::kVariable), "");
    EXPECT_EQ(CSharedVirtualClock::fromEnvironment(), nullptr);
    setEnv(QString::fromLatin1(CSharedVirtualClock::kVariable), QFile::encodeName(rooted("/c")));
    const auto clock = CSharedVirtualClock::fromEnvironment();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->path(), rooted("/c"));
}

}  // namespace
