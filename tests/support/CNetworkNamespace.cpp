/*
 * Moves the calling process into a network namespace whose loopback interface works. A plain
 * unshare is tried first and, if refused, a second one that also makes a user namespace. Either
 * way loopbackUp then has to succeed. Each failing step leaves its reason in the caller's string,
 * built from errno.
 */
#include "CNetworkNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so it has to run before another call can change it.
std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, since the kernel takes an id map in a single write.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// a user namespace that maps the caller to itself, which owns the new network namespace
bool enterUserAndNetwork(std::string& why) {
    // Read before unshare: inside the new namespace the ids stay unmapped until the maps are
    // written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = failed("cannot make a private network namespace (unshare --user --net)");
        return false;
    }
    // Without privilege the kernel refuses gid_map until setgroups is denied, so that write comes
    // first.
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        why = failed("cannot map the user into the namespace");
        return false;
    }
    return true;
}

bool loopbackUp(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = failed("cannot open a socket in the namespace");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are fetched first so that setting the new ones keeps the rest.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) {
        why = failed("cannot bring the namespace's loopback interface up");
    }
    ::close(fd);
    if (!up) {
        return false;
    }
    // the kernel gives a loopback interface 127.0.0.1 as it comes up
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; only the address is being tested.
    const bool bound =
        probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound) {
        why = failed("127.0.0.1 is not usable in the namespace");
    }
    if (probe >= 0) {
        ::close(probe);
    }
    return bound;
}

}  // namespace

bool enterPrivateNetwork(std::string& why) {
    if (unshare(CLONE_NEWNET) != 0) {
        // Kept now, because the second attempt overwrites errno.
        const std::string direct = failed("unshare --net");
        if (!enterUserAndNetwork(why)) {
            why += " (after " + direct + ")";
            return false;
        }
    }
    return loopbackUp(why);
}
