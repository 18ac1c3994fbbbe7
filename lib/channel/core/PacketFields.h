#ifndef ORQ_KXSRV_PACKETFIELDS_H
#define ORQ_KXSRV_PACKETFIELDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian fields of controller packets, read and written byte by byte
// at any offset, so no buffer needs to be aligned.

inline uint16_t GetPacketU16(const uint8_t* bytes, size_t at) {
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t GetPacketU32(const uint8_t* bytes, size_t at) {
    return uint32_t(GetPacketU16(bytes, at)) | uint32_t(GetPacketU16(bytes, at + 2)) << 16;
}

inline void PutPacketU16(uint8_t* bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

inline void PutPacketU32(uint8_t* bytes, size_t at, uint32_t value) {
    PutPacketU16(bytes, at, uint16_t(value));
    PutPacketU16(bytes, at + 2, uint16_t(value >> 16));
}

// A text into a fixed field of size bytes: at most size - 1 characters, the
// rest of the field NUL. A null text leaves the field empty.
inline void PutPacketText(uint8_t* bytes, size_t at, size_t size, const char* text) {
    std::memset(bytes + at, 0, size);
    if (text != nullptr && size > 0) {
        std::memcpy(bytes + at, text, strnlen(text, size - 1));
    }
}

// The text of a fixed field: up to its first NUL or the field's end.
inline size_t PacketTextLength(const uint8_t* bytes, size_t at, size_t size) {
    const void* end = std::memchr(bytes + at, 0, size);
    return end != nullptr ? size_t(static_cast<const uint8_t*>(end) - (bytes + at)) : size;
}

#endif  // ORQ_KXSRV_PACKETFIELDS_H
