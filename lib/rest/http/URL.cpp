/*
 * Splits a server name in one pass from left to right and offers helpers that classify numeric
 * hosts and encode path segments. The parser keeps a single position: a step cuts its part at the
 * next delimiter and leaves the position there, so the steps must stay in the order of the
 * grammar. The host checks look only at which characters occur, not at whether the address is well
 * formed.
 */
#include "http/URL.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace kxsrv {

namespace {

// the position of the first character of set at or after start, or the end
size_t findFirst(const char* text, size_t start, const char* set) {
    return start + std::strcspn(text + start, set);
}

// An empty text gives false, since the needed character was never seen.
bool allOf(const char* text, const char* allowed, bool hex, char needed) {
    bool seen = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const bool digit = hex ? std::isxdigit(static_cast<unsigned char>(*p)) != 0
                               : std::isdigit(static_cast<unsigned char>(*p)) != 0;
        if (!digit && std::strchr(allowed, *p) == nullptr) {
            return false;
        }
        seen = seen || *p == needed;
    }
    return seen;
}

}  // namespace

// Clears all parts first, so an object can be reused; after a false return, parts cut before the
// error stay filled.
bool URL::Parse(const char* text) {
    for (TextBuffer* part : {&scheme, &user, &password, &host, &path, &query, &fragment}) {
        part->Clear();
    }
    port = 0;
    if (text == nullptr) {
        return false;
    }
    const size_t length = std::strlen(text);
    size_t at = findFirst(text, 0, ":/?#");
    if (at < length && text[at] == ':') {
        if (at == 0) {
            return false;
        }
        // a colon followed by a digit is a host's port, not a scheme's end
        if (at + 1 == length || std::isdigit(static_cast<unsigned char>(text[at + 1])) == 0) {
            scheme.Assign(text, at);
            ++at;
        } else {
            at = 0;
        }
    } else {
        at = 0;
    }
    if (std::strncmp(text + at, "//", 2) == 0) {
        at += 2;
        const size_t end = findFirst(text, at, "/?#");
        const char* sign = static_cast<const char*>(std::memchr(text + at, '@', end - at));
        if (sign != nullptr) {
            const size_t signAt = size_t(sign - text);
            // The search stops at the "@" at the latest, so without a colon the user takes
            // everything before it and the password stays empty.
            const size_t userEnd = findFirst(text, at, ":@");
            user.Assign(text + at, userEnd - at);
            if (userEnd < signAt) {
                password.Assign(text + userEnd + 1, signAt - userEnd - 1);
            }
            at = signAt + 1;
        }
    }
    const size_t hostEnd = findFirst(text, at, ":/?#");
    host.Assign(text + at, hostEnd - at);
    at = hostEnd;
    if (at < length && text[at] == ':') {
        const size_t portEnd = findFirst(text, at + 1, "/?#");
        uint32_t value = 0;
        for (size_t i = at + 1; i < portEnd; ++i) {
            // The limit is tested before the next digit is added, so the value never exceeds
            // 655359 and cannot overflow; the range check after the loop refuses what remains, an
            // empty port included.
            if (std::isdigit(static_cast<unsigned char>(text[i])) == 0 || value > 65535) {
                return false;
            }
            value = value * 10 + uint32_t(text[i] - '0');
        }
        if (value < 1 || value > 65535) {
            return false;
        }
        port = value;
        at = portEnd;
    }
    const size_t pathEnd = findFirst(text, at, "?#");
    path.Assign(text + at, pathEnd - at);
    at = pathEnd;
    if (at < length && text[at] == '?') {
        const size_t queryEnd = findFirst(text, at, "#");
        query.Assign(text + at, queryEnd - at);
        at = queryEnd;
    }
    if (at < length) {
        fragment.Assign(text + at, length - at);
    }
    return true;
}

bool IsNumericIPv4Address(const char* host) {
    return host != nullptr && allOf(host, ".", false, '.');
}

bool IsNumericIPv6Address(const char* host) {
    return host != nullptr && allOf(host, ":[]%", true, ':');
}

void GetApplicationDirectory(TextBuffer& directory) {
    directory.Assign(".");
}

void AppendPercentEncodedSegment(TextBuffer& text, const char* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            text.AppendChar(char(c));
        } else {
            // A slash, 0x2F, becomes "%2F".
            text.AppendChar('%');
            text.AppendChar(kDigits[c >> 4]);
            text.AppendChar(kDigits[c & 0x0F]);
        }
    }
}

}  // namespace kxsrv
