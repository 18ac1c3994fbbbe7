/*
 * Keeps the open sessions in a map under their tokens, and reads application accounts from a
 * scenario and looks them up. A session starts in open(), has its idle time restarted by touch(),
 * and ends in expire(), close() or closeAll(). There is no timer: byToken() still finds a session
 * past its timeout until expire() is called, so that call belongs before a lookup. Times are
 * milliseconds handed in by the caller, while the timeout is kept in seconds.
 */
#include "redfish/CSessionService.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "model/CBmxScenario.h"

namespace bmxemu {

namespace {

constexpr size_t kTokenBytes = 16;

}  // namespace

// A limit of 0 is accepted. Sessions already open stay open, and the next expire() measures them
// against the new timeout.
void CSessionService::applySettings(const Json::Value& sessions) {
    const std::string where = "scenario.sessions";
    checkMembers(sessions, {"limit", "timeout", "required"}, where);
    const int64_t limit = memberInt(sessions, "limit", int64_t(kDefaultLimit), where);
    if (limit < 0) {
        throw std::invalid_argument(where + ".limit counts sessions, from 0");
    }
    const int64_t timeout = memberInt(sessions, "timeout", kDefaultTimeoutSeconds, where);
    if (timeout < kMinTimeoutSeconds || timeout > kMaxTimeoutSeconds) {
        throw std::invalid_argument(where + ".timeout is " + std::to_string(kMinTimeoutSeconds) +
                                    " to " + std::to_string(kMaxTimeoutSeconds) + " seconds");
    }
    // Stored only after both range checks, so a refused limit or timeout leaves the earlier
    // settings in place.
    m_limit = size_t(limit);
    m_timeoutSeconds = timeout;
    m_required = memberBool(sessions, "required", true, where);
}

std::map<std::string, AppAccount> CSessionService::parseAppAccounts(const Json::Value& accounts) {
    if (!accounts.isArray()) {
        throw std::invalid_argument("scenario.appAccounts must be a list");
    }
    std::map<std::string, AppAccount> parsed;
    for (Json::ArrayIndex i = 0; i < accounts.size(); ++i) {
        const std::string where = "scenario.appAccounts[" + std::to_string(i) + "]";
        checkMembers(accounts[i], {"Id", "HostAppId", "HostAppName", "token"}, where);
        AppAccount account;
        // An entry without an Id is numbered by its place, so the first becomes "1".
        account.id = memberText(accounts[i], "Id", std::to_string(i + 1), where);
        account.hostAppId = memberText(accounts[i], "HostAppId", "", where);
        account.hostAppName = memberText(accounts[i], "HostAppName", "", where);
        // The default is an argument, so a random token is drawn for each entry, even one that
        // words its own.
        account.token = memberText(accounts[i], "token", randomToken(), where);
        if (account.id.empty() || account.id.find('/') != std::string::npos) {
            throw std::invalid_argument(where + ".Id is one path segment");
        }
        // Of two entries with the same Id the later one stays.
        parsed[account.id] = account;
    }
    return parsed;
}

std::string CSessionService::randomToken() {
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for a token");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // High half first: byte 0xA7 gives "a7", so 16 bytes make 32 digits.
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

// Does not look at the limit; the caller compares openCount() with limit() first. The returned
// reference points into the map and holds until that session is erased.
const RedfishSession& CSessionService::open(const std::string& user, int64_t nowMs) {
    RedfishSession session;
    session.id = std::to_string(m_nextId++);
    session.token = randomToken();
    session.user = user;
    session.lastUsedMs = nowMs;
    return m_sessions[session.token] = session;
}

void CSessionService::touch(const std::string& token, int64_t nowMs) {
    const auto found = m_sessions.find(token);
    if (found != m_sessions.end()) {
        found->second.lastUsedMs = nowMs;
    }
}

void CSessionService::rebase(int64_t movedMs) {
    for (auto& [token, session] : m_sessions) {
        session.lastUsedMs += movedMs;
    }
}

std::vector<std::string> CSessionService::expire(int64_t nowMs) {
    std::vector<std::string> ended;
    for (auto session = m_sessions.begin(); session != m_sessions.end();) {
        // A session idle for exactly the timeout ends too: with 1800 seconds, at a difference of
        // 1800000 ms.
        if (nowMs - session->second.lastUsedMs >= m_timeoutSeconds * 1000) {
            ended.push_back(session->second.id);
            // erase() returns the next element; stepping the erased iterator on would be
            // undefined.
            session = m_sessions.erase(session);
        } else {
            ++session;
        }
    }
    return ended;
}

const RedfishSession* CSessionService::byToken(const std::string& token) const {
    const auto found = m_sessions.find(token);
    return found == m_sessions.end() ? nullptr : &found->second;
}

bool CSessionService::close(const std::string& id) {
    // The map is ordered by token, so an id takes a walk through it. Ids come from a rising
    // counter, so one match is enough.
    for (auto session = m_sessions.begin(); session != m_sessions.end(); ++session) {
        if (session->second.id == id) {
            m_sessions.erase(session);
            return true;
        }
    }
    return false;
}

const AppAccount* CSessionService::appAccountFor(const std::string& hostAppId,
                                                 const std::string& token) const {
    for (const auto& [id, account] : m_appAccounts) {
        // An empty token matches no account, even one stored with an empty token.
        if (account.hostAppId == hostAppId && account.token == token && !token.empty()) {
            return &account;
        }
    }
    return nullptr;
}

std::string CSessionService::nextAppAccountId() const {
    uint64_t next = 1;
    // Takes the lowest free number: with "1", "2" and "4" present it gives "3".
    while (m_appAccounts.count(std::to_string(next)) != 0) {
        ++next;
    }
    return std::to_string(next);
}

}  // namespace bmxemu
