#ifndef ORQ_ZRQCISOCKET_H
#define ORQ_ZRQCISOCKET_H

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

// The device layer's side of a device path that is a socket: the controller
// emulator stands behind it (core/ControllerProtocol.h). Each call is one
// request and one answer, and each answer says what the device call
// reports, so the device layer maps it exactly as it maps a real device's
// errno. Time an answer says the call took passes on the clock service.
struct ZrqCiSocket;

// Connects and asks to open the device; null with *error set (EBUSY,
// EACCES, a connect failure) when it does not open.
ZrqCiSocket* ZrqCiSocketOpen(const char* path, int* error);
// what a zero-timeout poll on the new device reports: 1 when a read would
// find something at once or the driver has no poll support, else 0
int ZrqCiSocketProbe(const ZrqCiSocket* device);
// one write of one packet: the count written, or -1 with *error
ssize_t ZrqCiSocketWrite(ZrqCiSocket* device, const void* packet, size_t length, int* error);
// One read of one packet, after a poll of waitMs when poll is set: the
// bytes read (a longer packet is cut to size), or -1 with *error (EAGAIN
// when nothing is ready).
ssize_t ZrqCiSocketRead(ZrqCiSocket* device, void* buffer, size_t size, uint32_t waitMs, bool poll,
                        int* error);
void ZrqCiSocketClose(ZrqCiSocket* device);

#endif  // ORQ_ZRQCISOCKET_H
