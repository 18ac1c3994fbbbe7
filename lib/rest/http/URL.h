#ifndef ORQ_KXSRV_URL_H
#define ORQ_KXSRV_URL_H

#include <cstddef>
#include <cstdint>

#include "core/TextBuffer.h"

namespace kxsrv {

// A server name split into its parts:
// [scheme:][//[user[:password]@]host[:port]][path][?query][#fragment]. A colon followed by a digit
// starts a port, not a scheme; hosts in brackets are not known.
struct URL {
    TextBuffer scheme;
    TextBuffer user;
    TextBuffer password;
    TextBuffer host;
    uint32_t port = 0;  // 0: none given
    TextBuffer path;
    TextBuffer query;     // with its leading "?"
    TextBuffer fragment;  // with its leading "#"

    // true when the text was parsed to its end; a port must be 1 to 65535
    bool Parse(const char* text);
};

// only decimal digits and dots, and at least one dot
bool IsNumericIPv4Address(const char* host);
// only hexadecimal digits, ":", "[", "]" and "%", and at least one ":"
bool IsNumericIPv6Address(const char* host);
// appends the bytes as one path segment: RFC 3986 unreserved characters as
// they are, every other byte percent-encoded
void AppendPercentEncodedSegment(TextBuffer& text, const char* bytes, size_t length);
// where the library's files lie: always "."
void GetApplicationDirectory(TextBuffer& directory);

}  // namespace kxsrv

#endif  // ORQ_KXSRV_URL_H
