#ifndef ORQ_TESTS_CNOFILEOVERRIDE_H
#define ORQ_TESTS_CNOFILEOVERRIDE_H

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// For its life, the calling thread obeys file permissions even as root: the
// capabilities that override them leave its effective set (they stay
// permitted, so the destructor takes them back). Tests run as root, where a
// read-only directory would otherwise stop nothing.
class CNoFileOverride {
public:
    CNoFileOverride() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        m_valid = ::syscall(SYS_capget, &m_header, m_saved) == 0;
        if (m_valid) {
            __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
            reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ::syscall(SYS_capset, &m_header, reduced);
        }
    }
    ~CNoFileOverride() {
        if (m_valid) {
            ::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    CNoFileOverride(const CNoFileOverride&) = delete;
    CNoFileOverride& operator=(const CNoFileOverride&) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_valid = false;
};

#endif  // ORQ_TESTS_CNOFILEOVERRIDE_H
