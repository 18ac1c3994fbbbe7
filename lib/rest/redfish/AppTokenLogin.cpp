/*
 * Opens a session on the controller with the application token kept in the local store. Login
 * checks the client's state and its arguments, fetches the token, posts it in a JSON body and
 * takes the session token and location from the reply's headers. The transport has to be set up
 * beforehand, and a client that already holds a session token is refused. The session token is
 * written as one of the last steps, so a failed login leaves it empty and the call can be
 * repeated.
 */
#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "core/TpmLog.h"
#include "core/Utilities.h"
#include "redfish/CallFrames.h"
#include "redfish/JsonText.h"
#include "redfish/RedfishClient.h"
#include "vnic/TPMRequestHandler.h"
#include "vnic/TPMUtilityCFGImpl.h"
#include "vnic/VnicConstants.h"
#include "vnic/VnicEndpoint.h"

namespace redfish {

namespace {

constexpr size_t kHostAppIdLength = 36;
constexpr size_t kTraceIdChars = 4;

// The store object lives just for this one read; OnFreshStore deletes it on return and on an
// exception alike.
int retrieveToken(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& salt,
                  kxsrv::TextBuffer& token) {
    return OnFreshStore([&](BMX::VNIC::TPMUtility& store) {
        return BMX::VNIC::TPMRequestHandler::RetrieveAppToken(store, hostAppId, salt, token);
    });
}

}  // namespace

int Client::Login(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
                  const kxsrv::TextBuffer& salt) {
    const TpmLogContext context(hostAppId.data, "Login", "Client with app id, app name & salt");
    WriteTpmLog(context, kTpmLogInformation, "Start");
    loginStatus = 0;
    // The outer done also takes the -35 that RunLogged returns for an exception, which passes
    // through no done inside the work.
    return done(RunLogged(context, [&](const TpmLogContext&) -> int {
        if (!pTransport) {
            WriteTpmLog(context, kTpmLogError,
                        "pTransport is not initialized, SetServerName before login");
            return done(KXSRV_RC_NotConnected);
        }
        if (!sessionAuthToken.IsEmpty()) {
            WriteTpmLog(context, kTpmLogError, "Already logged in");
            return done(KXSRV_RC_NotSupported);
        }
        if (hostAppId.IsEmpty() || hostAppName.IsEmpty() || salt.IsEmpty() ||
            hostAppId.length != kHostAppIdLength) {
            WriteTpmLog(context, kTpmLogError, "Invalid input parameter");
            return done(KXSRV_RC_InvalidParameter);
        }
        if (!vnicClient) {
            WriteTpmLog(context, kTpmLogError, "Only vnic login allowed");
            return done(KXSRV_RC_NotSupported);
        }
        kxsrv::TextBuffer token;
        const int retrieved = retrieveToken(hostAppId, salt, token);
        if (retrieved != KXSRV_RC_Success) {
            WriteTpmLog(context, kTpmLogError, "RetrieveAppToken failed");
            return done(retrieved);
        }
        // Names and values pair up by index, so both arrays keep the same order and the 5 passed
        // to FormatJsonObject has to follow their length.
        static const char* const kNames[] = {"AppToken", "Signature", "DigestType", "HostAppName",
                                             "HostAppId"};
        const kxsrv::TextBuffer* values[] = {&token, &BMX::VNIC::EMPTY_TEXT, &BMX::VNIC::VALUE_NONE,
                                             &hostAppName, &hostAppId};
        kxsrv::TextBuffer body;
        FormatJsonObject(body, kNames, values, 5);
        // The body carries the token from here on. It is wiped in turn right after the request,
        // before the result is looked at, so a failed send passes the wipe too.
        WipeMemory(token.data, token.length);
        kxsrv::HttpResponse response;
        const int sent = Transaction("POST", BMX::VNIC::URI_SESSION_SERVICE_SESSIONS.data, nullptr,
                                     body.data, body.length, response);
        WipeMemory(body.data, body.length);
        // Set before the checks below, so the HTTP status outlives a refused login: a 401 with a
        // JSON reply leaves 401 here while the result is KXSRV_RC_HttpErrorStatus.
        loginStatus = response.statusCode;
        const kxsrv::TextBuffer idEnd = hostAppId.Right(kTraceIdChars);
        if (sent != KXSRV_RC_Success) {
            KXSRV_TRACE(kDebugError,
                        "Redfish::Client::Login : ERROR: hostAppId:%s Post %s failed: %s (%d)\n",
                        idEnd.data, BMX::VNIC::URI_SESSION_SERVICE_SESSIONS.data,
                        ResultCodeToText(sent), sent);
            return done(sent);
        }
        // Tested ahead of the status, so a 500 whose reply is not JSON returns
        // KXSRV_RC_InvalidDataFormat.
        if (!IsJsonResponse(response)) {
            WriteTpmLog(context, kTpmLogError, "Response is not JSON Format");
            return done(KXSRV_RC_InvalidDataFormat);
        }
        if (response.statusCode < 200 || response.statusCode > 206) {
            KXSRV_TRACE(kDebugError,
                        "Redfish::Client::Login : ERROR: hostAppId:%s Response not OK, %d\n",
                        idEnd.data, int(response.statusCode));
            return done(KXSRV_RC_HttpErrorStatus);
        }
        kxsrv::HttpHeaderList::GetValue(sessionAuthToken, response.headers, "X-Auth-Token");
        kxsrv::HttpHeaderList::GetValue(sessionLocation, response.headers, "Location");
        WriteTpmLog(context, kTpmLogInformation, "End");
        return done(KXSRV_RC_Success);
    }));
}

}  // namespace redfish
