#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <string_view>

#include "Swtpm.h"
#include "TcpListener.h"
#include "TokenStoreFixture.h"
#include "core/ResultCodes.h"
#include "vnic/TssTpmDevice.h"

using BMX::VNIC::TssTpmDevice;

static_assert(std::string_view(Swtpm::kSimulatorVariable) == TssTpmDevice::kSimulatorVariable,
              "the fixture names its simulator in the variable the device reads");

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

// The platform device through the software stack's swtpm connection to the
// simulator the fixture names, the last it tries.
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

// Without the variable no simulator is looked for: whoever listens where one
// would be never hears from the device, and a token save fails closed.
TEST_F(TssTpmDeviceTest, NoSimulatorIsReachedUnlessTheEnvironmentNamesOne) {
    unsetEnv(QString::fromLatin1(TssTpmDevice::kSimulatorVariable));
    TcpListener listener(8, Swtpm::kTpmPort);
    ASSERT_TRUE(listener.why.empty()) << listener.why;

    TssTpmDevice device;
    const bool connected = device.Connect();
    device.Close();
    writeFile(kVitalFile, QByteArray());
    const int32_t saved = save(kOwnId);
    if (!hostHasTpmDevice()) {
        EXPECT_FALSE(connected);
        EXPECT_EQ(saved, KXSRV_RC_ExceptionCaught);
        EXPECT_EQ(readFile(kVitalFile), QByteArray());
    }
    EXPECT_EQ(listener.taken(), 0);
    ASSERT_TRUE(listener.fill());
    EXPECT_EQ(listener.taken(), 1);
}

// What the variable may name: an IPv4 address and a port, nothing that
// would add to the software stack's connection.
TEST(TssTpmSimulatorTest, TheVariableNamesAnAddressAndAPort) {
    const struct {
        const char* value;
        const char* connection;
    } cases[] = {
        {"127.0.0.1:2321", "swtpm:host=127.0.0.1,port=2321"},
        {"10.1.2.3:65535", "swtpm:host=10.1.2.3,port=65535"},
        {"", ""},
        {"127.0.0.1", ""},
        {"127.0.0.1:", ""},
        {"127.0.0.1:0", ""},
        {"127.0.0.1:65536", ""},
        {"127.0.0.1:+2321", ""},
        {"127.0.0.1:2321,path=/tmp/tpm", ""},
        {"127.0.0.1,port=1:2321", ""},
        {"localhost:2321", ""},
        {"[::1]:2321", ""},
        {"127.1:2321", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(TssTpmDevice::SimulatorConnection(row.value), row.connection);
    }
    EXPECT_EQ(TssTpmDevice::SimulatorConnection(nullptr), "");
}
