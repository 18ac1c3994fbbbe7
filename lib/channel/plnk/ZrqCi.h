#ifndef ORQ_ZRQCI_H
#define ORQ_ZRQCI_H

#include <cstddef>
#include <cstdint>

// The channel device layer: finds the controller driver's channel devices,
// opens a free one exclusively per logical channel and moves whole packets
// across it. Its only user is the channel (Plnk.h).

typedef uint32_t ZRQCI_STATUS;

// device statuses, the layer's whole error vocabulary
enum : ZRQCI_STATUS {
    ZrqCiSuccess = 0,
    ZrqCiErrNoDevices = 1,
    ZrqCiErrOutOfMemory = 3,
    ZrqCiErrNoChannel = 12,  // every device failed to open
    ZrqCiErrBusy = 20,       // write failed with EBUSY
    ZrqCiErrNothingReceived = 21,
    ZrqCiErrAccessDenied = 24,  // open failed with EACCES
    ZrqCiErrNotImplemented = 31,
    ZrqCiErrIo = 38,
    ZrqCiErrBadParameter = 39,  // invalid handle or packet size
};

struct ZrqCiSocket;

// The device handle: a zero-filled heap record owned by the caller of
// ZrqCiCreate and freed by ZrqCiClose.
typedef struct _ZRQCI_PARAMETERS {
    uint32_t Signature;  // "BMX!" while valid
    // sizing passed in by the channel: recorded and traced, never used
    uint64_t SendCount;
    uint64_t SendSize;
    uint64_t RecvCount;
    uint64_t RecvSize;
    uint32_t Priority;
    int32_t fd;  // -1 until a device is opened
    uint32_t ChannelNumber;
    // set when the device path is a socket with the emulator behind it
    ZrqCiSocket* socket;
} ZRQCI_PARAMETERS, *PZRQCI_PARAMETERS;

// the number of channel devices counted (0 to 24)
extern uint32_t s_DeviceCount;

inline constexpr size_t kZrqCiMinPacket = 8;
inline constexpr size_t kZrqCiMaxPacket = 4096;
inline constexpr uint32_t kZrqCiMaxDevices = 24;

ZRQCI_STATUS ZrqCiInitialize(void* reserved);
void ZrqCiTerminate();
ZRQCI_STATUS ZrqCiCreate(void* reserved, PZRQCI_PARAMETERS* handle, uint64_t sendCount,
                         uint64_t sendSize, uint64_t recvCount, uint64_t recvSize,
                         uint32_t priority);
ZRQCI_STATUS ZrqCiClose(PZRQCI_PARAMETERS handle);
size_t ZrqCiSend(PZRQCI_PARAMETERS handle, const void* packet, size_t length, ZRQCI_STATUS* status);
size_t ZrqCiRecv(PZRQCI_PARAMETERS handle, void* buffer, size_t size, ZRQCI_STATUS* status,
                 const uint32_t* timeoutMs);
int32_t ZrqCiGetChannelNumber(PZRQCI_PARAMETERS handle, ZRQCI_STATUS* status);
ZRQCI_STATUS ZrqCiOpen(void* reserved, PZRQCI_PARAMETERS* handle);

#endif  // ORQ_ZRQCI_H
