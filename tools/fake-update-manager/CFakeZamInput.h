#ifndef ORQ_FAKE_ZAM_INPUT_H
#define ORQ_FAKE_ZAM_INPUT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The input file as the manager receives it: the wrapped session key from
// standard input, the file encrypted under it.
class CFakeZamInput {
public:
    // One line from standard input, byte by byte up to its line feed: the
    // agent leaves the pipe open, so the manager never waits for its end.
    static QByteArray readKeyLine();
    // The 16-byte session key from the wrapped key text (64 hexadecimal
    // digits, AES-256-CBC under the all-zero key-encryption key, the key
    // zero-padded to 32 bytes); false when the text or its padding is wrong.
    static bool unwrapKey(const QByteArray& wrapped, QByteArray& sessionKey);
    // The plain text of the hexadecimal cipher text: AES-128-CBC, a first
    // block of sixteen bytes that each hold the padding count, the text, then
    // that many padding bytes of the same value; false on any other layout.
    static bool decrypt(const QByteArray& cipherHex, const QByteArray& sessionKey,
                        QByteArray& plain);
    // KEY=VALUE lines, empty lines and the "[TARGETS]" and "[END]" markers;
    // false at the first other line
    static bool parseLines(const QByteArray& plain, QStringList& lines);
};

#endif  // ORQ_FAKE_ZAM_INPUT_H
