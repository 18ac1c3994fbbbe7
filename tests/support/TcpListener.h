#ifndef ORQ_TESTS_TCPLISTENER_H
#define ORQ_TESTS_TCPLISTENER_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A listening TCP socket on the loopback of the test's network, on the port
// asked for (0: any free one), its port, and the connections made to it,
// which nobody accepts unless the test takes them.
struct TcpListener {
    int fd = -1;
    uint16_t port = 0;
    std::vector<int> clients;
    std::string why;  // empty once it listens

    explicit TcpListener(int backlog, uint16_t wanted = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = loopback(wanted);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd, backlog) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        } else {
            why = "cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " +
                  std::strerror(errno);
        }
    }
    ~TcpListener() {
        for (const int client : clients) {
            ::close(client);
        }
        ::close(fd);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // a connection of our own (it fills the accept queue)
    bool fill() {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        clients.push_back(client);
        return ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // the connections waiting to be accepted, each taken and closed
    int taken() {
        int count = 0;
        pollfd waiting{fd, POLLIN, 0};
        while (::poll(&waiting, 1, 0) == 1) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                break;
            }
            ::close(client);
            ++count;
        }
        return count;
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
};

#endif  // ORQ_TESTS_TCPLISTENER_H
