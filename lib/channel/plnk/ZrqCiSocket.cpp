#include "plnk/ZrqCiSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/ControllerProtocol.h"
#include "platform/CClock.h"

namespace cp = ControllerProtocol;

namespace {

// A guard against a broken peer, not a device wait: the emulator answers
// every request at once, and the waits it reports pass on the clock service.
constexpr int kAnswerLimitSeconds = 60;

struct Answer {
    uint8_t flags = 0;
    int32_t error = 0;
};

uint32_t readU32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

struct ZrqCiSocket {
    int fd = -1;
    bool opened = false;
    bool poll = false;
    std::vector<uint8_t> answer = std::vector<uint8_t>(cp::kMaxAnswerBytes);
    // packets handed over ahead of the reads that take them (u32 length,
    // bytes) in [queueRead, queueEnd)
    std::vector<uint8_t> queue = std::vector<uint8_t>(cp::kMaxAnswerBytes);
    size_t queueRead = 0;
    size_t queueEnd = 0;

    bool queued() const { return queueRead < queueEnd; }

    // takes the packets of the answer just received, [from, to) of it
    void enqueue(size_t from, size_t to) {
        if (!queued()) {
            // the usual case: the answer's buffer becomes the queue, nothing is copied
            std::swap(answer, queue);
            queueRead = from;
            queueEnd = to;
            return;
        }
        const size_t added = to - from;
        if (queueEnd + added > queue.size()) {
            std::memmove(queue.data(), queue.data() + queueRead, queueEnd - queueRead);
            queueEnd -= queueRead;
            queueRead = 0;
            if (queueEnd + added > queue.size()) {
                queue.resize(queueEnd + added);
            }
        }
        std::memcpy(queue.data() + queueEnd, answer.data() + from, added);
        queueEnd += added;
    }

    // One request and its answer; false when the peer is gone or the answer
    // is damaged, which reads as an I/O error of the device.
    bool exchange(uint8_t kind, uint8_t flags, uint32_t waitMs, const void* packet, size_t length,
                  Answer& out) {
        uint8_t header[cp::kRequestHeaderBytes] = {kind, flags, 0, 0};
        std::memcpy(header + 4, &waitMs, sizeof waitMs);
        iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(packet), length}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = length != 0 ? 2 : 1;
        if (::sendmsg(fd, &message, MSG_NOSIGNAL) < 0) {
            return false;
        }
        ssize_t got;
        do {
            got = ::recv(fd, answer.data(), answer.size(), MSG_TRUNC);
        } while (got < 0 && errno == EINTR);
        if (got < ssize_t(cp::kAnswerHeaderBytes) || size_t(got) > answer.size() ||
            answer[0] != kind) {
            return false;
        }
        const uint8_t* p = answer.data();
        uint16_t count;
        std::memcpy(&count, p + 2, sizeof count);
        out.flags = p[1];
        std::memcpy(&out.error, p + 4, sizeof out.error);
        const uint32_t tookMs = readU32(p + 8);
        // the answer is checked whole before any packet is taken
        size_t at = cp::kAnswerHeaderBytes;
        for (uint16_t i = 0; i < count; ++i) {
            if (size_t(got) - at < cp::kAnswerPacketHeaderBytes ||
                size_t(got) - at - cp::kAnswerPacketHeaderBytes < readU32(p + at)) {
                return false;
            }
            at += cp::kAnswerPacketHeaderBytes + readU32(p + at);
        }
        enqueue(cp::kAnswerHeaderBytes, at);
        if (tookMs != 0) {
            CClock::sleepMs(tookMs);
        }
        return true;
    }

    size_t takePacket(void* buffer, size_t size) {
        const uint32_t length = readU32(queue.data() + queueRead);
        const size_t copied = length < size ? length : size;
        std::memcpy(buffer, queue.data() + queueRead + cp::kAnswerPacketHeaderBytes, copied);
        queueRead += cp::kAnswerPacketHeaderBytes + length;
        return copied;
    }
};

ZrqCiSocket* ZrqCiSocketOpen(const char* path, int* error) {
    sockaddr_un address{};
    if (std::strlen(path) >= sizeof address.sun_path) {
        *error = ENAMETOOLONG;
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    auto* device = new ZrqCiSocket;
    device->fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (device->fd < 0 ||
        ::connect(device->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = errno;
        ZrqCiSocketClose(device);
        return nullptr;
    }
    timeval limit{kAnswerLimitSeconds, 0};
    ::setsockopt(device->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Answer answer;
    if (!device->exchange(cp::kRequestOpen, 0, 0, nullptr, 0, answer)) {
        *error = EIO;
        ZrqCiSocketClose(device);
        return nullptr;
    }
    if (answer.error != 0) {
        *error = answer.error;
        ZrqCiSocketClose(device);
        return nullptr;
    }
    device->opened = true;
    device->poll = (answer.flags & cp::kOpenFlagPoll) != 0;
    return device;
}

int ZrqCiSocketProbe(const ZrqCiSocket* device) {
    return !device->poll || device->queued() ? 1 : 0;
}

ssize_t ZrqCiSocketWrite(ZrqCiSocket* device, const void* packet, size_t length, int* error) {
    Answer answer;
    if (!device->exchange(cp::kRequestWrite, 0, 0, packet, length, answer)) {
        *error = EIO;
        return -1;
    }
    if (answer.error != 0) {
        *error = answer.error;
        return -1;
    }
    return ssize_t(length);
}

ssize_t ZrqCiSocketRead(ZrqCiSocket* device, void* buffer, size_t size, uint32_t waitMs, bool poll,
                        int* error) {
    if (!device->queued()) {
        Answer answer;
        if (!device->exchange(cp::kRequestRead, poll ? cp::kReadFlagPoll : 0, waitMs, nullptr, 0,
                              answer)) {
            *error = EIO;
            return -1;
        }
        if (answer.error != 0 || !device->queued()) {
            *error = answer.error != 0 ? answer.error : EAGAIN;
            return -1;
        }
    }
    return ssize_t(device->takePacket(buffer, size));
}

void ZrqCiSocketClose(ZrqCiSocket* device) {
    if (device == nullptr) {
        return;
    }
    if (device->opened) {
        // the close is a request too, so the device is free again before
        // the next open can reach the emulator
        Answer answer;
        device->exchange(cp::kRequestClose, 0, 0, nullptr, 0, answer);
    }
    if (device->fd >= 0) {
        ::close(device->fd);
    }
    delete device;
}
