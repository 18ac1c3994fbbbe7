#ifndef ORQ_BMXEMU_LOOPBACKLISTENER_H
#define ORQ_BMXEMU_LOOPBACKLISTENER_H

#include <thread>

namespace httplib {
class Server;
}  // namespace httplib

namespace bmxemu {

// the one address the emulator's network faces listen on
inline constexpr const char* kLoopbackAddress = "127.0.0.1";

// Binds the server to the loopback at port (0: any free one) and serves it
// on a thread of its own, whose workers ignore SIGPIPE; returns once it
// runs. The port, or -1 when it cannot listen there.
int listenOnLoopback(httplib::Server& server, int port, std::thread& listener);
// stops the server and waits for its thread
void stopListening(httplib::Server& server, std::thread& listener);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_LOOPBACKLISTENER_H
