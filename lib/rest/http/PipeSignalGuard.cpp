/*
 * Blocks SIGPIPE for the calling thread between construction and destruction, with a per-thread
 * depth counter so that nested guards leave the mask alone.
 */
#include "http/PipeSignalGuard.h"

#include <pthread.h>

#include <ctime>

namespace kxsrv {

namespace {

thread_local int t_depth = 0;

sigset_t pipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool pipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

PipeSignalGuard::PipeSignalGuard() {
    if (t_depth++ > 0) {
        return;
    }
    m_outermost = true;
    const sigset_t pipe = pipeSignal();
    pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
    // one that waits already is not ours to take
    m_wasPending = pipePending();
}

PipeSignalGuard::~PipeSignalGuard() {
    --t_depth;
    if (!m_outermost) {
        return;
    }
    // A pending signal would be delivered once the mask is restored, so it is consumed first; the
    // zero timeout keeps this from waiting.
    if (!m_wasPending && pipePending()) {
        const sigset_t pipe = pipeSignal();
        const timespec now = {0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

}  // namespace kxsrv
