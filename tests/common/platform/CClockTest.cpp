#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <QDateTime>

#include "COrqTest.h"
#include "platform/CClock.h"

class CClockTest : public COrqTest {};

TEST_F(CClockTest, VirtualSleepReturnsAtOnceAndAdvances) {
    const qint64 start = CClock::nowMs();
    CClock::sleepMs(60000);
    EXPECT_EQ(CClock::nowMs() - start, 60000);
    EXPECT_EQ(CClock::elapsedSince(start), 60000);
    EXPECT_EQ(clock().sleptMs(), 60000);
    EXPECT_EQ(clock().sleepCount(), 1);
}

TEST_F(CClockTest, NonPositiveSleepDoesNotMoveTheClock) {
    const qint64 start = CClock::nowMs();
    CClock::sleepMs(0);
    CClock::sleepMs(-5);
    EXPECT_EQ(CClock::nowMs(), start);
}

TEST_F(CClockTest, LongWaitsDoNotWrap) {
    // a day and more of 64-bit milliseconds, which an int or a time of day cannot hold
    const qint64 start = CClock::nowMs();
    for (int i = 0; i < 30; ++i) {
        CClock::sleepMs(6LL * 3600 * 1000);
    }
    EXPECT_EQ(CClock::elapsedSince(start), 30LL * 6 * 3600 * 1000);
}

TEST_F(CClockTest, DateTimeMovesWithTheInstalledClock) {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime start = CClock::currentDateTime();
    EXPECT_LE(qAbs(before.msecsTo(start)), 60000);
    CClock::sleepMs(7LL * 24 * 3600 * 1000);
    clock().advance(1500);
    EXPECT_EQ(start.msecsTo(CClock::currentDateTime()), 7LL * 24 * 3600 * 1000 + 1500);
    // the real clock's date is the real one
    CClock::setInstance(nullptr);
    EXPECT_LE(qAbs(QDateTime::currentDateTime().msecsTo(CClock::currentDateTime())), 60000);
    CClock::setInstance(&clock());
}

TEST(CSystemClockTest, IsMonotonicAndSleeps) {
    CSystemClock clock;
    const qint64 a = clock.nowMs();
    EXPECT_EQ(clock.sleepMs(20), 0);
    const qint64 b = clock.nowMs();
    EXPECT_GE(b - a, 19);
}

TEST_F(CClockTest, AVirtualWaitOnADescriptorPassesOnlyWhenNothingIsThere) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const qint64 start = CClock::nowMs();
    EXPECT_EQ(CClock::waitReadable(pipe[0], 6000), 0);
    EXPECT_EQ(CClock::elapsedSince(start), 6000);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    EXPECT_EQ(CClock::waitReadable(pipe[0], 6000), 1);
    EXPECT_EQ(CClock::elapsedSince(start), 6000);
    CSystemClock system;
    EXPECT_EQ(system.waitReadable(pipe[0], 60000), 1);
    // writable at once; a full pipe only after the whole wait
    EXPECT_EQ(CClock::waitWritable(pipe[1], 6000), 1);
    EXPECT_EQ(CClock::elapsedSince(start), 6000);
    ASSERT_EQ(fcntl(pipe[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(pipe[1], block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(CClock::waitWritable(pipe[1], 6000), 0);
    EXPECT_EQ(CClock::elapsedSince(start), 12000);
    EXPECT_EQ(system.waitWritable(pipe[1], 0), 0);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// A peer that waits on the clock (a controller holding its answer) answers
// once a waiter's quiet time let the wait's time pass: what falls due within
// the wait arrives in time, what falls due after it does not.
TEST_F(CClockTest, AVirtualWaitLetsAPeerThatWaitsOnTheClockAnswerInTime) {
    for (const qint64 due : {5999, 6000, 6001}) {
        SCOPED_TRACE(due);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const qint64 start = CClock::nowMs();
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            while (!stop && CClock::nowMs() - start < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!stop) {
                EXPECT_EQ(::write(pipe[1], "x", 1), 1);
            }
        });
        EXPECT_EQ(CClock::waitReadable(pipe[0], 6000), due <= 6000 ? 1 : 0);
        EXPECT_EQ(CClock::elapsedSince(start), 6000);
        stop = true;
        peer.join();
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
}

// Another process's sleep moves a shared clock while a peer answers in real
// time: a peer that answers before its quiet time is read whatever the
// clock shows.
TEST_F(CClockTest, AVirtualWaitReadsAPromptPeerWhileTheClockMovesElsewhere) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::thread other([&] {
        clock().advance(24LL * 3600 * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(pipe[1], "x", 1), 1);
    });
    EXPECT_EQ(CClock::waitReadable(pipe[0], 6000), 1);
    other.join();
    ::close(pipe[0]);
    ::close(pipe[1]);
}
