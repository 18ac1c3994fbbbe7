#ifndef ORQ_BMXEMU_CSESSIONSERVICE_H
#define ORQ_BMXEMU_CSESSIONSERVICE_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bmxemu {

// One open Redfish session.
struct RedfishSession {
    std::string id;
    std::string token;       // what "X-Auth-Token" carries
    std::string user;        // the account, "certificate:<subject>" or "app:<HostAppId>"
    int64_t lastUsedMs = 0;  // on the controller's clock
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
// A session ends when it is deleted or when it was not used for the
// session timeout ("SessionService" "SessionTimeout"), on the controller's
// clock; an expired session is gone, so the limit frees itself.
//
// The scenario's parts:
//   "sessions": {"limit": n,        // open sessions at most (default 8)
//                "timeout": s,      // idle seconds before a session expires (default 1800)
//                "required": false} // a kinder controller: requests without a session served
//   "appAccounts": [{"Id": "1", "HostAppId": "...", "HostAppName": "...",
//                    "token": "..."}]
class CSessionService {
public:
    static constexpr size_t kDefaultLimit = 8;
    // what a controller's session service commonly starts with
    static constexpr int64_t kDefaultTimeoutSeconds = 1800;
    // the range the session service schema allows
    static constexpr int64_t kMinTimeoutSeconds = 30;
    static constexpr int64_t kMaxTimeoutSeconds = 86400;

    // throws std::invalid_argument
    void applySettings(const Json::Value& sessions);
    static std::map<std::string, AppAccount> parseAppAccounts(const Json::Value& accounts);

    size_t limit() const { return m_limit; }
    int64_t timeoutSeconds() const { return m_timeoutSeconds; }
    void setTimeoutSeconds(int64_t seconds) { m_timeoutSeconds = seconds; }
    // protected resources need a session (false only where a scenario asks for it)
    bool required() const { return m_required; }
    size_t openCount() const { return m_sessions.size(); }
    // a new session with a fresh token and the next id, used now
    const RedfishSession& open(const std::string& user, int64_t nowMs);
    const RedfishSession* byToken(const std::string& token) const;
    // the session was used now: its idle time starts again
    void touch(const std::string& token, int64_t nowMs);
    // the controller's clock moved by that much: each session keeps its idle time
    void rebase(int64_t movedMs);
    // ends the sessions idle for the timeout; their ids
    std::vector<std::string> expire(int64_t nowMs);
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
    int64_t m_timeoutSeconds = kDefaultTimeoutSeconds;
    bool m_required = true;
    uint64_t m_nextId = 1;
    std::map<std::string, RedfishSession> m_sessions;  // by token
    std::map<std::string, AppAccount> m_appAccounts;   // by Id
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CSESSIONSERVICE_H
