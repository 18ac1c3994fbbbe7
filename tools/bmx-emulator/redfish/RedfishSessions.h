#ifndef ORQ_BMXEMU_REDFISHSESSIONS_H
#define ORQ_BMXEMU_REDFISHSESSIONS_H

#include <string>

#include "model/RedfishExchange.h"

namespace bmxemu {

class CBmxModel;

// The session service and the application accounts: a session from a user
// name and password, an application token or the TLS client certificate
// (the certificate login page), ended by DELETE or by its idle timeout; a
// limit on open sessions; the application accounts with their
// "X-Auth-AppToken".
void registerSessionService(CBmxModel& model);

// Who sent a request: the session its "X-Auth-Token" names (an open
// Redfish session, or the login of the channel connection it came on, whose
// session key in lower-case hexadecimal is its token), or, for a login, the
// user it names.
struct RequestClient {
    bool known = false;   // the token names a live session
    std::string session;  // the Redfish session's id; empty for a channel login
    std::string user;
};
RequestClient clientOf(CBmxModel& model, const RedfishRequest& request);

// False (and the answer set to 401 "NoValidSession") unless the request may
// reach its resource: a public one (the service root, "$metadata", the
// OData service document, the login and the certificate login page) or one
// the named session may see; a token that names no live session is refused
// everywhere but there. The session's idle time starts again.
bool admitSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer);

// ends the sessions idle for the session timeout, and their resources
void expireSessions(CBmxModel& model);

// the store's resources of every open session and application account, after the store was
// loaded again
void publishSessions(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHSESSIONS_H
