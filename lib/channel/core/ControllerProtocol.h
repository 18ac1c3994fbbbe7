#ifndef ORQ_CONTROLLERPROTOCOL_H
#define ORQ_CONTROLLERPROTOCOL_H

#include <cstddef>
#include <cstdint>

// Values the agent and the controller emulator (tools/bmx-emulator) must
// agree on. This is the one header both include: everything else each side
// writes for itself, so that a shared mistake cannot pass every test.
namespace ControllerProtocol {

// the channel driver's character devices, numbered from 0
inline constexpr const char kDevicePathFormat[] = "/vmfs/devices/char/vmkdriver/kxbmx-d0ccb%d";

// Device sockets. A controller stood in for by the emulator sits behind each
// device path as a Unix-domain SOCK_SEQPACKET socket. For every device call
// (open, write, read, close) the device layer sends one request message and
// reads one answer message, so every outcome, time included, is the
// emulator's decision. Integers are in host byte order (both ends run on one
// host).
//
// request: u8 kind, u8 flags, u16 0, u32 wait in ms (read), then the packet (write)
// answer:  u8 kind, u8 flags, u16 packet count, i32 errno (0 success),
//          u32 ms the call took (a wait the caller accounts on its clock), u32 0,
//          then per packet: u32 length and the bytes.
// A write's answer carries the packets that are ready at once (usually the
// reply), which the device layer hands to the following reads.
enum DeviceRequestKind : uint8_t {
    kRequestOpen = 1,
    kRequestWrite = 2,
    kRequestRead = 3,
    kRequestClose = 4,
};

inline constexpr size_t kRequestHeaderBytes = 8;
inline constexpr size_t kAnswerHeaderBytes = 16;
inline constexpr size_t kAnswerPacketHeaderBytes = 4;
// the largest answer: a few packets of the largest size and then some
inline constexpr size_t kMaxAnswerBytes = 65536;
// the largest request: the header and a packet of the largest device size
inline constexpr size_t kMaxRequestBytes = kRequestHeaderBytes + 4096;

// read request flag: the caller polls before reading (a poll that finds
// nothing takes the whole wait; a bare read takes the driver's own wait)
inline constexpr uint8_t kReadFlagPoll = 0x01;
// open answer flag: the driver supports poll
inline constexpr uint8_t kOpenFlagPoll = 0x01;

}  // namespace ControllerProtocol

#endif  // ORQ_CONTROLLERPROTOCOL_H
