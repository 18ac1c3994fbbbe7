#ifndef ORQ_BMXEMU_CCHANNELFRONTEND_H
#define ORQ_BMXEMU_CCHANNELFRONTEND_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bmxemu {

class CBmxModel;

// The channel face: a Unix-domain SOCK_SEQPACKET socket at each device path
// under the root. It only turns the requests of the device layer into calls
// on the model and the model's answers back into messages
// (core/ControllerProtocol.h). Each connection is served by a thread of its
// own, so several clients are served at once.
class CChannelFrontEnd {
public:
    CChannelFrontEnd(CBmxModel& model, std::string root);
    ~CChannelFrontEnd();
    CChannelFrontEnd(const CChannelFrontEnd&) = delete;
    CChannelFrontEnd& operator=(const CChannelFrontEnd&) = delete;

    // binds the model's devices; throws std::runtime_error when one cannot be bound
    void start();
    // closes every socket, removes the socket files, waits for every thread
    void stop();
    // binds devices the model gained and removes those it lost
    void syncDevices();

    std::string devicePath(int number) const;

private:
    struct Listener {
        int number;
        int fd;
        std::string path;
    };
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Connection* connection, int device, uint64_t id);
    void reapFinished();
    void bind(int number);
    void wake();

    CBmxModel& m_model;
    const std::string m_root;
    std::mutex m_mutex;
    std::vector<Listener> m_listeners;
    std::list<std::unique_ptr<Connection>> m_connections;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_nextId{1};
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CCHANNELFRONTEND_H
