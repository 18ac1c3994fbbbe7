// "orq -configure" through the real program. The program does not reach the
// emulator's namespaces yet, so these runs cover what needs no controller:
// the refusal outside the TALVAR mode, an empty task list and the staging
// from a USB mount point that already holds the signature files.
#include <QFileInfo>

#include "OrqProgramTest.h"

namespace {

const QString kSignatures = QStringLiteral("/opt/orq/signature_files/");

class ConfigureProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        writeFile(QStringLiteral("/var/lib/fake-mount/table"),
                  "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
        writeFile(QStringLiteral("/vmfs/volumes/usb0/biosActuatorZIP.sig"), "sig");
        writeFile(QStringLiteral("/vmfs/volumes/usb0/key.pub"), "key");
    }
    bool copiedExecutable(const QString& name) const {
        const QFileInfo info(rooted(kSignatures + name));
        return info.isFile() && (info.permissions() & QFileDevice::ExeOwner);
    }
};

TEST_F(ConfigureProgramTest, InTheTalvarModeSignatureFilesOnAUsbPointAreStaged) {
    setEnv(QStringLiteral("TALVAR"), "1");
    const Run stage = run({"-configure", "options=bios", "stage"});
    EXPECT_EQ(stage.status, 0) << logText().right(3000).toStdString();
    EXPECT_TRUE(copiedExecutable(QStringLiteral("biosActuatorZIP.sig")));
    EXPECT_TRUE(copiedExecutable(QStringLiteral("key.pub")));
}

TEST_F(ConfigureProgramTest, WithoutATaskListTheConfigurationFails) {
    setEnv(QStringLiteral("TALVAR"), "1");
    EXPECT_EQ(run({"-configure", "options=bios"}).status, 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("Updating Task State to Running")));
}

TEST_F(ConfigureProgramTest, OutsideTheTalvarModeNothingIsStaged) {
    EXPECT_EQ(run({"-configure", "options=bios", "stage"}).status, 1);
    EXPECT_FALSE(exists(kSignatures + QStringLiteral("key.pub")));
}

}  // namespace
