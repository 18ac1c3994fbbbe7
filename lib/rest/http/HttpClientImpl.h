#ifndef ORQ_KXSRV_HTTPCLIENTIMPL_H
#define ORQ_KXSRV_HTTPCLIENTIMPL_H

#include "credentials/Credentials.h"
#include "http/HttpClient.h"
#include "http/NetSocket.h"

namespace kxsrv {

// What every HTTP client implementation keeps: the server and how to log in.
class HttpClientImplCommon : public HttpClient::ImplBase {
public:
    HttpClientImplCommon();
    ~HttpClientImplCommon() override;

protected:
    bool m_ready = false;  // the crypto back end started
    bool m_secure = false;
    uint32_t m_port = 0;
    TextBuffer m_host;
    CredentialContext m_credentials;
    HttpHeaderList m_extraHeaders;
};

// The client over one NetSocket.
class HttpClientImpl : public HttpClientImplCommon {
public:
    ~HttpClientImpl() override;

    int UseCredentials(const Credentials* credentials) override;
    int Connect(const URL& url) override;
    void Close() override;
    void SetHeader(const TextBuffer& name, const TextBuffer& value) override;
    int SendRequest(const HttpRequest& request) override;
    int ReceiveResponse(HttpResponse& response) override;

private:
    // the request's headers in the order they go out; −8 when stored
    // credentials do not decode
    int BuildHeaders(const HttpRequest& request, HttpHeaderList& headers) const;
    int Fail(const char* trace, int result);

    NetSocket m_socket;
    bool m_configured = false;
    bool m_awaitingResponse = false;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_HTTPCLIENTIMPL_H
