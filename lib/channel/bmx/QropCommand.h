#ifndef ORQ_QROPCOMMAND_H
#define ORQ_QROPCOMMAND_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/PacketFields.h"
#include "plnk/Plnk.h"
#include "plnk/PlnkChannel.h"

// The controller's command service (service id 0) as small command objects:
// each owns one request packet and one reply buffer, sends the request
// through a PLNK::Channel, optionally resets the channel and tries once more
// after a transport failure, and reduces the outcome to a transaction status
// (did the exchange work) and a command status (what the controller said).

// The result of the blob-store operations: 0 success, 2 bad arguments,
// 0xFFFF a transport failure, else the controller's mapped command status.
typedef uint32_t BlobResult;

inline constexpr BlobResult kBlobSuccess = 0;
inline constexpr BlobResult kBlobBadArguments = 2;
inline constexpr BlobResult kBlobTransportFailure = 0xFFFF;

namespace QROP {

class COMMAND {
public:
    virtual ~COMMAND() = default;
    COMMAND(const COMMAND&) = delete;
    COMMAND& operator=(const COMMAND&) = delete;

    // true exactly when the exchange worked and the controller answered 0;
    // timeout 0 takes the command's own
    bool Execute(int32_t timeoutMs = 0);
    // when the check flag is set, the command status is the reply's u32 at 8
    virtual void UpdateCommandStatus();

    // zeroes the payload behind the request's header and the reply buffer
    void ClearPayload();
    uint8_t* RequestBytes() { return request; }
    const uint8_t* ReplyBytes() const { return reply; }
    // the reply's own length field, bounded by the reply buffer
    uint32_t ReplyLength() const;

    PLNK::Channel* channel;
    int32_t replyBufferLength;
    uint8_t* request;
    uint8_t* reply;
    uint32_t transactionStatus = PLNKERR_NotReady;  // 84 until the command has run
    uint32_t commandStatus = 0;
    uint32_t timeout;  // ms; 0 means the channel's receive timeout
    uint8_t checkCommandStatus;
    uint8_t resetAndRetry;

protected:
    COMMAND(PLNK::Channel* target, uint8_t* requestBuffer, uint16_t requestLength, uint16_t command,
            uint8_t* replyBuffer, int32_t replyLength, uint32_t timeoutMs, bool check, bool reset);
};

namespace CMD {

// A command whose request and reply live inside the object.
template <uint16_t Command, uint16_t RequestSize, int32_t ReplySize>
class FixedCommand : public COMMAND {
public:
    static constexpr uint16_t kCommand = Command;
    static constexpr uint16_t kRequestLength = RequestSize;
    static constexpr int32_t kReplyLength = ReplySize;

protected:
    FixedCommand(PLNK::Channel* target, uint32_t timeoutMs, bool check, bool reset)
        : COMMAND(target, m_request, RequestSize, Command, m_reply, ReplySize, timeoutMs, check,
                  reset) {}

private:
    uint8_t m_request[RequestSize];
    uint8_t m_reply[ReplySize];
};

// command timeouts; 0 is the channel's own receive timeout
inline constexpr uint32_t kBlobTimeoutMs = 300000;
inline constexpr uint32_t kBlobRedfishTimeoutMs = 60000;

// the blob store (create, write, get information, read, delete, Redfish)
class BLOB : public FixedCommand<0x011C, 4016, 4096> {
public:
    explicit BLOB(PLNK::Channel* target) : FixedCommand(target, kBlobTimeoutMs, true, true) {}
};

// the blob store's paged listing of a namespace
class LegacyBLOB : public FixedCommand<0x0108, 80, 4096> {
public:
    explicit LegacyBLOB(PLNK::Channel* target) : FixedCommand(target, kBlobTimeoutMs, true, true) {}
};

// a chunk of a file of the controller's component repository; never retried,
// a retry would skip the chunk the controller already handed out
class GetOEM : public FixedCommand<0x0129, 152, 2088> {
public:
    explicit GetOEM(PLNK::Channel* target) : FixedCommand(target, 0, true, false) {}
};

// the controller's status: firmware version and date, generation, security state
class GetStatus : public FixedCommand<0x0002, 8, 100> {
public:
    explicit GetStatus(PLNK::Channel* target) : FixedCommand(target, 0, true, true) {}
};

// the controller's information, the local transport's connection test
class GetPilbexInfo : public FixedCommand<0x0124, 8, 24> {
public:
    explicit GetPilbexInfo(PLNK::Channel* target) : FixedCommand(target, 0, true, true) {}
};

}  // namespace CMD
}  // namespace QROP

// the blob-store result of a finished command
BlobResult GetRetCode(const QROP::COMMAND& command);
// one error line in the library's debug log: which status failed, and its value
void ReportFailure(const char* context, const QROP::COMMAND& command);

#endif  // ORQ_QROPCOMMAND_H
