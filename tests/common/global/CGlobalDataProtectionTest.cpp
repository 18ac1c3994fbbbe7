/*
 * Checks two AES text formats, the scramble pair and the base64 and hex readers. The AES results
 * are compared with the openssl command, started as a child process with the same key and IV,
 * because a round trip alone would not reveal a mistake made in both directions. encryptToHex
 * fills up with zero bytes to units of 32, while encryptData puts a block holding the pad count in
 * front. Scrambled texts differ from call to call, so they are checked by size, by decoding and by
 * unscrambling. Refused input must leave the output argument as it was.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CLogSession.h"
#include "COrqTest.h"
#include "HostCommand.h"
#include "global/CDataCoding.h"
#include "global/CGlobal.h"

namespace {

// 64 hex digits, or 32 bytes. It contains letters, so the upper case test below has something to
// change.
const QString kKey256 =
    QStringLiteral("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QString kKey128 = QStringLiteral("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

// The command takes the IV as hex digits. The length of 16 is given explicitly because the bytes
// are not a terminated text.
QString ivHex() {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(CGlobal::kAesFixedIv), 16).toHex());
}

// the openssl command as the independent implementation: raw CBC, no padding
QByteArray openssl(const QString& cipher, const QString& keyHex, bool decrypt,
                   const QByteArray& input) {
    // Without -nopad openssl would add or remove its own padding, and the padding bytes under test
    // could not be seen. The input must therefore be a multiple of 16 bytes.
    QStringList args{QStringLiteral("enc"),
                     QLatin1Char('-') + cipher,
                     QStringLiteral("-nopad"),
                     QStringLiteral("-K"),
                     keyHex,
                     QStringLiteral("-iv"),
                     ivHex()};
    if (decrypt) {
        args << QStringLiteral("-d");
    }
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    EXPECT_TRUE(commandStarted(process, 10000));
    process.write(input);
    // The command reads until its input ends; with the channel left open it would keep waiting and
    // never finish.
    process.closeWriteChannel();
    EXPECT_TRUE(commandEnded(process, 10000));
    // These checks do not stop the helper. After a failure it returns whatever was written, and
    // the caller's comparison fails as well.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// The texts are released with std::free, so the default delete of unique_ptr would not match. A
// null result is fine, since unique_ptr does not call its deleter for null.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

class DataProtectionTest : public COrqTest {};

}  // namespace

TEST_F(DataProtectionTest, Aes256IsReadByOpenssl) {
    // lengths around the 32-byte unit: every one gains at least one zero byte
    const QList<QString> texts = {QStringLiteral("hello"), QString(16, QLatin1Char('x')),
                                  QString(31, QLatin1Char('y')), QString(32, QLatin1Char('z')),
                                  QStringLiteral("Grüße, 東京")};
    for (const QString& text : texts) {
        QString cipherHex;
        ASSERT_TRUE(CGlobal::encryptToHex(text, kKey256, cipherHex, false));
        const QByteArray utf8 = text.toUtf8();
        // Counts UTF-8 bytes, not characters, and rounds up to the next unit even from an exact
        // multiple: 5 and 31 bytes give 32, while 32 bytes give 64. The last text has 9 characters
        // but 15 bytes.
        const int padded = (utf8.size() / 32 + 1) * 32;
        EXPECT_EQ(cipherHex.size(), padded * 2) << text.toStdString();
        EXPECT_EQ(cipherHex, cipherHex.toLower());
        const QByteArray plain = openssl(QStringLiteral("aes-256-cbc"), kKey256, true,
                                         QByteArray::fromHex(cipherHex.toLatin1()));
        // The text comes first and the rest of the unit is zero, for "hello" 27 zero bytes.
        EXPECT_EQ(plain, utf8 + QByteArray(padded - utf8.size(), '\0'));
        QString back;
        // The added zero bytes are dropped again, so the text returns with its old length.
        ASSERT_TRUE(CGlobal::decryptFromHex(cipherHex, kKey256, back, false));
        EXPECT_EQ(back, text);
    }
}

TEST_F(DataProtectionTest, Aes256ReadsWhatOpensslWrote) {
    // a block whose last byte is 1..31 loses that many bytes; others keep all
    struct Case {
        QByteArray plain;
        QByteArray expected;
    };
    const QByteArray body(29, 'b');
    // Each plain text is exactly 32 bytes. The last byte decides: 0 removes nothing, 3 removes
    // three and leaves the 29 of body, while 0x20 is 32 and 'd' is 100, both outside the range and
    // kept as data.
    const QList<Case> cases = {
        {QByteArray("secret") + QByteArray(26, '\0'), QByteArray("secret") + QByteArray(26, '\0')},
        {body + QByteArray("\x03\x03\x03", 3), body},
        {QByteArray(31, 'c') + QByteArray("\x20", 1), QByteArray(31, 'c') + "\x20"},
        {QByteArray(32, 'd'), QByteArray(32, 'd')},
    };
    for (const Case& c : cases) {
        const QByteArray cipher = openssl(QStringLiteral("aes-256-cbc"), kKey256, false, c.plain);
        QString hex;
        // The last argument asks for hex output, which keeps the 26 zero bytes of the first case
        // visible.
        ASSERT_TRUE(
            CGlobal::decryptFromHex(QString::fromLatin1(cipher.toHex()), kKey256, hex, true));
        EXPECT_EQ(hex, QString::fromLatin1(c.expected.toHex()));
    }
}

TEST_F(DataProtectionTest, Aes256HexInputAndRefusedCipherTexts) {
    QString cipherHex;
    // The last argument says that the input is hex, so six digits become three bytes and 29 zero
    // bytes complete the unit.
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("00ff10"), kKey256, cipherHex, true));
    EXPECT_EQ(openssl(QStringLiteral("aes-256-cbc"), kKey256, true,
                      QByteArray::fromHex(cipherHex.toLatin1())),
              QByteArray("\x00\xff\x10", 3) + QByteArray(29, '\0'));

    // not a non-zero multiple of 32 bytes: refused, output untouched
    CLogSession log;
    // The valid text has 64 digits. These stand for no bytes, 16 bytes, 33 bytes and an odd 63
    // digits, which are refused and not completed with a zero as fromHex does.
    const QStringList bad = {QString(), cipherHex.left(32), cipherHex + QStringLiteral("00"),
                             cipherHex.left(cipherHex.size() - 1)};
    for (const QString& text : bad) {
        QString plain = QStringLiteral("unchanged");
        EXPECT_FALSE(CGlobal::decryptFromHex(text, kKey256, plain, false)) << text.toStdString();
        EXPECT_EQ(plain, QStringLiteral("unchanged"));
    }
    // Each refusal is logged once, the empty text included.
    EXPECT_EQ(log.count(QStringLiteral("Decryption failed.")), bad.size());
}

TEST_F(DataProtectionTest, ShortKeyTextsReadAsZeroDigits) {
    // an empty key is the all-zero key; a short one is completed with zeros
    QString withEmpty, withZeros;
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("abc"), QString(), withEmpty, false));
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("abc"), QString(64, QLatin1Char('0')),
                                      withZeros, false));
    EXPECT_EQ(withEmpty, withZeros);
    QString shortKey, padded;
    ASSERT_TRUE(
        CGlobal::encryptToHex(QStringLiteral("abc"), QStringLiteral("abcd"), shortKey, false));
    // The missing 60 digits are added on the right, so a short text forms the start of the key.
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("abc"),
                                      QStringLiteral("abcd") + QString(60, QLatin1Char('0')),
                                      padded, false));
    EXPECT_EQ(shortKey, padded);
    // characters that are no digits count as 0; upper case digits are digits
    QString oddKey, upperKey;
    // Two characters replace two digits, which keeps the key text at 64. Three bytes of text fill
    // one unit, so the result has 64 digits.
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("abc"), QStringLiteral("zz") + kKey256.mid(2),
                                      oddKey, false));
    EXPECT_EQ(oddKey.size(), 64);
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("abc"), kKey256.toUpper(), upperKey, false));
    QString lowerKey;
    ASSERT_TRUE(CGlobal::encryptToHex(QStringLiteral("abc"), kKey256, lowerKey, false));
    EXPECT_EQ(upperKey, lowerKey);
}

TEST_F(DataProtectionTest, Aes128LayoutIsReadByOpenssl) {
    struct Case {
        QString text;
        // The number of bytes missing to a multiple of 16. It is 0 for a full block and for empty
        // text, and 12 for the last case because the accented letter is one byte in Latin-1, where
        // UTF-8 would need two.
        int pad;
    };
    const QList<Case> cases = {
        {QString(16, QLatin1Char('p')), 0},  {QStringLiteral("hello"), 11},     {QString(), 0},
        {QString(17, QLatin1Char('q')), 15}, {QStringLiteral("caf\u00e9"), 12},
    };
    for (const Case& c : cases) {
        QString cipherHex;
        // Success is 0 here, unlike the bool of encryptToHex, and the output comes before the key
        // in the argument list.
        ASSERT_EQ(CGlobal::encryptData(c.text, cipherHex, kKey128), 0);
        const QByteArray latin1 = c.text.toLatin1();
        // A leading block of 16 bytes repeats the pad count, then come the text and that many pad
        // bytes. "hello" gives 16 + 5 + 11 = 32 bytes, and empty text leaves just the leading
        // block.
        const QByteArray expected = QByteArray(16, static_cast<char>(c.pad)) + latin1 +
                                    QByteArray(c.pad, static_cast<char>(c.pad));
        EXPECT_EQ(cipherHex.size(), expected.size() * 2);
        EXPECT_EQ(openssl(QStringLiteral("aes-128-cbc"), kKey128, true,
                          QByteArray::fromHex(cipherHex.toLatin1())),
                  expected);
    }
    // only the first 32 digits are the key
    QString longKey, exactKey;
    ASSERT_EQ(CGlobal::encryptData(QStringLiteral("x"), longKey, kKey128 + QStringLiteral("ff")),
              0);
    ASSERT_EQ(CGlobal::encryptData(QStringLiteral("x"), exactKey, kKey128), 0);
    EXPECT_EQ(longKey, exactKey);
}

TEST_F(DataProtectionTest, Aes128RefusesAnEmptyKeyAndNonLatin1Text) {
    CLogSession log;
    const QString before = log.text();
    QString cipherHex = QStringLiteral("unchanged");
    EXPECT_EQ(CGlobal::encryptData(QStringLiteral("data"), cipherHex, QString()), 1);
    EXPECT_EQ(log.text(), before);  // an empty key fails without a word
    // These characters have no Latin-1 form. Converting anyway would put substitutes in their
    // place, so the call fails instead.
    EXPECT_EQ(CGlobal::encryptData(QStringLiteral("\u6771\u4eac"), cipherHex, kKey128), 1);
    EXPECT_EQ(cipherHex, QStringLiteral("unchanged"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("cannot be encoded as Latin-1")));

    ASSERT_EQ(CGlobal::encryptData(QStringLiteral("hello"), cipherHex, kKey128), 0);
    // The logged size counts bytes, 16 + 5 + 11, and not the 64 hex digits returned.
    EXPECT_TRUE(log.logged(QStringLiteral("Data encryption success return buffer size is 32")));
}

TEST_F(DataProtectionTest, ScrambleRoundTripsWithFreshKeys) {
    const QList<QByteArray> texts = {"abc", "p@ss w0rd with spaces", QByteArray(300, 'k'),
                                     "\xc3\xa9t\xc3\xa9"};
    for (const QByteArray& text : texts) {
        CText first(CGlobal::scrambleText(text.constData()));
        CText second(CGlobal::scrambleText(text.constData()));
        ASSERT_TRUE(first && second);
        QByteArray block;
        ASSERT_TRUE(CDataCoding::fromBase64Strict(QByteArray(first.get()), block));
        // The block carries 8 bytes besides the text, so "abc" takes 11.
        EXPECT_EQ(block.size(), text.size() + 8);
        EXPECT_FALSE(block.contains(text));
        // Equal input must give different output, which is why each text is scrambled twice.
        EXPECT_STRNE(first.get(), second.get());
        // No key is passed, so the scrambled text itself has to carry what is needed to reverse
        // it.
        CText back1(CGlobal::unscrambleText(first.get()));
        CText back2(CGlobal::unscrambleText(second.get()));
        ASSERT_TRUE(back1 && back2);
        EXPECT_EQ(QByteArray(back1.get()), text);
        EXPECT_EQ(QByteArray(back2.get()), text);
    }
    // 11 bytes make four base64 groups, or 16 characters. The temporary owner lives until the full
    // expression ends, so strlen still reads valid memory.
    EXPECT_EQ(std::strlen(CText(CGlobal::scrambleText("abc")).get()), 16u);
    EXPECT_EQ(CGlobal::scrambleText(nullptr), nullptr);
    EXPECT_EQ(CGlobal::scrambleText(""), nullptr);
}

TEST_F(DataProtectionTest, UnscrambleRefusesDamagedTexts) {
    CText good(CGlobal::scrambleText("abc"));
    ASSERT_TRUE(good);
    QByteArray flipped(good.get());
    // The first character varies between runs, so the replacement depends on it and is sure to
    // differ.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';  // a text byte changed: the check fails
    // The flipped text is the one entry that is valid base64 and long enough, so it gets as far as
    // the check. The others fail on their form or on having fewer than 8 bytes.
    const QList<QByteArray> bad = {
        "",      "QUJD REVG",  "QQ===",     "AAAAAAAAAA==",  // 7 bytes
        flipped, "QUJD\tREVG", "QUJDREVG!", "QQ==QUJD",
    };
    EXPECT_EQ(CGlobal::unscrambleText(nullptr), nullptr);
    for (const QByteArray& text : bad) {
        EXPECT_EQ(CText(CGlobal::unscrambleText(text.constData())), nullptr) << text.constData();
    }
    // white space the reader tolerates
    QByteArray spaced(good.get());
    // Position 8 lies between two groups of four, and the spaces stand directly before a line end.
    // The same spaces inside a line would be refused.
    spaced.insert(8, "  \r\n");
    spaced.append("  ");
    CText back(CGlobal::unscrambleText(spaced.constData()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back.get(), "abc");
}

TEST(DataCodingTest, StrictBase64Reader) {
    struct Case {
        QByteArray text;
        bool valid;
        QByteArray decoded;
    };
    // Groups of four may be separated by LF or CRLF, and spaces may stand only before a line end
    // or at the end of the text. A lone CR, a tab, a leading space, an incomplete group, the URL
    // alphabet's '-' and padding before the end are refused. Empty text is valid and decodes to
    // nothing.
    const QList<Case> cases = {
        {"", true, ""},
        {"YWJj", true, "abc"},
        {"YWI=", true, "ab"},
        {"YQ==", true, "a"},
        {"YWJj\nZGVm", true, "abcdef"},
        {"YWJj\r\nZGVm\r\n", true, "abcdef"},
        {"YWJj  \nZGVm  ", true, "abcdef"},
        {"YW Jj", false, ""},
        {" YWJj", false, ""},
        {"YWJj\rZGVm", false, ""},
        {"YQ===", false, ""},
        {"Y===", false, ""},
        {"YQ==YWJj", false, ""},
        {"YWJ", false, ""},
        {"YW-j", false, ""},
        {"YWJj\t", false, ""},
    };
    for (const Case& c : cases) {
        // The preset shows whether a failed call wrote to its output; for valid empty text it must
        // be replaced by an empty array.
        QByteArray out = "untouched";
        EXPECT_EQ(CDataCoding::fromBase64Strict(c.text, out), c.valid) << c.text.constData();
        EXPECT_EQ(out, c.valid ? c.decoded : QByteArray("untouched")) << c.text.constData();
    }
}

TEST(DataCodingTest, HexForms) {
    EXPECT_EQ(CDataCoding::toHex(QByteArray("\x00\x0a\xff", 3)), QByteArray("000aff"));
    EXPECT_EQ(CDataCoding::fromHex("000AfF"), QByteArray("\x00\x0a\xff", 3));
    // A character that is no digit keeps its place and counts as 0, so "zz" is 00 and "1g" is 10.
    // QByteArray::fromHex would skip such characters and shift the rest.
    EXPECT_EQ(CDataCoding::fromHex("zz1g"), QByteArray("\x00\x10", 2));
    // A single last digit becomes the high half of its byte, giving c0 and not 0c.
    EXPECT_EQ(CDataCoding::fromHex("abc"), QByteArray("\xab\xc0", 2));
}
