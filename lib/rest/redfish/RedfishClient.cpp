/*
 * Runs one Redfish session over a replaceable transport. SetServerName or UseLocalServer installs
 * the transport, Login obtains a token through it, and Transaction sends requests with that token
 * attached. Client and Transport call each other: Client::Login hands the credentials to the
 * transport, whose Login posts a user name and password back through Client::Transaction and
 * writes the token and session location into the client. Logout deletes the resource at that
 * location, after which both texts are cleared. A server must be set before Login or Transaction,
 * and a second one is refused until Reset has dropped the first.
 */
#include "redfish/RedfishClient.h"

#include <cstring>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"
#include "credentials/CredentialString.h"
#include "http/URL.h"
#include "plnk/PlnkSecurity.h"
#include "redfish/JsonText.h"
#include "redfish/LocalTransport.h"
#include "redfish/NetworkTransport.h"
#include "vnic/VnicConstants.h"
#include "vnic/VnicEndpoint.h"

namespace redfish {

namespace {

constexpr const char* kLocalName = "local:";
constexpr const char* kChannelName = "plnk:";
constexpr const char* kHttpsPrefix = "https://";
constexpr int kStatusPermanentRedirect = 308;
constexpr int kStatusUnauthorized = 401;

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// a decoded credential string, wiped and freed when it goes
struct DecodedText {
    char* text = nullptr;
    ~DecodedText() { WipeAndFreeString(text); }
};

}  // namespace

bool PathOfAbsoluteUrl(const kxsrv::TextBuffer& location, kxsrv::TextBuffer& path) {
    const uint32_t first = location.Find('/');
    // The bound on first + 1 keeps the next test from reading past a text whose first slash is its
    // last character.
    if (first == kxsrv::TextBuffer::NotFound || first + 1 >= location.length ||
        location.data[first + 1] != '/') {
        return false;
    }
    const uint32_t third = location.Find('/', first + 2);
    if (third == kxsrv::TextBuffer::NotFound) {
        return false;
    }
    path.Assign(location.data + third, location.length - third);
    return true;
}

// An empty text passes, so callers check for that themselves. The scan also ends at the first zero
// byte, which is why Transaction compares strlen with the stored length to refuse a path that has
// one inside.
bool IsSafeRequestTarget(const char* path) {
    for (const char* c = path; *c != '\0'; ++c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as if they were control characters.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte <= ' ' || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// ---- Transport ------------------------------------------------------------

Transport::Transport(Client* client) : pClient(client) {
    std::memset(&credentials, 0, sizeof credentials);
}

Transport::~Transport() {
    credentials.Clear();
}

// Clears what an earlier login left before the new record is processed. Client::Login goes on to
// the transport's Login only when this returns success.
int Transport::UseCredentials(const Credentials* record) {
    credentials.Clear();
    return ProcessCredentials(record, &credentials);
}

// Acts on the type that UseCredentials stored. A user name and password are posted to the sessions
// resource, a ready token is adopted without a request, and having no credentials counts as
// success without a token. Certificates and unknown types are refused.
int Transport::Login() {
    switch (credentials.type) {
        case CredentialContext::kNoCredentials:
            KXSRV_TRACE(kDebugDetail, "redfish::Transport::Login: Not using credentials\n");
            return KXSRV_RC_Success;
        case CredentialContext::kUserPassword: {
            DecodedText user;
            DecodedText password;
            // With security disabled nothing is decoded: both texts stay null and the body carries
            // two empty strings.
            if (!pClient->m_SecurityDisabled) {
                user.text = DecodeCredentialString(credentials.userName);
                password.text = DecodeCredentialString(credentials.password);
                // an empty text has no encoding; any other that does not decode is refused
                if ((credentials.userName != nullptr && user.text == nullptr) ||
                    (credentials.password != nullptr && password.text == nullptr)) {
                    KXSRV_TRACE(kDebugError,
                                "redfish::Transport::Login: Invalid credential encoding\n");
                    return KXSRV_RC_AccessDenied;
                }
            }
            const kxsrv::TextBuffer userText(user.text != nullptr ? user.text : "");
            const kxsrv::TextBuffer passwordText(password.text != nullptr ? password.text : "");
            static const char* const kNames[] = {"UserName", "Password"};
            const kxsrv::TextBuffer* values[] = {&userText, &passwordText};
            kxsrv::TextBuffer body;
            FormatJsonObject(body, kNames, values, 2);
            kxsrv::HttpResponse response;
            // Client::Login refuses to start while a token is held, so Transaction adds no session
            // token of the client's to this request.
            pClient->Transaction("POST", BMX::VNIC::URI_SESSION_SERVICE_SESSIONS.data, nullptr,
                                 body.data, body.length, response);
            // The JSON text holds the password in the clear, so it is overwritten before the
            // buffer is released.
            WipeMemory(body.data, body.length);
            ExtractSessionInfoFromLoginResponse(response);
            // Copied on failure too, so a caller can tell a login answered with 401 from one that
            // got no answer.
            pClient->loginStatus = response.statusCode;
            if (response.result != KXSRV_RC_Success) {
                KXSRV_TRACE(kDebugError,
                            "redfish::Transport::Login: Login failed with error : %d\n",
                            int(response.result));
            }
            return response.result;
        }
        case CredentialContext::kPublicKey:
            KXSRV_TRACE(kDebugError,
                        "redfish::Transport::Login: Unexpected certificate credentials\n");
            return KXSRV_RC_NotSupported;
        case CredentialContext::kToken: {
            const Credentials& record = credentials.AsRecord();
            // TokenLength is tested for zero and not used as the length. The text's own end
            // decides that, with strnlen stopping at the field size in case no terminator is
            // present.
            if (record.szToken[0] != '\0' && record.TokenLength != 0) {
                pClient->sessionAuthToken.AssignText(
                    record.szToken, strnlen(record.szToken, kCredentialTokenChars));
                // The session was opened elsewhere, so destroying this client must not end it. The
                // flag stays false until Reset. No location is set here, so an explicit Logout
                // that finds none returns NotSupported.
                pClient->logOutOnDestroy = false;
                KXSRV_TRACE(kDebugProgress, "redfish::Transport::Login: Using existing session\n");
                return KXSRV_RC_Success;
            }
            KXSRV_TRACE(kDebugError, "redfish::Transport::Login: Invalid session token\n");
            return KXSRV_RC_NotSupported;
        }
        default:
            KXSRV_TRACE(kDebugError, "redfish::Transport::Login: Invalid credential type (%d)\n",
                        int(credentials.type));
            return KXSRV_RC_NotSupported;
    }
}

// No token means there is no session to end, which is a success. A token without a location is an
// error, because the location is the path that the DELETE needs.
int Transport::Logout() {
    if (pClient->sessionAuthToken.IsEmpty()) {
        KXSRV_TRACE(kDebugProgress, "Transport Logout() pClient->sessionAuthToken Empty\n");
        return KXSRV_RC_Success;
    }
    if (pClient->sessionLocation.IsEmpty()) {
        KXSRV_TRACE(kDebugError, "Transport Logout() pClient->sessionLocation Empty\n");
        return KXSRV_RC_NotSupported;
    }
    kxsrv::HttpResponse response;
    const kxsrv::TextBuffer location(pClient->sessionLocation);
    // The token must still be in the client at this point, since Transaction puts it on the
    // DELETE. Client::Logout clears it afterwards.
    const int result = pClient->Transaction("DELETE", location.data, nullptr, nullptr, 0, response);
    KXSRV_TRACE(kDebugProgress, "Transport Logout() end ERRORCODE -(%d) \n", result);
    return result;
}

bool Transport::TestConnection() {
    return false;
}

// The answer for a transport that does not override this; Transaction passes the code on to its
// caller.
int Transport::SendRequest(kxsrv::HttpRequest&, kxsrv::HttpResponse&) {
    return KXSRV_RC_NotSupported;
}

// A header missing from the reply leaves the matching client field unchanged, so a login can
// succeed without yielding a token.
void Transport::ExtractSessionInfoFromLoginResponse(kxsrv::HttpResponse& response) {
    if (response.result != KXSRV_RC_Success) {
        return;
    }
    kxsrv::TextBuffer token;
    kxsrv::HttpHeaderList::GetValue(token, response.headers, "X-Auth-Token");
    if (!token.IsEmpty()) {
        pClient->sessionAuthToken = token;
    }
    kxsrv::TextBuffer location;
    kxsrv::HttpHeaderList::GetValue(location, response.headers, "Location");
    // Logout later uses the location as a request path, so an absolute URL is cut down to its
    // path. A location that is already a path makes PathOfAbsoluteUrl return false and is stored
    // as it came.
    if (!location.IsEmpty() && !PathOfAbsoluteUrl(location, pClient->sessionLocation)) {
        pClient->sessionLocation = location;
    }
}

// ---- Client ---------------------------------------------------------------

Client::Client(const char* serverName) {
    // A constructor returns nothing, so a refused name shows in lastResult and in pTransport
    // staying null.
    if (serverName != nullptr) {
        SetServerName(serverName);
    }
}

// Logout sends through the transport and therefore has to come before the reset. Without a token
// it sends nothing.
Client::~Client() {
    if (logOutOnDestroy && pTransport) {
        Logout();
    }
    pTransport.reset();
}

// Rewrites the name step by step until it is either the channel name or a URL. "local:" becomes
// "plnk:", and the virtual NIC name becomes an https URL built from the address and port found for
// it. Whatever is not the channel name by then is parsed as a server URL.
int Client::SetServerName(const char* serverName) {
    KXSRV_TRACE(kDebugProgress, "SetServerName() start\n");
    if (pTransport) {
        return done(KXSRV_RC_NotSupported);
    }
    if (serverName == nullptr || serverName[0] == '\0') {
        return done(KXSRV_RC_InvalidParameter);
    }
    kxsrv::TextBuffer name(serverName);
    if (name.CompareNoCase(kLocalName) == 0) {
        name = kChannelName;
    }
    if (name.CompareNoCase(BMX::VNIC::VNIC_SERVER_NAME_PREFIX.data) == 0) {
        const kxsrv::TextBuffer address = VNIC::GetIPAddress();
        if (address.IsEmpty()) {
            return done(KXSRV_RC_InvalidServerName);
        }
        name = kHttpsPrefix;
        name.Append(address);
        const int32_t port = VNIC::GetServicePort();
        // Port 0 and the default port add nothing. Another port, such as 8443, is appended as
        // ":8443" for the URL parser below.
        if (port != 0 && port != VNIC::kDefaultPort) {
            name.Append(kxsrv::MakeFormattedText(":%d", int(port)));
        }
        vnicClient = true;
    }
    if (name.CompareNoCase(kChannelName) == 0) {
        // Null means that no channel of the caller's is handed over, unlike in UseLocalServer.
        pTransport = std::make_unique<LocalTransport>(this, nullptr);
        return done(KXSRV_RC_Success);
    }
    kxsrv::URL url;
    url.Parse(name.data);
    // The connection uses https even when the name was given with another scheme. A user and
    // password written into the URL are dropped, since credentials come in through Login.
    url.scheme = "https";
    url.user.Clear();
    url.password.Clear();
    auto network = std::make_unique<NetworkTransport>(this);
    if (network->httpClient.Connect(url) != KXSRV_RC_Success) {
        // installed all the same: later requests fail in the HTTP client
        KXSRV_TRACE(kDebugError, "redfish::NetworkTransport: Invalid server: %s\n", url.host.data);
    }
    pTransport = std::move(network);
    return done(KXSRV_RC_Success);
}

// The caller has to keep the channel usable until Reset or destruction, because the logout made
// there may still send through it.
int Client::UseLocalServer(PLNK::Channel* channel) {
    if (pTransport) {
        return done(KXSRV_RC_NotSupported);
    }
    if (channel == nullptr) {
        return done(KXSRV_RC_InvalidParameter);
    }
    pTransport = std::make_unique<LocalTransport>(this, channel);
    KXSRV_TRACE(kDebugProgress, "redfish::Client::UseLocalServer: Using existing channel\n");
    return done(KXSRV_RC_Success);
}

// Packs the two texts into a credential record for the other Login. The connection and token
// checks come before m_SecurityDisabled is written, so a call refused because a session is open
// leaves that session's flag alone.
int Client::Login(const char* userName, const char* password) {
    KXSRV_TRACE(kDebugProgress, "Login() start\n");
    loginStatus = 0;
    if (!pTransport) {
        return done(KXSRV_RC_NotConnected);
    }
    if (!sessionAuthToken.IsEmpty()) {
        return done(KXSRV_RC_NotSupported);
    }
    // the channel's flag speaks for the channel only: over HTTPS the names
    // always go (the flag also stands set before the channel library starts)
    m_SecurityDisabled =
        dynamic_cast<LocalTransport*>(pTransport.get()) != nullptr && PlnkIsSecurityDisabled();
    KXSRV_TRACE(kDebugProgress, "redfish::Client::Login: m_SecurityDisabled = %d\n",
                int(m_SecurityDisabled));
    // An empty password is allowed but a null one is not, while the user name must hold text. With
    // security disabled both may be null and are replaced by empty strings below.
    if (!m_SecurityDisabled &&
        (userName == nullptr || userName[0] == '\0' || password == nullptr)) {
        return done(KXSRV_RC_InvalidParameter);
    }
    KXSRV_TRACE(kDebugDetail, "redfish::Client::Login: UserName = %s\n",
                userName != nullptr ? userName : "");
    KXSRV_TRACE(kDebugDetail, "redfish::Client::Login: Password = (hidden)\n");
    Credentials record;
    // Fields that are not filled in below, such as szToken and TokenLength, have to read as empty.
    std::memset(&record, 0, sizeof record);
    record.CredentialType = kCredentialPassword;
    record.pszUserName = userName != nullptr ? userName : "";
    record.pszPassword = password != nullptr ? password : "";
    return Login(&record);
}

// Leaves m_SecurityDisabled as it stands; the overload taking a name and password sets it just
// before calling this one.
int Client::Login(const Credentials* record) {
    loginStatus = 0;
    if (!pTransport) {
        return done(KXSRV_RC_NotConnected);
    }
    if (!sessionAuthToken.IsEmpty()) {
        return done(KXSRV_RC_NotSupported);
    }
    if (record == nullptr) {
        return done(KXSRV_RC_InvalidParameter);
    }
    int result = pTransport->UseCredentials(record);
    if (result == KXSRV_RC_Success) {
        result = pTransport->Login();
    }
    if (result == KXSRV_RC_Success) {
        // Success without a token is possible, for instance with no credentials. Later requests
        // then go out without the session header.
        KXSRV_TRACE(kDebugDetail, sessionAuthToken.IsEmpty()
                                      ? "redfish::Client::Login: No AuthToken generated\n"
                                      : "redfish::Client::Login: AuthToken = (hidden)\n");
        if (!sessionLocation.IsEmpty()) {
            KXSRV_TRACE(kDebugDetail, "redfish::Client::Login: Location  = %s\n",
                        sessionLocation.data);
        }
    }
    return done(result);
}

int Client::Logout() {
    if (!pTransport) {
        KXSRV_TRACE(kDebugError, "Client::Logout() pTransport is NULL\n");
        return done(KXSRV_RC_NotConnected);
    }
    KXSRV_TRACE(kDebugProgress, "redfish::Client::Logout: Ending session\n");
    const int result = pTransport->Logout();
    // Cleared even when the DELETE failed. A token left behind would make the next Login return
    // NotSupported.
    sessionAuthToken.Clear();
    sessionLocation.Clear();
    return done(result);
}

int Client::Transaction(const char* method, const char* path, const kxsrv::HttpHeaderList* headers,
                        const void* body, size_t length, kxsrv::HttpResponse& response) {
    if (!pTransport) {
        return done(KXSRV_RC_NotConnected);
    }
    // Body and length must agree: null with 0 is a request without a body, while null with 5, or a
    // pointer with 0, is refused.
    if (method == nullptr || method[0] == '\0' || path == nullptr || path[0] == '\0' ||
        (body == nullptr) != (length == 0)) {
        return done(KXSRV_RC_InvalidParameter);
    }
    kxsrv::HttpRequest request;
    request.method = method;
    request.path = path;
    request.headers.SetAll(defaultHeaders);
    if (headers != nullptr) {
        request.headers.SetAll(*headers);
    }
    if (body != nullptr) {
        request.body.Assign(body, length);
        // Find returns Count() when the name is absent, so typed is true if either header was
        // supplied by the defaults or the caller.
        const bool typed = request.headers.Find("Content-Type") != request.headers.Count() ||
                           request.headers.Find("Content-Encoding") != request.headers.Count();
        const void* lineFeed = std::memchr(request.body.data, '\n', request.body.length);
        const void* carriageReturn = std::memchr(request.body.data, '\r', request.body.length);
        // Line feeds are widened to CR LF just for a body that nobody declared a type or encoding
        // for and that holds no carriage return at all. "a\nb" grows from 3 bytes to 4, while a
        // body with mixed line ends stays as given.
        if (!typed && lineFeed != nullptr && carriageReturn == nullptr) {
            // Twice the length covers the worst case, a body made up entirely of line feeds.
            kxsrv::TextBuffer lines(request.body.length * 2);
            for (uint32_t i = 0; i < request.body.length; ++i) {
                if (request.body.data[i] == '\n') {
                    lines.AppendChar('\r');
                }
                lines.AppendChar(request.body.data[i]);
            }
            request.body.Swap(lines);
        }
        request.headers.Set("Content-Type", "application/json", false);
        // Has to follow the line-end conversion so that the added carriage returns are counted.
        request.headers.Set("Content-Length",
                            kxsrv::MakeFormattedText("%lu", (unsigned long)request.body.length),
                            true);
    }
    return Transaction(request, response);
}

// Adds headers to the caller's request and, after a redirect, changes its path. A refusal before
// sending is reported through the return value and lastResult, with response left untouched.
int Client::Transaction(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response) {
    if (!pTransport) {
        return done(KXSRV_RC_NotConnected);
    }
    // a blank or control character in the target could end the request line
    // early and start a header or a request of its own
    if (request.method.IsEmpty() || !IsSafeRequestTarget(request.method.data) ||
        request.path.IsEmpty() || !IsSafeRequestTarget(request.path.data) ||
        std::strlen(request.path.data) != request.path.length) {
        KXSRV_TRACE(kDebugError, "redfish::Client::Transaction: Invalid request target\n");
        return done(KXSRV_RC_InvalidParameter);
    }
    if (!sessionAuthToken.IsEmpty()) {
        request.headers.Set("X-Auth-Token", sessionAuthToken, true);
    }
    if (!omitODataVersion) {
        request.headers.Set("OData-Version", "4.0", true);
    }
    KXSRV_TRACE(kDebugDetail, "redfish::Client::Transaction: %s %s\n", request.method.data,
                request.path.data);
    response.result = pTransport->SendRequest(request, response);
    // A 308 leads to one resend of the same request, method and body included, over the same
    // transport. The host named in Location is dropped. A Location that is only a path is not
    // followed, and a second 308 is not either; both end as HttpErrorStatus below.
    if (response.result == KXSRV_RC_Success && response.statusCode == kStatusPermanentRedirect) {
        kxsrv::TextBuffer location;
        kxsrv::HttpHeaderList::GetValue(location, response.headers, "Location");
        kxsrv::TextBuffer path;
        if (PathOfAbsoluteUrl(location, path) && IsSafeRequestTarget(path.data)) {
            request.path = path;
            KXSRV_TRACE(kDebugProgress, "redfish::Client::Transaction: Redirect to %s\n",
                        path.data);
            response.result = pTransport->SendRequest(request, response);
        }
    }
    // An answer that arrived can still be a failure: 204 stays a success, 401 becomes AccessDenied
    // and 404 becomes HttpErrorStatus. A transport's own error code is kept.
    if (response.result == KXSRV_RC_Success && !isSuccessStatus(response.statusCode)) {
        response.result = response.statusCode == kStatusUnauthorized ? KXSRV_RC_AccessDenied
                                                                     : KXSRV_RC_HttpErrorStatus;
    }
    return done(response.result);
}

// Logs out while the transport and token still exist, then restores the defaults. Unlike the
// destructor it does not consult logOutOnDestroy.
int Client::Reset() {
    if (pTransport) {
        Logout();
    }
    pTransport.reset();
    defaultHeaders.Clear();
    sessionAuthToken.Clear();
    sessionLocation.Clear();
    m_SecurityDisabled = false;
    omitODataVersion = false;
    vnicClient = false;
    logOutOnDestroy = true;
    loginStatus = 0;
    // The -1 is the initial value of lastResult, not a failure; it also replaces the result that
    // Logout left there.
    return lastResult = -1;
}

}  // namespace redfish
