#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>

#include "Swtpm.h"
#include "TokenStoreFixture.h"
#include "vnic/TssTpmDevice.h"

namespace {

bool hostHasTpmDevice() {
    return access("/dev/tpm0", F_OK) == 0 || access("/dev/tpmrm0", F_OK) == 0;
}

}  // namespace

class TssTpmDeviceTest : public TokenStoreFixture {
protected:
    void SetUp() override {
        TokenStoreFixture::SetUp();
        BMX::VNIC::SetTpmDeviceFactory(nullptr);  // the platform's device, not the fake
    }
};

// The platform device through the software stack's swtpm connection, the
// last it tries.
TEST_F(TssTpmDeviceTest, RandomBytesFromASoftwareTpm) {
    makeDir("/swtpm");
    Swtpm swtpm(QFile::encodeName(rooted("/swtpm")).toStdString());
    ASSERT_TRUE(swtpm.ready()) << swtpm.why();

    const kxsrv::TextBuffer id = kOwnId;
    BMX::VNIC::TPMUtilityCFGImpl store;
    ASSERT_TRUE(store.ConnectTPM(id));
    EXPECT_TRUE(store.ConnectTPM(id));
    const BMX::VNIC::ByteVector iv = store.GetRandomBytes(16);
    const BMX::VNIC::ByteVector key = store.GetRandomBytes(32);
    EXPECT_EQ(iv.size(), 16u);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, BMX::VNIC::ByteVector(32, 0));
    EXPECT_NE(BMX::VNIC::ByteVector(key.begin(), key.begin() + 16), iv);
    store.DisconnectTPM(id);
    store.DisconnectTPM(id);
    EXPECT_THROW(store.GetRandomBytes(16), std::logic_error);

    // a new record's IV and key come from it
    writeFile(kVitalFile, QByteArray());
    ASSERT_EQ(save(kOwnId), 0);
    std::string out;
    EXPECT_EQ(retrieve(kOwnId, out), 0);
    EXPECT_EQ(out, kToken);

    const QList<QByteArray> lines = tpmLog();
    EXPECT_EQ(lines.count("TPMLOG TPMUtility::ConnectTPM : hostAppId:\"XXa913\", "
                          "WarnMessage:\"Already Connected !\""),
              1);
    EXPECT_EQ(lines.count("TPMLOG TPMUtility::DisconnectTPM : hostAppId:\"XXa913\", "
                          "WarnMessage:\"Already Disconnected !\""),
              1);

    swtpm.stop();
    if (!hostHasTpmDevice()) {
        EXPECT_FALSE(store.ConnectTPM(id));
        EXPECT_TRUE(
            tpmLog().contains("TPMLOG TPMUtility::ConnectTPM : hostAppId:\"XXa913\", "
                              "ErrorMessage:\"TPM_ConnectTPMFailed\""));
    }
}
