#include "http/NetSocketImpl_OpenSSL.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "core/DebugLog.h"
#include "core/ResultCodes.h"
#include "credentials/Credentials.h"
#include "crypto/Crypto.h"
#include "crypto/PublicKeyContext.h"
#include "http/PipeSignalGuard.h"
#include "http/URL.h"
#include "platform/CClock.h"

namespace kxsrv {

namespace {

constexpr const char* kCipherList = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
// the oldest protocol the client speaks, whatever the host's OpenSSL would allow
constexpr int kMinimumTlsVersion = TLS1_2_VERSION;
constexpr uint32_t kTlsPort = 443;

// Waits for the socket as the stream asked (for reading, or for writing),
// within the limit of that direction, on the clock service; false when the
// limit passed or the wait failed.
bool awaitSocket(BIO* stream, int fd, const char* where) {
    const bool writing = BIO_should_write(stream) != 0;
    const int ready = writing ? CClock::waitWritable(fd, kNetWriteLimitMs)
                              : CClock::waitReadable(fd, kNetReadLimitMs);
    if (ready <= 0) {
        KXSRV_TRACE(kDebugError, "%s: %s\n", where,
                    ready == 0 ? (writing ? "write time limit reached" : "read time limit reached")
                               : "wait failed");
        return false;
    }
    return true;
}

// Connects a non-blocking connect stream within the time limit; the socket
// stays non-blocking, so that every read and write after it waits on the
// clock service within its own limit. The limit is the wait's, not a
// deadline: the connect's steps after its one wait take no time, and a
// clock other processes share moves past any deadline while they sleep.
bool connectWithin(BIO* connect) {
    BIO_set_nbio(connect, 1);
    while (BIO_do_connect(connect) <= 0) {
        const int fd = int(BIO_get_fd(connect, nullptr));
        if (!BIO_should_retry(connect) || fd < 0) {
            return false;
        }
        if (CClock::waitWritable(fd, kNetConnectLimitMs) <= 0) {
            KXSRV_TRACE(kDebugError, "NetSocket::Connect: connect time limit reached\n");
            return false;
        }
    }
    return BIO_get_fd(connect, nullptr) >= 0;
}

// an IPv6 address without the brackets and zone a host text may carry
std::string bareAddress(const char* host) {
    std::string address = host;
    if (!address.empty() && address.front() == '[') {
        address = address.substr(1, address.find(']') - 1);
    }
    return address.substr(0, address.find('%'));
}

int ioError(const char* where) {
    crypto::DebugPrintCryptoErrorMsg(where);
    return KXSRV_RC_IOError;
}

}  // namespace

NetSocketImpl_OpenSSL::NetSocketImpl_OpenSSL() : m_ready(crypto::Initialize() == 0) {}

NetSocketImpl_OpenSSL::~NetSocketImpl_OpenSSL() {
    Close();
    SSL_CTX_free(m_context);
}

void NetSocketImpl_OpenSSL::Close() {
    if (m_connection != nullptr) {
        // the TLS layer says goodbye on a peer that may be gone
        PipeSignalGuard guard;
        BIO_free_all(m_connection);
    }
    m_connection = nullptr;
    m_session = nullptr;
    m_fd = -1;
}

int NetSocketImpl_OpenSSL::MakeTlsContext() {
    SSL_CTX_free(m_context);
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr || SSL_CTX_set_cipher_list(m_context, kCipherList) != 1 ||
        SSL_CTX_set_min_proto_version(m_context, kMinimumTlsVersion) != 1 ||
        crypto::LoadTrustStore(SSL_CTX_get_cert_store(m_context)) != KXSRV_RC_Success) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        SSL_CTX_free(m_context);
        m_context = nullptr;
        return KXSRV_RC_GeneralFailure;
    }
    SSL_CTX_set_options(m_context, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
    // a write that waited is repeated from the buffering stream's own place
    SSL_CTX_set_mode(m_context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::StartTls(BIO*& chain, const char* host,
                                    const CredentialContext* credentials) {
    BIO* tls = BIO_new_ssl(m_context, 1);
    SSL* session = nullptr;
    if (tls == nullptr || BIO_get_ssl(tls, &session) != 1 || session == nullptr) {
        BIO_free(tls);
        return KXSRV_RC_GeneralFailure;
    }
    chain = BIO_push(tls, chain);
    X509_VERIFY_PARAM* verify = SSL_get0_param(session);
    // the certificate must also name the host it came from
    bool named = false;
    if (!IsNumericIPv4Address(host) && !IsNumericIPv6Address(host)) {
        X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set_tlsext_host_name(session, host) == 1 &&
                X509_VERIFY_PARAM_set1_host(verify, host, 0) == 1;
    } else {
        named = X509_VERIFY_PARAM_set1_ip_asc(verify, bareAddress(host).c_str()) == 1;
    }
    if (!named) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        return KXSRV_RC_CannotConnect;
    }
    if (credentials != nullptr && credentials->type == CredentialContext::kPublicKey &&
        credentials->publicKeyContext != nullptr) {
        const crypto::PublicKeyContext& own = *credentials->publicKeyContext;
        if (SSL_use_certificate(session, own.GetCertificateHandle()) != 1 ||
            SSL_use_PrivateKey(session, own.GetPrivateKeyHandle()) != 1) {
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            return KXSRV_RC_CannotConnect;
        }
    }
    bool shaken = false;
    while (!(shaken = BIO_do_handshake(tls) > 0) && BIO_should_retry(tls) &&
           awaitSocket(tls, m_fd, "NetSocket::Connect")) {
    }
    if (!shaken) {
        KXSRV_TRACE(kDebugError, "NetSocket::Connect: BIO_do_handshake failed\n");
        const long verified = SSL_get_verify_result(session);
        if (verified != X509_V_OK) {
            KXSRV_TRACE(kDebugError, "NetSocket::Connect: %s\n",
                        X509_verify_cert_error_string(verified));
        }
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        return KXSRV_RC_CannotConnect;
    }
    m_session = session;
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::Connect(const char* host, uint32_t port, bool secure,
                                   const CredentialContext* credentials) {
    if (!m_ready) {
        return KXSRV_RC_NotSupported;
    }
    if (IsOpen()) {
        return KXSRV_RC_InvalidOperation;
    }
    if (host == nullptr || *host == '\0' || port == 0) {
        KXSRV_TRACE(kDebugError, "NetSocket::Connect: Invalid host/port\n");
        return KXSRV_RC_InvalidParameter;
    }
    PipeSignalGuard guard;
    m_tls = port == kTlsPort || secure;
    if (m_tls && MakeTlsContext() != KXSRV_RC_Success) {
        return KXSRV_RC_GeneralFailure;
    }
    BIO* chain = BIO_new(BIO_s_connect());
    if (chain == nullptr) {
        KXSRV_TRACE(kDebugError, "NetSocket::Connect: BIO_new_connect failed\n");
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        return KXSRV_RC_CannotConnect;
    }
    // a bare IPv6 address reads as host and port without its brackets
    const std::string address = std::strchr(host, ':') != nullptr && host[0] != '['
                                    ? "[" + std::string(host) + "]"
                                    : std::string(host);
    const std::string service = std::to_string(port);
    BIO_set_conn_hostname(chain, address.c_str());
    BIO_set_conn_port(chain, service.c_str());
    int result = KXSRV_RC_Success;
    if (!connectWithin(chain)) {
        KXSRV_TRACE(kDebugError, "NetSocket::Connect: BIO_do_connect failed\n");
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        result = KXSRV_RC_CannotConnect;
    } else {
        m_fd = int(BIO_get_fd(chain, nullptr));
        if (m_tls) {
            result = StartTls(chain, host, credentials);
        }
    }
    BIO* buffer = result == KXSRV_RC_Success ? BIO_new(BIO_f_buffer()) : nullptr;
    if (result == KXSRV_RC_Success && buffer == nullptr) {
        result = KXSRV_RC_GeneralFailure;
    }
    if (result != KXSRV_RC_Success) {
        BIO_free_all(chain);
        m_session = nullptr;
        m_fd = -1;
        return result;
    }
    m_connection = BIO_push(buffer, chain);
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::Attach(int descriptor) {
    if (IsOpen()) {
        return KXSRV_RC_InvalidOperation;
    }
    BIO* socket = BIO_new_socket(descriptor, BIO_CLOSE);
    BIO* buffer = socket != nullptr ? BIO_new(BIO_f_buffer()) : nullptr;
    if (buffer == nullptr) {
        BIO_free(socket);
        return KXSRV_RC_GeneralFailure;
    }
    m_tls = false;
    m_fd = descriptor;
    // its reads wait on the clock service like those of a connection
    BIO_set_nbio(socket, 1);
    m_connection = BIO_push(buffer, socket);
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::Read(void* buffer, size_t size, size_t* count) {
    *count = 0;
    if (!IsOpen()) {
        return KXSRV_RC_NotConnected;
    }
    PipeSignalGuard guard;
    char* into = static_cast<char*>(buffer);
    while (*count < size) {
        const int got =
            BIO_read(m_connection, into + *count, int(std::min<size_t>(size - *count, INT_MAX)));
        if (got > 0) {
            *count += size_t(got);
        } else if (!BIO_should_retry(m_connection)) {
            // the end of the stream, or its failure: what came before it is
            // handed over, and the failure shows on the next read
            return got < 0 && *count == 0 ? ioError("NetSocket::Read") : KXSRV_RC_Success;
        } else if (!awaitSocket(m_connection, m_fd, "NetSocket::Read")) {
            return KXSRV_RC_IOError;
        }
    }
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::ReadLine(char* buffer, size_t size, size_t* count) {
    *count = 0;
    if (!IsOpen()) {
        return KXSRV_RC_NotConnected;
    }
    if (size == 0) {
        return KXSRV_RC_InvalidParameter;
    }
    PipeSignalGuard guard;
    buffer[0] = '\0';
    // a line may come in pieces: each piece read so far stays, and a wait
    // follows only when the stream had nothing more yet
    while (*count + 1 < size) {
        const int got =
            BIO_gets(m_connection, buffer + *count, int(std::min<size_t>(size - *count, INT_MAX)));
        if (got > 0) {
            *count += size_t(got);
            if (buffer[*count - 1] == '\n') {
                break;
            }
        }
        if (!BIO_should_retry(m_connection)) {
            if (got < 0 && *count == 0) {
                return ioError("NetSocket::ReadLine");
            }
            if (got <= 0) {
                break;
            }
        } else if (!awaitSocket(m_connection, m_fd, "NetSocket::ReadLine")) {
            return KXSRV_RC_IOError;
        }
    }
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::ReadLine(TextBuffer& line) {
    char buffer[NetSocket::kLineBytes];
    size_t count = 0;
    const int result = ReadLine(buffer, sizeof buffer, &count);
    line.Assign(buffer, count);
    return result;
}

int NetSocketImpl_OpenSSL::Write(const void* bytes, size_t length) {
    if (!IsOpen()) {
        return KXSRV_RC_NotConnected;
    }
    PipeSignalGuard guard;
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        const int written = BIO_write(m_connection, at, int(std::min<size_t>(length, INT_MAX)));
        if (written > 0) {
            at += written;
            length -= size_t(written);
        } else if (!BIO_should_retry(m_connection)) {
            return ioError("NetSocket::Write");
        } else if (!awaitSocket(m_connection, m_fd, "NetSocket::Write")) {
            return KXSRV_RC_IOError;
        }
    }
    return KXSRV_RC_Success;
}

int NetSocketImpl_OpenSSL::WriteString(const char* text) {
    if (!IsOpen()) {
        return KXSRV_RC_NotConnected;
    }
    const int result = Write(text, std::strlen(text));
    return result == KXSRV_RC_Success ? result : ioError("NetSocket::WriteString");
}

int NetSocketImpl_OpenSSL::Flush() {
    if (!IsOpen()) {
        return KXSRV_RC_NotConnected;
    }
    PipeSignalGuard guard;
    while (BIO_flush(m_connection) <= 0) {
        if (!BIO_should_retry(m_connection)) {
            return ioError("NetSocket::Flush");
        }
        if (!awaitSocket(m_connection, m_fd, "NetSocket::Flush")) {
            return KXSRV_RC_IOError;
        }
    }
    return KXSRV_RC_Success;
}

}  // namespace kxsrv
