#include "model/LoopbackListener.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>

namespace bmxemu {

namespace {

// real time: how long listening waits for the server's thread to run
constexpr auto kStartLimit = std::chrono::seconds(10);

}  // namespace

int listenOnLoopback(httplib::Server& server, int port, std::thread& listener) {
    const int bound = port == 0 ? server.bind_to_any_port(kLoopbackAddress)
                                : (server.bind_to_port(kLoopbackAddress, port) ? port : -1);
    if (bound <= 0) {
        return -1;
    }
    listener = std::thread([&server] {
        // the workers start from this thread and inherit the mask: a write to a
        // client that went away fails with EPIPE instead of ending the process
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        server.listen_after_bind();
    });
    // until the server runs, stopping it would not end the listening thread
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (!server.is_running() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bound;
}

void stopListening(httplib::Server& server, std::thread& listener) {
    server.stop();
    if (listener.joinable()) {
        listener.join();
    }
}

}  // namespace bmxemu
