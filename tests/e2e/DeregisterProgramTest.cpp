// "orq -deregister" through the real program, installed in the test's root,
// with the host's daemon control faked by esxcli. No controller answers
// here, so the provider step finds nothing to remove.
#include "HostCommand.h"
#include "OrqProgramTest.h"
#include "ProcessProbe.h"

namespace {

const QStringList kLockFiles = {QStringLiteral("/opt/orq/tmp/bmxrest.lock"),
                                QStringLiteral("/opt/orq/ondemand.lock"),
                                QStringLiteral("/opt/orq/service.lock")};
const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");

class DeregisterProgramTest : public OrqProgramTest {
protected:
    void SetUp() override {
        OrqProgramTest::SetUp();
        installProgram();
        for (const QString& lock : kLockFiles) {
            writeFile(lock, "");
        }
    }
    void TearDown() override {
        // the stand-in service and every esxcli end with the test
        EXPECT_TRUE(nothingLeftIn(root()));
        OrqProgramTest::TearDown();
    }
    // the agent's service as the installer registered it, running
    void serviceRuns() {
        writeFile(QStringLiteral("/opt/orq/bin/orqd.sh"), "");
        QProcess esxcli;
        esxcli.start(QStringLiteral("esxcli"), {"daemon", "control", "start", "-s", "orq"});
        ASSERT_TRUE(commandEnded(esxcli, 30000));
        ASSERT_TRUE(becomesTrue([&] { return exists(kPidFile); }));
    }
    QStringList locksLeft() const { return existing(kLockFiles); }
};

}  // namespace

TEST_F(DeregisterProgramTest, TheInstallersRunStopsTheServiceAndDeletesTheLockFiles) {
    serviceRuns();
    const Run r = run({"-deregister", "-installer"});
    EXPECT_EQ(r.status, 0);
    // after the adapter's word on the controller it cannot reach
    EXPECT_TRUE(r.output.endsWith(QStringLiteral("\nService deregistration successful\n")))
        << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("not running")));
    EXPECT_TRUE(fakeCalls(QStringLiteral("esxcli"))
                    .contains(QStringList{"daemon", "control", "stop", "-s", "orq"}));
    EXPECT_TRUE(becomesTrue([&] { return !exists(kPidFile); }));
    // the program's own locks too, made by this run
    EXPECT_EQ(locksLeft(), QStringList());
    EXPECT_TRUE(logText().contains(QStringLiteral("Deleted ") + rooted(kLockFiles.at(1))));
}

TEST_F(DeregisterProgramTest, WithoutTheInstallerTheLockFilesStay) {
    setEnv(QStringLiteral("TALVAR"), "1");
    const Run r = run({"-deregister"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        r.output.endsWith(QStringLiteral("\nORQ is not running as a service\n"
                                         "Service deregistration successful\n")))
        << r.output.toStdString();
    EXPECT_EQ(locksLeft(), kLockFiles);
}
