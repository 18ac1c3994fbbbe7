// "orq -configure" through the real program against the emulator, which it
// reaches over the channel (a generation 5 controller): the task lists on
// the controller, the floppy device and the fake mount table under the
// test's root, and one virtual clock shared with the program.
#include <QFileInfo>

#include "ConfigureTasks.h"
#include "ControllerViewFixture.h"
#include "OrqProgramTest.h"

namespace {

using namespace ConfigureTasks;

const QString kSignatures = QStringLiteral("/opt/orq/signature_files/");
const QString kTable = QStringLiteral("/var/lib/fake-mount/table");

class ConfigureControllerProgramTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        makeDir(QStringLiteral("/tmp"));
        setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "1");
        setEnv(QStringLiteral("ORQ_SHARED_CLOCK"), QFile::encodeName(rooted(kClock)));
        unsetEnv(QStringLiteral("TALVAR"));
        unsetEnv(QStringLiteral("MINISOTALVAR"));
        writeFile(kTable, "/dev/sda1 on / type ext4 (rw)\n");
        startChannel(3);
    }

    // both task lists hold the tasks; more scenario parts join
    void tasks(const std::vector<std::string>& list, const std::string& scenario = "{}") {
        resources(taskLists(list));
        emulator().apply(bmxemu::parseScenarioText(scenario));
    }
    OrqRun run(const QStringList& arguments, bool talvar = true) {
        if (talvar) {
            setEnv(QStringLiteral("TALVAR"), "1");
        }
        return runOrqProgram(arguments);
    }
    Json::Value held(const char* path) {
        const bmxemu::RedfishResource* found = emulator().model().redfish().find(path);
        return found == nullptr ? Json::Value() : found->body["TaskSettings"];
    }
    static std::string stateOf(const Json::Value& list, int index) {
        return list[index]["Properties"]["TaskResults"]["TaskState"].asString();
    }
    qint64 virtualNow() const { return readFile(kClock).trimmed().toLongLong(); }
    QString programLog() const { return orqLogText(rooted(QStringLiteral("/opt/orq/tmp"))); }
    bool executable(const QString& name) const {
        const QFileInfo info(rooted(kSignatures + name));
        return info.isFile() && (info.permissions() & QFileDevice::ExeOwner);
    }

    static inline const QString kClock = QStringLiteral("/clock");
};

// Without stored credentials the production controller refuses the login, so
// the command runner ends the run before the command is built; the
// command's own refusal outside the TALVAR mode is shown by its unit tests.
TEST_F(ConfigureControllerProgramTest, OutsideTheTalvarModeNoTaskListIsAsked) {
    tasks({task("BIOS", 1, "Pending")});
    EXPECT_EQ(run({"-configure", "options=bios"}, false).status, 1);
    EXPECT_TRUE(sent("GET", kAgentTasks).empty());
    EXPECT_TRUE(sent("GET", kManagerTasks).empty());
    EXPECT_TRUE(sent("PATCH", kAgentTasks).empty());
}

TEST_F(ConfigureControllerProgramTest, ARunningTaskIsSkippedAndAPendingStorageTaskLeftAlone) {
    tasks({task("BIOS", 1, "Running"), task("STORAGE", 2, "Pending")});
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 0) << configure.output.toStdString();
    EXPECT_TRUE(configure.output.contains(
        QStringLiteral("No configuration requested for BIOS; skipping configuration for BIOS")));
    EXPECT_TRUE(sent("PATCH", kAgentTasks).empty());
    EXPECT_TRUE(sent("PATCH", kManagerTasks).empty());
    EXPECT_EQ(stateOf(held(kAgentTasks), 0), "Running");
    EXPECT_EQ(stateOf(held(kAgentTasks), 1), "Pending");
}

TEST_F(ConfigureControllerProgramTest, TheFirstOrderRunsFirstInBothListsAndALaterTaskWaits) {
    tasks({task("BIOS", 2, "Pending"), task("BIOS", 1, "Pending")});
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 1);
    // the Order 1 task is "Running" in both lists when its run starts
    const std::vector<Json::Value> agent = sent("PATCH", kAgentTasks);
    const std::vector<Json::Value> manager = sent("PATCH", kManagerTasks);
    ASSERT_FALSE(agent.empty());
    ASSERT_FALSE(manager.empty());
    for (const Json::Value& first : {bodyOf(agent.front()), bodyOf(manager.front())}) {
        EXPECT_EQ(stateOf(first["TaskSettings"], 1), "Running");
        EXPECT_EQ(stateOf(first["TaskSettings"], 0), "Pending");
    }
    // its run fails (no script yet); the Order 2 task stays "Pending"
    for (const char* path : {kAgentTasks, kManagerTasks}) {
        EXPECT_EQ(stateOf(held(path), 1), "Failed") << path;
        EXPECT_EQ(stateOf(held(path), 0), "Pending") << path;
    }
}

TEST_F(ConfigureControllerProgramTest, SignatureFilesOnAUsbPointAreCopiedWithoutAnInsert) {
    tasks({task("BIOS", 1, "Pending", "http://h/a.img")}, floppyScenario(2));
    writeFile(kTable, "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
    writeFile(QStringLiteral("/vmfs/volumes/usb0/biosActuatorZIP.sig"), "sig");
    writeFile(QStringLiteral("/vmfs/volumes/usb0/key.pub"), "key");
    EXPECT_EQ(run({"-configure", "options=bios", "stage"}).status, 0);
    EXPECT_TRUE(executable(QStringLiteral("biosActuatorZIP.sig")));
    EXPECT_TRUE(executable(QStringLiteral("key.pub")));
    EXPECT_TRUE(sent("PATCH", kFloppy).empty());
}

TEST_F(ConfigureControllerProgramTest, WithoutAUsbPointAnFtpUriIsNeverInserted) {
    tasks({task("BIOS", 1, "Pending", "ftp://h/a.img")}, floppyScenario(2));
    EXPECT_EQ(run({"-configure", "options=bios", "stage"}).status, 1);
    EXPECT_TRUE(sent("PATCH", kFloppy).empty());
}

TEST_F(ConfigureControllerProgramTest, ABusyControllerIsTriedThreeTimesSixtySecondsApart) {
    tasks({task("BIOS", 1, "Pending", "http://h/a.img")}, floppyScenario(0));
    const qint64 before = virtualNow();
    EXPECT_EQ(run({"-configure", "options=bios", "stage"}).status, 1);
    const QString log = programLog();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(log.count(QStringLiteral("Floppy URI [http://h/a.img] mount attempt %1 retry "
                                           "count 3")
                                .arg(attempt)),
                  1)
            << attempt;
    }
    EXPECT_EQ(log.count(QStringLiteral("BMX Virtual Media is busy.")), 3);
    EXPECT_EQ(log.count(QStringLiteral("Mount attempt failed sleeping for 60 seconds")), 2);
    // the two pauses at least (the channel retries each refused insert too)
    EXPECT_GE(virtualNow() - before, 120000);
    const bmxemu::RedfishResource* floppy = emulator().model().redfish().find(kFloppy);
    ASSERT_NE(floppy, nullptr);
    EXPECT_EQ(floppy->body["Inserted"], false);
}

TEST_F(ConfigureControllerProgramTest, AnAcceptedInsertIsCopiedAndEjectedOnce) {
    tasks({task("BIOS", 1, "Pending", "http://h/a.img")}, floppyScenario(2));
    EXPECT_EQ(run({"-configure", "options=bios", "stage"}).status, 0);
    EXPECT_EQ(readFile(kSignatures + QStringLiteral("key.pub")), "key");
    EXPECT_TRUE(executable(QStringLiteral("biosActuatorZIP.sig")));
    const std::vector<Json::Value> patches = sent("PATCH", kFloppy);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(bodyOf(patches[0])["Image"], "http://h/a.img");
    EXPECT_TRUE(bodyOf(patches[1])["Image"].isNull());
}

}  // namespace
