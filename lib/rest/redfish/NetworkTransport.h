#ifndef ORQ_REDFISH_NETWORKTRANSPORT_H
#define ORQ_REDFISH_NETWORKTRANSPORT_H

#include "http/HttpClient.h"
#include "redfish/RedfishClient.h"

namespace redfish {

// Redfish over HTTPS, for a named server and the controller's virtual NIC.
class NetworkTransport : public Transport {
public:
    explicit NetworkTransport(Client* client);

    int Login() override;
    bool TestConnection() override;
    int SendRequest(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response) override;

    kxsrv::HttpClient httpClient;
    int32_t lastHttpResult = 0;
};

}  // namespace redfish

#endif  // ORQ_REDFISH_NETWORKTRANSPORT_H
