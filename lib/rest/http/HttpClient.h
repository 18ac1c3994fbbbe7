#ifndef ORQ_KXSRV_HTTPCLIENT_H
#define ORQ_KXSRV_HTTPCLIENT_H

#include <cstdint>

#include "core/HttpResponse.h"
#include "http/HttpRequest.h"
#include "http/URL.h"

struct Credentials;

namespace kxsrv {

// The controller library's HTTP/1.1 client: one persistent connection,
// opened by the first request and kept while the server answers
// "Connection: Keep-Alive". Requests and responses alternate; Basic
// authentication, a session token header or a client certificate (in the
// TLS handshake) authenticate it. Results are library result codes.
class HttpClient {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int UseCredentials(const Credentials* credentials) = 0;
        virtual int Connect(const URL& url) = 0;
        virtual void Close() = 0;
        virtual void SetHeader(const TextBuffer& name, const TextBuffer& value) = 0;
        virtual int SendRequest(const HttpRequest& request) = 0;
        virtual int ReceiveResponse(HttpResponse& response) = 0;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // replaces the credentials (ProcessCredentials' result)
    int UseCredentials(const Credentials* credentials) {
        return m_lastResult = m_impl->UseCredentials(credentials);
    }
    // Records the server (scheme http or https, default https; port 443 or
    // 80 when none is given) and any user name in it; opens nothing.
    int Connect(const URL& url) { return m_lastResult = m_impl->Connect(url); }
    void Close() { m_impl->Close(); }
    // a header sent with every request
    void SetHeader(const TextBuffer& name, const TextBuffer& value) {
        m_impl->SetHeader(name, value);
    }
    int SendRequest(const HttpRequest& request) {
        return m_lastResult = m_impl->SendRequest(request);
    }
    int ReceiveResponse(HttpResponse& response) {
        return m_lastResult = m_impl->ReceiveResponse(response);
    }

    int LastResult() const { return m_lastResult; }

private:
    ImplBase* m_impl;
    int32_t m_lastResult = 0;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_HTTPCLIENT_H
