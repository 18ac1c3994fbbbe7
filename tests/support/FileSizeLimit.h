#ifndef ORQ_TESTS_FILESIZELIMIT_H
#define ORQ_TESTS_FILESIZELIMIT_H

#include <signal.h>
#include <sys/resource.h>

// File writes of this process beyond limit bytes fail (EFBIG) while it
// lives: a write that stops part-way, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_old;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    sighandler_t m_oldHandler;
};

#endif  // ORQ_TESTS_FILESIZELIMIT_H
