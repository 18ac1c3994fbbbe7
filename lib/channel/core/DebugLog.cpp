/*
 * Keeps one process-wide debug log whose settings come from built-in defaults, the caller's
 * arguments and two environment variables. The calls that test a level or print load pending
 * settings first and then look at the on flag; the file is opened, and its banner written, when
 * the first line goes out. Initialization resets the state, takes the arguments and then loads the
 * settings, in that order, because the prefix forms the variable names and the environment has the
 * last word. A reset closes the file and marks the settings pending again.
 */
#include "core/DebugLog.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <QFile>
#include <QString>

#include "core/TextBuffer.h"
#include "platform/CPlatform.h"

namespace {

const char kDefaultPrefix[] = "KDX";
const char kDefaultPath[] = "/tmp/server.debug.log";
const char kDefaultTitle[] = "Debug Log";
const char kBannerRule[] =
    "-------------------------------------------------------------------------------";
// The longer variable suffix, DEBUGLEVEL, takes 10 characters and the terminator one, so 64 - 11
// leaves 53.
constexpr size_t kNameBufferBytes = 64;  // so prefixes are limited to 53 characters
constexpr size_t kPathBufferBytes = 4096;
constexpr size_t kLineBufferBytes = 1024;
constexpr size_t kMaxLineCharacters = 1022;
constexpr int kCategories = 64;
constexpr int kAllLevels = 15;
constexpr mode_t kLogFileMode = 0600;

struct DebugLogState {
    std::atomic<bool> on{false};
    // True until loadSettings has run. It starts out true, so the environment is read at the first
    // use even when DebugLogInitialize was never called; the log then still stays off.
    std::atomic<bool> pending{true};
    kxsrv::TextBuffer prefix = kxsrv::TextBuffer::Borrowed(kDefaultPrefix);
    kxsrv::TextBuffer configuredPath = kxsrv::TextBuffer::Borrowed(kDefaultPath);
    kxsrv::TextBuffer title = kxsrv::TextBuffer::Borrowed(kDefaultTitle);
    bool pathIsDefault = true;  // neither given to DebugLogInitialize nor from the environment
    // Empty means there is nothing to open, which is also how a failed open is remembered.
    char pathInUse[kPathBufferBytes] = {};
    FILE* file = nullptr;
    unsigned char levels[kCategories] = {};
};

// A function-local static is built at the first call, so a trace from another file's static
// initializer finds it ready.
DebugLogState& state() {
    static DebugLogState s_state;
    return s_state;
}

// A leading digit gives a number cut to 4 bits, so "20" becomes 20 & 15 = 4. A letter such as "w"
// gives its named level, 4; an unset or unknown value enables all levels.
int levelFromSetting(const char* value) {
    if (value == nullptr) {
        return kAllLevels;
    }
    if (std::isdigit(static_cast<unsigned char>(value[0]))) {
        return int(std::strtol(value, nullptr, 10) & 15);
    }
    static const struct {
        const char* name;
        int level;
    } kNamed[] = {{"E", kDebugError},
                  {"W", kDebugWarning},
                  {"T", kDebugCallTrace},
                  {"I", kDebugProgress},
                  {"S", kDebugDetail}};
    for (const auto& named : kNamed) {
        if (strcasecmp(value, named.name) == 0) {
            return named.level;
        }
    }
    return kAllLevels;
}

void loadSettings() {
    DebugLogState& s = state();
    // Cleared before the work, since this function is what pending asks for.
    s.pending = false;
    char name[kNameBufferBytes];
    std::snprintf(name, sizeof name, "%sDEBUGLOG", s.prefix.data);
    if (const char* path = std::getenv(name)) {
        // These names switch the log off even when DebugLogInitialize has just switched it on.
        if (strcasecmp(path, "none") == 0 || strcasecmp(path, "nul") == 0 ||
            strcasecmp(path, "null") == 0 || strcasecmp(path, "/dev/null") == 0) {
            s.on = false;
            s.configuredPath.Clear();
        } else {
            s.configuredPath.Assign(path);
        }
        // A path from the environment is used as it stands, and its lines carry no prefix tag.
        s.pathIsDefault = false;
    }
    // the built-in path is a fixed host path; one named by the caller is taken as it is
    if (s.pathIsDefault) {
        // The named QByteArray keeps the encoded path alive until snprintf has copied it.
        const QByteArray rooted =
            QFile::encodeName(CPlatform::hostPath(QString::fromLatin1(kDefaultPath)));
        std::snprintf(s.pathInUse, sizeof s.pathInUse, "%s", rooted.constData());
    } else {
        std::snprintf(s.pathInUse, sizeof s.pathInUse, "%s", s.configuredPath.data);
    }
    std::snprintf(name, sizeof name, "%sDEBUGLEVEL", s.prefix.data);
    const int level = levelFromSetting(std::getenv(name));
    for (unsigned char& category : s.levels) {
        category = static_cast<unsigned char>(level);
    }
}

void loadSettingsIfPending() {
    if (state().pending) {
        loadSettings();
    }
}

// Opened for appending without following a link: the default lies in the
// world-writable /tmp, and the process runs as root.
FILE* openLogFile(const char* path) {
    const int fd =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only on success; after a failure it must be closed here or
    // it leaks.
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

void writeBanner(FILE* file, const char* title) {
    std::fprintf(file, "%s\n\n", kBannerRule);
    std::fprintf(file, "\t\t%s - Libkxsrv Version 3.2.0\n\n", title);
    const time_t now = std::time(nullptr);
    char local[64] = "\n";
    // The text from ctime_r ends in a newline of its own, so the format below leaves a blank line
    // after it.
    ctime_r(&now, local);
    std::fprintf(file, "\t\t%s\n", local);
    std::fprintf(file, "%s\n\n", kBannerRule);
}

void debugLogWrite(const char* format, va_list arguments) {
    DebugLogState& s = state();
    char line[kLineBufferBytes];
    size_t used = 0;
    // Programs with different prefixes may share the default file, so there the prefix marks whose
    // line it is.
    if (std::strcmp(s.prefix.data, kDefaultPrefix) != 0 && s.pathIsDefault) {
        const int tagged = std::snprintf(line, kMaxLineCharacters + 1, "<%s> ", s.prefix.data);
        // snprintf returns the length it wanted, which can exceed what it wrote. The clamp keeps
        // used at 1022 or less, so the size passed to vsnprintf below is at least 1.
        used = tagged > 0 ? std::min<size_t>(size_t(tagged), kMaxLineCharacters) : 0;
    }
    std::vsnprintf(line + used, kMaxLineCharacters + 1 - used, format, arguments);

    if (s.file == nullptr && s.pathInUse[0] != '\0') {
        s.file = openLogFile(s.pathInUse);
        if (s.file == nullptr) {
            std::fprintf(stderr, "Failed to open log file: %s\n", s.pathInUse);
            s.pathInUse[0] = '\0';  // no further attempt
        } else {
            writeBanner(s.file, s.title.data);
        }
    }
    if (s.file != nullptr) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm utc{};
        gmtime_r(&now.tv_sec, &utc);
        // The stamp is UTC, unlike the banner's local time. tm counts years from 1900 and months
        // from 0, and nanoseconds divided by 1,000,000 give the three millisecond digits.
        std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     int(now.tv_nsec / 1000000), line);
        // Flushed line by line, so what was logged before a crash is not lost in the stdio buffer.
        std::fflush(s.file);
    }
}

}  // namespace

bool IsDebugLevelEnabled(int code) {
    loadSettingsIfPending();
    if (!state().on) {
        return false;
    }
    // Code 0x0206 means category 2, level 6: it passes when that category is set to 6 or higher.
    // The masks keep the index within the 64 entries.
    return (code & 15) <= state().levels[(code >> 8) & 63];
}

void DebugPrint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    DebugPrintV(format, arguments);
    va_end(arguments);
}

// Tests the on flag but no level; level filtering is done by the caller, as KXSRV_TRACE does.
void DebugPrintV(const char* format, va_list arguments) {
    loadSettingsIfPending();
    if (state().on) {
        debugLogWrite(format, arguments);
    }
}

void DebugLogInitialize(const char* prefix, const char* path, const char* title) {
    // Resetting first closes an earlier file and restores the defaults, so a null argument means
    // the default and not the value of an earlier call.
    DebugLogReset();
    DebugLogState& s = state();
    s.on = true;
    if (prefix != nullptr) {
        s.prefix.Assign(prefix);
    }
    if (path != nullptr) {
        s.configuredPath.Assign(path);
        s.pathIsDefault = false;
    }
    if (title != nullptr) {
        s.title.Assign(title);
    }
    // Must follow the assignments: with prefix "ABC" it reads ABCDEBUGLOG and ABCDEBUGLEVEL.
    loadSettings();
}

void DebugLogReset() {
    DebugLogState& s = state();
    // While settings are pending nothing has departed from the defaults and no file is open.
    if (s.pending) {
        return;
    }
    if (s.file != nullptr) {
        std::fputs("\n", s.file);
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.prefix = kxsrv::TextBuffer::Borrowed(kDefaultPrefix);
    s.configuredPath = kxsrv::TextBuffer::Borrowed(kDefaultPath);
    s.title = kxsrv::TextBuffer::Borrowed(kDefaultTitle);
    s.pathIsDefault = true;
    s.pathInUse[0] = '\0';
    s.on = false;
    // The level table needs no reset, because the next load fills it anew.
    s.pending = true;
}

int SetDebugLevel(int code, int level) {
    // Loaded first, since a later load would overwrite the level set here.
    loadSettingsIfPending();
    DebugLogState& s = state();
    // Tested before the category is extracted, because -1 would otherwise select category 63.
    if (code == -1) {
        for (unsigned char& category : s.levels) {
            category = static_cast<unsigned char>(level & 15);
        }
        return 0;
    }
    unsigned char& category = s.levels[(code >> 8) & 63];
    const int previous = category;
    category = static_cast<unsigned char>(level & 15);
    return previous;
}

// Prints rows of 16 bytes through DebugPrint. For 20 bytes the second row starts with "0010: ",
// shows 4 bytes and pads the other 12.
void DebugHexDump(const void* bytes, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t offset = 0; offset < length; offset += 16) {
        // "%04X: " (wider past 64 KiB) + 16 x 3 + two blanks + 16 characters
        char line[24 + 48 + 2 + 16 + 1];
        int at = std::snprintf(line, sizeof line, "%04zX: ", offset);
        for (size_t i = 0; i < 16; ++i) {
            if (offset + i < length) {
                at += std::snprintf(line + at, sizeof line - at, "%c%02X", i == 8 ? '-' : ' ',
                                    p[offset + i]);
            } else {
                // As wide as one printed byte, which keeps the character column aligned in a short
                // last row.
                at += std::snprintf(line + at, sizeof line - at, "   ");
            }
        }
        at += std::snprintf(line + at, sizeof line - at, "  ");
        for (size_t i = 0; i < 16; ++i) {
            const size_t k = offset + i;
            line[at++] = k < length ? (std::isprint(p[k]) ? char(p[k]) : '.') : ' ';
        }
        line[at] = '\0';
        DebugPrint("%s\n", line);
    }
}
