/*
 * Runs save, retrieve, list and remove through the request handler and checks what each leaves in
 * the vital file, with the fake TPM supplying the random bytes. A table drives most of it: a row
 * sets up the file, runs its calls and states whether the file is unchanged, missing or a valid
 * record. Failures are expected to leave the old bytes in place, since other ids may share the
 * record. The last case reads the debug log for the fixed error texts and for the absence of salts
 * and tokens.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <optional>
#include <string>

#include "FileSizeLimit.h"
#include "TokenStoreFixture.h"
#include "core/ResultCodes.h"
#include "vnic/AppTokenFixedBlob.h"

using BMX::VNIC::AppTokenFixedBlob;

namespace {

// Differs from kSalt in its last character alone, '-' for '.', which must be enough to give
// another key.
const std::string kOtherSalt =
    "TESTSLT_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
const std::string kOtherToken = "ffffffffffffffffeeeeeeeeeeeeeeee";

}  // namespace

class TokenStoreTest : public TokenStoreFixture {
protected:
    // Reads the file from disk each time, so the cases compare what was really written and not
    // what a store holds in memory.
    QByteArray vitalFile() const { return readFile(kVitalFile); }
    // a record the store wrote: its size, mode and marker
    void expectRecord() {
        const QByteArray record = vitalFile();
        EXPECT_EQ(record.size(), 770);
        EXPECT_TRUE(record.startsWith("KDX_VNIC_HDR"));
        struct stat status {};
        ASSERT_EQ(stat(QFile::encodeName(rooted(kVitalFile)).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
};

// Every operation through the request handler on a fresh store, as callers
// use it; the file afterwards is as the row says.
TEST_F(TokenStoreTest, OperationsOnTheVitalFile) {
    // Unchanged compares every byte with the state after arrange. Record checks size, marker and
    // mode, and leaves the contents to the row's own act.
    enum class After { Unchanged, Missing, Record };
    const std::string own = kOwnId;
    const std::string token = kToken;
    const struct {
        const char* name;
        // An empty array is not the same as none: it creates the file with no bytes, which the
        // store accepts as holding no tokens.
        std::optional<QByteArray> initial;  // none: no vital file
        std::function<void()> arrange;      // before the file is taken as "before"
        std::function<void()> act;
        After after;
    } cases[] = {
        {"an empty file holds nothing", QByteArray(), nullptr,
         [&] {
             // Prefilled to show that success with nothing stored still clears the caller's text.
             std::string out = "stale";
             EXPECT_EQ(retrieve(own, out), 0);
             EXPECT_EQ(out, "");
             std::string ids;
             EXPECT_EQ(list(own, ids), 0);
             EXPECT_EQ(ids, "stale");  // nothing appended
             EXPECT_EQ(remove(own), 0);
         },
         After::Unchanged},
        {"the first save makes the record from the TPM's bytes", QByteArray(), nullptr,
         [&] {
             ASSERT_EQ(save(own), 0);
             std::string out;
             EXPECT_EQ(retrieve(own, out), 0);
             EXPECT_EQ(out, token);
             std::string ids;
             EXPECT_EQ(list(own, ids), 0);
             EXPECT_EQ(ids, "stale " + own);
             // the IV drawn first, then the record key, on one connection closed again
             const QByteArray record = vitalFile();
             // The fake TPM counts up from 1, so the IV at 30 to 45 is 1 to 16 and the key at 46
             // to 77 is 17 to 48. Drawn the other way round, the key would hold 1 to 32.
             EXPECT_EQ(uint8_t(record[30]), 1);
             EXPECT_EQ(uint8_t(record[45]), 16);
             EXPECT_EQ(uint8_t(record[46]), 17);
             EXPECT_EQ(uint8_t(record[77]), 48);
             // Slot 0 starts at 78 and its token follows the 36 id characters; it must not be
             // there in plain text.
             EXPECT_NE(record.mid(78 + 36, 32), QByteArray(kToken));
             EXPECT_EQ(FakeTpmDevice::script().connects, 1);
             EXPECT_EQ(FakeTpmDevice::script().closes, 1);
         },
         After::Record},
        {"an eleventh id finds no slot", QByteArray(),
         [&] {
             // Ids "00..." to "09..." take all ten slots. They keep the ending that leads to the
             // same vital directory.
             for (int n = 0; n < 10; ++n) {
                 ASSERT_EQ(save(ownId(n)), 0);
             }
         },
         [&] { EXPECT_EQ(save(ownId(10)), KXSRV_RC_NoFreeSlotInBlob); }, After::Unchanged},
        {"every save draws a fresh IV and writes the other tokens under it", QByteArray(),
         [&] {
             ASSERT_EQ(save(own), 0);
             ASSERT_EQ(save(ownId(1), kOtherToken), 0);
         },
         [&] {
             const QByteArray before = vitalFile();
             ASSERT_EQ(save(own), 0);
             const QByteArray once = vitalFile();
             ASSERT_EQ(save(own), 0);
             const QByteArray twice = vitalFile();
             // the same token twice: other bytes each time, the IV and both
             // slots' tokens, under the record key that stays
             for (const QByteArray& record : {once, twice}) {
                 // Slot 1 starts at 78 + 68 = 146. The ids are stored in the clear, so they stay
                 // the same while the tokens after them change.
                 EXPECT_NE(record.mid(30, 16), before.mid(30, 16));
                 EXPECT_EQ(record.mid(46, 32), before.mid(46, 32));
                 EXPECT_EQ(record.mid(78, 36), before.mid(78, 36));
                 EXPECT_EQ(record.mid(146, 36), before.mid(146, 36));
             }
             // Reusing an IV under one key in CFB would give equal output for equal tokens and
             // show that nothing had changed.
             EXPECT_NE(twice.mid(30, 16), once.mid(30, 16));
             EXPECT_NE(twice.mid(78 + 36, 32), once.mid(78 + 36, 32));
             EXPECT_NE(twice.mid(146 + 36, 32), once.mid(146 + 36, 32));
             EXPECT_NE(once.mid(146 + 36, 32), before.mid(146 + 36, 32));
             // one connection for each save's IV
             EXPECT_EQ(FakeTpmDevice::script().connects, 2);
             EXPECT_EQ(FakeTpmDevice::script().closes, 2);
             std::string out;
             EXPECT_EQ(retrieve(own, out), 0);
             EXPECT_EQ(out, token);
             EXPECT_EQ(retrieve(ownId(1), out), 0);
             EXPECT_EQ(out, kOtherToken);
         },
         After::Record},
        {"no TPM: a save into a record fails as its creation does", QByteArray(),
         [&] {
             ASSERT_EQ(save(own), 0);
             FakeTpmDevice::script().opens = false;
         },
         [&] {
             // A new id and a replaced token both need a new IV, so neither can be saved without
             // the TPM. The store does not fall back on the IV it has.
             EXPECT_EQ(save(ownId(1)), KXSRV_RC_ExceptionCaught);
             EXPECT_EQ(save(own, kOtherToken), KXSRV_RC_ExceptionCaught);
             EXPECT_EQ(FakeTpmDevice::script().connects, 2);
         },
         After::Unchanged},
        {"a missing file fails every operation", std::nullopt, nullptr,
         [&] {
             EXPECT_EQ(save(own), KXSRV_RC_InvalidVitalFilePath);
             std::string out = "stale";
             EXPECT_EQ(retrieve(own, out), KXSRV_RC_InvalidVitalFilePath);
             EXPECT_EQ(out, "");
             std::string ids;
             EXPECT_EQ(list(own, ids), KXSRV_RC_InvalidVitalFilePath);
             // A failure also removes the "stale" entry, while a successful listing adds to it.
             EXPECT_EQ(ids, "");
             EXPECT_EQ(remove(own), KXSRV_RC_InvalidVitalFilePath);
         },
         After::Missing},
        {"a file of 1,025 bytes is no record",
         QByteArray("KDX_VNIC_HDR01") + QByteArray(1011, '\x01'), nullptr,
         [&] {
             // The file is 14 + 1,011 = 1,025 bytes, one more than a record may be read from.
             // Saving does not replace it with a new record, although its contents are unusable.
             EXPECT_EQ(save(own), KXSRV_RC_ParseNvBlobFailed);
             std::string out;
             EXPECT_EQ(retrieve(own, out), KXSRV_RC_ParseNvBlobFailed);
             std::string ids;
             EXPECT_EQ(list(own, ids), KXSRV_RC_ParseNvBlobFailed);
             EXPECT_EQ(remove(own), KXSRV_RC_ParseNvBlobFailed);
         },
         After::Unchanged},
        {"no TPM: the draw fails", QByteArray(), [&] { FakeTpmDevice::script().opens = false; },
         [&] {
             // The file is still empty afterwards: nothing is written before the random bytes are
             // there.
             EXPECT_EQ(save(own), KXSRV_RC_ExceptionCaught);
             EXPECT_EQ(FakeTpmDevice::script().connects, 1);
         },
         After::Unchanged},
        {"a TPM error: the connection is closed again", QByteArray(),
         [&] { FakeTpmDevice::script().randomFails = true; },
         [&] {
             // The device opens here and then throws from GetRandom, so it has to be closed on the
             // way out of the exception.
             EXPECT_EQ(save(own), KXSRV_RC_ExceptionCaught);
             EXPECT_EQ(FakeTpmDevice::script().closes, 1);
         },
         After::Unchanged},
        {"another salt does not decrypt", QByteArray(), [&] { ASSERT_EQ(save(own), 0); },
         [&] {
             std::string out = "stale";
             EXPECT_EQ(retrieve(own, out, kOtherSalt), KXSRV_RC_EncryptDecryptFailed);
             EXPECT_EQ(out, "");
         },
         After::Unchanged},
        {"another salt cannot join a record others hold tokens in", QByteArray(),
         [&] { ASSERT_EQ(save(ownId(1)), 0); },
         [&] { EXPECT_EQ(save(own, token, kOtherSalt), KXSRV_RC_EncryptDecryptFailed); },
         After::Unchanged},
        {"another salt takes over a record of this id alone", QByteArray(),
         [&] { ASSERT_EQ(save(own), 0); },
         [&] {
             // No other slot holds a token that would have to be decrypted with the old key first,
             // and this id's own token is being replaced anyway.
             ASSERT_EQ(save(own, kOtherToken, kOtherSalt), 0);
             std::string out;
             EXPECT_EQ(retrieve(own, out, kOtherSalt), 0);
             EXPECT_EQ(out, kOtherToken);
             EXPECT_EQ(retrieve(own, out), KXSRV_RC_EncryptDecryptFailed);
         },
         After::Record},
        {"a record without a key check decrypts under any key, as before", QByteArray(),
         [&] {
             ASSERT_EQ(save(own), 0);
             QByteArray record = vitalFile();
             // Bytes 14 to 29 hold the key check, and zeros there mean there is none. The record
             // stays usable, but a wrong salt is no longer noticed.
             record.replace(14, 16, QByteArray(16, '\0'));
             writeFile(kVitalFile, record);
         },
         [&] {
             std::string out;
             EXPECT_EQ(retrieve(own, out), 0);
             EXPECT_EQ(out, token);
             EXPECT_EQ(retrieve(own, out, kOtherSalt), 0);
             // A wrong key still yields 32 characters and result 0, just not the token.
             EXPECT_EQ(out.size(), 32u);
             EXPECT_NE(out, token);
         },
         After::Unchanged},
        {"a write that fails part-way leaves the old record", QByteArray(),
         [&] { ASSERT_EQ(save(own), 0); },
         [&] {
             {
                 // A record needs 770 bytes, so a limit of 500 stops the write in the middle. The
                 // inner block confines the limit to this one save.
                 const FileSizeLimit limit(500);
                 EXPECT_EQ(save(ownId(1)), KXSRV_RC_VitalFileWriteFailed);
             }
             std::string out;
             EXPECT_EQ(retrieve(own, out), 0);
             EXPECT_EQ(out, token);
             // Hidden entries are listed too, so a partly written temporary file left behind would
             // show.
             EXPECT_EQ(QDir(rooted("/opt/orq/vital"))
                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                       QStringList{"AppToken.dat"});
         },
         After::Unchanged},
        {"removing an absent id writes nothing", QByteArray(),
         [&] { ASSERT_EQ(save(ownId(1)), 0); }, [&] { EXPECT_EQ(remove(own), 0); },
         After::Unchanged},
        {"removing an id frees its slot", QByteArray(),
         [&] {
             ASSERT_EQ(save(own), 0);
             ASSERT_EQ(save(ownId(1)), 0);
         },
         [&] {
             EXPECT_EQ(remove(own), 0);
             std::string ids;
             EXPECT_EQ(list(own, ids), 0);
             EXPECT_EQ(ids, "stale " + ownId(1));
             std::string out;
             // Once there is a record, an absent id is an error; with an empty file the same call
             // succeeds with an empty token.
             EXPECT_EQ(retrieve(own, out), KXSRV_RC_AppIdNotFoundInBlob);
         },
         After::Record},
        {"a token of 31 characters is refused", QByteArray(), nullptr,
         [&] { EXPECT_EQ(save(own, token.substr(1)), KXSRV_RC_InvalidSize); }, After::Unchanged},
        {"an id without a vital directory has no file", QByteArray(), nullptr,
         [&] {
             // The end "A913" differs from the known one in letter case, so no directory is found
             // and the existing vital file is not touched.
             EXPECT_EQ(save("5c3e91d0-7a2b-4e66-9f14-b8d0c2e7A913"), KXSRV_RC_InvalidVitalFilePath);
         },
         After::Unchanged},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(rooted(kVitalFile));
        // Undoes what an earlier row set, such as a TPM that does not open.
        FakeTpmDevice::script() = FakeTpmDevice::Script();
        if (row.initial) {
            writeFile(kVitalFile, *row.initial);
        }
        // Rows without a setup carry an empty function, and calling that would throw.
        if (row.arrange) {
            row.arrange();
        }
        // Only the counts start again, so a row sees the connections of its own act. Failures set
        // by arrange stay, and so does the byte counter, which keeps later IVs different from
        // those drawn in arrange.
        FakeTpmDevice::script().connects = 0;
        FakeTpmDevice::script().closes = 0;
        const bool existed = exists(kVitalFile);
        const QByteArray before = existed ? vitalFile() : QByteArray();
        // A failed ASSERT in a row leaves just its lambda; the file check below and the later rows
        // still run.
        row.act();
        switch (row.after) {
            case After::Unchanged:
                EXPECT_TRUE(exists(kVitalFile));
                EXPECT_EQ(vitalFile(), before);
                break;
            case After::Missing:
                EXPECT_FALSE(exists(kVitalFile));
                break;
            case After::Record:
                expectRecord();
                break;
        }
    }
}

// The log names each failure with its fixed text, and no salt or plain token
// ever reaches it.
TEST_F(TokenStoreTest, LogNamesFailuresAndNeverTheSecrets) {
    const std::string own = kOwnId;
    writeFile(kVitalFile, QByteArray());
    FakeTpmDevice::script().opens = false;
    EXPECT_EQ(save(own), KXSRV_RC_ExceptionCaught);
    // Reading the log also starts a new one, so later checks see only lines written after this
    // point.
    const QList<QByteArray> noTpm = tpmLog();
    // The id is logged with its last four characters only, after "XX".
    EXPECT_TRUE(
        noTpm.contains("TPMLOG TPMUtility::ConnectTPM : hostAppId:\"XXa913\", "
                       "ErrorMessage:\"TPM_ConnectTPMFailed\""));
    // The failed connect does not end the save by itself. The draw that follows throws for want of
    // a connection, and that exception becomes the result code.
    EXPECT_TRUE(
        noTpm.contains("TPMLOG TPMUtilityCFGImpl::SaveAppToken : hostAppId:\"XXa913\", "
                       "ErrorMessage:\"Generic Exception No TPM device: ConnectTPM first\""));

    EXPECT_EQ(save("5c3e91d0-7a2b-4e66-9f14-b8d0c2e7ffff"), KXSRV_RC_InvalidVitalFilePath);
    QList<QByteArray> errors;
    for (const QByteArray& line : tpmLog()) {
        if (line.contains("ErrorMessage")) {
            errors << line.mid(line.indexOf("ErrorMessage"));
        }
    }
    // One failed lookup is reported at every level on its way out, from the missing path mapping
    // to the failed fetch. The list is compared whole, so order and number count too.
    const QList<QByteArray> unmapped = {
        "ErrorMessage:\"Vital Path Mapping Not Found for hostApp\"",
        "ErrorMessage:\"FilePath is empty\"",
        "ErrorMessage:\"TPM_InvalidVitalFilePath\"",
        "ErrorMessage:\"ReadVitalFile Failed\"",
        "ErrorMessage:\"FetchBlob failed\"",
    };
    EXPECT_EQ(errors, unmapped);

    FakeTpmDevice::script().opens = true;
    ASSERT_EQ(save(own), 0);
    std::string out;
    ASSERT_EQ(retrieve(own, out), 0);
    // A refused decryption belongs in the log under test as well, since an error path could give
    // away a salt as easily as a success.
    EXPECT_EQ(retrieve(own, out, kOtherSalt), KXSRV_RC_EncryptDecryptFailed);
    const QByteArray log = takeDebugLog();
    // Proves that the log was written at all; the checks for absent text would pass on an empty
    // one.
    EXPECT_TRUE(log.contains("InfoMessage:\"Success\""));
    EXPECT_FALSE(log.contains(kSalt));
    EXPECT_FALSE(log.contains(QByteArray::fromStdString(kOtherSalt)));
    EXPECT_FALSE(log.contains(kToken));
}
