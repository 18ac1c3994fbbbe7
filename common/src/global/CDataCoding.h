#ifndef ORQ_CDATACODING_H
#define ORQ_CDATACODING_H

#include <QByteArray>

// The text forms of binary data used by the data-protection helpers:
// lowercase hexadecimal and standard Base64 (RFC 4648 alphabet, "=" padding).
class CDataCoding {
public:
    CDataCoding() = delete;

    // two lowercase digits per byte, high nibble first
    static QByteArray toHex(const QByteArray& bytes);
    // Two digits per byte; a character that is not a hexadecimal digit counts
    // as 0, and a lone last digit is the high nibble of one more byte.
    static QByteArray fromHex(const QByteArray& text);

    // no line breaks
    static QByteArray toBase64(const QByteArray& bytes);
    // The strict reader: the standard alphabet in whole groups of four, at
    // most two "=" and nothing but padding after the first. Line breaks
    // ("\n", "\r\n") are skipped, and spaces only where they stand before a
    // line break or at the end of the text. Anything else is invalid: false,
    // out unchanged.
    static bool fromBase64Strict(const QByteArray& text, QByteArray& out);

    // the value of a character of the standard Base64 alphabet; -1 for any other
    static int base64Value(char c);
};

#endif  // ORQ_CDATACODING_H
