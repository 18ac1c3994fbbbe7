#include "FuzzWriteGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

// The calls that create, write, rename or remove files are defined here, in
// the fuzz program itself, so they take the place of the C library's for the
// agent's code, Qt, SQLite and minizip alike; each checks its path and then
// calls the library's own through dlsym(RTLD_NEXT). Paths are made absolute
// (from the working directory or the directory descriptor), cleaned of "."
// and "..", and their existing directory part is resolved, so a link inside
// the root that points out of it is caught as well.

namespace {

std::string s_root;
std::atomic<bool> s_active{false};
std::atomic<bool> s_refuse{false};

std::string directoryOf(int dirfd) {
    char buffer[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t length = readlink(link, buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string cleaned(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += '/' + part;
    }
    return result.empty() ? std::string("/") : result;
}

bool below(const std::string& path) {
    return path == s_root || path.compare(0, s_root.size() + 1, s_root + '/') == 0;
}

bool allowed(int dirfd, const char* path) {
    if (path == nullptr) {
        return true;
    }
    const std::string absolute =
        cleaned(path[0] == '/' ? std::string(path) : directoryOf(dirfd) + '/' + path);
    if (absolute == "/dev/null") {
        return true;
    }
    if (!below(absolute)) {
        return false;
    }
    // the directory part as it really is, through any link
    const std::string parent = absolute.substr(0, absolute.rfind('/'));
    char resolved[PATH_MAX];
    if (!parent.empty() && realpath(parent.c_str(), resolved) != nullptr) {
        return below(resolved);
    }
    return true;
}

// true when the call may go on; aborts or sets errno otherwise
bool check(const char* call, int dirfd, const char* path) {
    if (!s_active.load() || s_root.empty() || allowed(dirfd, path)) {
        return true;
    }
    if (s_refuse.load()) {
        errno = EACCES;
        return false;
    }
    const std::string text = std::string("fuzz write guard: ") + call + "(\"" + path +
                             "\") leaves the private root " + s_root + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
    abort();
}

bool writes(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0 ||
           (flags & O_TMPFILE) == O_TMPFILE;
}

bool needsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace FuzzWriteGuard {

void setRoot(const std::string& root) {
    s_root = root;
}

void setActive(bool active) {
    s_active.store(active);
}

void setRefuse(bool refuse) {
    s_refuse.store(refuse);
}

}  // namespace FuzzWriteGuard

// the mode argument of an open call, passed only when it may create
#define ORQ_OPEN_MODE(flags)                                \
    mode_t mode = 0;                                        \
    if (needsMode(flags)) {                                 \
        va_list arguments;                                  \
        va_start(arguments, flags);                         \
        mode = static_cast<mode_t>(va_arg(arguments, int)); \
        va_end(arguments);                                  \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    ORQ_OPEN_MODE(flags)
    static const auto real = next<decltype(&open)>("open");
    return !writes(flags) || check("open", AT_FDCWD, path) ? real(path, flags, mode) : -1;
}

int open64(const char* path, int flags, ...) {
    ORQ_OPEN_MODE(flags)
    static const auto real = next<decltype(&open64)>("open64");
    return !writes(flags) || check("open64", AT_FDCWD, path) ? real(path, flags, mode) : -1;
}

int openat(int dirfd, const char* path, int flags, ...) {
    ORQ_OPEN_MODE(flags)
    static const auto real = next<decltype(&openat)>("openat");
    return !writes(flags) || check("openat", dirfd, path) ? real(dirfd, path, flags, mode) : -1;
}

int openat64(int dirfd, const char* path, int flags, ...) {
    ORQ_OPEN_MODE(flags)
    static const auto real = next<decltype(&openat64)>("openat64");
    return !writes(flags) || check("openat64", dirfd, path) ? real(dirfd, path, flags, mode) : -1;
}

int creat(const char* path, mode_t mode) {
    static const auto real = next<decltype(&creat)>("creat");
    return check("creat", AT_FDCWD, path) ? real(path, mode) : -1;
}

int creat64(const char* path, mode_t mode) {
    static const auto real = next<decltype(&creat64)>("creat64");
    return check("creat64", AT_FDCWD, path) ? real(path, mode) : -1;
}

int mkdir(const char* path, mode_t mode) {
    static const auto real = next<decltype(&mkdir)>("mkdir");
    return check("mkdir", AT_FDCWD, path) ? real(path, mode) : -1;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    static const auto real = next<decltype(&mkdirat)>("mkdirat");
    return check("mkdirat", dirfd, path) ? real(dirfd, path, mode) : -1;
}

int rename(const char* from, const char* to) {
    static const auto real = next<decltype(&rename)>("rename");
    return check("rename", AT_FDCWD, from) && check("rename", AT_FDCWD, to) ? real(from, to) : -1;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = next<decltype(&renameat)>("renameat");
    return check("renameat", fromDir, from) && check("renameat", toDir, to)
               ? real(fromDir, from, toDir, to)
               : -1;
}

int unlink(const char* path) {
    static const auto real = next<decltype(&unlink)>("unlink");
    return check("unlink", AT_FDCWD, path) ? real(path) : -1;
}

int unlinkat(int dirfd, const char* path, int flags) {
    static const auto real = next<decltype(&unlinkat)>("unlinkat");
    return check("unlinkat", dirfd, path) ? real(dirfd, path, flags) : -1;
}

int rmdir(const char* path) {
    static const auto real = next<decltype(&rmdir)>("rmdir");
    return check("rmdir", AT_FDCWD, path) ? real(path) : -1;
}

int symlink(const char* target, const char* path) {
    static const auto real = next<decltype(&symlink)>("symlink");
    return check("symlink", AT_FDCWD, path) ? real(target, path) : -1;
}

int link(const char* from, const char* to) {
    static const auto real = next<decltype(&link)>("link");
    return check("link", AT_FDCWD, to) ? real(from, to) : -1;
}

int chmod(const char* path, mode_t mode) {
    static const auto real = next<decltype(&chmod)>("chmod");
    return check("chmod", AT_FDCWD, path) ? real(path, mode) : -1;
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    static const auto real = next<decltype(&fchmodat)>("fchmodat");
    return check("fchmodat", dirfd, path) ? real(dirfd, path, mode, flags) : -1;
}

int truncate(const char* path, off_t length) {
    static const auto real = next<decltype(&truncate)>("truncate");
    return check("truncate", AT_FDCWD, path) ? real(path, length) : -1;
}

}  // extern "C"
