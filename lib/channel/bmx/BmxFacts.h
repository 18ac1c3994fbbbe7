#ifndef ORQ_BMXFACTS_H
#define ORQ_BMXFACTS_H

#include <cstdint>

#include "core/TextBuffer.h"
#include "plnk/PlnkChannel.h"

// What the controller says about itself in its status reply: firmware version
// and date, generation and security state. Each reader runs the status
// command on the caller's channel, or on a channel of its own when none is given.

namespace BMX {

// each out may be null; the date word's upper half is the firmware date (0: none)
bool GetFirmwareVersion(PLNK::Channel* channel, uint32_t* major, uint32_t* minor,
                        uint32_t* generation, uint32_t* date);
// the generation, asked once and then kept for the process; 0 when unknown
uint32_t GetGeneration(PLNK::Channel* channel);
// 3 for every controller below generation 5; 0 when the controller cannot be asked
uint32_t GetSecurityState(PLNK::Channel* channel);
// "BMX <generation> version <major>.<minor>" and " (MM/DD/YYYY)" when a date is
// given; empty when the controller cannot be asked
void GetFirmwareVersionString(kxsrv::TextBuffer& text, PLNK::Channel* channel);

}  // namespace BMX

#endif  // ORQ_BMXFACTS_H
