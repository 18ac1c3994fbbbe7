/*
 * Carries Redfish requests as raw HTTP/1.1 text over a host channel and turns the raw reply back
 * into a response. SendRequest opens the channel if needed, tries to take a token from it,
 * serializes the request, passes it through the blob call and parses what comes back. Login takes
 * the same first steps and falls back to the base class's login only when no token results. The
 * channel's handle and lastError are the shared state: failures are read from lastError and mapped
 * to result codes, so it must be read before another channel call.
 */
#include "redfish/LocalTransport.h"

#include <cstring>

#include "bmx/BmxBlob.h"
#include "bmx/QropCommand.h"
#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "plnk/PlnkSecurity.h"

namespace redfish {

namespace {

constexpr const char kHttpVersion[] = "HTTP/1.1 ";
constexpr size_t kHttpVersionLength = sizeof kHttpVersion - 1;
// Covers a three-digit code and the separator behind it. A code such as 1000 is thereby read whole
// and refused as above kHighestStatus.
constexpr size_t kStatusDigits = 4;
constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 999;
constexpr uint32_t kSessionKeyRoom = 64;
constexpr size_t kRequestSlack = 32;
constexpr const char* kUserAgent = "libkxsrv/3.2.0.0 (VMware)";

// the next line of the reply from at: its end, and where the line after it starts
void nextLine(const uint8_t* data, size_t length, size_t at, size_t& end, size_t& next) {
    end = at;
    while (end < length && data[end] != '\n' && data[end] != '\r') {
        ++end;
    }
    // CR, LF and CRLF each count as one line end: for "a\r\nb" read from 0, end is 1 and next is
    // 3. Without a line end both become length.
    next = end;
    if (next < length && data[next] == '\r') {
        ++next;
    }
    if (next < length && data[next] == '\n' && (next == end || data[end] == '\r')) {
        ++next;
    }
}

// a reply not read whole is no reply: a status line kept without its headers
// and body would be judged as the controller's answer
void clearReply(kxsrv::HttpResponse& response, int result) {
    response.statusCode = 0;
    response.statusText.Clear();
    response.headers.Clear();
    response.body.Clear();
    response.result = result;
}

}  // namespace

int PlnkErrorToRedfishError(uint32_t channelError) {
    // Several channel errors share one result, so the channel's own code can't be recovered from
    // the return value.
    switch (channelError) {
        case 0:
            return KXSRV_RC_Success;
        case 8:
        case 11:
        case 16:
        case 32:
        case 110:
            return KXSRV_RC_IOError;
        case 13:
            return KXSRV_RC_AccessDenied;
        case 19:
            return KXSRV_RC_DriverNotInstalled;
        case 22:
        case 34:
            return KXSRV_RC_InvalidParameter;
        case 71:
            return KXSRV_RC_InvalidDataFormat;
        case 95:
            return KXSRV_RC_NotSupported;
        default:
            return KXSRV_RC_CannotConnect;
    }
}

void FormatChannelToken(kxsrv::TextBuffer& token, const uint8_t* key, uint32_t length) {
    static const char kDigits[] = "0123456789abcdef";
    token.Clear();
    // The high half goes first: byte 0x0A becomes "0a", so the token has two characters for each
    // key byte.
    for (uint32_t i = 0; i < length; ++i) {
        token.AppendChar(kDigits[key[i] >> 4]);
        token.AppendChar(kDigits[key[i] & 0x0F]);
    }
}

kxsrv::TextBuffer CreateHttpRequest(const kxsrv::HttpRequest& request) {
    kxsrv::TextBuffer text(request.headers.SerializedSize() + request.method.length +
                           request.path.length + request.body.length + kRequestSlack);
    // StringToUpper writes in place, so the copy must own its bytes first, or the caller's method
    // text could change with it.
    kxsrv::TextBuffer method(request.method);
    method.MakeOwned();
    StringToUpper(method.data);
    text.Append(method);
    text.AppendChar(' ');
    text.Append(request.path);
    text.Append(" HTTP/1.1\r\n");
    for (size_t i = 0; i < request.headers.Count(); ++i) {
        const kxsrv::TextBufferPair& header = request.headers.At(i);
        text.Append(header.first);
        text.Append(": ");
        text.Append(header.second);
        text.Append("\r\n");
    }
    text.Append("\r\n");
    text.Append(request.body.data, request.body.length);
    return text;
}

void LocalTransport::ParseHttpResponse(const kxsrv::ByteBuffer& reply,
                                       kxsrv::HttpResponse& response) {
    ParseHttpResponse(reply.data, reply.length, response);
}

void LocalTransport::ParseHttpResponse(const uint8_t* data, size_t length,
                                       kxsrv::HttpResponse& response) {
    // The response starts out as a failure, so the early returns below need only return and
    // nothing from an earlier reply survives. Success is set at the very end.
    clearReply(response, KXSRV_RC_InvalidDataFormat);
    if (data == nullptr || length < kHttpVersionLength ||
        std::memcmp(data, kHttpVersion, kHttpVersionLength) != 0) {
        KXSRV_TRACE(kDebugError,
                    "redfish::LocalTransport::ParseHttpResponse: Doesn't begin with HTTP/1.1\n");
        return;
    }
    size_t at = kHttpVersionLength;
    int status = 0;
    size_t digits = 0;
    while (digits < kStatusDigits && at + digits < length && data[at + digits] >= '0' &&
           data[at + digits] <= '9') {
        status = status * 10 + (data[at + digits] - '0');
        ++digits;
    }
    if (status < kLowestStatus || status > kHighestStatus) {
        KXSRV_TRACE(kDebugError,
                    "redfish::LocalTransport::ParseHttpResponse: Invalid status code\n");
        return;
    }
    response.statusCode = status;
    // For "HTTP/1.1 200 OK" the code starts at 9, at moves to 13 and the status text is "OK". A
    // reply that stops right after "200" has length 12, so at is held there and the text is empty.
    at = at + kStatusDigits < length ? at + kStatusDigits : length;
    size_t end = 0;
    size_t next = 0;
    nextLine(data, length, at, end, next);
    response.statusText.Assign(data + at, end - at);
    at = next;
    while (at < length) {
        nextLine(data, length, at, end, next);
        // An empty line ends the headers, and the body starts right behind it.
        if (end == at) {
            at = next;
            break;
        }
        const void* colon = std::memchr(data + at, ':', end - at);
        if (colon == nullptr) {
            KXSRV_TRACE(kDebugError,
                        "redfish::LocalTransport::ParseHttpResponse: Header line has no colon\n");
            clearReply(response, KXSRV_RC_InvalidDataFormat);
            return;
        }
        const size_t nameEnd = size_t(static_cast<const uint8_t*>(colon) - data);
        kxsrv::TextBuffer name;
        name.Assign(data + at, nameEnd - at);
        kxsrv::TextBuffer value;
        value.Assign(data + nameEnd + 1, end - nameEnd - 1);
        response.headers.Add(name, value);
        at = next;
    }
    if (response.headers.Count() == 0) {
        KXSRV_TRACE(kDebugError, "redfish::LocalTransport::ParseHttpResponse: No headers found\n");
        clearReply(response, KXSRV_RC_InvalidDataFormat);
        return;
    }
    // The body is the rest of the reply as it came; no Content-Length is consulted. Without a rest
    // it stays empty, as clearReply left it.
    if (at < length) {
        response.body.Assign(data + at, length - at);
        KXSRV_TRACE(kDebugDetail,
                    "redfish::LocalTransport::ParseHttpResponse: Body length = %lu bytes\n",
                    (unsigned long)(length - at));
    }
    response.result = KXSRV_RC_Success;
}

LocalTransport::LocalTransport(Client* client, PLNK::Channel* channel)
    : Transport(client),
      ownChannel(HCHANNEL(nullptr)),
      pChannel(channel != nullptr ? channel : &ownChannel) {
    PlnkInitialize(nullptr);
}

LocalTransport::~LocalTransport() {
    // Only the transport's own channel is closed, before PlnkTerminate balances the constructor's
    // PlnkInitialize. A caller's channel stays open for its owner.
    if (pChannel == &ownChannel) {
        ownChannel.Close();
    }
    PlnkTerminate();
}

int LocalTransport::UseCredentials(const Credentials* record) {
    // Credentials already set in the channel library stay in force; the record then goes to the
    // base class alone. If the library refuses it, the base class doesn't get it either.
    if (!PlnkHasCredentials()) {
        const PLNKERR error = PlnkUseCredentials(record);
        if (error != PLNKERR_Success) {
            return PlnkErrorToRedfishError(error);
        }
    }
    return Transport::UseCredentials(record);
}

bool LocalTransport::TestConnection() {
    if (pChannel->hChannel != nullptr) {
        QROP::CMD::GetPilbexInfo info(pChannel);
        info.Execute();
    }
    // The verdict comes from the channel's lastError after the command, not from Execute. Without
    // a handle no command is sent and the answer is false.
    return pChannel->hChannel != nullptr && pChannel->lastError == PLNKERR_Success;
}

bool LocalTransport::CreateChannel() {
    KXSRV_TRACE(kDebugProgress, "CreateChannel() start\n");
    // An open channel, the caller's included, is closed before the new one is made. A handle alone
    // is not enough: the new channel must also pass the test command.
    pChannel->Close();
    pChannel->Create(0);
    if (pChannel->hChannel != nullptr && pChannel->lastError == PLNKERR_Success) {
        return TestConnection();
    }
    return false;
}

void LocalTransport::UseChannelToken() {
    if (usingChannelToken || !pClient->sessionAuthToken.IsEmpty() ||
        pChannel->hChannel == nullptr) {
        return;
    }
    // Set before the attempt, so a failed key request isn't repeated with each later request;
    // Logout clears it again.
    usingChannelToken = true;
    uint8_t key[kSessionKeyRoom];
    uint32_t length = sizeof key;
    if (PlnkGetSessionKey(pChannel->hChannel, key, &length) != PLNKERR_Success || length == 0) {
        return;
    }
    FormatChannelToken(pClient->sessionAuthToken, key, length);
    WipeMemory(key, sizeof key);
    // This token is the channel's session key, not a session that a Redfish login created, so the
    // client is told not to log out when destroyed.
    pClient->logOutOnDestroy = false;
    KXSRV_TRACE(kDebugProgress, "redfish::LocalTransport: Using QROP session token\n");
}

int LocalTransport::Login() {
    const bool connected = pChannel->hChannel != nullptr ? TestConnection() : CreateChannel();
    if (!connected) {
        return PlnkErrorToRedfishError(pChannel->lastError);
    }
    UseChannelToken();
    // Any token already present counts as logged in, whether it came from the channel or was set
    // earlier, and no login request is sent.
    if (!pClient->sessionAuthToken.IsEmpty()) {
        return KXSRV_RC_Success;
    }
    return Transport::Login();
}

int LocalTransport::Logout() {
    if (pChannel->hChannel == nullptr) {
        return KXSRV_RC_Success;
    }
    // The base class's logout has to run while the channel is still open, since its request would
    // travel over it.
    const int result = Transport::Logout();
    if (pChannel == &ownChannel) {
        ownChannel.Close();
    }
    usingChannelToken = false;
    return result;
}

int LocalTransport::SendRequest(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response) {
    if (pChannel->hChannel == nullptr && !CreateChannel()) {
        clearReply(response, PlnkErrorToRedfishError(pChannel->lastError));
        return response.result;
    }
    UseChannelToken();
    request.headers.Set("Host", "127.0.0.1", true);
    request.headers.Set("Accept", "*/*", true);
    // ParseHttpResponse stores the body without decoding it, so the controller is asked for an
    // unencoded one.
    request.headers.Set("Accept-Encoding", "identity", false);
    request.headers.Set("Connection", "Keep-Alive", true);
    request.headers.Set("User-Agent", kUserAgent, true);
    if (!pClient->sessionAuthToken.IsEmpty()) {
        request.headers.Set("X-Auth-Token", pClient->sessionAuthToken, true);
    }
    const kxsrv::TextBuffer text = CreateHttpRequest(request);
    kxsrv::ByteBuffer reply;
    BlobResult blob = kBlobSuccess;
    BMX::BLOB::Redfish(blob, pChannel, text.data, text.length, reply);
    // The result says whether a reply could be read, not what it says: a well-formed 404 gives
    // Success with statusCode 404.
    if (blob == kBlobSuccess) {
        ParseHttpResponse(reply, response);
    } else if (blob == kBlobTransportFailure) {
        clearReply(response, PlnkErrorToRedfishError(pChannel->lastError));
    } else {
        clearReply(response, KXSRV_RC_GeneralFailure);
    }
    return response.result;
}

}  // namespace redfish
