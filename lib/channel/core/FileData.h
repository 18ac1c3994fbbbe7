#ifndef ORQ_KXSRV_FILEDATA_H
#define ORQ_KXSRV_FILEDATA_H

#include <cstdint>

#include "core/ByteBuffer.h"

// A whole file read into a byte buffer. After a load the buffer holds the
// bytes read, and two NUL bytes follow them inside the owned storage, so the
// content can also be read as text.
class FileData : public kxsrv::ByteBuffer {
public:
    // files above this size are refused
    static constexpr uint64_t kMaxFileBytes = 134217728;

    explicit FileData(const char* openMode = "rb") : mode(openMode) {}

    const char* mode;  // the fopen mode files are opened with

    bool Load(const char* path);
};

#endif  // ORQ_KXSRV_FILEDATA_H
