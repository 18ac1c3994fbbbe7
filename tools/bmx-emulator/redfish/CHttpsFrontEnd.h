#ifndef ORQ_BMXEMU_CHTTPSFRONTEND_H
#define ORQ_BMXEMU_CHTTPSFRONTEND_H

#include <json/json.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace bmxemu {

class CBmxModel;
class CRunCertificates;
struct RedfishAnswer;

// The scenario's "https" part:
//   {"port": n,            // 0 (the default): any free port
//    "plain": true,        // HTTP without TLS, for clients' plain-TCP paths
//    "names": ["127.0.0.1"],  // what the server certificate is made for
//    "caFile": "/etc/bmx-ca.pem",  // a host path under the root that gets the CA's PEM text
//    "tlsVersion": "1.1"}  // the one TLS version it speaks ("1.0" to "1.3"; the
//                          // old ones at OpenSSL's security level 0); default: OpenSSL's
struct HttpsSettings {
    int port = 0;
    bool plain = false;
    std::vector<std::string> names{"127.0.0.1"};
    std::string caFile;
    int tlsVersion = 0;  // OpenSSL's protocol version number; 0: OpenSSL's range

    // throws std::invalid_argument
    static HttpsSettings parse(const Json::Value& value, const std::string& where);
};

// The Redfish face: cpp-httplib's server on 127.0.0.1, with TLS (a
// certificate of the run's own authority) unless plain. It turns each
// request into one call on the model and carries out the answer's delivery
// (delay, dropped connection, short or chunked body); it keeps no state of
// its own but the connections. Connections are numbered by the client's
// port; each TLS handshake is journalled, with the server name the client
// asked for, the versions its hello offered and the subject of any client
// certificate (every certificate is taken: the model decides what it is
// worth).
class CHttpsFrontEnd {
public:
    CHttpsFrontEnd(CBmxModel& model, HttpsSettings settings, std::string root);
    ~CHttpsFrontEnd();
    CHttpsFrontEnd(const CHttpsFrontEnd&) = delete;
    CHttpsFrontEnd& operator=(const CHttpsFrontEnd&) = delete;

    // listens; throws std::runtime_error when it cannot
    void start();
    // stops listening and waits for every connection to end
    void stop();

    int port() const { return m_port; }
    bool plain() const { return m_settings.plain; }
    // the PEM text of the authority that signed the server certificate
    std::string caPem() const;

    // the TLS layer finished a handshake on one of the accepted sockets
    void handshakeDone(int socket, const std::string& serverName,
                       const std::vector<std::string>& offeredVersions,
                       const std::string& clientCertificate, const std::string& certificateDer);

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    void deliver(const httplib::Request& request, RedfishAnswer& answer,
                 httplib::Response& response);
    void writeCaFile() const;

    CBmxModel& m_model;
    const HttpsSettings m_settings;
    const std::string m_root;
    std::unique_ptr<CRunCertificates> m_certificates;
    std::unique_ptr<httplib::Server> m_server;
    // requests received and not yet answered, so the journal shows overlaps
    std::atomic<int> m_inFlight{0};
    std::thread m_listener;
    int m_port = 0;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CHTTPSFRONTEND_H
