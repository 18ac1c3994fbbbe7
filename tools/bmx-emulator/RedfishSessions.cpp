/*
 * Opens and ends sessions and application accounts over HTTP-style requests and decides whether
 * the token a request carries is good. Each session or account lives in two places that must stay
 * in step: the model's session service, which holds the tokens, and the Redfish store, which holds
 * the body a client can read under the same id. Creating writes the service first and then the
 * store; deleting lets the store decide first and removes the service's entry when it agreed.
 * Admission runs before the routes, so the handlers here check at most that a token is present.
 */
#include "RedfishSessions.h"

#include "CBmxModel.h"

namespace bmxemu {

namespace {

constexpr const char* kSessionService = "/redfish/v1/SessionService";
constexpr const char* kSessions = "/redfish/v1/SessionService/Sessions";
constexpr const char* kAccountService = "/redfish/v1/AccountService";
constexpr const char* kAppAccounts = "/redfish/v1/AccountService/Oem/Kdx/AppAccounts";
constexpr const char* kCertificateLoginPage = "/html/login_cert.html";
constexpr const char* kTokenHeader = "X-Auth-Token";
constexpr const char* kAppTokenHeader = "X-Auth-AppToken";

// Two digits for each byte, high half first, so 0x0A gives "0a". The cast matters where char is
// signed: a byte from 0x80 up would otherwise be negative and index outside the digits.
std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kDigits[uint8_t(c) >> 4];
        text += kDigits[uint8_t(c) & 0x0F];
    }
    return text;
}

std::string lastSegment(const std::string& target) {
    const std::string path = CRedfishStore::pathOf(target);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
    return path.substr(path.rfind('/') + 1);
}

// The token is left out on purpose of the stored body, which a GET can return; it travels in a
// header of the login answer. openSession and publishSessions both build the body here, so a
// reload gives the same resource.
Json::Value sessionBody(const RedfishSession& session) {
    Json::Value body(Json::objectValue);
    body["@odata.type"] = "#Session.v1_3_0.Session";
    body["Id"] = session.id;
    body["Name"] = "User Session";
    body["UserName"] = session.user;
    return body;
}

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

// a new session, or the answer saying why not
const RedfishSession* openSession(CBmxModel& model, const std::string& user,
                                  RedfishAnswer& answer) {
    CSessionService& sessions = model.sessions();
    // Checked before open, so a refused login leaves no session behind. With a limit of 4 and 4
    // sessions open, the next login gets 503.
    if (sessions.openCount() >= sessions.limit()) {
        answer.setError(503, "SessionLimitExceeded",
                        "The session establishment failed due to the number of simultaneous "
                        "sessions exceeding the limit of the implementation.");
        return nullptr;
    }
    const RedfishSession& session = sessions.open(user);
    const std::string path = std::string(kSessions) + "/" + session.id;
    // The store's path ends in the session's id. deleteSession depends on that when it takes the
    // id back out of the request's target.
    model.redfish().put(path, sessionBody(session));
    setHeader(answer.headers, kTokenHeader, session.token);
    setHeader(answer.headers, "Location", path);
    return &session;
}

// The path must have been put in the store before this call, because the resource found is used
// without a null check. Body and ETag come from the store's entry, so the 201 answer agrees with a
// later GET.
void answerCreated(CBmxModel& model, const std::string& path, RedfishAnswer& answer) {
    const RedfishResource* resource = model.redfish().find(path);
    answer.status = 201;
    answer.setJson(resource->body);
    setHeader(answer.headers, "ETag", resource->etag);
}

// A missing member, one of another type and a body that is no object all read as the empty string,
// so callers need just one test. The body is const here, so looking up a missing name adds nothing
// to it.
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
    // The presence of AppToken picks the way in, whatever else the body holds: a request with a
    // wrong AppToken gets 401 even if it also carries a good user name and password.
    if (body.isMember("AppToken")) {
        const AppAccount* account =
            model.sessions().appAccountFor(text(body, "HostAppId"), text(body, "AppToken"));
        if (account == nullptr) {
            unauthorized(answer);
            return;
        }
        // The prefix marks sessions opened by an application: HostAppId "agent" shows up as the
        // user "app:agent".
        user = "app:" + account->hostAppId;
    } else {
        const std::string name = text(body, "UserName");
        for (const Account& account : model.accounts()) {
            // The user stays empty when nothing matches, and an empty user is what leads to the
            // 401 below. The type is tested before asString because that call throws on an array
            // or object.
            if (!name.empty() && account.user == name && body["Password"].isString() &&
                account.password == body["Password"].asString()) {
                user = name;
            }
        }
        if (user.empty()) {
            unauthorized(answer);
            return;
        }
    }
    const RedfishSession* session = openSession(model, user, answer);
    // On null the answer already holds the 503 from openSession and must be left alone.
    if (session != nullptr) {
        answerCreated(model, std::string(kSessions) + "/" + session->id, answer);
    }
}

void deleteSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.redfish().handle(request, answer);
    // 204 is the store's word that the resource is gone. Closing the session on any other status
    // would end a session whose resource is still listed.
    if (answer.status == 204) {
        model.sessions().close(lastSegment(request.target));
    }
}

void certificateLogin(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    const std::string der = model.clientCertificateOf(request.face, request.connection);
    if (der.empty() || !model.knowsClientCertificate(der)) {
        unauthorized(answer);
        return;
    }
    // openSession has already put the token and the Location into the answer's headers; the page
    // is added around them. Unlike createSession this answers 200 with HTML and not 201 with the
    // session's body.
    if (openSession(model, "certificate", answer) != nullptr) {
        answer.status = 200;
        answer.body = "<html><body>Logged in</body></html>";
        setHeader(answer.headers, "Content-Type", "text/html");
    }
}

// On false the answer is already a complete 401, and the caller has to return without touching it.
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
    // Works on the collection that handle has just written into the answer, so the two calls
    // cannot change places.
    model.redfish().expandMembers(request, answer);
}

void createAppAccount(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    if (!hasSession(request, answer)) {
        return;
    }
    Json::Value body;
    // Since text gives an empty string for a missing or non-string member, this one condition
    // refuses absent, mistyped and empty values alike.
    if (!parseJson(request.body, body) || !body.isObject() || text(body, "HostAppId").empty() ||
        text(body, "HostAppName").empty()) {
        answer.setError(400, "PropertyMissing",
                        "The request needs the properties HostAppId and HostAppName.");
        return;
    }
    AppAccount account;
    account.id = model.sessions().nextAppAccountId();
    account.hostAppId = text(body, "HostAppId");
    account.hostAppName = text(body, "HostAppName");
    account.token = CSessionService::randomToken();
    // The map's key is the same id that ends the store's path; deleteAppAccount erases by that
    // last segment.
    model.sessions().appAccounts()[account.id] = account;
    const std::string path = std::string(kAppAccounts) + "/" + account.id;
    model.redfish().put(path, appAccountBody(account));
    answerCreated(model, path, answer);
    // These headers join the answer answerCreated has filled. The token appears in this header and
    // not in the body, so a later GET of the account does not show it.
    setHeader(answer.headers, "Location", path);
    setHeader(answer.headers, kAppTokenHeader, account.token);
}

void deleteAppAccount(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    if (!hasSession(request, answer)) {
        return;
    }
    model.redfish().handle(request, answer);
    if (answer.status != 204) {
        return;
    }
    // Erased after the store has agreed with 204, so a refused DELETE leaves the account in the
    // map.
    model.sessions().appAccounts().erase(lastSegment(request.target));
    // the account service says what it did
    Json::Value message(Json::objectValue);
    message["MessageId"] = "Base.1.8.Success";
    message["Message"] = "The request completed successfully.";
    Json::Value done(Json::objectValue);
    done["@Message.ExtendedInfo"].append(message);
    // Replaces the store's 204, because this answer has a body and 204 allows none.
    answer.status = 200;
    answer.setJson(done);
}

}  // namespace

// A request without a token passes, because some routes, such as the login itself, need no
// session; handlers that do need one call hasSession. A token that is present must match an open
// session or, on the channel, the login's session key, or the request ends in 401.
bool admitSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    const std::string token = request.header(kTokenHeader);
    if (token.empty() || model.sessions().byToken(token) != nullptr) {
        return true;
    }
    // The key counts only while a packet is being answered and its login stands, so the same text
    // sent through another face is refused. A key starting with the bytes 0x1F 0xA0 must come as a
    // token starting with "1fa0"; upper-case digits do not match.
    if (request.face == "channel" && model.answeringPacket() && model.session().loggedIn() &&
        token == hexOf(model.session().sessionKey())) {
        return true;
    }
    unauthorized(answer);
    return false;
}

void publishSessions(CBmxModel& model) {
    // The session service keeps its entries through a reload of the store, so the bodies are built
    // again from there. Without this a live token would have no resource to GET or DELETE.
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
    model.registerRoute("POST", kSessions, createSession);
    // The {} stands for the id, which the handler reads back from the target with lastSegment.
    model.registerRoute("DELETE", std::string(kSessions) + "/{}", deleteSession);
    model.registerRoute("GET", kCertificateLoginPage, certificateLogin);
    model.registerRoute("GET", kAppAccounts, listAppAccounts);
    model.registerRoute("POST", kAppAccounts, createAppAccount);
    model.registerRoute("DELETE", std::string(kAppAccounts) + "/{}", deleteAppAccount);
}

}  // namespace bmxemu
