/*
 * Header names are matched without case, and the tests check how that decides between replacing an
 * entry and adding one, with the list printed in order so that position and duplicates show.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/HttpResponse.h"

namespace {
std::string listed(const kxsrv::HttpHeaderList& headers) {
    std::string out;
    for (size_t i = 0; i < headers.Count(); ++i) {
        out += std::string(headers.At(i).first.data) + "=" + headers.At(i).second.data + ";";
    }
    return out;
}
}  // namespace

// Add strips leading blanks. Set with true replaces the value but keeps the old name's spelling
// and place; with false an existing Host stays. Connection is added again even with true, and Hos
// does not match Host.
TEST(HttpHeaderListTest, SetReplacesInPlaceExceptRepeatableNames) {
    kxsrv::HttpHeaderList headers;
    headers.Add("  Host", "\t h");
    headers.Set("Content-Type", "application/octet-string", true);
    headers.Set("Connection", "Keep-Alive", true);
    headers.Set("content-type", "  application/json", true);
    headers.Set("Host", "other", false);
    headers.Set("connection", "close", true);
    headers.Set("Hos", "short", true);
    EXPECT_EQ(listed(headers),
              "Host=h;Content-Type=application/json;Connection=Keep-Alive;connection=close;"
              "Hos=short;");
    EXPECT_EQ(headers.Find("HOST"), 0u);
    // A miss returns Count, one past the last index.
    EXPECT_EQ(headers.Find("Via"), headers.Count());
    EXPECT_EQ(headers.SerializedSize(),
              std::string("Host: h\r\n").size() +
                  std::string("Content-Type: application/json\r\n").size() +
                  std::string("Connection: Keep-Alive\r\n").size() +
                  std::string("connection: close\r\n").size() +
                  std::string("Hos: short\r\n").size());
    kxsrv::HttpHeaderList more;
    more.Add("Set-Cookie", "a");
    more.Add("HOST", "new");
    more.Add("Set-Cookie", "b");
    // Host is replaced in place, while both cookies are kept.
    headers.SetAll(more);
    EXPECT_EQ(listed(headers),
              "Host=new;Content-Type=application/json;Connection=Keep-Alive;connection=close;"
              "Hos=short;Set-Cookie=a;Set-Cookie=b;");
}
