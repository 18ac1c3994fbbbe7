#ifndef ORQ_BENCH_BENCHSESSION_H
#define ORQ_BENCH_BENCHSESSION_H

#include <string>

#include "http/HttpClient.h"
#include "http/URL.h"

// A session of the emulator's Redfish face at base ("https://host:port"),
// opened with the library's HTTP client as any client logs in; its token
// (empty when the login failed).
inline std::string openBenchSession(const std::string& base, const std::string& user,
                                    const std::string& password) {
    kxsrv::URL address;
    address.Parse(base.c_str());
    kxsrv::HttpClient client;
    client.Connect(address);
    kxsrv::HttpRequest request;
    request.method = "POST";
    request.path = "/redfish/v1/SessionService/Sessions";
    request.body =
        (R"({"UserName": ")" + user + R"(", "Password": ")" + password + R"("})").c_str();
    request.headers.Set("Content-Type", "application/json", true);
    kxsrv::HttpResponse response;
    if (client.SendRequest(request) != 0 || client.ReceiveResponse(response) != 0) {
        return std::string();
    }
    kxsrv::TextBuffer value;
    kxsrv::HttpHeaderList::GetValue(value, response.headers, "X-Auth-Token");
    return std::string(value.data, value.length);
}

#endif  // ORQ_BENCH_BENCHSESSION_H
