/*
 * Offers the model's devices as Unix sockets, one listener per device, and carries clients'
 * requests to the model and its answers back. start runs acceptLoop on one thread, which gives
 * each accepted client a serve thread of its own. m_mutex guards the listener and connection
 * lists; a byte in the wake pipe ends acceptLoop's wait when listeners change, a client finishes
 * or stop is called.
 */
#include "channel/CChannelFrontEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/ControllerProtocol.h"
#include "model/CBmxModel.h"

namespace bmxemu {

namespace cp = ControllerProtocol;

namespace {

constexpr int kBacklog = 16;

// Reads errno, so call it before anything that may overwrite it.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// For "/run/a" this makes "/run" and then "/run/a", where find returns npos and substr takes the
// whole path. Searching from at + 1 skips the leading slash, which would give an empty name.
void makeDirectories(const std::string& path) {
    size_t at = 0;
    do {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            throw systemError("cannot create " + part);
        }
    } while (at != std::string::npos);
}

// The answer message of one device call, written into out (kept at the
// largest answer's size) without clearing it first; returns its length.
size_t encode(uint8_t kind, const ChannelAnswer& answer, std::vector<uint8_t>& out) {
    uint8_t* p = out.data();
    p[0] = kind;
    p[1] = answer.flags;
    const uint16_t count = uint16_t(answer.packets.size());
    std::memcpy(p + 2, &count, sizeof count);
    const int32_t error = answer.error;
    std::memcpy(p + 4, &error, sizeof error);
    std::memcpy(p + 8, &answer.tookMs, sizeof answer.tookMs);
    // out still holds the previous answer, so without this its old bytes would be sent again.
    std::memset(p + 12, 0, 4);
    size_t at = cp::kAnswerHeaderBytes;
    for (const std::string& packet : answer.packets) {
        const uint32_t length = uint32_t(packet.size());
        std::memcpy(p + at, &length, sizeof length);
        std::memcpy(p + at + cp::kAnswerPacketHeaderBytes, packet.data(), packet.size());
        at += cp::kAnswerPacketHeaderBytes + packet.size();
    }
    return at;
}

}  // namespace

CChannelFrontEnd::CChannelFrontEnd(CBmxModel& model, std::string root)
    : m_model(model), m_root(std::move(root)) {}

CChannelFrontEnd::~CChannelFrontEnd() {
    stop();
}

std::string CChannelFrontEnd::devicePath(int number) const {
    char path[128];
    std::snprintf(path, sizeof path, cp::kDevicePathFormat, number);
    return m_root + path;
}

// Adds to m_listeners, so the caller must hold m_mutex, as syncDevices does.
void CChannelFrontEnd::bind(int number) {
    const std::string path = devicePath(number);
    sockaddr_un address{};
    // The closing null needs room too: where sun_path has 108 bytes, 107 characters fit. The
    // strcpy below depends on this check.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the device path " + path + " is too long for a socket");
    }
    makeDirectories(path.substr(0, path.rfind('/')));
    // a socket left by an emulator that did not stop goes; anything else stays
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
    }
    // SOCK_SEQPACKET keeps message boundaries, so serve can take one recv as one whole request.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw systemError("cannot make a socket");
    }
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        // Built before close, which may change errno. The descriptor is not in m_listeners yet, so
        // stop would not close it.
        const std::runtime_error error = systemError("cannot listen at " + path);
        ::close(fd);
        throw error;
    }
    m_listeners.push_back({number, fd, path});
}

void CChannelFrontEnd::start() {
    if (m_running) {
        return;
    }
    // Non-blocking, so that draining ends when the pipe is empty and wake does not hang when it is
    // full.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw systemError("cannot make a pipe");
    }
    // Must come before syncDevices, which does nothing while this is false. If binding fails, stop
    // removes the sockets bound so far and closes the pipe.
    m_running = true;
    try {
        syncDevices();
    } catch (...) {
        stop();
        throw;
    }
    m_acceptor = std::thread(&CChannelFrontEnd::acceptLoop, this);
}

// With 0 and 1 bound and 1 and 2 wanted, 0 is closed and unlinked, 1 is left alone and 2 is bound.
// Clients already connected to 0 keep their sockets.
void CChannelFrontEnd::syncDevices() {
    if (!m_running) {
        return;  // start binds what the model has then
    }
    // Asked before m_mutex is taken, so that lock is not held while waiting for the model's.
    const std::vector<int> wanted = m_model.deviceNumbers();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            bool keep = false;
            for (int number : wanted) {
                keep = keep || number == it->number;
            }
            if (keep) {
                ++it;
                continue;
            }
            ::close(it->fd);
            ::unlink(it->path.c_str());
            it = m_listeners.erase(it);
        }
        for (int number : wanted) {
            bool bound = false;
            for (const Listener& listener : m_listeners) {
                bound = bound || listener.number == number;
            }
            if (!bound) {
                bind(number);
            }
        }
    }
    wake();
}

// The write may fail on a full pipe without harm, as the bytes already there wake the loop.
void CChannelFrontEnd::wake() {
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
}

// The order matters: once the acceptor is joined no new connection can appear, and the pipe closes
// last because serve threads still call wake as they end. A second call finds nothing left to do.
void CChannelFrontEnd::stop() {
    if (m_running.exchange(false)) {
        wake();
    }
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Listener& listener : m_listeners) {
            ::close(listener.fd);
            ::unlink(listener.path.c_str());
        }
        m_listeners.clear();
        connections.swap(m_connections);
    }
    for (auto& connection : connections) {
        // wakes the thread's receive; the thread ends and the descriptor closes after it
        ::shutdown(connection->fd, SHUT_RDWR);
        connection->thread.join();
        ::close(connection->fd);
    }
    for (int& fd : m_wake) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

// done is set at the end of serve, so join waits for little more than that thread's last wake.
void CChannelFrontEnd::reapFinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void CChannelFrontEnd::acceptLoop() {
    while (m_running) {
        // Rebuilt each round; the poll has no timeout, so changed listeners are noticed through
        // wake.
        std::vector<pollfd> watched;
        std::vector<int> numbers;
        watched.push_back({m_wake[0], POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Listener& listener : m_listeners) {
                watched.push_back({listener.fd, POLLIN, 0});
                numbers.push_back(listener.number);
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            char drained[64];
            while (::read(m_wake[0], drained, sizeof drained) > 0) {
            }
        }
        reapFinished();
        // watched[0] is the pipe, so the device of watched[i] is numbers[i - 1].
        for (size_t i = 1; i < watched.size() && m_running; ++i) {
            if ((watched[i].revents & POLLIN) == 0) {
                continue;
            }
            const int fd = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            // Stays valid after the move, since the list then owns the same heap object; it is
            // destroyed after its thread is joined.
            Connection* raw = connection.get();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(std::move(connection));
            raw->thread =
                std::thread(&CChannelFrontEnd::serve, this, raw, numbers[i - 1], m_nextId++);
        }
    }
}

void CChannelFrontEnd::serve(Connection* connection, int device, uint64_t id) {
    // one byte more than the largest request shows one that was too long
    std::vector<uint8_t> in(cp::kMaxRequestBytes + 1);
    // the model never hands over more than one answer can carry
    std::vector<uint8_t> out(cp::kMaxAnswerBytes);
    while (true) {
        const ssize_t got = ::recv(connection->fd, in.data(), in.size(), 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        ChannelAnswer answer;
        const uint8_t kind = in[0];
        // A wrong size is answered with EINVAL and the connection goes on. The check also keeps
        // fields from being read out of an earlier request's bytes.
        if (size_t(got) < cp::kRequestHeaderBytes || size_t(got) > cp::kMaxRequestBytes) {
            answer.error = EINVAL;
        } else {
            uint32_t waitMs;
            std::memcpy(&waitMs, in.data() + 4, sizeof waitMs);
            const uint8_t* payload = in.data() + cp::kRequestHeaderBytes;
            const size_t payloadLength = size_t(got) - cp::kRequestHeaderBytes;
            switch (kind) {
                case cp::kRequestOpen:
                    answer = m_model.channelOpen(device, id);
                    break;
                case cp::kRequestWrite:
                    answer = m_model.channelWrite(device, id, payload, payloadLength);
                    break;
                case cp::kRequestRead:
                    answer =
                        m_model.channelRead(device, id, waitMs, (in[1] & cp::kReadFlagPoll) != 0);
                    break;
                case cp::kRequestClose:
                    answer = m_model.channelClose(device, id);
                    break;
                default:
                    answer.error = EINVAL;
                    break;
            }
        }
        const size_t size = encode(kind, answer, out);
        // Without MSG_NOSIGNAL a client that has gone would raise SIGPIPE, which by default ends
        // the process.
        if (::send(connection->fd, out.data(), size, MSG_NOSIGNAL) < 0) {
            break;
        }
    }
    // Frees the device if the client left without a close. done is set before wake, so the round
    // that the byte starts can reap this connection.
    m_model.channelHangup(device, id);
    connection->done = true;
    wake();
}

}  // namespace bmxemu
