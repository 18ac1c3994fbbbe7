/*
 * Works out who sent a request, decides whether it may go on, and opens and ends the sessions this
 * rests on. A session lives in two places, as an entry of the model's CSessionService and as a
 * resource in the Redfish store, so opening, deleting and expiring one touch both; application
 * accounts are kept the same way. Password, application and certificate logins meet in
 * openSession, which checks the limit and hands out the token in a header. The handlers for
 * application accounts count on admitSession having run before them.
 */
#include "redfish/RedfishSessions.h"

#include "model/CBmxModel.h"
#include "redfish/CRedfishStore.h"
#include "redfish/CSessionService.h"

namespace bmxemu {

namespace {

constexpr const char* kSessionService = "/redfish/v1/SessionService";
constexpr const char* kSessions = "/redfish/v1/SessionService/Sessions";
constexpr const char* kAccountService = "/redfish/v1/AccountService";
constexpr const char* kAppAccounts = "/redfish/v1/AccountService/Oem/Kdx/AppAccounts";
constexpr const char* kCertificateLoginPage = "/html/login_cert.html";
constexpr const char* kTokenHeader = "X-Auth-Token";
constexpr const char* kAppTokenHeader = "X-Auth-AppToken";
constexpr const char* kTimeoutMember = "SessionTimeout";
constexpr int kProductionState = 3;
// what anyone may read without a session (the login's POST aside)
constexpr const char* kPublicPaths[] = {"/redfish", "/redfish/v1", "/redfish/v1/$metadata",
                                        "/redfish/v1/odata"};

// Each byte is cast to uint8_t before the shift because a plain char may be signed, and a byte
// such as 0xA7 would then index before the table. The high half comes first, so 0xA7 gives "a7";
// channelLogin compares the result as text, so the digits must stay lower case.
std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kDigits[uint8_t(c) >> 4];
        text += kDigits[uint8_t(c) & 0x0F];
    }
    return text;
}

// Gives the id at the end of a target. Without a slash rfind returns npos, npos + 1 wraps to 0 and
// the whole path comes back.
std::string lastSegment(const std::string& target) {
    const std::string path = pathOf(target);
    return path.substr(path.rfind('/') + 1);
}

// Leaves the token out, since this body is what the store keeps; openSession sends the token in a
// header instead.
Json::Value sessionBody(const RedfishSession& session) {
    Json::Value body(Json::objectValue);
    body["@odata.type"] = "#Session.v1_3_0.Session";
    body["Id"] = session.id;
    body["Name"] = "User Session";
    body["UserName"] = session.user;
    return body;
}

// Holds no token either; createAppAccount sends that in its answer's header.
Json::Value appAccountBody(const AppAccount& account) {
    Json::Value body(Json::objectValue);
    body["@odata.type"] = "#KdxAppAccount.v1_0_0.KdxAppAccount";
    body["Id"] = account.id;
    body["Name"] = "Application Account";
    body["HostAppId"] = account.hostAppId;
    body["HostAppName"] = account.hostAppName;
    return body;
}

void unauthorized(RedfishAnswer& answer) {
    answer.setError(401, "NoValidSession",
                    "There is no valid session established with the implementation.");
}

Json::Value successMessage() {
    Json::Value message(Json::objectValue);
    message["MessageId"] = "Base.1.8.Success";
    message["Message"] = "The request completed successfully.";
    Json::Value done(Json::objectValue);
    // append turns the member, null until now, into an array, so the message becomes the one
    // element of a list.
    done["@Message.ExtendedInfo"].append(message);
    return done;
}

// Both sides of each comparison go through keyOf, so a target and a constant match whenever their
// keys do. A new public path must be compared the same way.
bool isPublic(const RedfishRequest& request) {
    const std::string key = keyOf(request.target);
    // A login cannot carry a token yet, so a POST to the sessions collection passes; a POST to
    // another path is settled here and never reaches the list below.
    if (request.method == "POST") {
        return key == keyOf(kSessions);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return false;
    }
    if (key == keyOf(kCertificateLoginPage)) {
        return true;
    }
    for (const char* path : kPublicPaths) {
        if (key == keyOf(path)) {
            return true;
        }
    }
    return false;
}

// the channel connection's login, when the token is its session key
bool channelLogin(CBmxModel& model, const RedfishRequest& request, const std::string& token) {
    // The first three conditions come before the key is read, so packetSessionKey is asked for
    // only while a packet of a logged-in channel is being answered.
    return request.face == "channel" && model.answeringPacket() && model.packetLoggedIn() &&
           token == hexOf(model.packetSessionKey());
}

// a new session, or the answer saying why not
const RedfishSession* openSession(CBmxModel& model, const std::string& user,
                                  RedfishAnswer& answer) {
    CSessionService& sessions = model.sessions();
    // Compared before opening, so with a limit of 4 the fourth session still opens (3 >= 4 is
    // false) and the fifth gets 503. A null return means the answer already holds this error, and
    // callers must leave it as it is.
    if (sessions.openCount() >= sessions.limit()) {
        answer.setError(503, "SessionLimitExceeded",
                        "The session establishment failed due to the number of simultaneous "
                        "sessions exceeding the limit of the implementation.");
        return nullptr;
    }
    const RedfishSession& session = sessions.open(user, model.clock().nowMs());
    const std::string path = std::string(kSessions) + "/" + session.id;
    // Has to be in the store before createSession calls answerCreated, which looks the resource up
    // by this path.
    model.redfish().put(path, sessionBody(session));
    setHeader(answer.headers, kTokenHeader, session.token);
    setHeader(answer.headers, "Location", path);
    return &session;
}

// Needs the resource to be in the store under this path already, as the result of find is used
// without a null check. Body and ETag are both taken from the stored resource, so they belong
// together.
void answerCreated(CBmxModel& model, const std::string& path, RedfishAnswer& answer) {
    const RedfishResource* resource = model.redfish().find(path);
    answer.status = 201;
    answer.setJson(resource->body);
    setHeader(answer.headers, "ETag", resource->etag);
}

// A body that is no object, a missing member and a member of another type all give an empty
// string. The isObject test must come first, because jsoncpp does not allow a lookup by name on a
// number or a string.
std::string text(const Json::Value& body, const char* name) {
    return body.isObject() && body[name].isString() ? body[name].asString() : std::string();
}

void createSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    Json::Value body;
    if (!parseJson(request.body, body) || !body.isObject()) {
        answer.setError(400, "MalformedJSON",
                        "The request body submitted was malformed JSON and could not be parsed.");
        return;
    }
    std::string user;
    // The mere presence of AppToken selects the application login. A body that also has UserName
    // and Password does not fall back to them when the token is refused.
    if (body.isMember("AppToken")) {
        const AppAccount* account =
            model.sessions().appAccountFor(text(body, "HostAppId"), text(body, "AppToken"));
        if (account == nullptr) {
            unauthorized(answer);
            return;
        }
        // The prefix keeps an application's user name apart from an account's: HostAppId "abc"
        // becomes "app:abc". clientOf builds the same string, so the two must change together.
        user = "app:" + account->hostAppId;
    } else {
        const std::string name = text(body, "UserName");
        bool accepted = false;
        for (const Account& account : model.accounts()) {
            // A missing UserName arrives here as an empty name and must not match an account.
            // Password is tested with isString because asString turns null into an empty string,
            // which would let a missing password match an empty one.
            if (!name.empty() && account.user == name && body["Password"].isString() &&
                account.password == body["Password"].asString()) {
                accepted = true;
            }
        }
        // in "Production" the controller takes blank credentials from the
        // host's own channel, as its channel login does
        accepted = accepted ||
                   (name.empty() && body["UserName"].isString() && body["Password"].isString() &&
                    body["Password"].asString().empty() && request.face == "channel" &&
                    model.facts().securityState == kProductionState);
        // An unknown name, a wrong password and missing members all end in the same 401, so the
        // answer does not tell them apart.
        if (!accepted) {
            unauthorized(answer);
            return;
        }
        user = name;
    }
    const RedfishSession* session = openSession(model, user, answer);
    if (session != nullptr) {
        answerCreated(model, std::string(kSessions) + "/" + session->id, answer);
    }
}

// The store handles the DELETE first, and its 204 is the condition for closing the session. On
// another status the session stays open and the store's answer goes out unchanged.
void deleteSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.redfish().handle(request, answer);
    if (answer.status == 204) {
        model.sessions().close(lastSegment(request.target));
        // the session service says what it did
        answer.status = 200;
        answer.setJson(successMessage());
    }
}

// the timeout the sessions live by, whatever the store holds
void sessionService(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.redfish().handle(request, answer);
    Json::Value body;
    // An answer that is no 200 with a JSON object, such as an error from the store, is passed on
    // as it stands.
    if (answer.status != 200 || !parseJson(answer.body, body) || !body.isObject()) {
        return;
    }
    body[kTimeoutMember] = Json::Int64(model.sessions().timeoutSeconds());
    answer.setJson(body);
}

// a new timeout for every session, idle time counted as before
void patchSessionService(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    Json::Value body;
    // A body that does not parse or lacks SessionTimeout skips this block, and the store alone
    // deals with it through sessionService.
    if (parseJson(request.body, body) && body.isObject() && body.isMember(kTimeoutMember)) {
        const Json::Value& timeout = body[kTimeoutMember];
        // Both limits are allowed values. isIntegral goes first because asInt64 throws on text or
        // an object; it also takes a real without a fraction, such as 60.0.
        if (!timeout.isIntegral() || timeout.asInt64() < CSessionService::kMinTimeoutSeconds ||
            timeout.asInt64() > CSessionService::kMaxTimeoutSeconds) {
            answer.setError(400, "PropertyValueNotInList",
                            "The value of SessionTimeout is out of its range.");
            return;
        }
        // Set before sessionService runs, so that the answer to this same PATCH shows the new
        // timeout.
        model.sessions().setTimeoutSeconds(timeout.asInt64());
    }
    sessionService(model, request, answer);
}

// A GET that opens a session: each successful one makes a new session and returns its token in the
// header. The certificate is the one of the connection the request came on, and all such sessions
// share the user "certificate".
void certificateLogin(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    const std::string der = model.clientCertificateOf(request.face, request.connection);
    if (der.empty() || !model.knowsClientCertificate(der)) {
        unauthorized(answer);
        return;
    }
    if (openSession(model, "certificate", answer) != nullptr) {
        answer.status = 200;
        answer.body = "<html><body>Logged in</body></html>";
        setHeader(answer.headers, "Content-Type", "text/html");
    }
}

// Tests only that a token was sent, not that it is valid. It matters when sessions are not
// required: admitSession then lets a request without a token pass, but the application accounts
// still answer it with 401.
bool hasSession(const RedfishRequest& request, RedfishAnswer& answer) {
    // an unknown token was refused before the route was reached
    if (request.header(kTokenHeader).empty()) {
        unauthorized(answer);
        return false;
    }
    return true;
}

void listAppAccounts(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    if (!hasSession(request, answer)) {
        return;
    }
    model.redfish().handle(request, answer);
    // Works on the answer that handle has just filled in, so the two calls cannot change places.
    model.redfish().expandMembers(request, answer);
}

void createAppAccount(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    if (!hasSession(request, answer)) {
        return;
    }
    Json::Value body;
    if (!parseJson(request.body, body) || !body.isObject() || text(body, "HostAppId").empty() ||
        text(body, "HostAppName").empty()) {
        answer.setError(400, "PropertyMissing",
                        "The request needs the properties HostAppId and HostAppName.");
        return;
    }
    AppAccount account;
    // The one id serves as key of the account map, as "Id" of the resource and as last segment of
    // its path; deleteAppAccount relies on this when it erases by the last segment.
    account.id = model.sessions().nextAppAccountId();
    account.hostAppId = text(body, "HostAppId");
    account.hostAppName = text(body, "HostAppName");
    account.token = CSessionService::randomToken();
    model.sessions().appAccounts()[account.id] = account;
    const std::string path = std::string(kAppAccounts) + "/" + account.id;
    model.redfish().put(path, appAccountBody(account));
    answerCreated(model, path, answer);
    setHeader(answer.headers, "Location", path);
    // The token goes out here and is not in the stored body, so reading the account later does not
    // show it.
    setHeader(answer.headers, kAppTokenHeader, account.token);
}

void deleteAppAccount(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    if (!hasSession(request, answer)) {
        return;
    }
    model.redfish().handle(request, answer);
    // As with sessions, the store's 204 decides; otherwise the account stays in the map and the
    // store's answer stands.
    if (answer.status != 204) {
        return;
    }
    model.sessions().appAccounts().erase(lastSegment(request.target));
    // the account service says what it did
    answer.status = 200;
    answer.setJson(successMessage());
}

}  // namespace

// Only identifies the sender: it checks no password and does not restart the idle time. The token
// is tried as a Redfish session, then as a channel login; failing both, a login POST yields the
// user its body claims, with known still false. A login with HostAppId "abc" and an AppToken gives
// the user "app:abc" before the token has been checked.
RequestClient clientOf(CBmxModel& model, const RedfishRequest& request) {
    RequestClient client;
    const std::string token = request.header(kTokenHeader);
    const RedfishSession* session = token.empty() ? nullptr : model.sessions().byToken(token);
    if (session != nullptr) {
        client.known = true;
        client.session = session->id;
        client.user = session->user;
    } else if (!token.empty() && channelLogin(model, request, token)) {
        client.known = true;
        client.user = model.packetUser();
    } else if (request.method == "POST" && keyOf(request.target) == keyOf(kSessions)) {
        // a login is the user's it names
        Json::Value body;
        if (parseJson(request.body, body) && body.isObject()) {
            client.user = body.isMember("AppToken") ? "app:" + text(body, "HostAppId")
                                                    : text(body, "UserName");
        }
    }
    return client;
}

bool admitSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    // Comes before the token is looked at, so a stale token does not block a public path or a new
    // login, and a live one does not have its idle time restarted there.
    if (isPublic(request)) {
        return true;
    }
    const std::string token = request.header(kTokenHeader);
    if (!token.empty() && model.sessions().byToken(token) != nullptr) {
        model.sessions().touch(token, model.clock().nowMs());
        return true;
    }
    // The second case needs an empty token, so a token that names nothing is refused even when
    // sessions are not required.
    if ((!token.empty() && channelLogin(model, request, token)) ||
        (token.empty() && !model.sessions().required())) {
        return true;
    }
    unauthorized(answer);
    return false;
}

void expireSessions(CBmxModel& model) {
    // The service returns the ids it ended, and the loop removes the matching resources; without
    // it the collection would go on holding sessions that are gone.
    for (const std::string& id : model.sessions().expire(model.clock().nowMs())) {
        model.redfish().remove(std::string(kSessions) + "/" + id);
    }
}

void publishSessions(CBmxModel& model) {
    // Sessions are keyed by token and accounts by id, which is why the path here is built from
    // session.id and not from the key.
    for (const auto& [token, session] : model.sessions().all()) {
        model.redfish().put(std::string(kSessions) + "/" + session.id, sessionBody(session));
    }
    for (const auto& [id, account] : model.sessions().appAccounts()) {
        model.redfish().put(std::string(kAppAccounts) + "/" + id, appAccountBody(account));
    }
}

void registerSessionService(CBmxModel& model) {
    CRedfishStore& store = model.redfish();
    Json::Value service(Json::objectValue);
    service["@odata.type"] = "#SessionService.v1_1_8.SessionService";
    service["Id"] = "SessionService";
    service["Name"] = "Session Service";
    service["ServiceEnabled"] = true;
    // Only a starting value for the store; sessionService replaces it in the answer with the
    // timeout in force.
    service[kTimeoutMember] = Json::Int64(CSessionService::kDefaultTimeoutSeconds);
    service["Sessions"] = redfishLink(kSessions);
    store.addDefault(kSessionService, service);
    store.addDefault(kSessions, redfishCollection("Session", "Session Collection"));
    Json::Value accounts(Json::objectValue);
    accounts["@odata.type"] = "#AccountService.v1_10_0.AccountService";
    accounts["Id"] = "AccountService";
    accounts["Name"] = "Account Service";
    accounts["Oem"]["Kdx"]["AppAccounts"] = redfishLink(kAppAccounts);
    store.addDefault(kAccountService, accounts);
    store.addDefault(kAppAccounts, redfishCollection("KdxAppAccount", "Application Accounts"));
    // Allowing a method and routing it are separate steps. GET on the sessions collection and both
    // methods of the account service are allowed here but get no handler of their own in this
    // function.
    model.allowMethods(kSessionService, {"GET", "PATCH"});
    model.allowMethods(kSessions, {"GET", "POST"});
    model.allowMethods(std::string(kSessions) + "/{}", {"GET", "DELETE"});
    model.allowMethods(kAccountService, {"GET", "PATCH"});
    model.allowMethods(kAppAccounts, {"GET", "POST"});
    model.allowMethods(std::string(kAppAccounts) + "/{}", {"GET", "DELETE"});
    model.allowMethods(kCertificateLoginPage, {"GET"});
    model.registerRoute("GET", kSessionService, sessionService);
    model.registerRoute("PATCH", kSessionService, patchSessionService);
    model.registerRoute("POST", kSessions, createSession);
    model.registerRoute("DELETE", std::string(kSessions) + "/{}", deleteSession);
    model.registerRoute("GET", kCertificateLoginPage, certificateLogin);
    model.registerRoute("GET", kAppAccounts, listAppAccounts);
    model.registerRoute("POST", kAppAccounts, createAppAccount);
    model.registerRoute("DELETE", std::string(kAppAccounts) + "/{}", deleteAppAccount);
}

}  // namespace bmxemu
