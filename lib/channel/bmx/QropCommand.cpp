/*
 * Sends a prepared request packet and sorts the outcome into a transaction status and a command
 * status. The constructor writes the header once and ClearPayload leaves it alone, so one object
 * can be filled and executed repeatedly. Execute leaves the old command status in place when the
 * exchange fails, which is why GetRetCode and ReportFailure look at the transaction status first.
 */
#include "bmx/QropCommand.h"

#include "core/DebugLog.h"

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kStatusOffset = 8;
constexpr uint32_t kResetSeconds = 60;
constexpr uint32_t kStatusMore = 100;  // BlobResult 1
constexpr uint32_t kStatusBusy = 101;  // BlobResult 6
constexpr uint32_t kStatusMappedBase = 200;

}  // namespace

namespace QROP {

COMMAND::COMMAND(PLNK::Channel* target, uint8_t* requestBuffer, uint16_t requestLength,
                 uint16_t command, uint8_t* replyBuffer, int32_t replyLength, uint32_t timeoutMs,
                 bool check, bool reset)
    : channel(target),
      replyBufferLength(replyLength),
      request(requestBuffer),
      reply(replyBuffer),
      timeout(timeoutMs),
      checkCommandStatus(check ? 1 : 0),
      resetAndRetry(reset ? 1 : 0) {
    // The length must be in the header before ClearPayload reads it back. FixedCommand's buffers
    // have no initializers; one would run after this constructor and wipe the header.
    const PLNKHDR header = {requestLength, 0, command, 0, 0};
    std::memcpy(request, &header, sizeof header);
    ClearPayload();
}

void COMMAND::ClearPayload() {
    const uint16_t length = PlnkHeaderOf(request).PktLen;
    // A request must be at least 8 bytes long or the subtraction wraps; GetStatus has exactly 8
    // and clears nothing here.
    std::memset(request + kHeaderBytes, 0, length - kHeaderBytes);
    std::memset(reply, 0, size_t(replyBufferLength));
}

uint32_t COMMAND::ReplyLength() const {
    const uint32_t declared = PlnkHeaderOf(reply).PktLen;
    return declared < uint32_t(replyBufferLength) ? declared : uint32_t(replyBufferLength);
}

void COMMAND::UpdateCommandStatus() {
    // With the check off the status keeps the 0 set by Execute, so a working exchange alone counts
    // as success.
    if (checkCommandStatus != 0) {
        commandStatus = GetPacketU32(reply, kStatusOffset);
    }
}

bool COMMAND::Execute(int32_t timeoutMs) {
    if (channel == nullptr || request == nullptr || reply == nullptr ||
        replyBufferLength < int32_t(kHeaderBytes) || timeoutMs < 0) {
        transactionStatus = PLNKERR_InvalidParameter;
        return false;
    }
    if (channel->hChannel == nullptr) {
        transactionStatus = PLNKERR_NotReady;
        return false;
    }
    const int32_t wait = timeoutMs != 0 ? timeoutMs : int32_t(timeout);
    std::memset(reply, 0, size_t(replyBufferLength));
    PLNKERR result = channel->PacketExchange(request, reply, uint32_t(replyBufferLength), wait);
    if (result == PLNKERR_CommandFailed || result == PLNKERR_AccessDenied || result == ENODEV) {
        // an error packet, refused access or no device: a reset would not help
        transactionStatus = result;
        return false;
    }
    // At most one retry, with the same request, so a command the controller already carried out
    // may run twice. If the reset fails, its error becomes the transaction status in place of the
    // first one.
    if (result != PLNKERR_Success && resetAndRetry != 0) {
        channel->lastError = PlnkResetAndVerify(channel->hChannel, kResetSeconds);
        if (channel->lastError == PLNKERR_Success) {
            // Wiped again so that remains of the first attempt cannot pass for the second answer.
            std::memset(reply, 0, size_t(replyBufferLength));
            result = channel->PacketExchange(request, reply, uint32_t(replyBufferLength), wait);
        } else {
            result = channel->lastError;
        }
    }
    transactionStatus = result;
    if (result != PLNKERR_Success) {
        return false;
    }
    commandStatus = 0;
    UpdateCommandStatus();
    return commandStatus == 0;
}

}  // namespace QROP

BlobResult GetRetCode(const QROP::COMMAND& command) {
    if (command.transactionStatus != 0) {
        return kBlobTransportFailure;
    }
    // Examples: 100 gives 1, 101 gives 6, 205 gives 5 and 57 stays 57. The two special values lie
    // below 200, so the subtraction never touches them.
    const uint32_t status = command.commandStatus;
    if (status == kStatusMore) {
        return 1;
    }
    if (status == kStatusBusy) {
        return 6;
    }
    if (status >= kStatusMappedBase) {
        return status - kStatusMappedBase;
    }
    return status;
}

void ReportFailure(const char* context, const QROP::COMMAND& command) {
    if (command.transactionStatus != 0 || command.commandStatus == 0) {
        KXSRV_TRACE(kDebugError, "%s: %s failed (%lu)\n", context, "Transaction",
                    static_cast<unsigned long>(command.transactionStatus));
    } else {
        KXSRV_TRACE(kDebugError, "%s: %s failed (%lu)\n", context, "Command",
                    static_cast<unsigned long>(command.commandStatus));
    }
}
