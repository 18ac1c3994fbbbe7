#ifndef ORQ_BMXEMU_REDFISHREQUESTBODY_H
#define ORQ_BMXEMU_REDFISHREQUESTBODY_H

#include <string>

#include "model/RedfishExchange.h"

namespace bmxemu {

// The body of a request as the controller takes it, before any resource
// sees it: a body whose media type is not "application/json" gets 415; a
// "gzip" Content-Encoding still compressed (the channel carries it so; the
// HTTPS face's library undoes it itself) is undone; what then does not
// parse as JSON gets 400 "MalformedJSON". False with the answer set; when
// the body had to be un-gzipped, plain holds it and decoded is set.
bool acceptBody(const RedfishRequest& request, std::string& plain, bool& decoded,
                RedfishAnswer& answer);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHREQUESTBODY_H
