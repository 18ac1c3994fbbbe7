#ifndef ORQ_KXSRV_NETSOCKETIMPL_OPENSSL_H
#define ORQ_KXSRV_NETSOCKETIMPL_OPENSSL_H

#include <openssl/types.h>

#include "http/NetSocket.h"

namespace kxsrv {

// The socket over OpenSSL: a buffering stream on top of a TLS or plain
// connect stream. The TLS context stays from one connection to the next.
class NetSocketImpl_OpenSSL : public NetSocket::ImplBase {
public:
    NetSocketImpl_OpenSSL();
    ~NetSocketImpl_OpenSSL() override;

    bool IsOpen() const override { return m_connection != nullptr; }
    void Close() override;
    int Connect(const char* host, uint32_t port, bool secure,
                const CredentialContext* credentials) override;
    int Attach(int descriptor) override;
    int Read(void* buffer, size_t size, size_t* count) override;
    int ReadLine(char* buffer, size_t size, size_t* count) override;
    int ReadLine(TextBuffer& line) override;
    int Write(const void* bytes, size_t length) override;
    int WriteString(const char* text) override;
    int Flush() override;

private:
    int MakeTlsContext();
    int StartTls(BIO*& chain, const char* host, const CredentialContext* credentials);

    bool m_ready = false;
    bool m_tls = false;
    SSL_CTX* m_context = nullptr;
    BIO* m_connection = nullptr;
    SSL* m_session = nullptr;
    // the connection's socket, which every wait watches
    int m_fd = -1;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_NETSOCKETIMPL_OPENSSL_H
