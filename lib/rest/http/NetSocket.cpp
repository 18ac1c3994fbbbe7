/*
 * Ties the socket's lifetime to one OpenSSL implementation, which it owns.
 */
#include "http/NetSocket.h"

#include "http/NetSocketImpl_OpenSSL.h"

namespace kxsrv {

NetSocket::NetSocket() : m_impl(new NetSocketImpl_OpenSSL()) {}

NetSocket::~NetSocket() {
    delete m_impl;
}

}  // namespace kxsrv
