/*
 * Takes encrypted input apart in four stages that a caller runs in order: the key line from
 * standard input, the session key unwrapped from it, the plain text decrypted with that key, and
 * the check of its lines. No state is kept between them; each stage hands its result to the next
 * through the caller. The session key and the plain text are set only on success, whereas
 * parseLines clears its list first and may leave it partly filled when it returns false.
 */
#include "CFakeZamInput.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cerrno>
#include <memory>

#include "global/CGlobal.h"

namespace {

constexpr int kSessionKeyBytes = 16;
constexpr int kWrappedKeyDigits = 64;
constexpr int kBlock = 16;
// a key line longer than this is not a key
constexpr int kMaxLineBytes = 4096;

// Lets the unique_ptr free the context on every way out of decrypt, the early returns too.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The anchors admit no trailing line feed. An empty text passes, so the callers check the length
// themselves.
bool isHex(const QByteArray& text) {
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]*\\z"));
    return hex.match(QString::fromLatin1(text)).hasMatch();
}

}  // namespace

QByteArray CFakeZamInput::readKeyLine() {
    QByteArray line;
    char c = 0;
    while (line.size() < kMaxLineBytes) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        // An interrupting signal is not the end of the input, so the same byte is asked for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of input or an error ends the line too; a short or empty result then fails
        // unwrapKey's length check.
        if (got <= 0 || c == '\n') {
            break;
        }
        line.append(c);
    }
    return line;
}

bool CFakeZamInput::unwrapKey(const QByteArray& wrapped, QByteArray& sessionKey) {
    if (wrapped.size() != kWrappedKeyDigits || !isHex(wrapped)) {
        return false;
    }
    // the agent's own unwrapping, with no key text: the all-zero key
    QString plainHex;
    if (!CGlobal::decryptFromHex(QString::fromLatin1(wrapped), QString(), plainHex, true)) {
        return false;
    }
    const QByteArray padded = QByteArray::fromHex(plainHex.toLatin1());
    // CBC decryption yields bytes for a wrong key as well; the sixteen zero bytes after the key
    // are what shows that the text fits.
    if (padded.size() != 2 * kSessionKeyBytes ||
        padded.mid(kSessionKeyBytes) != QByteArray(kSessionKeyBytes, '\0')) {
        return false;
    }
    sessionKey = padded.left(kSessionKeyBytes);
    return true;
}

bool CFakeZamInput::decrypt(const QByteArray& cipherHex, const QByteArray& sessionKey,
                            QByteArray& plain) {
    const QByteArray trimmed = cipherHex.trimmed();
    // One 16-byte block is 32 digits, so any other multiple is refused before OpenSSL sees it.
    if (trimmed.isEmpty() || trimmed.size() % (2 * kBlock) != 0 || !isHex(trimmed) ||
        sessionKey.size() != kSessionKeyBytes) {
        return false;
    }
    const QByteArray cipher = QByteArray::fromHex(trimmed);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    QByteArray data(cipher.size() + kBlock, '\0');
    int written = 0;
    int last = 0;
    // OpenSSL's own padding is switched off because this layout carries its count in the first
    // block, checked below.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(sessionKey.constData()),
                           CGlobal::kAesFixedIv) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(data.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipher.constData()),
                          cipher.size()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(data.data()) + written,
                            &last) != 1) {
        return false;
    }
    data.truncate(written + last);
    if (data.size() < kBlock) {
        return false;
    }
    // The count must lie in 0 to 15; the lower bound matters where char is signed. Five characters
    // of text come as sixteen bytes of 11, the text and eleven more bytes of 11: 32 in all, of
    // which 32 - 16 - 11 = 5 are kept.
    const char pad = data.at(0);
    if (pad < 0 || pad >= kBlock || data.left(kBlock) != QByteArray(kBlock, pad) ||
        data.size() < kBlock + pad || !data.endsWith(QByteArray(pad, pad))) {
        return false;
    }
    plain = data.mid(kBlock, data.size() - kBlock - pad);
    return true;
}

bool CFakeZamInput::parseLines(const QByteArray& plain, QStringList& lines) {
    static const QRegularExpression keyValue(QStringLiteral("\\A[A-Z_]+=.*\\z"),
                                             QRegularExpression::DotMatchesEverythingOption);
    lines.clear();
    // A text that ends in a line feed gives one last empty line, which is kept.
    for (const QByteArray& raw : plain.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (!line.isEmpty() && line != QLatin1String("[TARGETS]") &&
            line != QLatin1String("[END]") && !keyValue.match(line).hasMatch()) {
            return false;
        }
        lines.append(line);
    }
    return true;
}
