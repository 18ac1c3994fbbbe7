#ifndef ORQ_REDFISH_LOCALTRANSPORT_H
#define ORQ_REDFISH_LOCALTRANSPORT_H

#include <cstddef>
#include <cstdint>

#include "core/ByteBuffer.h"
#include "plnk/PlnkChannel.h"
#include "redfish/RedfishClient.h"

namespace redfish {

// Redfish over the host-to-controller channel: each request goes as raw
// HTTP/1.1 text through the blob store's Redfish command. The channel opens
// lazily and stays open across requests; its login session key can serve as
// the session token.
class LocalTransport : public Transport {
public:
    // over a channel of its own (channel null) or the caller's
    LocalTransport(Client* client, PLNK::Channel* channel);
    ~LocalTransport() override;

    int UseCredentials(const Credentials* credentials) override;
    int Login() override;
    int Logout() override;
    bool TestConnection() override;
    int SendRequest(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response) override;

    bool CreateChannel();
    void UseChannelToken();

    // the raw reply of the controller into response (result 0, or -3)
    static void ParseHttpResponse(const uint8_t* reply, size_t length,
                                  kxsrv::HttpResponse& response);
    static void ParseHttpResponse(const kxsrv::ByteBuffer& reply, kxsrv::HttpResponse& response);

    PLNK::Channel ownChannel;
    PLNK::Channel* pChannel;
    bool usingChannelToken = false;
};

// the request as one HTTP/1.1 text: request line, headers in list order, the body
kxsrv::TextBuffer CreateHttpRequest(const kxsrv::HttpRequest& request);
// the result code of a channel error
int PlnkErrorToRedfishError(uint32_t channelError);

// the channel session key as a header value: lower-case hexadecimal (the raw
// key may hold CR, LF or NUL, which would end the header or the request)
void FormatChannelToken(kxsrv::TextBuffer& token, const uint8_t* key, uint32_t length);

}  // namespace redfish

#endif  // ORQ_REDFISH_LOCALTRANSPORT_H
