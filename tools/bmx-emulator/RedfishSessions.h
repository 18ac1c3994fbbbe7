#ifndef ORQ_BMXEMU_REDFISHSESSIONS_H
#define ORQ_BMXEMU_REDFISHSESSIONS_H

#include <string>

#include "RedfishExchange.h"

namespace bmxemu {

class CBmxModel;

// The session service and the application accounts: a session from a user
// name and password, an application token or the TLS client certificate
// (the certificate login page), ended by DELETE; a limit on open sessions;
// "X-Auth-Token" checked on every request that carries one (a dead token
// gets 401); the application accounts with their "X-Auth-AppToken".
void registerSessionService(CBmxModel& model);

// false (and the answer set to 401) when the request names a session that
// is not open; a channel connection's login session key, in lower-case
// hexadecimal, counts as its session
bool admitSession(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer);

// the store's resources of every open session and application account, after the store was
// loaded again
void publishSessions(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHSESSIONS_H
