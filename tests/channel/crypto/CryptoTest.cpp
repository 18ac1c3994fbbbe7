/*
 * Checks the crypto wrappers against results they did not produce themselves: the openssl command
 * for digests, HMACs, ECDH, CBC and CFB, and published vectors for GCM and CFB. The digest and
 * dgst helpers compute the same value along both routes, and the derivation test rebuilds the
 * channel key from those parts. The ECDH test also fixes the order of calls: curve, key pair, peer
 * key, shared secret, derivation. Lengths passed by pointer to the key export carry the buffer
 * size in and the written size out.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <string>
#include <vector>

#include "COrqTest.h"
#include "TestPki.h"
#include "core/ControllerProtocol.h"
#include "core/ResultCodes.h"
#include "crypto/Crypto.h"
#include "crypto/ECDH.h"
#include "crypto/MsgDigest.h"
#include "crypto/SymmetricCipher.h"
#include "crypto/SymmetricKey.h"

using namespace kxsrv::crypto;

// The digests, the key derivation, ECDH and AES against the openssl command
// or published vectors.
class CryptoTest : public CPkiTest {
protected:
    QByteArray digest(uint32_t algorithm, const QByteArray& data, const QByteArray& key = {}) {
        QByteArray out(64, '\0');
        // The probe exists just to learn the output size. An empty key is passed as null, because
        // constData() of an empty QByteArray is not null and a key pointer is what selects the
        // HMAC.
        MsgDigest probe(algorithm, key.isEmpty() ? nullptr : key.constData(), size_t(key.size()));
        out.resize(int(probe.GetSize()));
        // A failure is recorded but does not stop the helper, so the caller still gets a buffer to
        // compare.
        EXPECT_EQ(_CreateMsgDigest(algorithm, data.constData(), size_t(data.size()), out.data(),
                                   size_t(out.size()), key.isEmpty() ? nullptr : key.constData(),
                                   size_t(key.size())),
                  0);
        return out;
    }

    // "openssl dgst" of data, optionally an HMAC with a key given in hex
    QByteArray dgst(const QString& name, const QByteArray& data, const QByteArray& hexKey = {}) {
        QStringList arguments{"dgst", "-" + name, "-binary"};
        // The key travels as hex because it may contain zero bytes, as the padded key of the
        // derivation test does, and these cannot be part of a command argument.
        if (!hexKey.isEmpty()) {
            arguments << "-mac"
                      << "HMAC"
                      << "-macopt"
                      << "hexkey:" + QString::fromLatin1(hexKey);
        }
        return pki().openssl(arguments, data);
    }
};

TEST_F(CryptoTest, DigestsAndHmacsMatchTheOpensslCommand) {
    const QByteArray data = "the quick brown fox";
    const QByteArray key = "a key";
    const struct {
        uint32_t algorithm;
        const char* name;
        // Sets both the openssl call and whether digest() receives a key. The key decides between
        // digest and HMAC, not the 0x100 bit: 0x01000002 with a key is expected to be an HMAC
        // although the bit is clear.
        bool keyed;
    } cases[] = {
        {0x00A00002, "sha1", false},   {0x00A00102, "sha1", false},  // SHA-1 ignores the HMAC bit
        {0x01000002, "sha256", false}, {0x01800002, "sha384", false},
        {0x02000002, "sha512", false}, {0x02000102, "sha512", false},  // no key: a digest
        {0x02000002, "sha512", true},                                  // a key: an HMAC
        {0x01000002, "sha256", true},  {0x01800102, "sha384", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const QByteArray expected = c.keyed ? dgst(c.name, data, key.toHex()) : dgst(c.name, data);
        EXPECT_EQ(digest(c.algorithm, data, c.keyed ? key : QByteArray()), expected);
    }
}

TEST_F(CryptoTest, DigestSizesAndRefusals) {
    // Identifiers that differ in the 0x100 bit alone share one digest type, whereas the 0x200 bit
    // in the next line makes the identifier unknown.
    EXPECT_EQ(GetMsgDigestType(0x01000102), GetMsgDigestType(0x01000002));
    EXPECT_EQ(GetMsgDigestType(0x01800202), nullptr);
    EXPECT_EQ(GetMsgDigestType(0x00800001), nullptr);

    MsgDigest sha384(0x01800002);
    sha384.Update("x", 1);
    uint8_t small[32];
    // SHA-384 yields 48 bytes. The short buffer is refused; the digest is not truncated to 32.
    EXPECT_EQ(sha384.Finish(small, sizeof small), KXSRV_RC_BufferTooSmall);

    // Construction does not report the unknown algorithm. It shows as a size of 0 and as a failure
    // once Finish() is called, so callers have to check one of these.
    MsgDigest unknown(0x03000002);
    EXPECT_EQ(unknown.GetSize(), 0u);
    uint8_t out[64];
    EXPECT_EQ(unknown.Finish(out, sizeof out), KXSRV_RC_GeneralFailure);
}

TEST_F(CryptoTest, ChannelKeyDerivationMatchesAnIndependentComputation) {
    // 48 bytes, the size of a P-384 shared secret. The fill gives 1, 8, 15 and so on modulo 256,
    // with no value repeated, so swapped or dropped bytes would change the result.
    QByteArray secret(48, '\0');
    for (int i = 0; i < secret.size(); ++i) {
        secret[i] = char(i * 7 + 1);
    }
    // K = SHA-384(Z), padded with zeros to 64 bytes, keys HMAC-SHA-512 over
    // u32le 1 | label | 0 | context | u32le 512
    const QByteArray k = dgst("sha384", secret) + QByteArray(16, '\0');
    // The explicit length is needed because the literal contains zero bytes at which a plain
    // conversion would stop.
    QByteArray m("\x01\x00\x00\x00", 4);
    m += ControllerProtocol::kKeyDerivationLabel;
    m += QByteArray(1, '\0');
    m += ControllerProtocol::kKeyDerivationContext;
    // 512 is 0x200, hence 00 02 00 00 in little-endian order. It counts bits: the full 64 bytes of
    // HMAC output, of which the key takes the first 32.
    m += QByteArray("\x00\x02\x00\x00", 4);
    // Nine bytes are fixed (4 + 1 + 4), which leaves 22 for label and context together. Changing
    // the length of either constant trips this check before the less telling comparison of keys.
    ASSERT_EQ(m.size(), 31);
    const QByteArray expected = dgst("sha512", m, k.toHex()).left(32);

    uint8_t out[32] = {};
    EXPECT_EQ(DeriveKey_QROP(secret.constData(), size_t(secret.size()), out, sizeof out), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 32), expected);

    uint8_t untouched[16] = {};
    EXPECT_EQ(DeriveKey_QROP(secret.constData(), size_t(secret.size()), untouched, 16),
              KXSRV_RC_InvalidSize);
    // The size is refused before anything is written, so the caller's buffer keeps its contents.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(untouched), 16), QByteArray(16, '\0'));

    SymmetricKey key(kAlgAes256Gcm);
    EXPECT_EQ(DeriveKey(0x308, secret.constData(), size_t(secret.size()), key),
              KXSRV_RC_InvalidAlgorithm);
    EXPECT_EQ(DeriveKey(kDeriveQrop, secret.constData(), size_t(secret.size()), key), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.GetKeyData()), 32), expected);
    // This derivation does no hashing: the key becomes the first 32 bytes of the secret, replacing
    // the key derived just before.
    EXPECT_EQ(DeriveKey(kDeriveCopy, secret.constData(), size_t(secret.size()), key), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.GetKeyData()), 32), secret.left(32));
}

namespace {
// the SubjectPublicKeyInfo of an uncompressed P-384 point
QByteArray p384PublicKeyDer(const QByteArray& point) {
    // The 23 header bytes contain fixed lengths, so they fit a point of exactly 97 bytes. Together
    // that makes the 120 bytes also expected of the peer's public key below.
    return QByteArray::fromHex("3076301006072a8648ce3d020106052b81040022036200") + point;
}
}  // namespace

TEST_F(CryptoTest, EcdhAgreesWithTheOpensslCommand) {
    ECDH ours;
    uint8_t point[256];
    // The successful export further down uses this variable again, so it relies on the refused
    // call not shrinking the value below 97.
    size_t length = sizeof point;
    EXPECT_EQ(ours.ExportOurPublicKey(point, &length), KXSRV_RC_InvalidOperation);
    EXPECT_EQ(ours.GenerateKeyPair(), KXSRV_RC_InvalidOperation);  // no curve yet
    // An unknown curve is refused without spoiling the object: the valid one can still be set
    // afterwards.
    EXPECT_EQ(ours.SetCurve(0x01808005), KXSRV_RC_GeneralFailure);
    ASSERT_EQ(ours.SetCurve(kAlgEcdhP384), 0);
    ASSERT_EQ(ours.GenerateKeyPair(), 0);
    // An existing key pair is not replaced, since the peer may already have been sent its public
    // half.
    EXPECT_EQ(ours.GenerateKeyPair(), KXSRV_RC_InvalidOperation);
    size_t small = 64;
    EXPECT_EQ(ours.ExportOurPublicKey(point, &small), KXSRV_RC_BufferTooSmall);
    ASSERT_EQ(ours.ExportOurPublicKey(point, &length), 0);
    // One format byte and two coordinates of 48 bytes each: 1 + 2 * 48 = 97.
    ASSERT_EQ(length, 97u);
    EXPECT_EQ(point[0], 0x04);  // uncompressed

    SymmetricKey key(kAlgAes256Gcm);
    // The secret needs the peer's key, and the derivation in the next line needs the secret; each
    // step refuses to run early.
    EXPECT_EQ(ours.ComputeSharedSecret(), KXSRV_RC_InvalidOperation);
    EXPECT_EQ(ours.DeriveKey(kDeriveCopy, key), KXSRV_RC_InvalidOperation);
    // Right length and right format byte, with the unlisted bytes zero, so the refusal has to come
    // from testing the point against the curve. The valid import below also shows that a refused
    // point does not take the peer's place.
    const uint8_t offCurve[97] = {0x04, 1, 2, 3};
    EXPECT_EQ(ours.ImportPeerPublicKey(offCurve, sizeof offCurve), KXSRV_RC_GeneralFailure);

    // the peer's key pair from the command; its point is the tail of its public key
    pki().makeKey("peer", "ec");
    const QByteArray peerDer =
        pki().openssl({"pkey", "-in", pki().keyPath("peer"), "-pubout", "-outform", "DER"});
    ASSERT_EQ(peerDer.size(), 120);
    ASSERT_EQ(ours.ImportPeerPublicKey(peerDer.right(97).constData(), 97), 0);
    EXPECT_EQ(ours.ImportPeerPublicKey(peerDer.right(97).constData(), 97),
              KXSRV_RC_InvalidOperation);
    ASSERT_EQ(ours.ComputeSharedSecret(), 0);

    // Wraps our exported point so that openssl can run the exchange from the other side, with the
    // peer's private key. Equal secrets then prove both the export and the computation.
    pki().write("ours.der", p384PublicKeyDer(QByteArray(reinterpret_cast<char*>(point), 97)));
    const QByteArray secret =
        pki().openssl({"pkeyutl", "-derive", "-inkey", pki().keyPath("peer"), "-peerkey",
                       pki().path("ours.der"), "-peerform", "DER"});
    ASSERT_EQ(secret.size(), 48);
    // kDeriveCopy exposes the leading 32 bytes of the raw secret, which lets it be compared
    // directly. The second derivation below shows that the secret remains available after the
    // first.
    ASSERT_EQ(ours.DeriveKey(kDeriveCopy, key), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.GetKeyData()), 32), secret.left(32));
    uint8_t expected[32];
    ASSERT_EQ(DeriveKey_QROP(secret.constData(), 48, expected, 32), 0);
    ASSERT_EQ(ours.DeriveKey(kDeriveQrop, key), 0);
    EXPECT_EQ(std::memcmp(key.GetKeyData(), expected, 32), 0);
}

TEST_F(CryptoTest, GcmMatchesThePublishedVectorAndRefusesAChangedTag) {
    // AES-256 GCM, test case 15 of the published GCM test vectors
    const QByteArray keyBytes =
        QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray iv = QByteArray::fromHex("cafebabefacedbaddecaf888");
    const QByteArray plain = QByteArray::fromHex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const QByteArray cipherText = QByteArray::fromHex(
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
        "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
    const QByteArray tag = QByteArray::fromHex("b094dac5d93471bdec1a502270e3cc6c");

    SymmetricKey key(kAlgAes256Gcm);
    EXPECT_EQ(key.GetKeyLength(), 32);
    key.SetKeyBytes(keyBytes.constData());
    SymmetricCipher cipher(&key);
    // As long as the plain text: GCM adds no padding, and the tag goes to its own 16-byte buffer.
    QByteArray out(plain.size(), '\0');
    QByteArray outTag(16, '\0');
    size_t outLength = 0;
    ASSERT_EQ(cipher.EncryptAuthenticated(plain.constData(), size_t(plain.size()), out.data(),
                                          &outLength, iv.constData(), 12, outTag.data(), 16),
              0);
    EXPECT_EQ(outLength, size_t(plain.size()));
    EXPECT_EQ(out, cipherText);
    EXPECT_EQ(outTag, tag);

    // in place, as the channel decrypts its packets
    QByteArray buffer = cipherText;
    ASSERT_EQ(cipher.DecryptAuthenticated(buffer.constData(), size_t(buffer.size()), buffer.data(),
                                          &outLength, iv.constData(), 12, tag.constData(), 16),
              0);
    EXPECT_EQ(buffer, plain);

    // Changes the first and then the last byte of the tag, so a comparison that stopped early or
    // began late would be caught.
    for (int i : {0, 15}) {
        QByteArray changed = tag;
        changed[i] = char(changed[i] ^ 0x01);
        // Decryption runs in place and has overwritten the buffer, so each round needs the cipher
        // text afresh.
        buffer = cipherText;
        EXPECT_EQ(
            cipher.DecryptAuthenticated(buffer.constData(), size_t(buffer.size()), buffer.data(),
                                        &outLength, iv.constData(), 12, changed.constData(), 16),
            KXSRV_RC_IncorrectGCMTag)
            << i;
    }
    // A GCM key is refused by the calls that have no tag, and the CBC and CFB keys are refused by
    // the authenticated call in the next test.
    EXPECT_EQ(cipher.Encrypt(plain.constData(), 16, out.data(), &outLength, iv.constData(), 12),
              KXSRV_RC_NotSupported);
    EXPECT_EQ(cipher.Decrypt(plain.constData(), 16, out.data(), &outLength, iv.constData(), 12),
              KXSRV_RC_NotSupported);

    SymmetricCipher keyless;
    EXPECT_EQ(keyless.Encrypt(plain.constData(), 16, out.data(), &outLength, iv.constData(), 16),
              KXSRV_RC_InvalidOperation);
}

TEST_F(CryptoTest, CbcAndCfbMatchTheOpensslCommand) {
    const QByteArray keyBytes =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
    const struct {
        uint32_t algorithm;
        const char* command;
    } modes[] = {{kAlgAes256Cbc, "-aes-256-cbc"}, {kAlgAes256Cfb, "-aes-256-cfb"}};
    for (const auto& mode : modes) {
        // In CBC, 5 bytes are padded to 16, 16 bytes gain a whole block and become 32, and 40
        // bytes become 48. CFB leaves all three lengths as they are.
        for (const QByteArray& plain :
             {QByteArray("short"), QByteArray(16, 'x'), QByteArray(40, 'y')}) {
            SCOPED_TRACE(std::string(mode.command) + " " + std::to_string(plain.size()));
            const QByteArray expected =
                pki().openssl({"enc", mode.command, "-K", QString::fromLatin1(keyBytes.toHex()),
                               "-iv", QString::fromLatin1(iv.toHex())},
                              plain);
            SymmetricKey key(mode.algorithm);
            key.SetKeyBytes(keyBytes.constData());
            SymmetricCipher cipher(&key);
            // Room for a full block of padding, the most that CBC can add. The buffer is cut to
            // the reported length before it is compared.
            QByteArray out(plain.size() + 16, '\0');
            size_t length = 0;
            ASSERT_EQ(cipher.Encrypt(plain.constData(), size_t(plain.size()), out.data(), &length,
                                     iv.constData(), 16),
                      0);
            out.resize(int(length));
            EXPECT_EQ(out, expected);
            QByteArray back(out.size() + 16, '\0');
            ASSERT_EQ(cipher.Decrypt(out.constData(), size_t(out.size()), back.data(), &length,
                                     iv.constData(), 16),
                      0);
            EXPECT_EQ(back.left(int(length)), plain);
            uint8_t tag[16];
            EXPECT_EQ(cipher.EncryptAuthenticated(plain.constData(), 4, out.data(), &length,
                                                  iv.constData(), 12, tag, 16),
                      KXSRV_RC_NotSupported);
        }
    }
    // the published CFB128-AES256 vector: a stream mode, as long as its input
    SymmetricKey key(kAlgAes256Cfb);
    // The byte array is a temporary that ends with this statement, while encryption happens later,
    // so the test relies on the key holding its own copy.
    key.SetKeyBytes(
        QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
            .constData());
    SymmetricCipher cipher(&key);
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
    QByteArray out(32, '\0');
    size_t length = 0;
    ASSERT_EQ(
        cipher.Encrypt(plain.constData(), 16, out.data(), &length,
                       QByteArray::fromHex("000102030405060708090a0b0c0d0e0f").constData(), 16),
        0);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(out.left(16).toHex(), "dc7e84bfda79164b7ecd8486985d3860");
}

TEST_F(CryptoTest, RandomBytesAndKeys) {
    uint8_t a[32] = {};
    uint8_t b[32] = {};
    ASSERT_EQ(GenerateRandomBytes(a, sizeof a), 0);
    ASSERT_EQ(GenerateRandomBytes(b, sizeof b), 0);
    // Two independent 32-byte values coincide with a chance of 1 in 2^256, so equality means that
    // the generator repeats itself.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

    SymmetricKey key(kAlgAes256Gcm);
    const std::vector<uint8_t> zero(32, 0);
    // A new key is all zeros until bytes are set, derived or generated, which makes the change
    // after GenerateKey() visible.
    EXPECT_EQ(std::memcmp(key.GetKeyData(), zero.data(), 32), 0);
    ASSERT_EQ(key.GenerateKey(), 0);
    EXPECT_NE(std::memcmp(key.GetKeyData(), zero.data(), 32), 0);
    uint8_t copy[32];
    // The call takes no buffer size, so the caller must provide GetKeyLength() bytes, 32 for this
    // algorithm.
    EXPECT_EQ(key.GetKeyBytes(copy), 0);
    EXPECT_EQ(std::memcmp(copy, key.GetKeyData(), 32), 0);
    SymmetricKey aes128(0x00800003);
    EXPECT_EQ(aes128.GetKeyLength(), 16);
}
