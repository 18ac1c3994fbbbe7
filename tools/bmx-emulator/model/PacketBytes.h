#ifndef ORQ_BMXEMU_PACKETBYTES_H
#define ORQ_BMXEMU_PACKETBYTES_H

#include <cstdint>
#include <string>

// Little-endian fields of channel packets, as the controller reads and
// writes them: an 8-byte header (length, sequence, command, service id,
// flags) and the payload behind it.
namespace bmxemu {

inline constexpr size_t kHeaderBytes = 8;
inline constexpr uint16_t kErrorCommand = 0xFFFF;

inline uint16_t getU16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

inline uint32_t getU32(const std::string& bytes, size_t at) {
    return uint32_t(getU16(bytes, at)) | uint32_t(getU16(bytes, at + 2)) << 16;
}

inline void putU16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

inline void putU32(std::string& bytes, size_t at, uint32_t value) {
    putU16(bytes, at, uint16_t(value & 0xFFFF));
    putU16(bytes, at + 2, uint16_t(value >> 16));
}

// A packet as it arrived; the header fields read 0 when it is too short to hold them.
struct Packet {
    std::string bytes;

    bool hasHeader() const { return bytes.size() >= kHeaderBytes; }
    uint16_t length() const { return hasHeader() ? getU16(bytes, 0) : 0; }
    uint16_t sequence() const { return hasHeader() ? getU16(bytes, 2) : 0; }
    uint16_t command() const { return hasHeader() ? getU16(bytes, 4) : 0; }
    uint8_t service() const { return hasHeader() ? uint8_t(bytes[6]) : 0; }
    uint8_t flags() const { return hasHeader() ? uint8_t(bytes[7]) : 0; }
};

// A zero-filled reply of that length, its header answering the request.
inline std::string makeReply(const Packet& request, uint16_t command, uint16_t length) {
    std::string reply(length, '\0');
    putU16(reply, 0, length);
    putU16(reply, 2, request.sequence());
    putU16(reply, 4, command);
    reply[6] = char(request.service());
    return reply;
}

// An error packet answering the request: command 0xFFFF and a u32 code.
inline std::string errorPacket(const Packet& request, uint32_t code) {
    std::string packet = makeReply(request, kErrorCommand, 12);
    putU32(packet, 8, code);
    return packet;
}

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_PACKETBYTES_H
