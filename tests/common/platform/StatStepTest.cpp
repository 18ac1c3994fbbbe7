#include <gtest/gtest.h>

#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "COrqTest.h"
#include "StatStep.h"

// The stepped stat every race test of the tree relies on: which thread it
// stops, and when it skips rather than fails.
class StatStepTest : public COrqTest {
protected:
    // on a thread of its own, with the seccomp call answering error as a
    // confined container's filter makes it, the outcome of a run; false when
    // even that filter cannot be made here (its reason in *why)
    static bool runConfined(int error, statstep::Outcome* outcome, bool* bodyRan,
                            std::string* why) {
        bool confined = false;
        std::thread confinedThread([&] {
            std::vector<sock_filter> program = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, statstep::kArch, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(__NR_seccomp), 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
            if (statstep::kArch == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
                *why = statstep::kArch == 0 ? "no seccomp filter for this architecture"
                                            : std::strerror(errno);
                return;
            }
            confined = true;
            *outcome = statstep::runWithStepBeforeStat(
                "/", [] {}, [bodyRan] { *bodyRan = true; });
        });
        confinedThread.join();
        return confined;
    }
};

// Only the body's own thread is stopped, and only its own call is the
// moment of the step: a thread of the rest of the process asks unfiltered
// while the step runs (were the filter the process's, it would wait for the
// listener, busy in the step), and a thread the body starts, which inherits
// the filter, asks first yet is not stepped.
TEST_F(StatStepTest, TheStepStopsTheBodysOwnCallAlone) {
    const QString path = writeFile(QStringLiteral("/watched"), "w");
    const std::string watched = QFile::encodeName(path).toStdString();
    std::atomic<int> steps{0};
    bool otherAnswered = false;
    int stepsAfterStartedThread = -1;
    bool seen = true;
    const statstep::Outcome outcome = statstep::runWithStepBeforeStat(
        watched,
        [&] {
            ++steps;
            std::future<bool> other =
                std::async(std::launch::async, [&path] { return QFileInfo::exists(path); });
            otherAnswered = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            QFile::remove(path);
        },
        [&] {
            std::thread started([&path] { (void)QFileInfo::exists(path); });
            started.join();
            stepsAfterStartedThread = steps;
            seen = QFileInfo::exists(path);
        });
    if (outcome.cannotFilter()) {
        GTEST_SKIP() << "no seccomp user notification here: " << outcome.reason;
    }
    ASSERT_TRUE(outcome.ran) << outcome.reason;
    EXPECT_EQ(stepsAfterStartedThread, 0);
    EXPECT_EQ(steps.load(), 1);
    EXPECT_TRUE(otherAnswered);
    // the body's call went on after the step and saw what it left
    EXPECT_FALSE(seen);
}

// A kernel without seccomp or its user notification (ENOSYS, EINVAL) and a
// confinement that refuses it (EPERM) are no fault of the code a test
// checks: the test skips. Any other failure of the set-up fails it. The
// seccomp call answers each errno as a container's filter makes it.
TEST_F(StatStepTest, OnlyAnUnknownOrRefusedFilterSkips) {
    const struct {
        int error;
        bool skips;
    } rows[] = {{ENOSYS, true}, {EINVAL, true},  {EPERM, true},
                {EBUSY, false}, {EACCES, false}, {ENOMEM, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::strerror(row.error));
        statstep::Outcome outcome;
        bool bodyRan = false;
        std::string why;
        if (!runConfined(row.error, &outcome, &bodyRan, &why)) {
            GTEST_SKIP() << "no seccomp filter can be made here: " << why;
        }
        EXPECT_FALSE(outcome.ran);
        EXPECT_FALSE(bodyRan);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.cannotFilter(), row.skips);
        EXPECT_NE(outcome.reason.find(std::strerror(row.error)), std::string::npos)
            << outcome.reason;
    }
}
