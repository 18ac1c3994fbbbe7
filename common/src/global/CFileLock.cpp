/*
 * Opens the lock file and waits in flock, starting again when a signal interrupts the wait;
 * closing the descriptor lets the lock go.
 */
#include "global/CFileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <QFile>
#include <cstring>

#include "global/CGlobal.h"

CFileLock::CFileLock(const QString& path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0600)) {
    int result = -1;
    if (m_fd.get() >= 0) {
        do {
            result = ::flock(m_fd.get(), LOCK_EX);
        } while (result != 0 && errno == EINTR);
    }
    m_locked = result == 0;
    if (!m_locked) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        // Comes after the log line because closing could change the errno reported there.
        m_fd.reset();
    }
}
