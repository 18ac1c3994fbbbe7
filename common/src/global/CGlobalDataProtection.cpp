#include <openssl/evp.h>

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "global/CDataCoding.h"
#include "global/CGlobal.h"
#include "global/COpenSsl.h"

namespace {

// the scrambling's check value: a running value, value * multiplier + byte,
// starting from the seed (both fixed; scrambled texts never leave the process)
constexpr std::uint32_t kScrambleCheckSeed = 0x4f52510bu;
constexpr std::uint32_t kScrambleCheckMultiplier = 33u;
constexpr int kScrambleKeyBytes = 4;
constexpr int kScrambleCheckBytes = 4;

constexpr int kAes256KeyBytes = 32;
constexpr int kAes128KeyBytes = 16;
// the AES-256 form pads to whole 32-byte units, the AES-128 form to blocks
constexpr int kAes256PadUnit = 32;
constexpr int kAesBlock = 16;

using CipherContext = COpenSsl::Ptr<EVP_CIPHER_CTX>;

// The key from the leading digits of keyText; digits that are missing count
// as 0, so a short or empty key text never reads past its end.
QByteArray keyFromText(const QString& keyText, int keyBytes) {
    QByteArray key = CDataCoding::fromHex(keyText.left(keyBytes * 2).toLatin1());
    key.append(QByteArray(keyBytes - key.size(), '\0'));
    return key;
}

// CBC over whole blocks with the fixed vector and the cipher's own padding
// off; data must already be a multiple of the block size.
bool aesCbc(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& data, bool encrypt,
            QByteArray& out) {
    if (data.size() % kAesBlock != 0) {
        return false;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        return false;
    }
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, keyBytes, CGlobal::kAesFixedIv,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return false;
    }
    QByteArray result(data.size() + kAesBlock, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(result.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         data.size()) != 1 ||
        EVP_CipherFinal_ex(context.get(), outBytes + written, &last) != 1) {
        return false;
    }
    result.truncate(written + last);
    out = result;
    return true;
}

std::uint32_t scrambleCheck(const unsigned char* text, std::size_t length) {
    std::uint32_t value = kScrambleCheckSeed;
    for (std::size_t i = 0; i < length; ++i) {
        value = value * kScrambleCheckMultiplier + text[i];
    }
    return value;
}

// XOR from the last check byte back to the first text byte with the key
// bytes in turn; its own inverse
void scrambleXor(unsigned char* block, std::size_t textLength, const unsigned char* key) {
    std::size_t k = 0;
    for (std::size_t i = textLength + kScrambleCheckBytes; i-- > 0; ++k) {
        block[i] ^= key[k % kScrambleKeyBytes];
    }
}

char* mallocCopy(const QByteArray& bytes) {
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes.size()) + 1));
    if (copy != nullptr) {
        std::memcpy(copy, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        copy[bytes.size()] = '\0';
    }
    return copy;
}

}  // namespace

bool CGlobal::encryptToHex(const QString& plain, const QString& keyText, QString& cipherHex,
                           bool plainIsHex) {
    QByteArray data = plainIsHex ? CDataCoding::fromHex(plain.toLatin1()) : plain.toUtf8();
    // at least one zero byte, so the decrypted text always ends in a NUL
    data.append(QByteArray(kAes256PadUnit - data.size() % kAes256PadUnit, '\0'));
    QByteArray encrypted;
    if (!aesCbc(EVP_aes_256_cbc(), keyFromText(keyText, kAes256KeyBytes), data, true, encrypted)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Encryption failed"));
        return false;
    }
    const QByteArray hex = CDataCoding::toHex(encrypted);
    if (hex.size() != encrypted.size() * 2) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    cipherHex = QString::fromLatin1(hex);
    return true;
}

bool CGlobal::decryptFromHex(const QString& cipherHex, const QString& keyText, QString& plain,
                             bool plainAsHex) {
    const QByteArray cipher = CDataCoding::fromHex(cipherHex.toLatin1());
    // counted in digits: a stray half byte must not pass as a whole block
    if (cipher.isEmpty() || cipherHex.size() % (2 * kAes256PadUnit) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Decryption failed."));
        return false;
    }
    QByteArray data;
    if (!aesCbc(EVP_aes_256_cbc(), keyFromText(keyText, kAes256KeyBytes), cipher, false, data)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Decryption failed."));
        return false;
    }
    const int last = static_cast<unsigned char>(data.at(data.size() - 1));
    if (last >= 1 && last < kAes256PadUnit) {
        data.chop(last);
    }
    if (plainAsHex) {
        const QByteArray hex = CDataCoding::toHex(data);
        if (hex.size() != data.size() * 2) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Encoding data failed"));
            return false;
        }
        plain = QString::fromLatin1(hex);
    } else {
        const int nul = data.indexOf('\0');
        plain = QString::fromUtf8(nul < 0 ? data : data.left(nul));
    }
    return true;
}

int CGlobal::encryptData(const QString& plain, QString& cipherHex, const QString& keyText) {
    if (keyText.isEmpty()) {
        return 1;
    }
    // the update manager reads Latin-1; a text outside it is refused rather
    // than handed over with its characters replaced
    for (const QChar c : plain) {
        if (c.unicode() > 0xff) {
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("Data encryption failed: the text cannot be encoded as Latin-1"));
            return 1;
        }
    }
    const QByteArray text = plain.toLatin1();
    const int pad = (kAesBlock - text.size() % kAesBlock) % kAesBlock;
    QByteArray block(kAesBlock, static_cast<char>(pad));
    block.append(text);
    block.append(QByteArray(pad, static_cast<char>(pad)));
    QByteArray encrypted;
    if (!aesCbc(EVP_aes_128_cbc(), keyFromText(keyText, kAes128KeyBytes), block, true, encrypted)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Data encryption failed"));
        return 1;
    }
    if (encrypted.isEmpty() || encrypted.size() % kAesBlock != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Encrypted data size %1").arg(encrypted.size()));
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Data encryption success but either empty string is returned or "
                               "return string size is not multiple of 16"));
        return 1;
    }
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Data encryption success return buffer size is %1").arg(encrypted.size()));
    const QByteArray hex = CDataCoding::toHex(encrypted);
    if (hex.size() != encrypted.size() * 2) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Memory allocation failed"));
        return 1;
    }
    cipherHex = QString::fromLatin1(hex);
    return 0;
}

int CGlobal::randomNonZeroByte() {
    int value;
    do {
        value = std::rand();
    } while ((value & 0xff) == 0);
    return value;
}

char* CGlobal::scrambleText(const char* text) {
    if (text == nullptr || *text == '\0') {
        return nullptr;
    }
    const std::size_t length = std::strlen(text);
    QByteArray block(static_cast<int>(length) + kScrambleCheckBytes + kScrambleKeyBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    std::memcpy(bytes, text, length);
    const std::uint32_t check = scrambleCheck(bytes, length);
    for (int i = 0; i < kScrambleCheckBytes; ++i) {
        bytes[length + i] = static_cast<unsigned char>(check >> (8 * i));
    }
    unsigned char* key = bytes + length + kScrambleCheckBytes;
    for (int i = 0; i < kScrambleKeyBytes; ++i) {
        key[i] = static_cast<unsigned char>(randomNonZeroByte() & 0xff);
    }
    scrambleXor(bytes, length, key);
    char* result = mallocCopy(CDataCoding::toBase64(block));
    std::memset(block.data(), 0, static_cast<std::size_t>(block.size()));
    return result;
}

char* CGlobal::unscrambleText(const char* scrambled) {
    if (scrambled == nullptr) {
        return nullptr;
    }
    QByteArray block;
    if (!CDataCoding::fromBase64Strict(QByteArray(scrambled), block) ||
        block.size() < kScrambleCheckBytes + kScrambleKeyBytes) {
        return nullptr;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    const std::size_t length =
        static_cast<std::size_t>(block.size()) - kScrambleCheckBytes - kScrambleKeyBytes;
    scrambleXor(bytes, length, bytes + length + kScrambleCheckBytes);
    std::uint32_t stored = 0;
    for (int i = 0; i < kScrambleCheckBytes; ++i) {
        stored |= static_cast<std::uint32_t>(bytes[length + i]) << (8 * i);
    }
    const bool matches = stored == scrambleCheck(bytes, length);
    // the copy in block holds the clear text: wipe it before it is released
    QByteArray text = block.left(static_cast<int>(length));
    std::memset(block.data(), 0, static_cast<std::size_t>(block.size()));
    char* result = matches ? mallocCopy(text) : nullptr;
    std::memset(text.data(), 0, static_cast<std::size_t>(text.size()));
    return result;
}
