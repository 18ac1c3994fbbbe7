/*
 * Sends Redfish requests through an HTTP client and adds a certificate login to the base class's
 * login. That login presents the certificate for a single page request and takes the session
 * details from its response. Later requests then identify themselves by the client's session
 * token, which SendRequest adds whenever there is one.
 */
#include "redfish/NetworkTransport.h"

#include <cstring>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/Utilities.h"

namespace redfish {

namespace {

constexpr const char* kCertificateLoginPage = "/html/login_cert.html";

// the last segment of the session resource in lower case (a trailing "/" kept)
void lowerLastSegment(kxsrv::TextBuffer& location) {
    if (location.IsEmpty()) {
        return;
    }
    uint32_t slash = location.FindLast('/');
    // With a trailing "/" the search goes on before it, so "/a/B/" becomes "/a/b/". A location
    // whose only segment follows the leading "/" is left as it is.
    if (slash != kxsrv::TextBuffer::NotFound && slash + 1 == location.length && slash > 0) {
        slash = location.FindLast('/', slash - 1);
    }
    if (slash == kxsrv::TextBuffer::NotFound || slash == 0) {
        return;
    }
    location.MakeOwned();
    StringToLower(location.data + slash);
}

}  // namespace

NetworkTransport::NetworkTransport(Client* client) : Transport(client) {}

int NetworkTransport::Login() {
    if (credentials.type != CredentialContext::kPublicKey) {
        return Transport::Login();
    }
    KXSRV_TRACE(kDebugProgress, "redfish::Transport::Login: Creating session\n");
    Credentials certificate;
    std::memset(&certificate, 0, sizeof certificate);
    certificate.CredentialType = kCredentialPublicKey;
    certificate.pPublicKeyContext = credentials.publicKeyContext;
    // the certificate goes in the TLS handshake: a connection opened before it must go
    httpClient.Close();
    httpClient.UseCredentials(&certificate);
    kxsrv::HttpResponse response;
    const int result =
        pClient->Transaction("GET", kCertificateLoginPage, nullptr, nullptr, 0, response);
    // Session details and status are taken over even when the transaction failed, so loginStatus
    // reflects this attempt.
    ExtractSessionInfoFromLoginResponse(response);
    pClient->loginStatus = response.statusCode;
    // The certificate serves this one request; it is withdrawn on failure too, before the result
    // is looked at.
    Credentials none;
    std::memset(&none, 0, sizeof none);
    none.CredentialType = kCredentialNone;
    httpClient.UseCredentials(&none);
    lowerLastSegment(pClient->sessionLocation);
    if (result != KXSRV_RC_Success) {
        KXSRV_TRACE(kDebugError, "redfish::Transport::Login: Login failed\n");
    }
    return result;
}

bool NetworkTransport::TestConnection() {
    // Sends nothing: the answer is the outcome of the client's latest operation.
    return httpClient.LastResult() == KXSRV_RC_Success;
}

int NetworkTransport::SendRequest(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response) {
    if (!pClient->sessionAuthToken.IsEmpty()) {
        request.headers.Set("X-Auth-Token", pClient->sessionAuthToken, true);
    }
    int result = httpClient.SendRequest(request);
    // A failed send skips the receive, and its code becomes the result.
    if (result == KXSRV_RC_Success) {
        result = httpClient.ReceiveResponse(response);
    }
    lastHttpResult = result;
    return response.result = result;
}

}  // namespace redfish
