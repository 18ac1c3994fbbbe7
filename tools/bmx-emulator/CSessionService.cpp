/*
 * Keeps the open sessions, keyed by token, and the application accounts, keyed by id, and makes
 * the random tokens for both. Settings and accounts come from a scenario and are checked before
 * they are stored. Opening a session does not look at the limit, so a caller that keeps to it has
 * to compare openCount with limit first.
 */
#include "CSessionService.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "CBmxScenario.h"

namespace bmxemu {

namespace {

constexpr size_t kTokenBytes = 16;

}  // namespace

void CSessionService::applySettings(const Json::Value& sessions) {
    const std::string where = "scenario.sessions";
    checkMembers(sessions, {"limit"}, where);
    const int64_t limit = memberInt(sessions, "limit", int64_t(kDefaultLimit), where);
    if (limit < 0) {
        throw std::invalid_argument(where + ".limit counts sessions, from 0");
    }
    // Only the number changes: sessions already open stay open even when the new limit is lower.
    m_limit = size_t(limit);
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
        account.id = memberText(accounts[i], "Id", std::to_string(i + 1), where);
        account.hostAppId = memberText(accounts[i], "HostAppId", "", where);
        account.hostAppName = memberText(accounts[i], "HostAppName", "", where);
        // The fallback is computed before the call, so random bytes are drawn even when the
        // scenario gives a token.
        account.token = memberText(accounts[i], "token", randomToken(), where);
        if (account.id.empty() || account.id.find('/') != std::string::npos) {
            throw std::invalid_argument(where + ".Id is one path segment");
        }
        // A repeated id replaces the earlier entry. If the first account has Id "2" and the second
        // has none, the second also becomes "2" and is the one kept.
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
        // High half first, so the byte 0xA7 becomes "a7" and 16 bytes give 32 digits.
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

const RedfishSession& CSessionService::open(const std::string& user) {
    RedfishSession session;
    session.id = std::to_string(m_nextId++);
    session.token = randomToken();
    session.user = user;
    // The reference points into the map and stays valid until this session is closed, as std::map
    // does not move its elements.
    return m_sessions[session.token] = session;
}

const RedfishSession* CSessionService::byToken(const std::string& token) const {
    const auto found = m_sessions.find(token);
    return found == m_sessions.end() ? nullptr : &found->second;
}

bool CSessionService::close(const std::string& id) {
    // The map is keyed by token, so finding an id takes a walk over the sessions.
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
        // An account may hold an empty token, so an empty one is refused explicitly or it would
        // match.
        if (account.hostAppId == hostAppId && account.token == token && !token.empty()) {
            return &account;
        }
    }
    return nullptr;
}

std::string CSessionService::nextAppAccountId() const {
    // Takes the lowest free number: with "1" and "3" in use it gives "2". Ids of removed accounts
    // are therefore used again, unlike session ids, which only count up.
    uint64_t next = 1;
    while (m_appAccounts.count(std::to_string(next)) != 0) {
        ++next;
    }
    return std::to_string(next);
}

}  // namespace bmxemu
