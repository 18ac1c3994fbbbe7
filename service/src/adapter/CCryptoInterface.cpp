/*
 * Makes, imports, exports and uses keys held as hex text, leaving the cipher work to CGlobal. A
 * session key enters or leaves either plain or encrypted under the passphrase key, so the
 * passphrase key used for wrapping has to be in place before a wrapped import. The data calls work
 * with the session key and refuse to run without one. The last argument of the CGlobal hex calls
 * is true for keys and false for data, in both directions, so each encrypt and decrypt pair must
 * change together.
 */
#include "adapter/CCryptoInterface.h"

#include <QByteArray>
#include <QFile>

#include "global/CGlobal.h"

namespace {

const QString kRandomDevice = QStringLiteral("/dev/urandom");
// 32-byte keys use AES-256, 16-byte keys AES-128
constexpr int kAes256KeyLength = 32;
constexpr int kAes128KeyLength = 16;
constexpr int kDefaultKeyLength = kAes256KeyLength;
constexpr int kMaxKeyLength = kAes256KeyLength;

}  // namespace

CCryptoInterface::CCryptoInterface() : m_keyLength(kDefaultKeyLength) {}

CCryptoInterface::CCryptoInterface(int keyLength) : m_keyLength(keyLength) {}

int CCryptoInterface::generateKey(int keyType) {
    if (keyType != SessionKey && keyType != PassphraseKey) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Key generation of an unknown type [%1] is requested").arg(keyType));
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    // Checked before the read because the length is passed to it directly. Other lengths up to 32
    // pass here as well, though encryptData takes just 16 and 32.
    if (m_keyLength < 1 || m_keyLength > kMaxKeyLength) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Key Size [%1] is not supported").arg(m_keyLength));
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    QFile random(kRandomDevice);
    if (!random.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to open /dev/urandom to generate the key"));
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    QByteArray bytes = random.read(m_keyLength);
    // A short read would give a key with too few digits, and the ciphers count missing digits as
    // zeros.
    if (bytes.size() != m_keyLength) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to read /dev/urandom"));
        random.close();
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    // Two hex digits stand for each byte: a 32-byte key becomes 64 characters.
    const QString keyText = QString::fromLatin1(bytes.toHex());
    // Clears the raw copy of the key; the member keeps the hex text.
    bytes.fill('\0');
    (keyType == PassphraseKey ? m_passphraseKey : m_sessionKey) = keyText;
    return 0;
}

int CCryptoInterface::exportKey(int keyType, QString& keyTextOut, bool wrap) {
    // The passphrase key comes out as plain text even when wrap is true, since there is no outer
    // key to wrap it with.
    if (keyType == PassphraseKey) {
        keyTextOut = m_passphraseKey;
        return 0;
    }
    if (keyType != SessionKey) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Export operation of an unknown type [%1] is requested").arg(keyType));
        return 1;
    }
    if (!wrap) {
        keyTextOut = m_sessionKey;
        return 0;
    }
    // an empty passphrase key wraps under the all-zero key: the update
    // manager unwraps its input file's key that way
    if (!CGlobal::encryptToHex(m_sessionKey, m_passphraseKey, keyTextOut, true)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to encrypt the session key"));
        return 1;
    }
    return 0;
}

int CCryptoInterface::importKey(int keyType, const QString& keyText, bool wrapped) {
    if (keyType == PassphraseKey) {
        m_passphraseKey = keyText;
        return 0;
    }
    if (keyType != SessionKey) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Import operation of an unknown type [%1] is requested").arg(keyType));
        return 1;
    }
    if (!wrapped) {
        m_sessionKey = keyText;
        return 0;
    }
    // the result keeps the digits of the zero padding after the key; the
    // ciphers read only the leading digits they need
    QString unwrapped;
    if (!CGlobal::decryptFromHex(keyText, m_passphraseKey, unwrapped, true)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to decrypt the session key"));
        return 1;
    }
    // Assigned only after the decryption worked, so a failed import leaves the previous session
    // key in use.
    m_sessionKey = unwrapped;
    return 0;
}

int CCryptoInterface::encryptData(const QString& plain, QString& cipherHex) {
    // the ciphers count missing key digits as zeros: without a session key
    // the data would go out under the all-zero key
    if (m_sessionKey.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("No session key to encrypt with"));
        return 1;
    }
    // This branch passes the result on as it stands, while encryptToHex below gives a bool that
    // has to be turned into 0 or 1.
    if (m_keyLength == kAes128KeyLength) {
        return CGlobal::encryptData(plain, cipherHex, m_sessionKey);
    }
    if (m_keyLength == kAes256KeyLength) {
        return CGlobal::encryptToHex(plain, m_sessionKey, cipherHex, false) ? 0 : 1;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Key Size [%1] is not supported").arg(m_keyLength));
    return 1;
}

int CCryptoInterface::decryptData(const QString& cipherHex, QString& plain) {
    if (m_sessionKey.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("No session key to decrypt with"));
        return 1;
    }
    return CGlobal::decryptFromHex(cipherHex, m_sessionKey, plain, false) ? 0 : 1;
}
