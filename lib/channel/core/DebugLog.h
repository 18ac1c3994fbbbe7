#ifndef ORQ_KXSRV_DEBUGLOG_H
#define ORQ_KXSRV_DEBUGLOG_H

#include <cstdarg>
#include <cstddef>

// The controller library's own debug log. It stays off until
// DebugLogInitialize, so a trace site costs the pending-settings test and
// one flag test and formats nothing.
//
// A debug code packs a category and a level: (category << 8) | level, the
// category in 6 bits, the level in 4. The library traces in category 0.
enum DebugLevel : int {
    kDebugError = 2,
    kDebugWarning = 4,
    kDebugCallTrace = 6,  // handles, sizes, parameters and results of lower calls
    kDebugProgress = 8,   // "<Name>() start" and "<Name>() end" and informative lines
    kDebugDetail = 10,    // status codes, texts, byte counts
};

bool IsDebugLevelEnabled(int code);
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
// switches the log on; each non-null argument replaces its default
void DebugLogInitialize(const char* prefix, const char* path, const char* title);
// closes the file and returns to the start (off, settings pending)
void DebugLogReset();
// code -1 sets every category; returns the previous level
int SetDebugLevel(int code, int level);
void DebugHexDump(const void* bytes, size_t length);

#define KXSRV_TRACE(code, ...)           \
    do {                                 \
        if (IsDebugLevelEnabled(code)) { \
            DebugPrint(__VA_ARGS__);     \
        }                                \
    } while (0)

#endif  // ORQ_KXSRV_DEBUGLOG_H
