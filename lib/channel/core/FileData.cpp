/*
 * Reads a whole file into the inherited buffer, sizing it by a seek to the end and setting the
 * length to the bytes that arrived.
 */
#include "core/FileData.h"

#include <cstdio>

#include "core/DebugLog.h"

bool FileData::Load(const char* path) {
    KXSRV_TRACE(kDebugProgress, "FileData::Load() start\n");
    length = 0;
    FILE* file = path != nullptr ? std::fopen(path, mode) : nullptr;
    if (file == nullptr) {
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    // an unreadable size counts as too large
    if (size < 0 || uint64_t(size) > kMaxFileBytes || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
    }
    // An allocation failure passes on to the caller, but the file must be closed first.
    try {
        ResizeZeroed(size_t(size) + 2, true);
    } catch (...) {
        std::fclose(file);
        length = 0;
        throw;
    }
    const size_t got = std::fread(data, 1, size_t(size), file);
    // For a 10-byte file, 12 bytes were reserved and length ends at 10.
    data[got] = 0;
    data[got + 1] = 0;
    length = got;
    std::fclose(file);
    KXSRV_TRACE(kDebugProgress, "FileData::Load() end\n");
    return true;
}
