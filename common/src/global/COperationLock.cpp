#include "global/COperationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "platform/CProcessState.h"

namespace {

// the one descriptor of the process, and how many takes it holds
int s_fd = -1;
int s_depth = 0;

// a process id is a short decimal number; anything else in the file is none
constexpr int kPidTextLimit = 20;

void forget() {
    if (s_fd >= 0) {
        ::close(s_fd);
    }
    s_fd = -1;
    s_depth = 0;
}

const bool s_resetRegistered = CProcessState::registerReset(&forget);

QString errorText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool openOnce() {
    if (s_fd >= 0) {
        return true;
    }
    const QString path = COperationLock::path();
    s_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0600);
    if (s_fd < 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to create %1 file: %2").arg(path, errorText()));
        return false;
    }
    return true;
}

// the holder's process id in place of what an earlier holder left
void writePid() {
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
    if (::ftruncate(s_fd, 0) != 0 ||
        ::pwrite(s_fd, pid.constData(), size_t(pid.size()), 0) != ssize_t(pid.size())) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to write the process id into %1: %2")
                                     .arg(COperationLock::path(), errorText()));
    }
}

}  // namespace

QString COperationLock::path() {
    return CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH) + QLatin1Char('/') +
           OPERATION_LOCK_FILE_NAME;
}

COperationLock::Outcome COperationLock::take(qint64 waitMs, StopQuery stopped) {
    if (s_depth > 0) {
        ++s_depth;
        return Outcome::Taken;
    }
    if (!openOnce()) {
        return Outcome::Unavailable;
    }
    const qint64 start = CClock::nowMs();
    for (;;) {
        if (::flock(s_fd, LOCK_EX | LOCK_NB) == 0) {
            s_depth = 1;
            writePid();
            return Outcome::Taken;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to lock %1: %2").arg(path(), errorText()));
            return Outcome::Unavailable;
        }
        if (stopped != nullptr && stopped()) {
            return Outcome::Stopped;
        }
        const qint64 left = waitMs - CClock::elapsedSince(start);
        if (left <= 0) {
            return Outcome::Held;
        }
        // a signal cuts the pause short, so a stop is seen at once
        CClock::sleepMs(qMin(kRetryMs, left));
    }
}

void COperationLock::release() {
    if (s_depth == 0 || --s_depth > 0) {
        return;
    }
    // no process id is left for a holder that is gone
    if (::ftruncate(s_fd, 0) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to empty %1: %2").arg(path(), errorText()));
    }
    ::flock(s_fd, LOCK_UN);
}

bool COperationLock::isHeld() {
    return s_depth > 0;
}

qint64 COperationLock::holderPid() {
    // another descriptor of the file leaves this process's lock as it is
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    char text[kPidTextLimit + 1] = {};
    const ssize_t got = ::pread(fd, text, kPidTextLimit, 0);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    const QByteArray digits = QByteArray(text, int(got)).trimmed();
    bool number = !digits.isEmpty();
    for (const char c : digits) {
        number = number && c >= '0' && c <= '9';
    }
    const qint64 pid = number ? digits.toLongLong(&number) : 0;
    return number && pid > 0 ? pid : 0;
}
