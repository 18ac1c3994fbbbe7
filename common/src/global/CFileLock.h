#ifndef ORQ_CFILELOCK_H
#define ORQ_CFILELOCK_H

#include <QString>

#include "global/CFileDescriptor.h"

// An exclusive flock on a lock file, held for the object's life. The lock
// file is opened (created 0600, never through a link) by each lock, so two
// locks of one process on the same file exclude each other as two
// processes' locks do; a lock is therefore never taken twice on one path
// by nested code.
class CFileLock {
public:
    // blocks until the lock is held or cannot be taken (logged)
    explicit CFileLock(const QString& path);
    ~CFileLock() = default;
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool isLocked() const { return m_locked; }

private:
    CFileDescriptor m_fd;
    bool m_locked = false;
};

#endif  // ORQ_CFILELOCK_H
