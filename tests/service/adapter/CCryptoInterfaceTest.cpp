/*
 * Checks how keys are generated, wrapped, exported and imported, and how text is encrypted with
 * them, using the openssl command as an independent second opinion on the bytes. Keys and
 * ciphertext pass as lower-case hex, two digits per byte. A passphrase key wraps the session key,
 * and the session key encrypts the data, so an importer needs the passphrase key before a wrapped
 * session key. Calls give 0 on success and 1 on failure, and the tests prefill outputs with
 * "unchanged" to see whether a failed call touched them.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "CLogSession.h"
#include "COrqTest.h"
#include "HostCommand.h"
#include "adapter/CCryptoInterface.h"
#include "global/CGlobal.h"

namespace {

// Matches an empty string too, so the tests check the length separately.
const QRegularExpression kLowerHex(QStringLiteral("^[0-9a-f]*$"));

QString ivHex() {
    // The 16 bytes become 32 hex digits, the form the openssl command takes for its -iv argument;
    // 16 is the AES block size.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(CGlobal::kAesFixedIv), 16).toHex());
}

// decrypts with the openssl command: raw CBC, no padding
QByteArray opensslDecrypt(const QString& cipher, const QString& keyHex, const QString& dataHex) {
    // The ciphertext goes in as raw bytes on standard input. Closing the write channel marks its
    // end, without which openssl would keep waiting. As -nopad is given, the filling stays in the
    // output and the tests can compare it byte by byte.
    QProcess process;
    process.start(
        QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QLatin1Char('-') + cipher,
         QStringLiteral("-nopad"), QStringLiteral("-K"), keyHex, QStringLiteral("-iv"), ivHex()});
    EXPECT_TRUE(commandStarted(process, 10000));
    process.write(QByteArray::fromHex(dataHex.toLatin1()));
    process.closeWriteChannel();
    EXPECT_TRUE(commandEnded(process, 10000));
    EXPECT_EQ(process.exitCode(), 0);
    return process.readAllStandardOutput();
}

class CryptoInterfaceTest : public COrqTest {};

}  // namespace

TEST_F(CryptoInterfaceTest, GeneratesKeysOfItsLength) {
    // The length is in bytes and the export in hex: 32 gives 64 digits, 16 gives 32.
    for (const int length : {32, 16}) {
        CCryptoInterface crypto(length);
        QString first, second, passphrase;
        ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
        ASSERT_EQ(crypto.exportKey(CCryptoInterface::SessionKey, first, false), 0);
        ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
        ASSERT_EQ(crypto.exportKey(CCryptoInterface::SessionKey, second, false), 0);
        ASSERT_EQ(crypto.generateKey(CCryptoInterface::PassphraseKey), 0);
        // The last argument asks for a wrapped export, but a passphrase key comes out at plain
        // length either way, 2 * length digits. Only a session key is wrapped.
        ASSERT_EQ(crypto.exportKey(CCryptoInterface::PassphraseKey, passphrase, true), 0);
        for (const QString& key : {first, second, passphrase}) {
            EXPECT_EQ(key.size(), 2 * length);
            EXPECT_TRUE(kLowerHex.match(key).hasMatch());
        }
        // The second generateKey call replaced the first session key, so the two exports must
        // differ.
        EXPECT_NE(first, second);
        EXPECT_NE(second, passphrase);
    }
    CCryptoInterface crypto;
    QString key = QStringLiteral("unchanged");
    CLogSession log;
    // 2 is just past the known key types and -1 just before them; both are refused.
    EXPECT_EQ(crypto.generateKey(2), 1);
    EXPECT_TRUE(log.logged(QStringLiteral("Key generation of an unknown type [2] is requested")));
    EXPECT_EQ(log.count(QStringLiteral("Failed to generate key")), 1);
    EXPECT_EQ(crypto.generateKey(-1), 1);
    // Exporting a known type that holds no key succeeds and empties the output. An unknown type
    // instead fails and leaves the output as it was.
    EXPECT_EQ(crypto.exportKey(CCryptoInterface::SessionKey, key, false), 0);
    EXPECT_TRUE(key.isEmpty());
    // A length of 64 is accepted by the constructor and refused only when a key is to be made.
    EXPECT_EQ(CCryptoInterface(64).generateKey(CCryptoInterface::SessionKey), 1);
}

TEST_F(CryptoInterfaceTest, WrappedSessionKeyRoundTrips) {
    // Opened before the first key is made, so the search at the end covers the whole exchange.
    CLogSession log;
    CCryptoInterface creator;
    ASSERT_EQ(creator.generateKey(CCryptoInterface::PassphraseKey), 0);
    ASSERT_EQ(creator.generateKey(CCryptoInterface::SessionKey), 0);
    QString wrapped, passphrase, session;
    ASSERT_EQ(creator.exportKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    ASSERT_EQ(creator.exportKey(CCryptoInterface::PassphraseKey, passphrase, false), 0);
    ASSERT_EQ(creator.exportKey(CCryptoInterface::SessionKey, session, false), 0);
    // The 32 key bytes and 32 bytes of filling make 64 bytes, which is 128 hex digits.
    EXPECT_EQ(wrapped.size(), 128);
    // the wrap is the key and 32 zero bytes under the passphrase key
    EXPECT_EQ(opensslDecrypt(QStringLiteral("aes-256-cbc"), passphrase, wrapped),
              QByteArray::fromHex(session.toLatin1()) + QByteArray(32, '\0'));

    QString secret;
    ASSERT_EQ(creator.encryptData(QStringLiteral("bmx password"), secret), 0);

    CCryptoInterface user;
    // The order matters: the passphrase key must be present before the wrapped session key can be
    // opened with it.
    ASSERT_EQ(user.importKey(CCryptoInterface::PassphraseKey, passphrase, false), 0);
    ASSERT_EQ(user.importKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    QString imported;
    ASSERT_EQ(user.exportKey(CCryptoInterface::SessionKey, imported, false), 0);
    // Unwrapping keeps the filling, so the imported key exports as 128 digits: the 64 of the real
    // key, then 64 zeros. Code that compares an imported key with its origin has to look at the
    // first half.
    EXPECT_EQ(imported.size(), 128);
    EXPECT_EQ(imported.left(64), session);
    EXPECT_EQ(imported.mid(64), QString(64, QLatin1Char('0')));
    QString plain;
    // Decryption works although the imported key is longer than the creator's, so the zeros after
    // the key do no harm. The text also comes back without its filling.
    ASSERT_EQ(user.decryptData(secret, plain), 0);
    EXPECT_EQ(plain, QStringLiteral("bmx password"));
    // neither the keys nor the data reach the log
    for (const QString& secretText : {session, passphrase, QStringLiteral("bmx password")}) {
        EXPECT_FALSE(log.text().contains(secretText));
    }
}

TEST_F(CryptoInterfaceTest, BadWrappedKeysLeaveTheSessionKeyAlone) {
    CCryptoInterface crypto;
    // Keys of repeated digits are imported unwrapped, so a session key changed by a failed import
    // would show at once.
    ASSERT_EQ(
        crypto.importKey(CCryptoInterface::PassphraseKey, QString(64, QLatin1Char('1')), false), 0);
    ASSERT_EQ(crypto.importKey(CCryptoInterface::SessionKey, QString(64, QLatin1Char('2')), false),
              0);
    CLogSession log;
    // An empty text, three odd lengths, which can't be whole bytes, and 96 digits. The last is 48
    // bytes, three full AES blocks, yet still not the 64 bytes a wrapped 32-byte key takes.
    const QStringList badTexts = {QString(), QString(63, QLatin1Char('a')),
                                  QString(65, QLatin1Char('a')), QString(127, QLatin1Char('a')),
                                  QString(96, QLatin1Char('a'))};
    for (const QString& text : badTexts) {
        EXPECT_EQ(crypto.importKey(CCryptoInterface::SessionKey, text, true), 1);
        QString session;
        crypto.exportKey(CCryptoInterface::SessionKey, session, false);
        EXPECT_EQ(session, QString(64, QLatin1Char('2')));
    }
    // Both messages must come once per bad text, five times each, so no text is passed over in
    // silence.
    EXPECT_EQ(log.count(QStringLiteral("Decryption failed.")), badTexts.size());
    EXPECT_EQ(log.count(QStringLiteral("Failed to decrypt the session key")), badTexts.size());
    QString out = QStringLiteral("unchanged");
    // An unknown key type fails in both directions, and the export leaves its output alone.
    EXPECT_EQ(crypto.importKey(5, QStringLiteral("ab"), false), 1);
    EXPECT_EQ(crypto.exportKey(5, out, false), 1);
    EXPECT_EQ(out, QStringLiteral("unchanged"));
    // a wrong passphrase key goes unnoticed: the key imports, unusable
    CCryptoInterface other;
    ASSERT_EQ(
        other.importKey(CCryptoInterface::PassphraseKey, QString(64, QLatin1Char('f')), false), 0);
    EXPECT_EQ(other.importKey(CCryptoInterface::SessionKey, QString(128, QLatin1Char('a')), true),
              0);
}

TEST_F(CryptoInterfaceTest, KeyLengthChoosesTheCipher) {
    const QString key32(64, QLatin1Char('7'));
    const QString key16(32, QLatin1Char('9'));

    CCryptoInterface aes256;
    ASSERT_EQ(aes256.importKey(CCryptoInterface::SessionKey, key32, false), 0);
    QString cipher256;
    ASSERT_EQ(aes256.encryptData(QStringLiteral("hello"), cipher256), 0);
    // The text is filled with zero bytes up to 32, not just to the next 16-byte block: 5 bytes of
    // "hello" and 27 zeros.
    EXPECT_EQ(opensslDecrypt(QStringLiteral("aes-256-cbc"), key32, cipher256),
              QByteArray("hello") + QByteArray(27, '\0'));

    // the update manager's hand-over: a 16-byte key, its wrap under no
    // passphrase key at all (the all-zero key)
    CCryptoInterface aes128(16);
    ASSERT_EQ(aes128.importKey(CCryptoInterface::SessionKey, key16, false), 0);
    QString cipher128, wrapped;
    ASSERT_EQ(aes128.encryptData(QStringLiteral("hello"), cipher128), 0);
    // A 16-byte key uses another filling: "hello" lacks 11 bytes to a full block, so 11 bytes of
    // value 11 follow it, and a whole block of that same value stands in front. That makes 16 + 5
    // + 11 = 32 bytes.
    EXPECT_EQ(opensslDecrypt(QStringLiteral("aes-128-cbc"), key16, cipher128),
              QByteArray(16, 11) + "hello" + QByteArray(11, 11));
    ASSERT_EQ(aes128.exportKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    // Here the wrap is 16 key bytes and 16 zeros, 32 bytes or 64 digits. It is made with the
    // 256-bit cipher although the key inside is a 128-bit one.
    EXPECT_EQ(wrapped.size(), 64);
    EXPECT_EQ(opensslDecrypt(QStringLiteral("aes-256-cbc"), QString(64, QLatin1Char('0')), wrapped),
              QByteArray::fromHex(key16.toLatin1()) + QByteArray(16, '\0'));
    // and without a session key there is nothing to encrypt with
    QString none = QStringLiteral("unchanged");
    EXPECT_EQ(CCryptoInterface(16).encryptData(QStringLiteral("x"), none), 1);
    EXPECT_EQ(none, QStringLiteral("unchanged"));

    CCryptoInterface aes192(24);
    // The import takes a 32-byte key without comparing it with the length of 24; the unsupported
    // size is refused when something is to be encrypted.
    ASSERT_EQ(aes192.importKey(CCryptoInterface::SessionKey, key32, false), 0);
    QString refused = QStringLiteral("unchanged");
    CLogSession log;
    EXPECT_EQ(aes192.encryptData(QStringLiteral("hello"), refused), 1);
    EXPECT_TRUE(log.logged(QStringLiteral("Key Size [24] is not supported")));
    EXPECT_EQ(refused, QStringLiteral("unchanged"));
}

// Without a session key (never set, or a wrapped import that failed) the
// ciphers would use the all-zero key: nothing is encrypted or decrypted.
TEST_F(CryptoInterfaceTest, NoSessionKeyEncryptsNothing) {
    // The third way to have no session key: the passphrase key is set, but the wrapped text of a
    // single byte is refused, and nothing may be left behind as a key.
    CCryptoInterface failedImport;
    ASSERT_EQ(failedImport.importKey(CCryptoInterface::PassphraseKey, QString(64, QLatin1Char('1')),
                                     false),
              0);
    EXPECT_EQ(failedImport.importKey(CCryptoInterface::SessionKey, QStringLiteral("ab"), true), 1);
    CCryptoInterface fresh;
    CCryptoInterface fresh16(16);
    // Both key lengths are covered, so the check for a missing key must come before the choice of
    // cipher for either of them.
    for (CCryptoInterface* crypto : {&fresh, &fresh16, &failedImport}) {
        QString cipher = QStringLiteral("unchanged");
        EXPECT_EQ(crypto->encryptData(QStringLiteral("bmx password"), cipher), 1);
        EXPECT_EQ(cipher, QStringLiteral("unchanged"));
        QString plain = QStringLiteral("unchanged");
        // The input is 64 digits, 32 bytes or two whole AES blocks, so the missing key is what
        // makes the call fail and not a broken length.
        EXPECT_EQ(crypto->decryptData(QString(64, QLatin1Char('a')), plain), 1);
        EXPECT_EQ(plain, QStringLiteral("unchanged"));
    }
}
