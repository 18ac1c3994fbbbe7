#ifndef ORQ_TESTS_STATSTEP_H
#define ORQ_TESTS_STATSTEP_H

// Makes a race happen at one chosen moment, without any timing: the body
// runs on a thread of its own, and the first time that thread asks the
// kernel about the path (a stat or access call), the step runs while the
// asking thread waits inside that call; then the call goes on and sees what
// the step left. The thread carries a seccomp filter of its own whose such
// calls the kernel hands to a listener here (user notification); the rest
// of the process is not filtered, and the filter ends with the thread. A
// thread the body starts inherits the filter (the kernel's rule): its calls
// go on unstepped, and it ends before the body does.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace statstep {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

// the calls that look a path up without opening it (QFileInfo::exists asks
// with access), and which of their arguments is the path
struct PathCall {
    long number;
    int pathArgument;
};
inline std::vector<PathCall> pathCalls() {
    std::vector<PathCall> calls = {{__NR_statx, 1}, {__NR_newfstatat, 1}, {__NR_faccessat, 1}};
#ifdef __NR_faccessat2
    calls.push_back({__NR_faccessat2, 1});
#endif
#ifdef __NR_stat
    calls.push_back({__NR_stat, 0});
    calls.push_back({__NR_lstat, 0});
    calls.push_back({__NR_access, 0});
#endif
    return calls;
}

// What became of a run: the body ran under the filter, or a call of the
// set-up failed, named in reason (with the errno of the filter's own calls
// in error).
struct Outcome {
    bool ran = false;
    int error = 0;
    std::string reason;

    // the kernel makes no such filter (none for this architecture, seccomp
    // or its user notification unknown) or a confinement refuses it (a
    // container's own filter): no fault of what a test checks, which then
    // skips; every other failure fails it
    bool cannotFilter() const {
        return !ran && (error == ENOSYS || error == EINVAL || error == EPERM);
    }
};

// the filter for the calling thread; its listener, or -1 with the failed
// call in *outcome
inline int listenToOwnStats(Outcome* outcome) {
    if (kArch == 0) {
        outcome->error = ENOSYS;
        outcome->reason = "no seccomp filter for this architecture";
        return -1;
    }
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    for (const PathCall& call : pathCalls()) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call.number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    // no new privileges: a filter without CAP_SYS_ADMIN; both hold for this
    // thread only (no SECCOMP_FILTER_FLAG_TSYNC: the others keep no filter)
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        outcome->error = errno;
        outcome->reason = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + std::strerror(errno);
        return -1;
    }
    const int listener = static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                                    SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    if (listener < 0) {
        outcome->error = errno;
        outcome->reason =
            std::string("seccomp(SECCOMP_FILTER_FLAG_NEW_LISTENER): ") + std::strerror(errno);
    }
    return listener;
}

// the path a notified call asks about, empty when it names none
inline std::string askedPath(const seccomp_notif& call) {
    for (const PathCall& known : pathCalls()) {
        if (call.data.nr == known.number) {
            // the asking thread is ours and waits in the call: its memory holds
            const auto* path = reinterpret_cast<const char*>(call.data.args[known.pathArgument]);
            return path == nullptr ? std::string() : std::string(path);
        }
    }
    return std::string();
}

// Runs body as above; where the filter could not be made, nothing of the
// body ran and the outcome says why.
inline Outcome runWithStepBeforeStat(const std::string& path, const std::function<void()>& step,
                                     const std::function<void()>& body) {
    Outcome outcome;
    // the worker's listener and its thread id, as notifications name it
    struct Listening {
        int fd;
        pid_t thread;
    };
    std::promise<Listening> listening;
    std::future<Listening> listener = listening.get_future();
    const int done = ::eventfd(0, EFD_CLOEXEC);
    if (done < 0) {
        outcome.reason = std::string("eventfd: ") + std::strerror(errno);
        return outcome;
    }
    Outcome filterOutcome;
    std::thread worker([&] {
        const int fd = listenToOwnStats(&filterOutcome);
        listening.set_value({fd, pid_t(::syscall(SYS_gettid))});
        if (fd >= 0) {
            body();
        }
        const uint64_t one = 1;
        (void)!::write(done, &one, sizeof one);
    });
    const Listening own = listener.get();
    const int fd = own.fd;
    bool stepped = false;
    while (fd >= 0) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {done, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((waits[1].revents & POLLIN) != 0 || (waits[0].revents & POLLIN) == 0) {
            break;
        }
        seccomp_notif call;
        std::memset(&call, 0, sizeof call);
        if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            // a call the thread gave up (a signal) is gone from the queue
            continue;
        }
        // a call of a thread the body started is not the moment asked for
        if (!stepped && pid_t(call.pid) == own.thread && askedPath(call) == path) {
            stepped = true;
            step();
        }
        seccomp_notif_resp answer;
        std::memset(&answer, 0, sizeof answer);
        answer.id = call.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    // without a listener a filtered call fails at once: the thread cannot hang
    if (fd >= 0) {
        ::close(fd);
    }
    worker.join();
    ::close(done);
    if (fd < 0) {
        return filterOutcome;
    }
    outcome.ran = true;
    return outcome;
}

}  // namespace statstep

#endif  // ORQ_TESTS_STATSTEP_H
