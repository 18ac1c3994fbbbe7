#ifndef ORQ_BMXEMU_CSESSIONSERVICE_H
#define ORQ_BMXEMU_CSESSIONSERVICE_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace bmxemu {

// One open Redfish session.
struct RedfishSession {
    std::string id;
    std::string token;  // what "X-Auth-Token" carries
    std::string user;   // the account, "certificate:<subject>" or "app:<HostAppId>"
};

// An application account of the account service, with the token it was given.
struct AppAccount {
    std::string id;
    std::string hostAppId;
    std::string hostAppName;
    std::string token;
};

// The controller's open sessions and application accounts. The resources
// themselves live in the store (so they have ETags and are listed); this
// holds what the store must not show: tokens.
//
// The scenario's parts:
//   "sessions": {"limit": n}        // open sessions at most (default 8)
//   "appAccounts": [{"Id": "1", "HostAppId": "...", "HostAppName": "...",
//                    "token": "..."}]
class CSessionService {
public:
    static constexpr size_t kDefaultLimit = 8;

    // throws std::invalid_argument
    void applySettings(const Json::Value& sessions);
    static std::map<std::string, AppAccount> parseAppAccounts(const Json::Value& accounts);

    size_t limit() const { return m_limit; }
    size_t openCount() const { return m_sessions.size(); }
    // a new session with a fresh token and the next id
    const RedfishSession& open(const std::string& user);
    const RedfishSession* byToken(const std::string& token) const;
    // false when there is no session of that id
    bool close(const std::string& id);
    void closeAll() { m_sessions.clear(); }
    const std::map<std::string, RedfishSession>& all() const { return m_sessions; }

    std::map<std::string, AppAccount>& appAccounts() { return m_appAccounts; }
    const AppAccount* appAccountFor(const std::string& hostAppId, const std::string& token) const;
    std::string nextAppAccountId() const;

    static std::string randomToken();

private:
    size_t m_limit = kDefaultLimit;
    uint64_t m_nextId = 1;
    std::map<std::string, RedfishSession> m_sessions;  // by token
    std::map<std::string, AppAccount> m_appAccounts;   // by Id
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CSESSIONSERVICE_H
