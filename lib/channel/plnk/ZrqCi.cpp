/*
 * Packets move here between a caller and one of the controller's numbered device nodes, or an
 * emulator socket standing at the same path. ZrqCiInitialize has to run first: it counts the
 * nodes, and ZrqCiCreate refuses to work while that count is zero. ZrqCiCreate then claims a free
 * device and hands out a signed handle, which send, receive and close check before they touch it.
 * The device count and the poll decision are shared by the whole process and last until the final
 * ZrqCiTerminate. Errno values from the driver and the socket are reduced to the layer's own
 * statuses.
 */
#include "plnk/ZrqCi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "core/ControllerProtocol.h"
#include "core/DebugLog.h"
#include "core/Memory.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "plnk/ZrqCiSocket.h"

uint32_t s_DeviceCount = 0;

namespace {

// Counts ZrqCiInitialize calls not yet matched by ZrqCiTerminate; only the steps from 0 to 1 and
// from 1 to 0 do any work.
std::atomic<int> s_initCount{0};
bool s_pollProbed = false;  // set on the first successful open of the process
bool s_usePoll = false;     // that open showed the driver supports poll

// a pause after opening and after closing a device
constexpr qint64 kDeviceSettleMs = 1;
// without poll, one read attempt per this much of the wait
constexpr uint32_t kReadAttemptSpanMs = 2000;
constexpr size_t kPathBufferBytes = 64;

// Copying the four characters keeps their order in memory the same on either byte order; the
// integer value itself may differ.
uint32_t validSignature() {
    uint32_t value;
    std::memcpy(&value, "BMX!", sizeof value);
    return value;
}

// The null test must stay first, since the signature is read through the pointer. ZrqCiCreate
// writes the signature last, so a record still being set up does not pass.
bool isValid(PZRQCI_PARAMETERS handle) {
    return handle != nullptr && handle->Signature == validSignature();
}

void setStatus(ZRQCI_STATUS* status, ZRQCI_STATUS value) {
    if (status != nullptr) {
        *status = value;
    }
}

// the device path of a number, under the test root when there is one
QByteArray devicePath(uint32_t number) {
    char path[kPathBufferBytes];
    std::snprintf(path, sizeof path, ControllerProtocol::kDevicePathFormat, int(number));
    path[kPathBufferBytes - 1] = '\0';
    return QFile::encodeName(CPlatform::hostPath(QString::fromLatin1(path)));
}

// Numbers are probed upwards from 0 and the first missing path ends the count, so nodes 0, 1 and 3
// give 2 and device 3 is never tried. Existence is all that is tested; whether a device can be
// opened shows in ZrqCiCreate.
void countDevices() {
    s_DeviceCount = 0;
    while (true) {
        struct stat info {};
        if (::stat(devicePath(s_DeviceCount).constData(), &info) != 0) {
            break;
        }
        ++s_DeviceCount;
        // With nodes 0 to 23 present the count reaches 24 here and the loop stops without looking
        // at a 25th.
        if (s_DeviceCount > kZrqCiMaxDevices - 1) {
            break;
        }
    }
    // Seeds the generator that picks the first device in ZrqCiCreate, so that processes started at
    // different moments tend to begin at different devices.
    if (s_DeviceCount != 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        std::srand(unsigned(now.tv_usec));
    }
}

bool isSocket(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Opens one device: a character device of the driver, or a socket with the
// emulator behind it. False with *error set as open(2) would set it.
bool openDevice(const char* path, PZRQCI_PARAMETERS handle, int* error) {
    // O_CLOEXEC keeps the descriptor out of programs this process executes, which would otherwise
    // hold the device open after ZrqCiClose.
    const int fd = ::open(path, O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
        handle->fd = fd;
        return true;
    }
    *error = errno;
    // open(2) on a Unix socket fails with ENXIO, but so does a device node with no device behind
    // it, hence the second test. From here on the socket's own error replaces ENXIO.
    if (*error == ENXIO && isSocket(path)) {
        handle->socket = ZrqCiSocketOpen(path, error);
        return handle->socket != nullptr;
    }
    return false;
}

// a read that fails: EAGAIN means nothing was ready
ssize_t readOnce(PZRQCI_PARAMETERS handle, void* buffer, size_t size, uint32_t waitMs, bool poll,
                 int* error) {
    // The wait and the poll flag matter to the socket alone; for a real device any waiting was
    // done by the caller before this read.
    if (handle->socket != nullptr) {
        return ZrqCiSocketRead(handle->socket, buffer, size, waitMs, poll, error);
    }
    const ssize_t got = ::read(handle->fd, buffer, size);
    if (got < 0) {
        *error = errno;
    }
    return got;
}

}  // namespace

ZRQCI_STATUS ZrqCiInitialize(void* reserved) {
    KXSRV_TRACE(kDebugProgress, "ZrqCiInitialize() start\n");
    KXSRV_TRACE(kDebugCallTrace, "ZrqCiInitialize: reserved %p\n", reserved);
    // The count rises even when no device is found and an error is returned. Such a call still
    // needs its ZrqCiTerminate, or a later initialisation will not count again.
    if (s_initCount.fetch_add(1) == 0) {
        countDevices();
    }
    ZRQCI_STATUS status = ZrqCiSuccess;
    if (s_DeviceCount == 0) {
        KXSRV_TRACE(kDebugError, "ZrqCiInitialize: No kxbmx devices found\n");
        status = ZrqCiErrNoDevices;
    }
    KXSRV_TRACE(kDebugDetail, "ZrqCiInitialize: %u devices\n", s_DeviceCount);
    KXSRV_TRACE(kDebugProgress, "ZrqCiInitialize() end\n");
    return status;
}

void ZrqCiTerminate() {
    KXSRV_TRACE(kDebugProgress, "ZrqCiTerminate() start\n");
    const int before = s_initCount.fetch_sub(1);
    // A surplus call puts the count back to where it was, so the next ZrqCiInitialize still sees 0
    // and counts the devices.
    if (before <= 0) {
        s_initCount.fetch_add(1);
        KXSRV_TRACE(kDebugWarning, "ZrqCiTerminate: Negative init count!\n");
    } else if (before == 1) {
        // the next initialisation counts the devices and probes poll again
        s_DeviceCount = 0;
        s_pollProbed = false;
        s_usePoll = false;
    }
    KXSRV_TRACE(kDebugProgress, "ZrqCiTerminate() end\n");
}

ZRQCI_STATUS ZrqCiCreate(void* reserved, PZRQCI_PARAMETERS* out, uint64_t sendCount,
                         uint64_t sendSize, uint64_t recvCount, uint64_t recvSize,
                         uint32_t priority) {
    KXSRV_TRACE(kDebugProgress, "ZrqCiCreate() start\n");
    KXSRV_TRACE(kDebugCallTrace,
                "ZrqCiCreate: reserved %p, send %llu x %llu, receive %llu x %llu, priority %u\n",
                reserved, (unsigned long long)sendCount, (unsigned long long)sendSize,
                (unsigned long long)recvCount, (unsigned long long)recvSize, priority);
    if (out == nullptr) {
        return ZrqCiErrBadParameter;
    }
    *out = nullptr;
    if (s_DeviceCount == 0) {
        KXSRV_TRACE(kDebugError, "ZrqCiCreate: No kxbmx devices found\n");
        return ZrqCiErrNoDevices;
    }
    PZRQCI_PARAMETERS handle;
    try {
        handle = static_cast<PZRQCI_PARAMETERS>(AllocateZeroedMemory(1, sizeof(ZRQCI_PARAMETERS)));
    } catch (const std::bad_alloc&) {
        KXSRV_TRACE(kDebugError, "ZrqCiCreate: Out of memory\n");
        return ZrqCiErrOutOfMemory;
    }
    handle->SendCount = sendCount;
    handle->SendSize = sendSize;
    handle->RecvCount = recvCount;
    handle->RecvSize = recvSize;
    handle->Priority = priority;
    // The zeroed record would otherwise name descriptor 0, a real one, on a handle that uses a
    // socket.
    handle->fd = -1;

    // Scales the random number to a device number: with 4 devices, a value of 1610612736 is 0.75
    // of the range and gives device 3. The check below keeps the number in range where the
    // generator can return more than 2147483647.
    uint32_t number = uint32_t(std::rand() * (1.0 / 2147483648.0) * s_DeviceCount);
    if (number >= s_DeviceCount) {
        number = s_DeviceCount - 1;
    }
    bool opened = false;
    // One round over the devices from the random start, each tried once: with 4 devices and start
    // 2 the order is 2, 3, 0, 1.
    for (uint32_t attempt = 0; attempt < s_DeviceCount; ++attempt) {
        const QByteArray path = devicePath(number);
        int error = 0;
        // Opening a socket allocates memory. Running out counts as a failure of this one device,
        // so the exception does not escape and leak the handle.
        try {
            opened = openDevice(path.constData(), handle, &error);
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
        if (opened) {
            break;
        }
        if (error == EACCES) {
            // the process lacks the rights: trying other devices is pointless
            KXSRV_TRACE(kDebugError, "ZrqCiCreate: Access denied to %s, errno %d\n",
                        path.constData(), error);
            FreeMemory(handle);
            return ZrqCiErrAccessDenied;
        }
        // EBUSY is the ordinary sign of a device in use and passes without a warning. Other errors
        // are traced, but the search goes on to the next device either way.
        if (error != EBUSY) {
            KXSRV_TRACE(kDebugWarning, "ZrqCiCreate: Error %d while trying to open %s\n", error,
                        path.constData());
        }
        number = number + 1 < s_DeviceCount ? number + 1 : 0;
    }
    if (!opened) {
        KXSRV_TRACE(kDebugError, "ZrqCiCreate: No channel available\n");
        FreeMemory(handle);
        return ZrqCiErrNoChannel;
    }
    // A freshly opened device has nothing to read, so a wait of zero that reports "not ready"
    // shows that poll really works. A driver without poll support reports ready at once, and reads
    // then go by attempts. The first device opened decides for every handle in the process.
    if (!s_pollProbed) {
        s_pollProbed = true;
        const int ready = handle->socket != nullptr ? ZrqCiSocketProbe(handle->socket)
                                                    : CClock::waitReadable(handle->fd, 0);
        if (ready == 0) {
            s_usePoll = true;
            KXSRV_TRACE(kDebugProgress, "ZrqCiCreate: Will use poll() system call\n");
        }
    }
    CClock::sleepMs(kDeviceSettleMs);
    handle->ChannelNumber = number;
    // Only now does the handle pass isValid, with its device open and its number recorded.
    handle->Signature = validSignature();
    *out = handle;
    KXSRV_TRACE(kDebugDetail, "ZrqCiCreate: opened device %u\n", number);
    KXSRV_TRACE(kDebugProgress, "ZrqCiCreate() end\n");
    return ZrqCiSuccess;
}

// Frees the record, so the caller must drop its pointer after a success; an invalid handle is
// refused and left alone.
ZRQCI_STATUS ZrqCiClose(PZRQCI_PARAMETERS handle) {
    KXSRV_TRACE(kDebugProgress, "ZrqCiClose() start\n");
    if (!isValid(handle)) {
        KXSRV_TRACE(kDebugError, "ZrqCiClose: Invalid handle\n");
        return ZrqCiErrBadParameter;
    }
    if (handle->socket != nullptr) {
        ZrqCiSocketClose(handle->socket);
        handle->socket = nullptr;
        CClock::sleepMs(kDeviceSettleMs);
    } else if (handle->fd > 2) {
        // descriptors 0, 1 and 2 are never closed
        ::close(handle->fd);
        CClock::sleepMs(kDeviceSettleMs);
    }
    handle->Signature = 0;
    FreeMemory(handle);
    KXSRV_TRACE(kDebugProgress, "ZrqCiClose() end\n");
    return ZrqCiSuccess;
}

// Accepts 8 to 4096 bytes, both included, and hands them over in a single write. A return of 0
// goes with a failure status; status may be null when the caller does not need the reason.
size_t ZrqCiSend(PZRQCI_PARAMETERS handle, const void* packet, size_t length,
                 ZRQCI_STATUS* status) {
    KXSRV_TRACE(kDebugProgress, "ZrqCiSend() start\n");
    if (!isValid(handle) || packet == nullptr || length < kZrqCiMinPacket ||
        length > kZrqCiMaxPacket) {
        KXSRV_TRACE(kDebugError, "ZrqCiSend: Bad parameter (length %zu)\n", length);
        setStatus(status, ZrqCiErrBadParameter);
        return 0;
    }
    int error = 0;
    ssize_t written;
    if (handle->socket != nullptr) {
        written = ZrqCiSocketWrite(handle->socket, packet, length, &error);
    } else {
        written = ::write(handle->fd, packet, length);
        // Saved before the trace calls can change errno; it has meaning only when the write
        // returned a negative count.
        error = errno;
    }
    if (written < 0) {
        KXSRV_TRACE(kDebugDetail, "ZrqCiSend: write failed, errno %d\n", error);
        // Busy keeps a status of its own so that the caller can tell it from a real I/O failure.
        setStatus(status, error == EBUSY ? ZrqCiErrBusy : ZrqCiErrIo);
        return 0;
    }
    // a short write is the channel's to notice
    setStatus(status, ZrqCiSuccess);
    KXSRV_TRACE(kDebugProgress, "ZrqCiSend() end\n");
    return size_t(written);
}

// Takes one packet with a single successful read. A null timeout means no waiting, the same as a
// timeout of 0.
size_t ZrqCiRecv(PZRQCI_PARAMETERS handle, void* buffer, size_t size, ZRQCI_STATUS* status,
                 const uint32_t* timeoutMs) {
    KXSRV_TRACE(kDebugProgress, "ZrqCiRecv() start\n");
    if (!isValid(handle) || buffer == nullptr) {
        setStatus(status, ZrqCiErrBadParameter);
        return 0;
    }
    const uint32_t waitMs = timeoutMs != nullptr ? *timeoutMs : 0;
    int error = 0;
    ssize_t got = -1;
    if (s_usePoll) {
        // A real device is waited on here, and a timeout is turned into EAGAIN without reading. A
        // socket skips this step because its read request carries the wait and the poll flag to
        // the emulator.
        if (handle->socket == nullptr && CClock::waitReadable(handle->fd, waitMs) == 0) {
            error = EAGAIN;
        } else {
            got = readOnce(handle, buffer, size, waitMs, true, &error);
        }
    } else {
        // The added 1 guarantees one attempt even without a wait: 0 and 1999 ms give 1 attempt,
        // 5000 ms gives 3.
        const uint32_t attempts = waitMs / kReadAttemptSpanMs + 1;
        for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
            got = readOnce(handle, buffer, size, waitMs, false, &error);
            // Only EAGAIN is worth another attempt; data, an empty read or any other error ends
            // the loop.
            if (got >= 0 || error != EAGAIN) {
                break;
            }
        }
    }
    if (got < 0) {
        KXSRV_TRACE(kDebugDetail, "ZrqCiRecv: nothing read, errno %d\n", error);
        setStatus(status, error == EAGAIN ? ZrqCiErrNothingReceived : ZrqCiErrIo);
        return 0;
    }
    setStatus(status, ZrqCiSuccess);
    KXSRV_TRACE(kDebugDetail, "ZrqCiRecv: %zd bytes\n", got);
    KXSRV_TRACE(kDebugProgress, "ZrqCiRecv() end\n");
    return size_t(got);
}

// Returns the number of the device that ZrqCiCreate settled on, counted from 0, so -1 cannot be
// mistaken for a channel.
int32_t ZrqCiGetChannelNumber(PZRQCI_PARAMETERS handle, ZRQCI_STATUS* status) {
    if (!isValid(handle)) {
        setStatus(status, ZrqCiErrBadParameter);
        return -1;
    }
    setStatus(status, ZrqCiSuccess);
    return int32_t(handle->ChannelNumber);
}

// Opens nothing: it clears the caller's pointer, if given, and reports not implemented. Handles
// come from ZrqCiCreate.
ZRQCI_STATUS ZrqCiOpen(void* reserved, PZRQCI_PARAMETERS* handle) {
    KXSRV_TRACE(kDebugCallTrace, "ZrqCiOpen: reserved %p\n", reserved);
    if (handle != nullptr) {
        *handle = nullptr;
    }
    return ZrqCiErrNotImplemented;
}
