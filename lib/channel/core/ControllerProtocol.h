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

// Channel security. The channel key is one round of a counter-mode KDF
// (HMAC-SHA-512 over: u32 1, the label, a zero byte, the context, u32 512)
// keyed with SHA-384 of the ECDH shared secret; both texts are fixed and
// the controller uses the same ones.
inline constexpr char kKeyDerivationLabel[] = "QROP_KEY";
inline constexpr char kKeyDerivationContext[] = "BMX_AND_SERVER";
static_assert(sizeof kKeyDerivationLabel - 1 == 8, "the label is 8 characters");
static_assert(sizeof kKeyDerivationContext - 1 == 14, "the context is 14 characters");

// The issuer of the controller maker's factory-default certificate, in the
// one-line form the crypto wrappers print names in (entries in certificate
// order, ", " between them). Such a certificate proves nothing about the
// controller that holds it.
inline constexpr char kDefaultCertificateIssuer[] =
    "C=US, ST=Texas, L=Round Rock, O=BMX Server Maker Inc, OU=Management Controller, "
    "CN=BMX Default CA";
static_assert(sizeof kDefaultCertificateIssuer - 1 == 97, "the issuer text is 97 characters");

// (The check value of the encoded credential strings is the agent's own:
// those strings never leave the process, and they share the in-memory
// scrambling of common/src/global, whose seed and multiplier live there.)

}  // namespace ControllerProtocol

#endif  // ORQ_CONTROLLERPROTOCOL_H
