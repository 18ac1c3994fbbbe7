#ifndef ORQ_KXSRV_NETSOCKET_H
#define ORQ_KXSRV_NETSOCKET_H

#include <cstddef>
#include <cstdint>

#include "core/TextBuffer.h"

struct CredentialContext;

namespace kxsrv {

// Time limits of a connection, which the server cannot stretch: the TCP
// connect, and every wait of a read or write after it (the TLS handshake
// included). They guard against a peer that stopped answering; every wait
// goes through the clock service, so tests run them in virtual time.
inline constexpr int kNetConnectLimitMs = 10000;
inline constexpr int kNetReadLimitMs = 120000;
inline constexpr int kNetWriteLimitMs = 60000;

// A TCP connection, with TLS when asked or when the port is 443, behind a
// buffering stream. Results are library result codes (−13 for any socket
// error, a time limit reached included); a read at the end of the stream
// gives 0 with count 0.
class NetSocket {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsOpen() const = 0;
        virtual void Close() = 0;
        virtual int Connect(const char* host, uint32_t port, bool secure,
                            const CredentialContext* credentials) = 0;
        virtual int Attach(int descriptor) = 0;
        virtual int Read(void* buffer, size_t size, size_t* count) = 0;
        virtual int ReadLine(char* buffer, size_t size, size_t* count) = 0;
        virtual int ReadLine(TextBuffer& line) = 0;
        virtual int Write(const void* bytes, size_t length) = 0;
        virtual int WriteString(const char* text) = 0;
        virtual int Flush() = 0;
    };

    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    bool IsOpen() const { return m_impl->IsOpen(); }
    void Close() { m_impl->Close(); }
    // Opens the connection: TLS when secure or the port is 443, verified
    // against the trust store and checked against the host's name or
    // address; the credential context's certificate, when it holds one, is
    // presented as the client certificate. −2 bad host or port, −4 crypto
    // unavailable, −7 connect or handshake failed, −20 already open.
    int Connect(const char* host, uint32_t port, bool secure,
                const CredentialContext* credentials) {
        return m_lastResult = m_impl->Connect(host, port, secure, credentials);
    }
    // Takes a connected stream socket as a plain connection (the socket
    // owns it from here): for reading a response from any stream.
    int Attach(int descriptor) { return m_lastResult = m_impl->Attach(descriptor); }
    // up to size bytes, fewer only at the end of the stream
    int Read(void* buffer, size_t size, size_t* count) {
        return m_lastResult = m_impl->Read(buffer, size, count);
    }
    // up to size − 1 characters, up to and including a line feed; NUL-terminated
    int ReadLine(char* buffer, size_t size, size_t* count) {
        return m_lastResult = m_impl->ReadLine(buffer, size, count);
    }
    // the same into a text, with a buffer of kLineBytes
    int ReadLine(TextBuffer& line) { return m_lastResult = m_impl->ReadLine(line); }
    int Write(const void* bytes, size_t length) {
        return m_lastResult = m_impl->Write(bytes, length);
    }
    int WriteString(const char* text) { return m_lastResult = m_impl->WriteString(text); }
    int Flush() { return m_lastResult = m_impl->Flush(); }

    int LastResult() const { return m_lastResult; }

    static constexpr size_t kLineBytes = 4096;

private:
    ImplBase* m_impl;
    int32_t m_lastResult = 0;
};

}  // namespace kxsrv

#endif  // ORQ_KXSRV_NETSOCKET_H
