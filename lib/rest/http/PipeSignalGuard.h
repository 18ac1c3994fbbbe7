#ifndef ORQ_KXSRV_PIPESIGNALGUARD_H
#define ORQ_KXSRV_PIPESIGNALGUARD_H

#include <signal.h>

namespace kxsrv {

// While one lives, a write into a connection the peer closed fails with
// EPIPE instead of ending the process with SIGPIPE: the signal is blocked
// for the calling thread, and one it raised is taken back before the mask
// is restored. Guards nest: only the outermost of a thread does anything,
// so a request that wraps many socket calls pays once.
class PipeSignalGuard {
public:
    PipeSignalGuard();
    ~PipeSignalGuard();
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

private:
    bool m_outermost = false;
    bool m_wasPending = false;
    sigset_t m_previous;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_PIPESIGNALGUARD_H
