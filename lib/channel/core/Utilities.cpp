/*
 * Small process-wide helpers: one-time initialisation, a replaceable privilege check, heap copies
 * of strings, overwriting of memory and in-place case conversion. The privilege check is the only
 * state kept here, held in an atomic so it can be replaced while other threads ask.
 */
#include "core/Utilities.h"

#include <unistd.h>
#include <atomic>
#include <cctype>
#include <cstring>

#include "core/Memory.h"

int RunOnce(pthread_once_t* control, void (*function)()) {
    return pthread_once(control, function);
}

namespace {
std::atomic<bool (*)()> s_privilegeCheck{nullptr};
}  // namespace

bool IsRunningAsRoot() {
    // Loaded once into a local, so a check reset to null between the test and the call cannot be
    // called.
    bool (*check)() = s_privilegeCheck.load();
    return check != nullptr ? check() : geteuid() == 0;
}

void SetPrivilegeCheck(bool (*check)()) {
    s_privilegeCheck.store(check);
}

char* StringDuplicate(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(AllocateMemory(size));
    std::memcpy(copy, text, size);
    return copy;
}

void WipeMemory(void* block, size_t size) {
    WipeMemoryWith(block, size, 0);
}

void WipeMemoryWith(void* block, size_t size, unsigned char value) {
    // volatile writes: a store to memory about to be freed may otherwise be dropped
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        p[i] = value;
    }
}

void WipeAndFreeString(char* text) {
    if (text == nullptr) {
        return;
    }
    volatile char* p = text;
    // The length is found while overwriting, so bytes after the first NUL stay as they are.
    while (*p != '\0') {
        *p++ = char(0xFF);
    }
    FreeMemory(text);
}

char* StringToUpper(char* text) {
    // A null text skips the loop and is returned as null.
    for (char* p = text; p != nullptr && *p != '\0'; ++p) {
        *p = char(std::toupper(static_cast<unsigned char>(*p)));
    }
    return text;
}

char* StringToLower(char* text) {
    for (char* p = text; p != nullptr && *p != '\0'; ++p) {
        *p = char(std::tolower(static_cast<unsigned char>(*p)));
    }
    return text;
}
