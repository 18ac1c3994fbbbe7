#ifndef ORQ_TESTS_IMMUTABLEFILE_H
#define ORQ_TESTS_IMMUTABLEFILE_H

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QString>

// Sets or clears the file's immutable flag: a file even root cannot remove,
// for tests of removals that must fail. False where that takes more than the
// test has (root, a file system with the flag); such a test skips.
inline bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return done;
}

#endif  // ORQ_TESTS_IMMUTABLEFILE_H
