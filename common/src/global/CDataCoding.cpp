/*
 * Converts bytes to and from hexadecimal and Base64 text. Encoding is left to QByteArray, while
 * the two decoders are written out because they treat bad input differently: the hexadecimal one
 * accepts anything, the Base64 one rejects the whole text.
 */
#include "global/CDataCoding.h"

namespace {

// The 0 for other characters means fromHex() cannot fail: "zz" decodes like "00".
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

// true when only spaces follow position i up to a line break or the end
bool spacesEndTheLine(const QByteArray& text, int i) {
    while (i < text.size() && text.at(i) == ' ') {
        ++i;
    }
    // A carriage return counts as a line break only together with the newline after it.
    return i == text.size() || text.at(i) == '\n' ||
           (text.at(i) == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n');
}

}  // namespace

int CDataCoding::base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

QByteArray CDataCoding::toHex(const QByteArray& bytes) {
    return bytes.toHex();
}

QByteArray CDataCoding::fromHex(const QByteArray& text) {
    // Rounding up makes room for a lone last digit: "abc" gives (3 + 1) / 2 = 2 bytes, 0xAB and
    // 0xC0.
    QByteArray bytes((text.size() + 1) / 2, '\0');
    for (int i = 0; i < text.size(); ++i) {
        const int shift = (i % 2 == 0) ? 4 : 0;
        bytes[i / 2] = static_cast<char>(static_cast<unsigned char>(bytes.at(i / 2)) |
                                         (hexValue(text.at(i)) << shift));
    }
    return bytes;
}

QByteArray CDataCoding::toBase64(const QByteArray& bytes) {
    return bytes.toBase64();
}

bool CDataCoding::fromBase64Strict(const QByteArray& text, QByteArray& out) {
    QByteArray decoded;
    decoded.reserve(text.size() / 4 * 3);
    unsigned int group = 0;
    int inGroup = 0;  // characters of the current group, padding included
    int padding = 0;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\n') {
            continue;
        }
        if (c == '\r') {
            if (i + 1 < text.size() && text.at(i + 1) == '\n') {
                ++i;
                continue;
            }
            return false;
        }
        if (c == ' ') {
            if (!spacesEndTheLine(text, i)) {
                return false;
            }
            continue;
        }
        if (c == '=') {
            // padding fills only the last two places of the final group
            if (++padding > 2 || inGroup < 2) {
                return false;
            }
            ++inGroup;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || padding > 0) {
            return false;
        }
        group = (group << 6) | static_cast<unsigned int>(value);
        if (++inGroup == 4) {
            decoded.append(static_cast<char>(group >> 16));
            decoded.append(static_cast<char>(group >> 8));
            decoded.append(static_cast<char>(group));
            group = 0;
            inGroup = 0;
        }
    }
    if (padding > 0) {
        // Padding was counted in inGroup, so "TWE=" reaches 4 while "TWE==" reaches 5 and is
        // refused.
        if (inGroup != 4) {
            return false;
        }
        // Moves the bits to where a full group has them. "TWE=" holds 18 bits; shifted by 6 they
        // become 0x4D6100, whose upper two bytes are "Ma". With two "=" the shift is 12 and one
        // byte remains.
        group <<= 6 * padding;
        decoded.append(static_cast<char>(group >> 16));
        if (padding == 1) {
            decoded.append(static_cast<char>(group >> 8));
        }
    } else if (inGroup != 0) {
        return false;
    }
    // Assigned only after the last check; empty text also gets here and gives an empty result.
    out = decoded;
    return true;
}
