#ifndef ORQ_CFILEDESCRIPTOR_H
#define ORQ_CFILEDESCRIPTOR_H

#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <cerrno>

// A file descriptor closed with its owner, for the helpers that work on
// descriptors (writes that must not follow links, locked temporary files).
class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~CFileDescriptor() { reset(); }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int get() const { return m_fd; }
    // gives the descriptor up to the caller
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

    // writes all size bytes, again after an interrupted write; false with
    // *error (when given) set from errno on a failed write
    static bool writeAll(int fd, const char* data, qint64 size, int* error = nullptr) {
        while (size > 0) {
            const ssize_t put = ::write(fd, data, static_cast<size_t>(size));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (error != nullptr) {
                    *error = errno;
                }
                return false;
            }
            data += put;
            size -= put;
        }
        return true;
    }

    // reads until size bytes are in or the file ends, again after an
    // interrupted read; the count read, or -1 on a failed read
    static qint64 readUpTo(int fd, char* data, qint64 size) {
        qint64 done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, data + done, static_cast<size_t>(size - done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        return done;
    }

    // everything from the descriptor's offset to the end of the file; false
    // (content untouched) on a failed read
    static bool readAll(int fd, QByteArray& content) {
        constexpr qint64 kChunk = 65536;
        QByteArray data;
        for (;;) {
            const int size = data.size();
            data.resize(size + int(kChunk));
            const qint64 got = readUpTo(fd, data.data() + size, kChunk);
            if (got < 0) {
                return false;
            }
            data.resize(size + int(got));
            if (got < kChunk) {
                break;
            }
        }
        content = data;
        return true;
    }

private:
    int m_fd;
};

#endif  // ORQ_CFILEDESCRIPTOR_H
