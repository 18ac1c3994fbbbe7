/*
 * Encodes bytes to Base64 text, optionally behind a prefix, and decodes such text into a caller's
 * buffer or a new block. Decoding walks the text twice: scan validates and counts, then the
 * decoding loop relies on that and merely skips line breaks and spaces. Base64Decode calls
 * Base64DecodeInto once without a buffer to learn the size and once more to fill the block.
 * Returned blocks belong to the caller.
 */
#include "core/Base64.h"

#include <cstring>

#include "core/Memory.h"
#include "global/CDataCoding.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;

int valueOf(unsigned char c) {
    // Bytes from 128 up are sorted out first, since they would turn negative where char is signed.
    return c < 128 ? CDataCoding::base64Value(char(c)) : kNotBase64;
}

// Checks the text and measures it: n significant characters ("=" included)
// and p padding signs. False for invalid text.
bool scan(const char* text, size_t textLength, size_t& n, size_t& p) {
    n = 0;
    p = 0;
    for (size_t i = 0; i < textLength; ++i) {
        size_t spaces = 0;
        while (i < textLength && text[i] == ' ') {
            ++i;
            ++spaces;
        }
        if (i == textLength) {
            break;  // spaces at the end are fine
        }
        // A carriage return counts as a line break only directly before a line feed; a lone one
        // goes on to the alphabet check.
        if (text[i] == '\r' && i + 1 < textLength && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (text[i] == '\n') {
            continue;
        }
        // Reached when spaces were followed by something other than a line break or the end. "QUJD
        // " before a line break passes, while "QU JD" and a line starting with a space fail.
        if (spaces != 0) {
            return false;  // a space inside a line
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            if (++p > 2) {
                return false;
            }
        } else if (c >= 128 || valueOf(c) == kNotBase64) {
            return false;
        } else if (p != 0) {
            return false;  // only "=" may follow an "="
        }
        ++n;
    }
    return true;
}

}  // namespace

char* Base64Encode(const void* bytes, size_t length, const char* prefix) {
    // Empty input gives null even when a prefix was passed.
    if (length == 0) {
        return nullptr;
    }
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    const size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    // Rounds up to whole groups of three: 5 bytes give 7 / 3 * 4 = 8 characters. The allocation
    // adds the prefix and the closing NUL.
    const size_t encoded = (length + 2) / 3 * 4;
    char* out = static_cast<char*>(AllocateMemory(prefixLength + encoded + 1));
    std::memcpy(out, prefix != nullptr ? prefix : "", prefixLength);
    char* at = out + prefixLength;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        *at++ = kAlphabet[(v >> 18) & 63];
        *at++ = kAlphabet[(v >> 12) & 63];
        *at++ = kAlphabet[(v >> 6) & 63];
        *at++ = kAlphabet[v & 63];
    }
    // One or two bytes are left over, padded with zero bits and "=": "A" becomes "QQ==" and "AB"
    // becomes "QUI=".
    if (i < length) {
        const bool two = i + 1 < length;
        const unsigned v = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0);
        *at++ = kAlphabet[(v >> 18) & 63];
        *at++ = kAlphabet[(v >> 12) & 63];
        *at++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *at++ = '=';
    }
    *at = '\0';
    return out;
}

int Base64DecodeInto(unsigned char* out, size_t size, size_t* outLength, const char* text,
                     size_t textLength) {
    // Returns 0 on success and -1 on failure. Invalid text leaves outLength untouched, whereas a
    // missing or too small buffer sets it to the size needed, so a caller can tell the two apart
    // by presetting it.
    size_t n = 0;
    size_t p = 0;
    if (text == nullptr && textLength != 0) {
        return -1;
    }
    if (!scan(text, textLength, n, p)) {
        return -1;
    }
    if (n == 0) {
        if (outLength != nullptr) {
            *outLength = 0;
        }
        return 0;
    }
    // Eight characters carry six bytes; the rest is rounded up and the padding taken off. "QQ=="
    // has n = 4 and p = 2: 31 / 8 - 2 = 1. Dividing before multiplying keeps 6 * n from
    // overflowing. For an incomplete last group the result can exceed what gets decoded.
    const size_t needed = 6 * (n / 8) + (6 * (n % 8) + 7) / 8 - p;
    if (out == nullptr || size < needed) {
        if (outLength != nullptr) {
            *outLength = needed;
        }
        return -1;
    }
    // groups of four significant characters; an incomplete last group is not decoded
    unsigned value = 0;
    int inGroup = 0;
    int padding = 0;
    size_t produced = 0;
    for (size_t i = 0; i < textLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == ' ') {
            continue;
        }
        if (c == '=') {
            ++padding;
            // Padding shifts in zero bits so that the real ones stay aligned: "QQ==" ends as
            // 0x410000, of which only the top byte 0x41 is kept.
            value <<= 6;
        } else {
            value = value << 6 | unsigned(valueOf(c));
        }
        if (++inGroup == 4) {
            const unsigned char group[3] = {static_cast<unsigned char>(value >> 16),
                                            static_cast<unsigned char>(value >> 8),
                                            static_cast<unsigned char>(value)};
            // At least 1, because scan allows no more than two padding signs.
            const size_t bytes = size_t(3 - padding);
            if (produced + bytes > size) {
                return -1;  // cannot happen after the measurement; never write past the buffer
            }
            std::memcpy(out + produced, group, bytes);
            produced += bytes;
            value = 0;
            inGroup = 0;
            padding = 0;
        }
    }
    if (outLength != nullptr) {
        *outLength = produced;
    }
    return 0;
}

unsigned char* Base64Decode(const char* text, size_t textLength, size_t* outLength) {
    // measuring: invalid text and text that decodes to nothing leave the size 0
    size_t needed = 0;
    Base64DecodeInto(nullptr, 0, &needed, text, textLength);
    if (needed == 0) {
        return nullptr;
    }
    unsigned char* bytes = static_cast<unsigned char*>(AllocateMemory(needed));
    size_t produced = 0;
    // "QQ" without padding measures as 2 bytes but completes no group, so it produces nothing and
    // ends as null here.
    if (Base64DecodeInto(bytes, needed, &produced, text, textLength) != 0 || produced == 0) {
        FreeMemory(bytes);
        return nullptr;
    }
    // "QUJDRE" measures as 5 bytes, but its last two characters form no full group, so the block
    // shrinks to the 3 bytes decoded.
    if (produced < needed) {
        // exactly sized, like every block the library hands out
        bytes = static_cast<unsigned char*>(ReallocateMemory(bytes, produced));
    }
    if (outLength != nullptr) {
        *outLength = produced;
    }
    return bytes;
}
