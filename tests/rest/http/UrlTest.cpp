/*
 * Checks how URL::Parse splits a server name into its parts and which ports it refuses, and how
 * numeric addresses are told from host names.
 */
#include <gtest/gtest.h>

#include <string>

#include "KxsrvText.h"
#include "http/URL.h"

// Missing parts come back empty and a missing port as 0, which is why a written port 0 is refused,
// as is 70000, above the 16-bit range. Path, query and fragment keep their leading "/", "?" and
// "#".
TEST(UrlTest, SplitsServerNames) {
    struct Case {
        const char* text;
        bool parsed;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        uint32_t port;
        const char* path;
        const char* query;
        const char* fragment;
    };
    const Case cases[] = {
        {"https://u:p@host:8443/a/b?x=1#top", true, "https", "u", "p", "host", 8443, "/a/b", "?x=1",
         "#top"},
        {"https://127.0.0.1", true, "https", "", "", "127.0.0.1", 0, "", "", ""},
        {"http://only@host/x", true, "http", "only", "", "host", 0, "/x", "", ""},
        {"127.0.0.1:443/p", true, "", "", "", "127.0.0.1", 443, "/p", "", ""},
        {"plnk:", true, "plnk", "", "", "", 0, "", "", ""},
        {"host", true, "", "", "", "host", 0, "", "", ""},
        {"https://host:0", false, "", "", "", "", 0, "", "", ""},
        {"https://host:70000", false, "", "", "", "", 0, "", "", ""},
        {"https://host:44a", false, "", "", "", "", 0, "", "", ""},
        {"https://host:", false, "", "", "", "", 0, "", "", ""},
        {":443", false, "", "", "", "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kxsrv::URL url;
        ASSERT_EQ(url.Parse(c.text), c.parsed);
        // After a refusal the parts are not looked at, so callers can't count on their contents.
        if (!c.parsed) {
            continue;
        }
        EXPECT_EQ(textOf(url.scheme), c.scheme);
        EXPECT_EQ(textOf(url.user), c.user);
        EXPECT_EQ(textOf(url.password), c.password);
        EXPECT_EQ(textOf(url.host), c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(textOf(url.path), c.path);
        EXPECT_EQ(textOf(url.query), c.query);
        EXPECT_EQ(textOf(url.fragment), c.fragment);
    }
}

// A lone number such as "100" is no IPv4 address here. IPv6 may carry brackets and a zone, but hex
// digits without colons, or a name with a port, don't qualify.
TEST(UrlTest, NumericHosts) {
    EXPECT_TRUE(kxsrv::IsNumericIPv4Address("10.0.0.1"));
    EXPECT_FALSE(kxsrv::IsNumericIPv4Address("localhost"));
    EXPECT_FALSE(kxsrv::IsNumericIPv4Address("100"));
    EXPECT_TRUE(kxsrv::IsNumericIPv6Address("[fe80::1%2]"));
    EXPECT_FALSE(kxsrv::IsNumericIPv6Address("cafe"));
    EXPECT_FALSE(kxsrv::IsNumericIPv6Address("bmx.example:1"));
}
