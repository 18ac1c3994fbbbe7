/*
 * Sends single request messages to a Unix socket and splits each answer into its header fields and
 * packets. The constructor connects once; the named calls build a message in request() and hand it
 * to raw(), which sends it and blocks until one answer comes, so a connection has one request
 * under way at a time. Numbers are copied in the machine's own byte order on both ways.
 */
#ifndef ORQ_TESTS_TOOLS_RAWDEVICE_H
#define ORQ_TESTS_TOOLS_RAWDEVICE_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ControllerProtocol.h"

// A bare client of one device socket, written for the emulator's tests
// from the message layout alone, so that they do not lean on the agent's
// device layer.
class RawDevice {
public:
    // The defaults describe a failed exchange. Look at received first, since the other fields mean
    // something only when it is true.
    struct Answer {
        bool received = false;
        uint8_t kind = 0;
        uint8_t flags = 0;
        int32_t error = -1;
        uint32_t tookMs = 0;
        std::vector<std::string> packets;
    };

    explicit RawDevice(const std::string& path) {
        // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv one
        // whole answer, with no framing. SOCK_CLOEXEC keeps the descriptor out of programs a test
        // starts.
        m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawDevice() { hangUp(); }
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    bool connected() const { return m_connected; }
    void hangUp() {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Makes a second call, such as the destructor's, do nothing. Otherwise it could close
            // a descriptor that has since been given the same number.
            m_fd = -1;
        }
    }

    Answer request(uint8_t kind, uint8_t flags = 0, uint32_t waitMs = 0,
                   const std::string& payload = std::string()) {
        // Byte 0 is the kind, byte 1 the flags and bytes 4 to 7 the wait. The rest of the header
        // stays zero.
        std::string message(ControllerProtocol::kRequestHeaderBytes, '\0');
        message[0] = char(kind);
        message[1] = char(flags);
        std::memcpy(&message[4], &waitMs, sizeof waitMs);
        message += payload;
        return raw(message);
    }
    Answer open() { return request(ControllerProtocol::kRequestOpen); }
    Answer write(const std::string& packet) {
        return request(ControllerProtocol::kRequestWrite, 0, 0, packet);
    }
    Answer read(uint32_t waitMs, bool poll) {
        return request(ControllerProtocol::kRequestRead,
                       poll ? ControllerProtocol::kReadFlagPoll : 0, waitMs);
    }
    Answer close() { return request(ControllerProtocol::kRequestClose); }

    Answer raw(const std::string& message) {
        Answer answer;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        if (::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) {
            return answer;
        }
        // Room for the largest answer, because recv on this socket type drops what does not fit.
        std::vector<uint8_t> in(ControllerProtocol::kMaxAnswerBytes);
        const ssize_t got = ::recv(m_fd, in.data(), in.size(), 0);
        // Covers an error (-1), a closed peer (0) and a cut header. The cast keeps the comparison
        // signed; unsigned, -1 would pass as a huge size.
        if (got < ssize_t(ControllerProtocol::kAnswerHeaderBytes)) {
            return answer;
        }
        answer.received = true;
        answer.kind = in[0];
        answer.flags = in[1];
        uint16_t count;
        std::memcpy(&count, &in[2], 2);
        std::memcpy(&answer.error, &in[4], 4);
        std::memcpy(&answer.tookMs, &in[8], 4);
        size_t at = ControllerProtocol::kAnswerHeaderBytes;
        // Each packet follows its own 4-byte length. After a packet of 16 bytes the next length is
        // 20 bytes further on.
        for (uint16_t i = 0; i < count; ++i) {
            uint32_t length;
            std::memcpy(&length, &in[at], 4);
            answer.packets.emplace_back(reinterpret_cast<char*>(&in[at + 4]), length);
            at += 4 + length;
        }
        return answer;
    }

    // a packet of the command service: header and zero payload
    static std::string packet(uint16_t command, uint16_t sequence, uint16_t length = 16,
                              uint8_t service = 0) {
        // The length counts the whole packet, header included, and must be at least 7 because byte
        // 6 is written below.
        std::string bytes(length, '\0');
        std::memcpy(&bytes[0], &length, 2);
        std::memcpy(&bytes[2], &sequence, 2);
        std::memcpy(&bytes[4], &command, 2);
        bytes[6] = char(service);
        return bytes;
    }
    static uint16_t u16(const std::string& bytes, size_t at) {
        uint16_t value;
        std::memcpy(&value, &bytes[at], 2);
        return value;
    }
    static uint32_t u32(const std::string& bytes, size_t at) {
        uint32_t value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    }

private:
    int m_fd = -1;
    // The outcome of the constructor's connect; hangUp() leaves it as it is.
    bool m_connected = false;
};

#endif  // ORQ_TESTS_TOOLS_RAWDEVICE_H
