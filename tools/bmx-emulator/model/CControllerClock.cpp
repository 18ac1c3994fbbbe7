/*
 * Supplies the emulated controller's milliseconds and its date-time. nowMs() picks the source at
 * each call, and the date-time is either the host's or a fixed start plus the milliseconds passed
 * since. setSource() shifts that start by the jump between sources, so the date-time does not
 * leap.
 */
#include "model/CControllerClock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace bmxemu {

namespace {

constexpr const char* kSharedClockVariable = "ORQ_SHARED_CLOCK";

int64_t hostMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// the shared clock's milliseconds; -1 when the file does not read
int64_t readSharedClock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[32] = {};
    ssize_t length = -1;
    if (::flock(fd, LOCK_SH) == 0) {
        // One byte is held back so that the zero-filled buffer stays terminated for strtoll.
        length = ::read(fd, text, sizeof text - 1);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    if (length <= 0) {
        return -1;
    }
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end == text ? -1 : int64_t(value);
}

}  // namespace

CControllerClock::CControllerClock() {
    const char* shared = std::getenv(kSharedClockVariable);
    m_sharedFile = shared != nullptr ? shared : "";
}

// Example: with 5000 on the old source, 200 on the new and m_baseMs at 4000, the move is -4800 and
// m_baseMs becomes -800. The time passed since the base is 1000 ms before and after.
int64_t CControllerClock::setSource(std::function<int64_t()> source) {
    const int64_t before = nowMs();
    m_source = std::move(source);
    const int64_t moved = nowMs() - before;
    m_baseMs += moved;
    m_movedMs += moved;
    return moved;
}

int64_t CControllerClock::nowMs() const {
    if (m_source) {
        return m_source();
    }
    if (!m_sharedFile.empty()) {
        const int64_t shared = readSharedClock(m_sharedFile);
        // A negative result means the file gave no usable reading, so the host's clock answers
        // instead.
        if (shared >= 0) {
            return shared;
        }
    }
    return hostMs();
}

bool CControllerClock::setDateTime(const std::string& text) {
    if (text.empty()) {
        m_fixed = false;
        return true;
    }
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    // Only nothing, "Z" or "+00:00" may follow the seconds, so another offset or a fraction is
    // refused. The state is untouched until this check has passed.
    if (end == nullptr ||
        !(*end == '\0' || (end[0] == 'Z' && end[1] == '\0') || std::string(end) == "+00:00")) {
        return false;
    }
    m_baseEpochSeconds = int64_t(timegm(&utc));
    m_baseMs = nowMs();
    m_fixed = true;
    return true;
}

std::string CControllerClock::dateTimeText() const {
    std::time_t seconds = std::time(nullptr);
    if (m_fixed) {
        // Whole seconds only: with a base of 4000 and a reading of 5500, 1500 / 1000 adds one
        // second.
        seconds = std::time_t(m_baseEpochSeconds + (nowMs() - m_baseMs) / 1000);
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace bmxemu
