#ifndef ORQ_REDFISH_REDFISHCLIENT_H
#define ORQ_REDFISH_REDFISHCLIENT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/HttpResponse.h"
#include "core/TextBuffer.h"
#include "credentials/Credentials.h"
#include "http/HttpRequest.h"

namespace PLNK {
class Channel;
}

namespace redfish {

class Client;

// How a client reaches the controller: the host-to-controller channel or
// HTTPS. A transport reads and writes its client's session (token, location,
// flags) through pClient.
class Transport {
public:
    explicit Transport(Client* client);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual int UseCredentials(const Credentials* credentials);
    virtual int Login();
    virtual int Logout();
    virtual bool TestConnection();
    virtual int SendRequest(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response);

    // the session token and resource of a login reply, when it succeeded
    void ExtractSessionInfoFromLoginResponse(kxsrv::HttpResponse& response);

    Client* pClient;
    CredentialContext credentials;
};

// The controller library's Redfish client: one session, the session and
// protocol headers on every request, one permanent redirect followed,
// statuses turned into library result codes. Every operation keeps its
// result in lastResult and returns it.
class Client {
public:
    explicit Client(const char* serverName = nullptr);
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // "local:" or "plnk:" the channel, "vnic:" the virtual NIC, else an HTTPS server
    int SetServerName(const char* serverName);
    // a local transport over the caller's channel, which is never closed here
    int UseLocalServer(PLNK::Channel* channel);

    int Login(const char* userName, const char* password);
    int Login(const Credentials* credentials);
    // the application-token login, virtual NIC only
    int Login(const kxsrv::TextBuffer& hostAppId, const kxsrv::TextBuffer& hostAppName,
              const kxsrv::TextBuffer& salt);
    int Logout();

    int Transaction(const char* method, const char* path, const kxsrv::HttpHeaderList* headers,
                    const void* body, size_t length, kxsrv::HttpResponse& response);
    int Transaction(kxsrv::HttpRequest& request, kxsrv::HttpResponse& response);

    // back to the constructed state without a server
    int Reset();

    int32_t lastResult = -1;
    // the HTTP status of the last login's answer: 0 when none came (nothing
    // was sent, or the answer was late, cut short or unreadable)
    int32_t loginStatus = 0;
    kxsrv::TextBuffer sessionAuthToken;
    kxsrv::TextBuffer sessionLocation;
    bool m_SecurityDisabled = false;
    bool logOutOnDestroy = true;
    bool omitODataVersion = false;
    bool vnicClient = false;
    kxsrv::HttpHeaderList defaultHeaders;
    std::unique_ptr<Transport> pTransport;

private:
    int done(int result) { return lastResult = result; }
};

// the path of an absolute URL ("scheme://authority/path" from the third
// "/"); false for a text that is only a path or has no path
bool PathOfAbsoluteUrl(const kxsrv::TextBuffer& location, kxsrv::TextBuffer& path);
// a request target that holds no control character and no blank
bool IsSafeRequestTarget(const char* path);

}  // namespace redfish

#endif  // ORQ_REDFISH_REDFISHCLIENT_H
