/*
 * Serves the model's Redfish face over HTTPS, or plain HTTP, with cpp-httplib on the loopback
 * address. Starting it makes the certificates, sets up TLS, registers one handler for the methods,
 * listens and then writes the CA file. OpenSSL callbacks collect what the client offered and
 * report a finished handshake to the model under the client's port; requests carry the same port,
 * which lets the model join the two. A request is converted, answered by the model and then
 * delivered, and delivery also acts out the delays, cuts and odd framings the answer asks for.
 */
#include "redfish/CHttpsFrontEnd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "model/CBmxModel.h"
#include "model/CBmxScenario.h"
#include "model/CRunCertificates.h"
#include "model/LoopbackListener.h"

namespace bmxemu {

namespace {

constexpr const char* kFace = "https";
// In cpp-httplib a kept-alive connection holds its worker until it closes, so eight connections
// are served at a time and further ones wait in the queue.
constexpr int kWorkerThreads = 8;
// one connection may carry any number of requests (a benchmark sends thousands)
constexpr size_t kKeepAliveRequests = 1000000;
constexpr time_t kKeepAliveSeconds = 5;
// what cpp-httplib adds to a request's headers of its own
const char* const kServerHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

// Both indexes are -1 until the first TLS start assigns them.
int s_reportedIndex = -1;  // SSL extra data: the handshake was journalled
int s_offeredIndex = -1;   // SSL extra data: the versions of the client's hello

using VersionList = std::vector<std::string>;

const struct {
    const char* setting;
    int version;
} kTlsVersions[] = {
    {"1.0", TLS1_VERSION},
    {"1.1", TLS1_1_VERSION},
    {"1.2", TLS1_2_VERSION},
    {"1.3", TLS1_3_VERSION},
};

// The callback's result replaces OpenSSL's own verdict on the chain, so a self-signed or expired
// client certificate still completes the handshake and can be journalled.
int takeAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

std::string versionName(unsigned version) {
    switch (version) {
        case SSL3_VERSION:
            return "SSLv3";
        case TLS1_VERSION:
            return "TLSv1";
        case TLS1_1_VERSION:
            return "TLSv1.1";
        case TLS1_2_VERSION:
            return "TLSv1.2";
        case TLS1_3_VERSION:
            return "TLSv1.3";
        default: {
            // Values without a name, such as the reserved ones clients mix into their lists, print
            // as "0x0a0a": six characters and the terminator fit in eight.
            char text[8];
            snprintf(text, sizeof text, "0x%04x", version & 0xFFFF);
            return text;
        }
    }
}

// OpenSSL calls this when the connection object is freed; the pointer is null if no hello was
// seen, which delete accepts.
void freeOffered(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<VersionList*>(data);
}

// the versions a client's hello offers: its supported_versions list, or
// the one legacy version of a hello without it (a second hello, after a
// retry request, replaces the first)
int onClientHello(SSL* ssl, int*, void*) {
    auto* offered = new VersionList;
    const unsigned char* data = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &data, &length) == 1 &&
        length >= 1) {
        // The first byte counts the list's bytes, capped here at what really follows. For 04 03 04
        // 03 03 listed is 4, and the loop reads 0x0304 at 1 and 0x0303 at 3, giving TLSv1.3 and
        // TLSv1.2. A leftover odd byte is ignored.
        const size_t listed = std::min<size_t>(data[0], length - 1);
        for (size_t at = 1; at + 1 <= listed; at += 2) {
            offered->push_back(versionName((unsigned(data[at]) << 8) | data[at + 1]));
        }
    } else {
        offered->push_back(versionName(SSL_client_hello_get0_legacy_version(ssl)));
    }
    // Overwriting the slot does not free its old value, so the list of an earlier hello is deleted
    // first.
    delete static_cast<VersionList*>(SSL_get_ex_data(ssl, s_offeredIndex));
    SSL_set_ex_data(ssl, s_offeredIndex, offered);
    return SSL_CLIENT_HELLO_SUCCESS;
}

void onTlsEvent(const SSL* ssl, int where, int) {
    // The mark is just a non-null pointer, the connection's own address, and nothing frees it.
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0 || SSL_get_ex_data(ssl, s_reportedIndex) != nullptr) {
        return;
    }
    // a TLS 1.3 server may signal the end of its handshake more than once
    SSL_set_ex_data(const_cast<SSL*>(ssl), s_reportedIndex, const_cast<SSL*>(ssl));
    // Set by start() on this context, so the static callback finds the front end it belongs to.
    auto* face = static_cast<CHttpsFrontEnd*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    X509* peer = SSL_get0_peer_certificate(ssl);
    std::string der;
    unsigned char* bytes = nullptr;
    // Given a null output pointer, i2d_X509 allocates the DER buffer itself, hence the
    // OPENSSL_free below. The peer certificate is borrowed and not freed.
    const int length = peer != nullptr ? i2d_X509(peer, &bytes) : -1;
    if (length > 0) {
        der.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    }
    OPENSSL_free(bytes);
    const auto* offered = static_cast<const VersionList*>(SSL_get_ex_data(ssl, s_offeredIndex));
    face->handshakeDone(SSL_get_fd(ssl), name != nullptr ? name : "",
                        offered != nullptr ? *offered : VersionList(),
                        peer != nullptr ? CRunCertificates::subjectOf(peer) : "", der);
}

// The result is in host byte order; -1 stands for a socket of another family, such as a Unix one.
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

int peerPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0
               ? portOf(address)
               : -1;
}

// The socket this process accepted for a connection, by the connection's two
// ports (the client's socket, if it is in this process too, has them the
// other way round); -1 when there is none.
int acceptedSocket(int localPort, int remotePort) {
    // Looks through this process's open descriptors, because the HTTP library hands its handlers
    // the ports but not the socket.
    DIR* list = opendir("/proc/self/fd");
    if (list == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = readdir(list)) {
        // The entries "." and ".." convert to 0 and are skipped together with the standard
        // streams.
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // Also passes over the descriptor of this directory listing and those that are not
        // sockets, for which getsockname fails.
        if (fd <= 2 || fd == dirfd(list) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            continue;
        }
        if (portOf(local) == localPort && peerPort(fd) == remotePort) {
            found = fd;
            break;
        }
    }
    closedir(list);
    return found;
}

}  // namespace

HttpsSettings HttpsSettings::parse(const Json::Value& value, const std::string& where) {
    checkMembers(value, {"port", "plain", "names", "caFile", "tlsVersion"}, where);
    HttpsSettings settings;
    settings.port = int(memberInt(value, "port", 0, where));
    settings.plain = memberBool(value, "plain", false, where);
    settings.caFile = memberText(value, "caFile", "", where);
    const std::string tlsVersion = memberText(value, "tlsVersion", "", where);
    // "1.2" selects TLS1_2_VERSION. An unknown text leaves the version at 0, which the next check
    // refuses; a missing or empty one also leaves 0 and means that no version is forced.
    for (const auto& known : kTlsVersions) {
        if (tlsVersion == known.setting) {
            settings.tlsVersion = known.version;
        }
    }
    if (!tlsVersion.empty() && settings.tlsVersion == 0) {
        throw std::invalid_argument(where + ".tlsVersion is one of \"1.0\" to \"1.3\"");
    }
    if (value.isMember("names")) {
        const Json::Value& names = value["names"];
        // A given list replaces the default names and does not add to them.
        settings.names.clear();
        // If names is not an array the loop does not run, and the value is refused below as an
        // empty list.
        for (Json::ArrayIndex i = 0; names.isArray() && i < names.size(); ++i) {
            if (!names[i].isString() || names[i].asString().empty()) {
                throw std::invalid_argument(where + ".names holds host names or addresses");
            }
            settings.names.push_back(names[i].asString());
        }
        if (settings.names.empty()) {
            throw std::invalid_argument(where + ".names must list at least one name");
        }
    }
    if (settings.port < 0 || settings.port > 65535) {
        throw std::invalid_argument(where + ".port runs from 0 (any) to 65535");
    }
    // The path is appended directly to the root, so it needs its own leading slash.
    if (!settings.caFile.empty() && settings.caFile[0] != '/') {
        throw std::invalid_argument(where + ".caFile is a host path from \"/\"");
    }
    return settings;
}

CHttpsFrontEnd::CHttpsFrontEnd(CBmxModel& model, HttpsSettings settings, std::string root)
    : m_model(model), m_settings(std::move(settings)), m_root(std::move(root)) {}

CHttpsFrontEnd::~CHttpsFrontEnd() {
    // The listening thread and its workers use this object's members, so they have to end before
    // those are destroyed.
    stop();
}

// Empty in plain mode and before the first start; after a stop it still gives the last run's text.
std::string CHttpsFrontEnd::caPem() const {
    return m_certificates ? m_certificates->caPem() : std::string();
}

// Does nothing without a configured path or in plain mode, where no certificates exist.
void CHttpsFrontEnd::writeCaFile() const {
    if (m_settings.caFile.empty() || !m_certificates) {
        return;
    }
    const std::string path = m_root + m_settings.caFile;
    // the directories on the way, as a host would have them
    for (size_t slash = path.find('/', m_root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // With root "/tmp/h" and file "/etc/ssl/ca.pem" this makes /tmp/h/etc and then
        // /tmp/h/etc/ssl; the root itself is expected to exist. The result is ignored because a
        // directory may be there already, and a real failure shows when the file is opened.
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << m_certificates->caPem();
    // A failed open or write leaves the stream in its error state, so this one test covers
    // opening, writing and flushing.
    if (!out.flush()) {
        throw std::runtime_error("cannot write the CA file " + path);
    }
}

void CHttpsFrontEnd::start() {
    // A second start on a running server changes nothing. After stop() it may be started again,
    // and in TLS mode it then gets a new key and certificate.
    if (m_server) {
        return;
    }
    if (m_settings.plain) {
        m_server = std::make_unique<httplib::Server>();
    } else {
        m_certificates = std::make_unique<CRunCertificates>(
            m_settings.names, m_model.identity().authority(), m_model.identity().authorityKey());
        // Index numbers are handed out per process, so the function-local static asks for one once
        // however many front ends start.
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        s_reportedIndex = index;
        static const int offeredIndex =
            SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeOffered);
        s_offeredIndex = offeredIndex;
        // The setup function runs inside the SSLServer constructor, while m_certificates still
        // owns the object.
        CRunCertificates* certificates = m_certificates.get();
        const int tlsVersion = m_settings.tlsVersion;
        auto server = std::make_unique<httplib::SSLServer>([this, certificates,
                                                            tlsVersion](SSL_CTX& context) {
            static const unsigned char kSessionContext[] = "bmx-emulator";
            SSL_CTX_set_app_data(&context, this);
            SSL_CTX_set_info_callback(&context, onTlsEvent);
            SSL_CTX_set_client_hello_cb(&context, onClientHello, nullptr);
            if (tlsVersion != 0) {
                // a server of the old versions, as some still are
                if (tlsVersion < TLS1_2_VERSION) {
                    // At OpenSSL's higher levels the handshakes of TLS 1.0 and 1.1 are refused
                    // even if the version itself is enabled.
                    SSL_CTX_set_security_level(&context, 0);
                }
                // The same minimum and maximum leave exactly one version to negotiate.
                if (SSL_CTX_set_min_proto_version(&context, tlsVersion) != 1 ||
                    SSL_CTX_set_max_proto_version(&context, tlsVersion) != 1) {
                    // A false result makes the server invalid, which is_valid() reports below and
                    // start() turns into an exception.
                    return false;
                }
            }
            // asks for a client certificate, and takes one or none
            SSL_CTX_set_verify(&context, SSL_VERIFY_PEER, takeAnyCertificate);
            // OpenSSL fails resumed handshakes on a server that asks for client certificates
            // without a session context. The size leaves out the string's terminator.
            SSL_CTX_set_session_id_context(&context, kSessionContext, sizeof kSessionContext - 1);
            // The certificate goes first, as loading the key then also checks that the two belong
            // together.
            return SSL_CTX_use_certificate(&context, certificates->serverCertificate()) == 1 &&
                   SSL_CTX_use_PrivateKey(&context, certificates->serverKey()) == 1;
        });
        if (!server->is_valid()) {
            throw std::runtime_error("cannot set up the HTTPS server's TLS");
        }
        // Stored only once it is valid: a failed setup leaves m_server empty, and start() can be
        // tried again.
        m_server = std::move(server);
    }
    // The server takes ownership of the pool it gets from this function.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    m_server->set_keep_alive_max_count(kKeepAliveRequests);
    m_server->set_keep_alive_timeout(kKeepAliveSeconds);
    // an answer's header and body go in separate writes: no waiting for the
    // client's delayed acknowledgement between them
    m_server->set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    };
    // cpp-httplib also sends HEAD requests to the Get handlers.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);
    // With a configured port of 0, m_port receives the port the system chose.
    m_port = listenOnLoopback(*m_server, m_settings.port, m_listener);
    if (m_port <= 0) {
        // An empty m_server marks the front end as stopped, so a later start() does not return
        // early.
        m_server.reset();
        throw std::runtime_error("cannot listen on " + std::string(kLoopbackAddress) + ":" +
                                 std::to_string(m_settings.port));
    }
    // Written last, so a start that could not listen leaves no new CA file behind.
    writeCaFile();
}

void CHttpsFrontEnd::stop() {
    if (!m_server) {
        return;
    }
    // The thread is joined before the server is destroyed, because it runs inside that object.
    stopListening(*m_server, m_listener);
    m_server.reset();
}

void CHttpsFrontEnd::handshakeDone(int socket, const std::string& serverName,
                                   const std::vector<std::string>& offeredVersions,
                                   const std::string& clientCertificate,
                                   const std::string& certificateDer) {
    // The peer's port serves as connection number and matches the remote port used in serve(). An
    // unknown port of -1 becomes 0 before the unsigned cast, which would otherwise turn it into a
    // huge number.
    m_model.tlsHandshake(kFace, uint64_t(std::max(peerPort(socket), 0)), serverName,
                         offeredVersions, clientCertificate, certificateDer);
}

void CHttpsFrontEnd::serve(const httplib::Request& received, httplib::Response& response) {
    RedfishRequest request;
    request.face = kFace;
    request.connection = uint64_t(std::max(received.remote_port, 0));
    request.method = received.method;
    request.target = received.target;
    for (const auto& header : received.headers) {
        // a structured binding cannot be captured before C++20 (clang, which
        // builds the fuzz targets, refuses it)
        const std::string& name = header.first;
        // These entries describe the socket and were not sent by the client, so the model and its
        // journal do not see them.
        const bool own =
            std::any_of(std::begin(kServerHeaders), std::end(kServerHeaders),
                        [&](const char* serverHeader) { return name == serverHeader; });
        if (!own) {
            request.headers.emplace_back(name, header.second);
        }
    }
    request.body = received.body;
    // The value before the increment counts the others: with two requests in flight a third gets
    // 2.
    request.overlapping = m_inFlight++;
    RedfishAnswer answer = m_model.redfishRequest(request);
    deliver(received, answer, response);
    // Lowered after deliver(), so a request held back by a delay there still counts as in flight.
    // Waits inside a content provider come later, when the library sends the body.
    --m_inFlight;
}

void CHttpsFrontEnd::deliver(const httplib::Request& request, RedfishAnswer& answer,
                             httplib::Response& response) {
    const RedfishDelivery& delivery = answer.delivery;
    // A stall also carries delayMs, but its wait belongs in the middle of the body and is done by
    // the provider below.
    if (delivery.delayMs > 0 && delivery.stallBytes < 0) {
        m_model.waitDelay(delivery.delayRule, delivery.delayMs);
    }
    if (delivery.drop) {
        const int socket = acceptedSocket(request.local_port, request.remote_port);
        if (socket >= 0) {
            // the server's own close follows when its answer cannot be written
            shutdown(socket, SHUT_RDWR);
        }
        // The handler still has to leave some status behind; the client does not see it once its
        // connection is shut down.
        response.status = 500;
        return;
    }
    response.status = answer.status;
    // the controller says when it keeps a connection, as its clients expect
    if (delivery.unframed) {
        response.set_header("Connection", "close");
    } else if (strcasecmp(request.get_header_value("Connection").c_str(), "close") != 0) {
        // A request without a Connection header gives an empty value here and so counts as keeping
        // the connection.
        response.set_header("Connection", "Keep-Alive");
    }
    std::string type = headerValue(answer.headers, "Content-Type");
    if (type.empty()) {
        type = "application/octet-stream";
    }
    // The type is handed over with the body and the length comes from the framing chosen below;
    // copying them here too could send them twice or contradict a fault.
    for (const auto& [name, value] : answer.headers) {
        if (strcasecmp(name.c_str(), "Content-Type") != 0 &&
            strcasecmp(name.c_str(), "Content-Length") != 0) {
            response.set_header(name, value);
        }
    }
    // The providers run after this function has returned and the answer is gone, so they share
    // ownership of the body.
    auto body = std::make_shared<const std::string>(std::move(answer.body));
    // The branches exclude one another, in this order: stall, short, unframed, chunked, plain.
    if (delivery.stallBytes >= 0) {
        const size_t first = std::min(body->size(), size_t(delivery.stallBytes));
        CBmxModel* model = &m_model;
        const int64_t rule = delivery.delayRule;
        const int64_t ms = delivery.delayMs;
        // the status, the headers and the first bytes go out; the rest waits
        response.set_content_provider(
            body->size(), type,
            [body, first, model, rule, ms](size_t offset, size_t, httplib::DataSink& sink) {
                // The library calls again with the offset reached so far. For a body of 100 bytes
                // and a stall at 30, the first call sends 0 to 29 and the second, at offset 30,
                // waits and sends the other 70. A stall at 0 waits before the first byte.
                if (offset < first) {
                    return sink.write(body->data() + offset, first - offset);
                }
                model->waitDelay(rule, ms);
                return sink.write(body->data() + offset, body->size() - offset);
            });
    } else if (delivery.shortBytes >= 0) {
        // Capped at the body's size; a limit at or above it sends the whole body, yet the
        // connection is still closed after it.
        const size_t kept = std::min(body->size(), size_t(delivery.shortBytes));
        // the length says all of it; what is missing never comes
        response.set_content_provider(body->size(), type,
                                      [body, kept](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < kept) {
                                              sink.write(body->data() + offset, kept - offset);
                                          }
                                          // A provider that returns false makes the library give
                                          // up the answer and close the connection.
                                          return false;
                                      });
    } else if (delivery.unframed) {
        // no length and no chunks: the closing of the connection ends the body
        response.set_content_provider(type, [body](size_t, httplib::DataSink& sink) {
            sink.write(body->data(), body->size());
            // the server ends a provider that gives up by closing the connection
            return false;
        });
    } else if (!delivery.chunks.empty()) {
        const std::vector<int64_t> chunks = delivery.chunks;
        response.set_chunked_content_provider(
            type, [body, chunks](size_t, httplib::DataSink& sink) {
                // One call sends the whole body. Ten bytes with sizes 3 and 4 go out as 3, 4 and a
                // last piece of 3 for what the list did not cover.
                size_t at = 0;
                for (const int64_t size : chunks) {
                    const size_t piece = std::min(body->size() - at, size_t(size));
                    // Reached at the end of the body or at a size of 0; in the latter case the
                    // rest follows in one piece.
                    if (piece == 0) {
                        break;
                    }
                    sink.write(body->data() + at, piece);
                    at += piece;
                }
                if (at < body->size()) {
                    sink.write(body->data() + at, body->size() - at);
                }
                // Writes the closing chunk; without it the library would call the provider again.
                sink.done();
                return true;
            });
    } else if (!body->empty()) {
        // An empty body sets no content, so its media type is not sent either.
        response.set_content(*body, type);
    }
}

}  // namespace bmxemu
