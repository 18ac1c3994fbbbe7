/*
 * Sends one request at a time over a socket opened on demand and reads its reply. Connect just
 * stores the scheme, host, port and any login; SendRequest opens the socket when it is closed,
 * writes request line, headers and body, flushes, and marks a reply as due. ReceiveResponse takes
 * that mark back, reads the reply and closes the socket unless the server agreed to keep it. A
 * failed write or read closes the socket as well, so the next request starts on a fresh connection
 * instead of in the middle of an old exchange.
 */
#include "http/HttpClientImpl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/Base64.h"
#include "core/DebugLog.h"
#include "core/Memory.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "credentials/CredentialString.h"
#include "crypto/Crypto.h"
#include "http/HttpResponseReader.h"
#include "http/PipeSignalGuard.h"

namespace kxsrv {

namespace {

constexpr const char* kUserAgent = "libkxsrv/3.2.0.0 (VMware)";
constexpr uint32_t kHttpsPort = 443;
constexpr uint32_t kHttpPort = 80;
// headers that carry a secret; their values are wiped once sent
const char* const kSecretHeaders[] = {"Authorization", "X-Auth-Token"};

// overwrites the values of the headers that hold secrets, before the list frees them
void wipeSecrets(HttpHeaderList& headers) {
    for (size_t i = 0; i < headers.Count(); ++i) {
        TextBufferPair& pair = headers.At(i);
        for (const char* secret : kSecretHeaders) {
            if (pair.first.CompareNoCase(secret) == 0 && pair.second.capacity != 0) {
                WipeMemoryWith(pair.second.data, pair.second.length, 0xFF);
            }
        }
    }
}

// sets a header that holds a secret with no copy of it but the list's own
void setSecret(HttpHeaderList& headers, const char* name, const char* bytes, size_t length) {
    // The entry is made with an empty value first, so Find is sure to hit it and the bytes go
    // straight into the list's own buffer.
    headers.Set(name, TextBuffer(), true);
    headers.At(headers.Find(name)).second.Assign(bytes, length);
}

}  // namespace

// The result holds for the object's life: if the crypto back end did not start, Connect,
// SendRequest and ReceiveResponse return NotSupported, for plain http too.
HttpClientImplCommon::HttpClientImplCommon() : m_ready(crypto::Initialize() == 0) {
    // Gives the first Clear, in UseCredentials or the destructor, a defined state to work on.
    std::memset(&m_credentials, 0, sizeof m_credentials);
}

HttpClientImplCommon::~HttpClientImplCommon() {
    m_credentials.Clear();
}

HttpClientImpl::~HttpClientImpl() {
    Close();
}

int HttpClientImpl::UseCredentials(const Credentials* credentials) {
    // The old login goes first, so it is not kept when the new one is refused.
    m_credentials.Clear();
    return ProcessCredentials(credentials, &m_credentials);
}

int HttpClientImpl::Connect(const URL& url) {
    if (!m_ready) {
        return KXSRV_RC_NotSupported;
    }
    if (url.host.IsEmpty()) {
        return KXSRV_RC_InvalidServerName;
    }
    // A user name in the URL replaces credentials set earlier; a URL without one leaves them in
    // place.
    if (!url.user.IsEmpty()) {
        Credentials credentials;
        // The fields not set below must be zero, not stack contents. The two pointers borrow the
        // URL's text for the length of the call.
        std::memset(&credentials, 0, sizeof credentials);
        credentials.CredentialType = kCredentialPassword;
        credentials.pszUserName = url.user.data;
        credentials.pszPassword = url.password.data;
        const int result = UseCredentials(&credentials);
        if (result != KXSRV_RC_Success) {
            return result;
        }
    }
    if (url.scheme.IsEmpty() || url.scheme.CompareNoCase("https") == 0) {
        m_secure = true;
    } else if (url.scheme.CompareNoCase("http") == 0) {
        m_secure = false;
    } else {
        return KXSRV_RC_InvalidDataFormat;
    }
    // Needs m_secure already set. Port 8443 in the URL stays 8443; with none given, http takes 80
    // and https 443.
    m_port = url.port != 0 ? url.port : m_secure ? kHttpsPort : kHttpPort;
    m_host = url.host;
    m_configured = true;
    return KXSRV_RC_Success;
}

void HttpClientImpl::Close() {
    if (m_socket.IsOpen()) {
        m_socket.Close();
        KXSRV_TRACE(kDebugDetail, "HttpClient::Close: Connection closed\n");
    }
}

void HttpClientImpl::SetHeader(const TextBuffer& name, const TextBuffer& value) {
    m_extraHeaders.Set(name, value, true);
}

// Used once bytes may have gone out: a half-sent request cannot be taken back, so the connection
// is given up and the caller's result passed through.
int HttpClientImpl::Fail(const char* trace, int result) {
    KXSRV_TRACE(kDebugError, "%s", trace);
    Close();
    return result;
}

int HttpClientImpl::BuildHeaders(const HttpRequest& request, HttpHeaderList& headers) const {
    headers.Set("Host", m_host, true);
    headers.Set("Accept", "*/*", true);
    headers.Set("Accept-Encoding", "identity", true);
    headers.Set("Connection", "Keep-Alive", true);
    headers.Set("User-Agent", kUserAgent, true);
    // An empty body sends neither header.
    if (!request.body.IsEmpty()) {
        headers.Set("Content-Type", "application/octet-string", true);
        headers.Set("Content-Length",
                    TextBuffer("%lu", static_cast<unsigned long>(request.body.length)), true);
    }
    if (m_credentials.type == CredentialContext::kUserPassword) {
        char* user = DecodeCredentialString(m_credentials.userName);
        char* password = DecodeCredentialString(m_credentials.password);
        const bool decoded = user != nullptr && password != nullptr;
        if (decoded) {
            // Room for both parts and the colon: "ab" and "xyz" take 2 + 3 + 1 = 6 bytes.
            TextBuffer joined(std::strlen(user) + std::strlen(password) + 1);
            joined.Assign(user);
            joined.AppendChar(':');
            joined.Append(password);
            char* encoded = Base64Encode(joined.data, joined.length, "Basic ");
            setSecret(headers, "Authorization", encoded, std::strlen(encoded));
            // The list has its own copy by now, so the joined text and its encoded form are
            // overwritten here.
            WipeMemoryWith(joined.data, joined.length, 0xFF);
            WipeAndFreeString(encoded);
        }
        // Runs before the failure return, so a login of which just one half decoded is wiped too.
        WipeAndFreeString(user);
        WipeAndFreeString(password);
        if (!decoded) {
            KXSRV_TRACE(kDebugError, "HttpClient::SendRequest: Invalid credential encoding\n");
            return KXSRV_RC_AccessDenied;
        }
    } else if (m_credentials.type == CredentialContext::kToken) {
        const Credentials& record = m_credentials.AsRecord();
        // The length is held between 0 and the text's real end: a TokenLength of 100 on a
        // 40-character token gives 40, and a negative one gives 0.
        const size_t length =
            std::min<size_t>(size_t(std::max(record.TokenLength, 0)), std::strlen(record.szToken));
        setSecret(headers, "X-Auth-Token", record.szToken, length);
    }
    // The client's own extra headers come after the built-in ones, and the request's headers last.
    headers.SetAll(m_extraHeaders);
    headers.SetAll(request.headers);
    return KXSRV_RC_Success;
}

int HttpClientImpl::SendRequest(const HttpRequest& request) {
    if (!m_ready) {
        return KXSRV_RC_NotSupported;
    }
    if (!m_configured) {
        return KXSRV_RC_NotConnected;
    }
    // The reply to the last request must be taken first, or it would be read as the answer to this
    // one.
    if (m_awaitingResponse) {
        return KXSRV_RC_InvalidOperation;
    }
    PipeSignalGuard guard;
    if (!m_socket.IsOpen()) {
        KXSRV_TRACE(kDebugDetail, "HttpClient::SendRequest: Connecting to %s:%d\n", m_host.data,
                    int(m_port));
        const bool certificate = m_credentials.type == CredentialContext::kPublicKey;
        // The certificate is handed over during the TLS handshake, so it counts when the socket is
        // opened and is not used on plain http.
        const int result = m_socket.Connect(m_host.data, m_port, m_secure,
                                            m_secure && certificate ? &m_credentials : nullptr);
        if (result != KXSRV_RC_Success) {
            return result;
        }
    }
    // The 12 is the space after the method plus the 11 characters of " HTTP/1.1\r\n".
    TextBuffer line(request.method.length + request.path.length + 12);
    line.Assign(request.method);
    // Done before the path is added, because the path must keep its case.
    StringToUpper(line.data);
    line.AppendChar(' ');
    line.Append(request.path);
    line.Append(" HTTP/1.1\r\n");
    int result = m_socket.WriteString(line.data);
    if (result != KXSRV_RC_Success) {
        return Fail("HttpClient::SendRequest: Socket write failed (req)\n", result);
    }
    HttpHeaderList headers;
    result = BuildHeaders(request, headers);
    // The request line is already written at this point, so undecodable credentials cost the
    // connection as well.
    if (result != KXSRV_RC_Success) {
        Close();
        return result;
    }
    for (size_t i = 0; i < headers.Count() && result == KXSRV_RC_Success; ++i) {
        const TextBufferPair& pair = headers.At(i);
        line.Assign(pair.first);
        line.Append(": ");
        line.Append(pair.second);
        line.Append("\r\n");
        result = m_socket.WriteString(line.data);
    }
    WipeMemoryWith(line.data, line.length, 0xFF);
    // Comes before the result is checked, so the headers are wiped after a failed write too.
    wipeSecrets(headers);
    if (result == KXSRV_RC_Success) {
        // The empty line that ends the headers.
        result = m_socket.WriteString("\r\n");
    }
    if (result != KXSRV_RC_Success) {
        return Fail("HttpClient::SendRequest: Socket write failed (headers)\n", result);
    }
    if (!request.body.IsEmpty()) {
        result = m_socket.Write(request.body.data, request.body.length);
        if (result != KXSRV_RC_Success) {
            return Fail("HttpClient::SendRequest: Socket write failed (body)\n", result);
        }
    }
    result = m_socket.Flush();
    if (result != KXSRV_RC_Success) {
        return Fail("HttpClient::SendRequest: Socket flush failed\n", result);
    }
    // Set after everything went out. A failed send leaves it false, so another SendRequest may
    // follow and ReceiveResponse is refused.
    m_awaitingResponse = true;
    return KXSRV_RC_Success;
}

int HttpClientImpl::ReceiveResponse(HttpResponse& response) {
    // Cleared before any check, so no early return leaves the previous reply in place.
    response.statusCode = 0;
    response.statusText.Clear();
    response.headers.Clear();
    response.body.Clear();
    if (!m_ready) {
        return KXSRV_RC_NotSupported;
    }
    if (!m_awaitingResponse) {
        return KXSRV_RC_InvalidOperation;
    }
    // Taken back before the read, so a failed reply does not block the next request.
    m_awaitingResponse = false;
    // Happens when Close was called between sending and receiving.
    if (!m_socket.IsOpen()) {
        return KXSRV_RC_NotConnected;
    }
    PipeSignalGuard guard;
    const int result = ReceiveHttpResponse(m_socket, response);
    if (result != KXSRV_RC_Success) {
        Close();
        // a reply not read whole (cut short, damaged, past the limits) is no
        // reply: its status line must not be judged without its body
        response.statusCode = 0;
        response.statusText.Clear();
        response.headers.Clear();
        response.body.Clear();
        return result;
    }
    // Anything but Keep-Alive, in whatever case, closes the socket, "close" as well as a longer
    // list of options. The next SendRequest then connects again.
    TextBuffer connection;
    HttpHeaderList::GetValue(connection, response.headers, "Connection");
    // a body the server ended by closing leaves nothing to send on, whatever it said
    if (connection.CompareNoCase("Keep-Alive") != 0 || BodyEndsWithTheConnection(response)) {
        Close();
    }
    return KXSRV_RC_Success;
}

}  // namespace kxsrv
