/*
 * Runs a Redfish request through the model under its lock and journals the outcome. In
 * redfishRequest idle sessions are expired, the client is identified and the fault rules are
 * asked; a rule may answer in the model's place, and otherwise answerRedfish applies the checks
 * and picks a handler. Faults that only alter delivery are laid over the finished answer, for the
 * front end to carry out. Routes, stored resources, sessions and client certificates share one
 * state object, which the TLS handshake report also writes to.
 */
#include "redfish/CBmxModelRedfish.h"

#include "redfish/RedfishRequestBody.h"
#include "redfish/RedfishSessions.h"

namespace bmxemu {

namespace {

// the bytes of a damaged body: same length, no longer the JSON it was
void corrupt(std::string& body) {
    // 0xFF never occurs in UTF-8, so one such byte already spoils the text. A body of 15 bytes is
    // hit at 0, 7 and 14; an empty one stays empty.
    for (size_t i = 0; i < body.size(); i += 7) {
        body[i] = char(0xFF);
    }
}

// what a fault rule does to the answer of a request the model took
void applyDeliveryFault(const FaultRule& rule, RedfishAnswer& answer) {
    // Runs after the request was handled, so changes the request made stand even when the client
    // gets a damaged or late answer. A rule with another answer word leaves the answer untouched.
    if (rule.answer == "delay") {
        answer.delivery.delayMs = rule.ms;
        answer.delivery.delayRule = rule.instance;
    } else if (rule.answer == "stall") {
        // the wait falls between the body's first bytes and the rest
        answer.delivery.stallBytes = rule.bytes;
        answer.delivery.delayMs = rule.ms;
        answer.delivery.delayRule = rule.instance;
    } else if (rule.answer == "short") {
        answer.delivery.shortBytes = rule.bytes;
    } else if (rule.answer == "corrupt") {
        corrupt(answer.body);
    } else if (rule.answer == "chunked") {
        answer.delivery.chunks = rule.chunks;
    } else if (rule.answer == "unframed") {
        answer.delivery.unframed = true;
    } else if (rule.answer == "endless-header") {
        // Placed in front of the headers the model set; its value is rule.bytes characters long.
        answer.headers.insert(answer.headers.begin(),
                              {"X-Filler", std::string(size_t(rule.bytes), 'x')});
    }
}

}  // namespace

CRedfishStore& CBmxModel::redfish() {
    return m_redfishState->store;
}

CSessionService& CBmxModel::sessions() {
    return m_redfishState->sessions;
}

CTaskQueue& CBmxModel::taskQueue() {
    return m_redfishState->taskQueue;
}

void CBmxModel::setClock(std::function<int64_t()> source) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The new source and the rebased sessions take effect under one lock, so a request cannot meet
    // one without the other.
    m_redfishState->sessions.rebase(m_clock.setSource(std::move(source)));
}

void CBmxModel::registerRoute(const std::string& method, const std::string& pattern,
                              RedfishHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The pattern is split once, here. Order matters: answerRedfish takes the first route that
    // matches, so a specific pattern has to be registered before a broader one.
    m_redfishState->routes.push_back({method, pathSegments(pattern), std::move(handler)});
}

void CBmxModel::allowMethods(const std::string& pattern, std::vector<std::string> methods) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_redfishState->methods.allow(pattern, std::move(methods));
}

// Expects the caller to hold the lock, as redfishRequest does. A check that refuses ends the
// request with the answer as that check left it.
void CBmxModel::answerRedfish(const RedfishRequest& received, RedfishAnswer& answer) {
    // as a Redfish service judges a request: the session, the method, the
    // body, the properties; only then the resource
    if (!admitSession(*this, received, answer) ||
        !m_redfishState->methods.admitMethod(received, answer)) {
        return;
    }
    RedfishRequest decoded;
    bool wasEncoded = false;
    if (!acceptBody(received, decoded.body, wasEncoded, answer)) {
        return;
    }
    // An unencoded request is used in place, without a copy. For an encoded one the decoded body
    // is moved aside first, because copying the received request over decoded would overwrite it.
    if (wasEncoded) {
        std::string body = std::move(decoded.body);
        decoded = received;
        decoded.body = std::move(body);
    }
    const RedfishRequest& request = wasEncoded ? decoded : received;
    // Null when nothing is stored under the target; the property check is then told so with a null
    // body.
    const RedfishResource* current = m_redfishState->store.find(request.target);
    if (!m_redfishState->methods.admitProperties(
            request, current != nullptr ? &current->body : nullptr, answer)) {
        return;
    }
    const std::vector<std::string> path = pathSegments(pathOf(request.target));
    for (const Route& route : m_redfishState->routes) {
        if (route.method == request.method && segmentsMatch(route.segments, path)) {
            route.handler(*this, request, answer);
            return;
        }
    }
    // Reached when no route matched. A handler that was set replaces the store's own handling
    // completely.
    if (m_redfishState->resourceHandler) {
        m_redfishState->resourceHandler(*this, request, answer);
    } else {
        m_redfishState->store.handle(request, answer);
    }
}

void CBmxModel::setResourceHandler(RedfishHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_redfishState->resourceHandler = std::move(handler);
}

RedfishHandler CBmxModel::resourceHandler() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_redfishState->resourceHandler;
}

RedfishAnswer CBmxModel::redfishRequest(const RedfishRequest& request) {
    // The lock is held through the handlers. They receive the model itself, and the recursive
    // mutex lets them call its other locking methods from the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    JournalEntry entry;
    entry.face = request.face;
    entry.event = "request";
    entry.connection = request.connection;
    entry.method = request.method;
    entry.path = request.target;
    entry.headers = request.headers;
    entry.body = request.body;
    entry.length = request.body.size();
    entry.overlapping = request.overlapping;
    entry.result = "ok";
    // an idle session is gone before anything may use it
    expireSessions(*this);
    const RequestClient client = clientOf(*this, request);
    FaultCall call;
    call.event = FaultEvent::Request;
    call.method = request.method;
    // Rules are matched against the path without its query, while the journal entry keeps the full
    // target.
    call.path = pathOf(request.target);
    call.knownSession = client.known;
    call.session = client.session;
    call.user = client.user;
    const std::optional<FaultRule> fault = m_faults.match(call);
    RedfishAnswer answer;
    // The request never reaches the handlers, so no resource changes; status 0 in the journal
    // marks that no answer was sent.
    if (fault && fault->answer == "drop") {
        answer.delivery.drop = true;
        answer.status = 0;
    } else if (fault && fault->answer == "status") {
        // the controller refuses in its own words; nothing changes
        answer.status = fault->status;
        // A string is sent exactly as written, which allows text that is not JSON and sets no
        // media type. Any other value but null is serialised as JSON, and null leaves the body
        // empty.
        if (fault->body.isString()) {
            answer.body = fault->body.asString();
        } else if (!fault->body.isNull()) {
            answer.setJson(fault->body);
        }
        // Applied after the body, so a rule can replace the Content-Type that setJson set.
        for (const auto& [name, value] : fault->headers) {
            setHeader(answer.headers, name, value);
        }
        // A retry time given by the rule wins over the default.
        if (answer.status == 503 && headerValue(answer.headers, "Retry-After").empty()) {
            setHeader(answer.headers, "Retry-After", kRetryAfterSeconds);
        }
    } else {
        answerRedfish(request, answer);
        if (fault) {
            applyDeliveryFault(*fault, answer);
        }
    }
    // The journal shows the fault's answer word in place of "ok", also where the model handled the
    // request normally before the fault was applied.
    if (fault) {
        entry.fault = fault->answer;
        entry.rule = fault->id;
        entry.result = fault->answer;
    }
    entry.status = answer.status;
    // While m_entry is set the record goes to the deferred list and not straight into the journal.
    if (m_entry != nullptr) {
        m_deferred.push_back(std::move(entry));
    } else {
        m_journal.append(std::move(entry));
    }
    return answer;
}

void CBmxModel::tlsHandshake(const std::string& face, uint64_t connection,
                             const std::string& serverName,
                             const std::vector<std::string>& offeredVersions,
                             const std::string& clientCertificate,
                             const std::string& clientCertificateDer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // a connection number is the client's port, which a later connection may reuse
    m_redfishState->clientCertificates[{face, connection}] = clientCertificateDer;
    JournalEntry entry;
    entry.face = face;
    entry.event = "handshake";
    entry.connection = connection;
    entry.result = "ok";
    entry.serverName = serverName;
    entry.offeredVersions = offeredVersions;
    entry.clientCertificate = clientCertificate;
    m_journal.append(std::move(entry));
}

// Empty both for an unknown connection and for one that presented no certificate.
std::string CBmxModel::clientCertificateOf(const std::string& face, uint64_t connection) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_redfishState->clientCertificates.find({face, connection});
    return found == m_redfishState->clientCertificates.end() ? std::string() : found->second;
}

}  // namespace bmxemu
