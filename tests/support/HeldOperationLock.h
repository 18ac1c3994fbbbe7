#ifndef ORQ_TESTS_HELDOPERATIONLOCK_H
#define ORQ_TESTS_HELDOPERATIONLOCK_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// The agent's one-run-at-a-time lock held as another process holds it: a
// descriptor of its own on the file with an exclusive flock and a process
// id written in it. flock locks belong to the open file, so even the agent's
// code in this very process finds it held.
class CHeldOperationLock {
public:
    CHeldOperationLock(const QString& path, qint64 pid) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray text = QByteArray::number(pid) + '\n';
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(m_fd, 0) == 0 &&
                 ::pwrite(m_fd, text.constData(), size_t(text.size()), 0) == text.size();
    }
    ~CHeldOperationLock() { release(); }
    CHeldOperationLock(const CHeldOperationLock&) = delete;
    CHeldOperationLock& operator=(const CHeldOperationLock&) = delete;

    bool isHeld() const { return m_held; }
    void release() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
        m_held = false;
    }
    // whether anyone else holds the file's lock now (tried and given back)
    static bool heldElsewhere(const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

#endif  // ORQ_TESTS_HELDOPERATIONLOCK_H
