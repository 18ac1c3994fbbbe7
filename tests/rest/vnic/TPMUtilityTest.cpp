/*
 * Tests what lies under the token store: rendering the system UUID as text, the cipher whose key
 * mixes the record key, that text and the salt, and the connection to the TPM. The cipher results
 * are checked against values worked out independently with Qt and openssl. The SMBIOS table is
 * state shared by the whole process and stays once loaded, so cases that need the UUID must start
 * before any table is there.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <string>

#include "CSmbiosTable.h"
#include "OpenSslTool.h"
#include "TokenStoreFixture.h"
#include "core/ResultCodes.h"
#include "smbios/SMBIOS.h"
#include "vnic/TPMUtility.h"

using BMX::VNIC::ByteVector;

namespace {

// The explicit length is needed because the first byte is zero, which would end a C string at
// once.
const std::string kUuid("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
// SMBIOS stores the first three fields with the low byte first: 00 11 22 33 reads as 33221100, 44
// 55 as 5544 and 66 77 as 7766. The last eight bytes keep their order.
const char kUuidText[] = "33221100-5544-7766-8899-AABBCCDDEEFF";

ByteVector bytesOf(const QByteArray& data) {
    return ByteVector(data.begin(), data.end());
}

QByteArray dataOf(const ByteVector& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

}  // namespace

class TPMUtilityTest : public TokenStoreFixture {
protected:
    // the system UUID as SMBIOS gives it; false when a table is loaded already
    // (each case starts without one)
    bool installUuid() {
        // With no table loaded the UUID reads as zeros. This lookup does not settle the matter: a
        // table written afterwards is still picked up.
        if (!(BMX::VNIC::FormatSystemUuid(SMBIOS::Instance.GetSystemUUID()) == kZeroText)) {
            return false;
        }
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(kUuid));
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
        return true;
    }

    const kxsrv::TextBuffer kZeroText = "00000000-0000-0000-0000-000000000000";
    // The cipher cases use it without ConnectTPM, as EncryptDecrypt needs no TPM.
    BMX::VNIC::TPMUtilityCFGImpl m_store;
};

TEST_F(TPMUtilityTest, UuidRendering) {
    const uint8_t zero[16] = {};
    EXPECT_EQ(textOf(BMX::VNIC::FormatSystemUuid(reinterpret_cast<const uint8_t*>(kUuid.data()))),
              kUuidText);
    EXPECT_EQ(textOf(BMX::VNIC::FormatSystemUuid(zero)), textOf(kZeroText));
}

// AES-256-CFB128 under SHA-256(record key, UUID text, salt), computed here
// by Qt and the openssl command.
TEST_F(TPMUtilityTest, CipherKeyBindsRecordKeySystemAndSalt) {
    ASSERT_TRUE(installUuid()) << "the SMBIOS table of an earlier case is still loaded";
    const QByteArray recordKey =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray iv = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    const QByteArray token = kToken;
    const struct {
        const char* name;
        QByteArray salt;
    } cases[] = {
        {"the salt", kSalt},
        {"one character changed", QByteArray(kSalt).replace(20, 1, "#")},
        {"no salt", QByteArray()},
    };
    QByteArray first;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Hashes 32 key bytes, 36 characters of UUID text and the 72 of the salt, 140 in all, into
        // the 32 bytes AES-256 takes. The parts are joined without separators, in this order.
        const QByteArray key =
            QCryptographicHash::hash(recordKey + kUuidText + row.salt, QCryptographicHash::Sha256);
        // CFB works as a stream cipher and adds no padding, so the 32 bytes of the token give 32
        // bytes of output.
        const QByteArray expected =
            OpenSslTool::output({"enc", "-aes-256-cfb", "-K", QString::fromLatin1(key.toHex()),
                                 "-iv", QString::fromLatin1(iv.toHex())},
                                token);
        BMX::VNIC::EncryptDecryptResponseForm form;
        form.hostAppId = kOwnId;
        form.recordKey = bytesOf(recordKey);
        form.salt = bytesOf(row.salt);
        form.iv = bytesOf(iv);
        form.input = bytesOf(token);
        m_store.EncryptDecrypt(form);
        ASSERT_EQ(form.result, 0);
        EXPECT_EQ(dataOf(form.output), expected);
        // The IV in the form is not advanced, so the same form's IV serves for the way back.
        EXPECT_EQ(dataOf(form.iv), iv);
        if (first.isEmpty()) {
            first = expected;
        } else {
            EXPECT_NE(expected, first);  // still 32 bytes and result 0: no integrity check
        }

        BMX::VNIC::EncryptDecryptResponseForm back;
        back.hostAppId = kOwnId;
        back.recordKey = form.recordKey;
        back.salt = form.salt;
        back.iv = form.iv;
        back.input = form.output;
        // Encrypting is the form's default, which is why the first form leaves this unset.
        back.encrypt = false;
        m_store.EncryptDecrypt(back);
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(dataOf(back.output), token);
    }

    // A wrong IV size comes back as a result code with empty output; no exception reaches the
    // caller.
    BMX::VNIC::EncryptDecryptResponseForm shortIv;
    shortIv.hostAppId = kOwnId;
    shortIv.iv = ByteVector(15, 1);
    shortIv.input = bytesOf(token);
    m_store.EncryptDecrypt(shortIv);
    EXPECT_EQ(shortIv.result, KXSRV_RC_ExceptionCaught);
    EXPECT_TRUE(shortIv.output.empty());
}

// A token saved on one system is refused on another rather than decrypted wrong.
TEST_F(TPMUtilityTest, AnotherSystemUuidIsRefused) {
    const std::string own = kOwnId;
    // The store needs the file to exist, even if empty, before it can save.
    writeFile(kVitalFile, QByteArray());
    ASSERT_EQ(save(own), 0);  // before the table exists: the UUID of zeros
    ASSERT_TRUE(installUuid()) << "the SMBIOS table of an earlier case is still loaded";
    std::string out;
    // CFB alone would hand back 32 wrong bytes with success. The refusal comes from the key check
    // kept in the record.
    EXPECT_EQ(retrieve(own, out), KXSRV_RC_EncryptDecryptFailed);
    EXPECT_EQ(out, "");
}

TEST_F(TPMUtilityTest, ConnectionStates) {
    const kxsrv::TextBuffer id = kOwnId;
    EXPECT_TRUE(m_store.ConnectTPM(id));
    // Connecting twice succeeds without opening the device again, so the count of 2 below is this
    // connection and the failed one.
    EXPECT_TRUE(m_store.ConnectTPM(id));
    EXPECT_EQ(m_store.GetRandomBytes(16).size(), 16u);
    m_store.DisconnectTPM(id);
    m_store.DisconnectTPM(id);
    EXPECT_FALSE(m_store.IsConnected());
    EXPECT_THROW(m_store.GetRandomBytes(16), std::logic_error);

    FakeTpmDevice::script().opens = false;
    EXPECT_FALSE(m_store.ConnectTPM(id));
    EXPECT_THROW(m_store.GetRandomBytes(16), std::logic_error);
    EXPECT_EQ(FakeTpmDevice::script().connects, 2);
    // Neither the second disconnect nor the failed connect closes the device.
    EXPECT_EQ(FakeTpmDevice::script().closes, 1);

    // By call: three lines for the first connect, one for the second, two for the disconnect, one
    // for its repeat and four for the connect that fails. The semaphore is taken before the device
    // is opened, and GetRandomBytes logs nothing here.
    const QList<QByteArray> expected = {
        "Semaphore object is not implemented for VMWare",
        "Semaphore lock operation is not implemented for VMWare",
        "Semaphore object grabbed successfully.",
        "Already Connected !",
        "ReleaseSignal is not implemented for VMWare",
        "Semaphore object released successfully.",
        "Already Disconnected !",
        "Semaphore object is not implemented for VMWare",
        "Semaphore lock operation is not implemented for VMWare",
        "Semaphore object grabbed successfully.",
        "TPM_ConnectTPMFailed",
    };
    QList<QByteArray> messages;
    for (const QByteArray& line : tpmLog()) {
        // Matches both InfoMessage and ErrorMessage. The text starts 9 characters on, after the
        // opening quote, and the length of size - at - 10 also drops the closing one.
        const int at = line.indexOf("Message:\"");
        messages << line.mid(at + 9, line.size() - at - 10);
    }
    EXPECT_EQ(messages, expected);
}
