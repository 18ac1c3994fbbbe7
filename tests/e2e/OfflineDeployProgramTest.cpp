// "orq -deploy offlinehighsecurity" through the real program: the install
// set on a USB mount point of the fake mount's table, the components on the
// boot volume under the test's root.
#include "OrqProgramTest.h"

namespace {

class OfflineDeployProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        writeFile(QStringLiteral("/var/lib/fake-mount/table"),
                  "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
        writeFile(QStringLiteral("/vmfs/volumes/usb0/installset.json"),
                  R"({"Sequence": [
                      {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate",
                       "Filename": "a.zqexe", "ExecutionParameters": "-a  -b",
                       "WaitTimeSeconds": 600},
                      {"UpdatableBy": ["RuntimeAgent", "Other"], "Command": "ApplyUpdate",
                       "Filename": "b.zqexe", "ExecutionParameters": ""}]})");
        writeFile(QStringLiteral("/mnt/boot/packages/a.zqexe"), "a");
        writeFile(QStringLiteral("/mnt/boot/packages/b.zqexe"), "b");
    }
    QStringList staged() const {
        return QDir(rooted(QStringLiteral("/var/tmp/orq/stagingdirectory")))
            .entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(OfflineDeployProgramTest, InTheTalvarModeTheNamedComponentsAreStagedAndDeployed) {
    setEnv(QStringLiteral("TALVAR"), "1");
    const Run deploy = run({"-deploy", "offlinehighsecurity"});
    // the command reports through the log only, and always ends with 1
    EXPECT_EQ(deploy.status, 1);
    EXPECT_EQ(staged(), QStringList{QStringLiteral("a.zqexe")});
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("Deploying component (a.zqexe) with parameters (-a  -b)")),
              1)
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Deploying component (b.zqexe")));
}

TEST_F(OfflineDeployProgramTest, OutsideTheTalvarModeNothingIsCopied) {
    const Run deploy = run({"-deploy", "offlinehighsecurity"});
    EXPECT_EQ(deploy.status, 1);
    EXPECT_FALSE(exists(QStringLiteral("/var/tmp/orq/stagingdirectory")));
    // without a controller the runner refuses the command before it is built
    EXPECT_FALSE(logText().contains(QStringLiteral("Deploying component")));
}

}  // namespace
