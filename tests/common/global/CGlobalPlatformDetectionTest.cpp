#include <gtest/gtest.h>

#include <QFile>

#include "COrqTest.h"
#include "global/CGlobal.h"

namespace {

class PlatformDetectionTest : public COrqTest {
protected:
    void TearDown() override {
        CGlobal::s_isSupportedPlatform = m_saved;
        COrqTest::TearDown();
    }
    bool detect() {
        CGlobal::s_isSupportedPlatform = !CGlobal::s_isSupportedPlatform;
        CGlobal::detectSupportedPlatform();
        return CGlobal::s_isSupportedPlatform;
    }
    bool m_saved = CGlobal::s_isSupportedPlatform;
};

}  // namespace

TEST_F(PlatformDetectionTest, ControllerFunctionInTheDeviceList) {
    struct Case {
        const char* controller;  // FAKE_LSPCI_CONTROLLER
        bool supported;
        const char* prefix;
    };
    const Case cases[] = {
        {"1", true, "ORQ."},
        {"0", false, "KXORQ."},
        {"old", false, "KXORQ."},  // an unsupported controller generation
    };
    for (const Case& c : cases) {
        setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), c.controller);
        EXPECT_EQ(detect(), c.supported) << c.controller;
        QString fullId;
        CGlobal::getFullMessageId(34, fullId);
        EXPECT_EQ(fullId, QString::fromLatin1(c.prefix) + QStringLiteral("6.2.1.Success"));
    }
    const QList<QStringList> calls = fakeCalls(QStringLiteral("lspci"));
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0], QStringList{QStringLiteral("-p")});
}

TEST_F(PlatformDetectionTest, AFailingOrMissingLspciMeansUnsupported) {
    setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "1");
    setFakeExit(QStringLiteral("lspci"), 1);
    // the pipe's status is grep's: a matching line still counts
    EXPECT_TRUE(detect());
    setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "0");
    EXPECT_FALSE(detect());
    // the pattern is the only thing that decides; a line of the right shape
    // with another maker's ids does not match
    setFakeStdout(QStringLiteral("lspci"), "0000:03:00.0  1e6c:0231 1e6b:0a12\n");
    EXPECT_FALSE(detect());
    setFakeStdout(QStringLiteral("lspci"), "0000:03:00.0  1e6b:02ff 1e6b:0a13\n");
    EXPECT_TRUE(detect());
    // no lspci at all
    setEnv(QStringLiteral("PATH"), QFile::encodeName(fakeBinDir()));
    EXPECT_FALSE(detect());
}
