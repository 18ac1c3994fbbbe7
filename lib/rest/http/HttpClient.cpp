/*
 * Gives each HttpClient its own HttpClientImpl, deleted through ImplBase's virtual destructor.
 */
#include "http/HttpClient.h"

#include "http/HttpClientImpl.h"

namespace kxsrv {

HttpClient::HttpClient() : m_impl(new HttpClientImpl()) {}

HttpClient::~HttpClient() {
    delete m_impl;
}

}  // namespace kxsrv
