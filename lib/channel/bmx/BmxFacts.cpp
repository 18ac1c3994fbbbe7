/*
 * Runs the status command and hands out parts of its reply as version numbers, generation,
 * security state or display text. readStatus copies the fields into a plain Status value, and the
 * public functions pick from that. GetFirmwareVersion also fills the process-wide generation
 * cache, which GetGeneration consults first. The security state and the version text come from a
 * fresh exchange on every call.
 */
#include "bmx/BmxFacts.h"

#include <atomic>

#include "bmx/BmxOwnChannel.h"
#include "bmx/QropCommand.h"
#include "core/DebugLog.h"
#include "platform/CProcessState.h"

namespace {

// Offsets count from the start of the packet, header included. All of them lie inside GetStatus's
// 100-byte reply buffer, which Execute zeroes first, so a field that a short reply leaves out
// reads as 0.
constexpr size_t kMinorOffset = 16;
constexpr size_t kMajorOffset = 17;
constexpr size_t kDateWordOffset = 18;
constexpr size_t kGenerationOffset = 71;
constexpr size_t kSecurityStateOffset = 72;
constexpr uint32_t kFirstSecureGeneration = 5;
constexpr uint32_t kProductionState = 3;
constexpr uint32_t kDateYearBase = 1990;

// the raw generation byte of a status reply; 0 is "unknown" and asked again
std::atomic<uint32_t> s_generation{0};
// a test case starts with no controller asked
const bool s_resetRegistered = CProcessState::registerReset([] { s_generation = 0; });

struct Status {
    bool ok = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t generation = 0;
    uint32_t dateWord = 0;
    uint32_t securityState = 0;
};

// The command lives inside the lambda because a channel opened by OnChannel is gone once the call
// returns; the result therefore leaves by value. On failure ok stays false and the numbers stay 0.
Status readStatus(PLNK::Channel* channel, const char* context) {
    return BMX::OnChannel(channel, [context](PLNK::Channel* on) {
        Status status;
        QROP::CMD::GetStatus command(on);
        if (!command.Execute()) {
            ReportFailure(context, command);
            return status;
        }
        const uint8_t* reply = command.ReplyBytes();
        status.ok = true;
        status.minor = reply[kMinorOffset];
        status.major = reply[kMajorOffset];
        status.dateWord = GetPacketU32(reply, kDateWordOffset);
        status.generation = reply[kGenerationOffset];
        status.securityState = reply[kSecurityStateOffset];
        return status;
    });
}

void store(uint32_t* out, uint32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

}  // namespace

namespace BMX {

bool GetFirmwareVersion(PLNK::Channel* channel, uint32_t* major, uint32_t* minor,
                        uint32_t* generation, uint32_t* date) {
    KXSRV_TRACE(kDebugProgress, "BMX::GetFirmwareVersion() start\n");
    const Status status = readStatus(channel, "BMX::GetFirmwareVersion");
    if (status.ok) {
        store(major, status.major);
        store(minor, status.minor);
        store(generation, status.generation);
        store(date, status.dateWord);
        uint32_t unknown = 0;
        // Stores only while the cache still holds 0, so the first known generation stays even if a
        // later reply differs.
        s_generation.compare_exchange_strong(unknown, status.generation);
    }
    KXSRV_TRACE(kDebugProgress, "BMX::GetFirmwareVersion() end\n");
    return status.ok;
}

uint32_t GetGeneration(PLNK::Channel* channel) {
    if (s_generation.load() == 0) {
        uint32_t generation = 0;
        if (!GetFirmwareVersion(channel, nullptr, nullptr, &generation, nullptr)) {
            return 0;
        }
    }
    return s_generation.load();
}

uint32_t GetSecurityState(PLNK::Channel* channel) {
    const Status status = readStatus(channel, "BMX::GetSecurityState");
    if (!status.ok) {
        return 0;
    }
    // Below generation 5 the reply's state byte is ignored: generation 4 with byte 0 gives 3,
    // while generation 5 with byte 0 gives 0.
    return status.generation < kFirstSecureGeneration ? kProductionState : status.securityState;
}

void GetFirmwareVersionString(kxsrv::TextBuffer& text, PLNK::Channel* channel) {
    text.Clear();
    const Status status = readStatus(channel, "BMX::GetFirmwareVersionString");
    if (!status.ok) {
        return;
    }
    kxsrv::TextBuffer date;
    if (status.dateWord != 0) {
        // day in bits 1 to 5, month in bits 6 to 9, the year after 1990 in bits 10 to 15
        const uint32_t word = status.dateWord >> 16;
        // An upper half of 0x7CDE gives month 3, day 15 and year 31 + 1990, printed as "
        // (03/15/2021)".
        date.Format(" (%02u/%02u/%04u)", (word >> 6) & 0xF, (word >> 1) & 0x1F,
                    ((word >> 10) & 0x3F) + kDateYearBase);
    }
    text.Format("BMX %u version %u.%02u%s", status.generation, status.major, status.minor,
                date.data);
}

}  // namespace BMX
