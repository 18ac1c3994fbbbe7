// CONFIGURE against the emulator: the request flags, the task order and the
// task states written back into both task lists, and the staging phase with
// the emulator's floppy device shown to the host as USB storage.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureTasks.h"
#include "ControllerViewFixture.h"
#include "command/CCommand.h"
#include "config/CConfigureCommandExecutor.h"
#include "constants/Constants.h"
#include "platform/CClock.h"

namespace {

using namespace ConfigureTasks;

// Ends with a slash because the tests append bare file names to it.
const QString kSignatures = QStringLiteral("/opt/orq/signature_files/");
const QString kOnline =
    QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue");

class ConfigureTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        makeDir(QStringLiteral("/opt/orq/signature_files"));
    }

    // the agent's task list (and the same list in the manager's)
    void tasks(const std::vector<std::string>& list, const std::string& scenario = "{}") {
        resources(taskLists(list));
        emulator().apply(bmxemu::parseScenarioText(scenario));
    }
    // Turns command words into parameters: "options=bios" gives the name "options" with the value
    // "bios", while "STAGE" gives that name with a null value. The view and the adapter are the
    // fixture's, so the executor must not outlive the test.
    std::unique_ptr<CConfigureCommandExecutor> make(const QStringList& words, bool talvar = true,
                                                    bool serverSettings = false) {
        KIntentList parameters;
        for (const QString& word : words) {
            KSharedPtr parameter(new CKIntent());
            // Only the first equals sign splits, so a value may itself contain one. Without any,
            // indexOf gives -1 and the whole word is the name.
            const int equals = word.indexOf(QLatin1Char('='));
            parameter->setString(PARAMETER_NAME_ATTRIBUTE,
                                 word.left(equals < 0 ? word.size() : equals));
            parameter->setString(PARAMETER_VALUE_ATTRIBUTE,
                                 equals < 0 ? QString() : word.mid(equals + 1));
            parameters.append(parameter);
        }
        return std::make_unique<CConfigureCommandExecutor>(
            false, false, parameters, nullptr, &view(), &adapter(), talvar, serverSettings);
    }
    // the task list the controller holds now
    Json::Value held(const char* path) {
        // A path the model does not hold gives a null value. stateOf and messageOf read that as an
        // empty string, so a missing list fails an expected state instead of crashing the test.
        const bmxemu::RedfishResource* found = emulator().model().redfish().find(path);
        return found == nullptr ? Json::Value() : found->body["TaskSettings"];
    }
    static std::string stateOf(const Json::Value& list, int index) {
        return list[index]["Properties"]["TaskResults"]["TaskState"].asString();
    }
    static std::string messageOf(const Json::Value& list, int index) {
        return list[index]["Properties"]["TaskResults"]["MessageID"].asString();
    }
};

TEST_F(ConfigureTest, OutsideTheTalvarModeNothingIsAsked) {
    tasks({task("BIOS", 1, "Pending")});
    auto configure = make({"options=bios"}, false);
    // Taken after the executor is built, so that only what execute itself asks of the controller
    // is counted.
    const size_t from = mark();
    EXPECT_EQ(configure->execute(), 1);
    EXPECT_TRUE(logMentions(kOnline));
    EXPECT_EQ(count("", "", from), 0u);
    // The words did ask for BIOS, but outside this mode the request flag stays off as well.
    EXPECT_FALSE(configure->configureBios());
}

TEST_F(ConfigureTest, TheRequestFlagsAreSubstringsInAnyCase) {
    struct Row {
        QStringList words;
        bool bios, storage, stage, allowed;
    } rows[] = {
        {{"options=Bios,LocalStorage"}, true, true, false, true},
        {{"options=localstorage"}, false, true, false, true},
        {{"options=bios", "STAGE"}, true, false, true, true},
        {{"serversettings"}, false, false, false, false},
    };
    // The first row names both targets in mixed case within one value and sets both flags. The
    // stage flag comes from a word of its own, not from options. The last row sets none of the
    // three, which makes the command not allowed; serversettings alone asks for no work.
    for (const Row& row : rows) {
        auto configure = make(row.words);
        EXPECT_EQ(configure->isCommandAllowed(), row.allowed) << row.words.join(' ').toStdString();
        EXPECT_EQ(configure->configureBios(), row.bios);
        EXPECT_EQ(configure->configureLocalStorage(), row.storage);
        EXPECT_EQ(configure->stageOnly(), row.stage);
    }
    EXPECT_TRUE(logMentions(
        QStringLiteral("None of the flags are set. Configure operation will not do anything.")));
}

TEST_F(ConfigureTest, ARunningTaskIsSkippedAndAStorageTaskLeftAlone) {
    // Neither task qualifies, for different reasons: the BIOS task is already "Running" and not
    // pending, and the storage task is pending but was not asked for. Having nothing to run still
    // gives 0.
    tasks({task("BIOS", 1, "Running"), task("STORAGE", 2, "Pending")});
    const size_t from = mark();
    EXPECT_EQ(make({"options=bios"})->execute(), 0);
    EXPECT_TRUE(logMentions(
        QStringLiteral("No configuration requested for BIOS; skipping configuration for BIOS")));
    // Both lists are counted together, so a write to either of them would break the expected zero.
    EXPECT_EQ(count("PATCH", kAgentTasks, from) + count("PATCH", kManagerTasks, from), 0u);
    EXPECT_EQ(stateOf(held(kAgentTasks), 1), "Pending");
}

TEST_F(ConfigureTest, TasksRunByOrderAndTheWalkStopsAtTheFirstFailure) {
    // Order 2 first in the list, then Order 1; a task without an Order is left out
    tasks({task("BIOS", 2, "Pending"), task("bios", 1, "pending"),
           R"({"Properties": {"BaselineSettings": {"Type": "BIOS"},
                              "TaskResults": {"TaskState": "Pending"}}})"});
    EXPECT_EQ(make({"options=bios"})->execute(), 1);
    // The number in the log is the task's position in the list, not its Order: "bios" with Order 1
    // stands at position 1 and "BIOS" with Order 2 at position 0. Position 2 is the task without
    // an Order, which must not be inserted at all.
    EXPECT_TRUE(logMentions(QStringLiteral("Inserted into tasksToProcess bios, 1")));
    EXPECT_TRUE(logMentions(QStringLiteral("Inserted into tasksToProcess BIOS, 0")));
    EXPECT_FALSE(logMentions(QStringLiteral("Inserted into tasksToProcess BIOS, 2")));
    // the Order 1 task ran (and failed: no script in the blob store); the Order 2 one waits
    for (const char* path : {kAgentTasks, kManagerTasks}) {
        const Json::Value list = held(path);
        // Both lists must show the same outcome. Position 0 stays pending because the walk ended
        // at the failure before it, position 2 because it was not taken into the walk.
        EXPECT_EQ(stateOf(list, 1), "Failed") << path;
        EXPECT_EQ(messageOf(list, 1), "ScriptReadFromBlobFailed") << path;
        EXPECT_EQ(stateOf(list, 0), "Pending") << path;
        EXPECT_EQ(stateOf(list, 2), "Pending") << path;
    }
}

TEST_F(ConfigureTest, ThePendingTaskIsRunningInBothListsBeforeItsRun) {
    tasks({task("STORAGE", 1, "Pending")});
    // Everything the set-up sent lies before this mark, so the first PATCH found after it is the
    // executor's own.
    const size_t from = mark();
    EXPECT_EQ(make({"options=localstorage"})->execute(), 1);
    const std::vector<Json::Value> writes = sent("PATCH", kAgentTasks, from);
    const std::vector<Json::Value> patches = sent("PATCH", kManagerTasks, from);
    // One write puts the task to running and a second follows its run. These are assertions that
    // stop the test, since the loop below takes the first element and must not index an empty
    // vector.
    ASSERT_EQ(writes.size(), 2u);
    ASSERT_EQ(patches.size(), 2u);
    // Looking at the final lists would show only the outcome. The body of the first PATCH proves
    // that the running state, with its message cleared, was sent ahead of the run.
    for (const Json::Value& first : {bodyOf(writes[0]), bodyOf(patches[0])}) {
        EXPECT_EQ(stateOf(first["TaskSettings"], 0), "Running");
        EXPECT_EQ(messageOf(first["TaskSettings"], 0), "");
    }
}

TEST_F(ConfigureTest, WithServerSettingsOnlyTheManagersListIsUsed) {
    tasks({task("BIOS", 1, "Pending")});
    // the view holds the manager's list once the start-up read loaded it
    view().setLoadedDocument(NS_QH_TASK_SETTINGS,
                             CKIntent::fromJson(QString::fromStdString(
                                 R"({"TaskSettings": [)" + task("BIOS", 1, "Pending") + "]}")));
    const size_t from = mark();
    // Server settings are asked for twice, as a command word and as the constructor's flag. The
    // run itself still ends with 1, since this test is about where the states are written and not
    // about a task that succeeds.
    EXPECT_EQ(make({"options=bios", "serversettings"}, true, true)->execute(), 1);
    EXPECT_EQ(count("PATCH", kAgentTasks, from), 0u);
    // The same pair of writes as in the test above, one before the run and one after it, but with
    // the agent's list left out.
    EXPECT_EQ(count("PATCH", kManagerTasks, from), 2u);
}

// An empty list is a failure, unlike a list whose tasks are merely skipped, which gives 0 as the
// running-task test shows.
TEST_F(ConfigureTest, AnEmptyListGivesOne) {
    tasks({});
    EXPECT_EQ(make({"options=bios"})->execute(), 1);
}

TEST(ConfigureExitCodeTest, EachTypeHasItsOwnTable) {
    struct Row {
        const char* type;
        int code;
        const char* word;
    } const rows[] = {
        {"BIOS", 0, "Success"},
        {"STORAGE", 0, "Success"},
        {"STORAGE", 16, "Success"},
        {"storage", 16, "Success"},
        {"BIOS", 1, "BiosSettingFailLoadSettingsBlob"},
        {"bios", 1, "BiosSettingFailLoadSettingsBlob"},
        {"BIOS", 3, "BiosSettingFailApplySettings"},
        {"BIOS", 201, "BiosWriteResultToBlobFailed"},
        {"BIOS", 16, "IncorrectExitCodeForConfigure"},
        {"BIOS", 5, "IncorrectExitCodeForConfigure"},
        {"STORAGE", 1, "LssStorageSettingFailLoadSettingsBlob"},
        {"STORAGE", 15, "LssMismatchConfigurationsNotSupportedVarnDrivetype"},
        {"STORAGE", 173, "LssUnableDeleteLogicalDrive"},
        {"STORAGE", 12, "IncorrectExitCodeForConfigure"},
        {"STORAGE", 201, "IncorrectExitCodeForConfigure"},
    };
    // The same code can mean different things: 16 is a success for STORAGE but unknown for BIOS,
    // 201 is known for BIOS only, and 1 has a word of its own in each table. The type is matched
    // in any case. A code its table lacks gives "IncorrectExitCodeForConfigure".
    for (const Row& row : rows) {
        EXPECT_EQ(
            CConfigureCommandExecutor::scriptResultWord(row.code, QString::fromLatin1(row.type)),
            QString::fromLatin1(row.word))
            << row.type << " " << row.code;
    }
}

class ConfigureStagingTest : public ConfigureTest {
protected:
    // The mount table starts with the root disk alone, so each test begins without a USB mount
    // point and adds its own where it needs one.
    void SetUp() override {
        ConfigureTest::SetUp();
        writeFile(QStringLiteral("/var/lib/fake-mount/table"), "/dev/sda1 on / type ext4 (rw)\n");
    }
    // Fails for a missing file as well as for one without the owner's execute bit, so a single
    // check covers both the copy and its permissions.
    bool executable(const QString& name) const {
        const QFileInfo info(rooted(kSignatures + name));
        return info.isFile() && (info.permissions() & QFileDevice::ExeOwner);
    }
};

TEST_F(ConfigureStagingTest, FilesOnAUsbPointAreCopiedWithoutAnInsert) {
    tasks({task("BIOS", 1, "Pending", "http://h/a.img")});
    // Replaces the table from the set-up. The USB point is there before the command runs and
    // already holds the files, so the task's image is not needed.
    writeFile(QStringLiteral("/var/lib/fake-mount/table"),
              "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
    writeFile(QStringLiteral("/vmfs/volumes/usb0/biosActuatorZIP.sig"), "sig");
    writeFile(QStringLiteral("/vmfs/volumes/usb0/key.pub"), "key");
    // A key from an earlier staging. It must be gone afterwards, so staging has to clear old files
    // out and not just copy new ones over them.
    writeFile(kSignatures + QStringLiteral("stale.pub"), "old");
    const size_t from = mark();
    EXPECT_EQ(make({"options=bios", "stage"})->execute(), 0);
    EXPECT_TRUE(executable(QStringLiteral("biosActuatorZIP.sig")));
    EXPECT_TRUE(executable(QStringLiteral("key.pub")));
    EXPECT_FALSE(exists(kSignatures + QStringLiteral("stale.pub")));
    EXPECT_EQ(count("PATCH", kFloppy, from), 0u);
}

TEST_F(ConfigureStagingTest, AnAcceptedInsertIsCopiedAndEjectedOnce) {
    // The first task carries no image, so the address has to come from the second. Its ending is
    // in upper case, which must be accepted too.
    tasks({task("BIOS", 1, "Pending"), task("BIOS", 2, "Pending", "https://user:secret@h/A.IMG")},
          floppyScenario(2));
    const size_t from = mark();
    EXPECT_EQ(make({"options=bios", "stage"})->execute(), 0) << logText().right(3000).toStdString();
    EXPECT_EQ(readFile(kSignatures + QStringLiteral("key.pub")), "key");
    EXPECT_TRUE(executable(QStringLiteral("biosActuatorZIP.sig")));
    const std::vector<Json::Value> patches = sent("PATCH", kFloppy, from);
    // One insert and one eject. The size is asserted first because the lines below index both
    // elements.
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(bodyOf(patches[0])["Image"], "https://user:secret@h/A.IMG");
    // A null Image in the body is how the device is told to eject.
    EXPECT_TRUE(bodyOf(patches[1])["Image"].isNull());
    // the manager's credentials never reach the log
    EXPECT_FALSE(logMentions(QStringLiteral("secret")));
    EXPECT_TRUE(logMentions(QStringLiteral("Floppy URI found = [")));
}

TEST_F(ConfigureStagingTest, ABusyControllerIsTriedThreeTimesSixtySecondsApart) {
    tasks({task("BIOS", 1, "Pending", "http://h/a.img")}, floppyScenario(0));
    // The clock's total is read beforehand, because only the difference belongs to this command.
    const qint64 before = clock().sleptMs();
    EXPECT_EQ(make({"options=bios", "stage"})->execute(), 1);
    EXPECT_EQ(logText().count(QStringLiteral("BMX Virtual Media is busy.")), 3);
    EXPECT_TRUE(logMentions(QStringLiteral(
        "Mount attempt failed sleeping for 60 seconds before retry 2 out of total 3 retries.")));
    EXPECT_TRUE(logMentions(QStringLiteral(
        "Mount attempt failed sleeping for 60 seconds before retry 3 out of total 3 retries.")));
    EXPECT_FALSE(logMentions(QStringLiteral("Successfully mounted the floppy drive.")));
    // Three tries have two pauses between them: 2 x 60 s = 120000 ms. Staying under 180000 ms
    // shows that no third pause follows the last try.
    EXPECT_GE(clock().sleptMs() - before, 120000);
    EXPECT_LT(clock().sleptMs() - before, 180000);
    EXPECT_FALSE(exists(kSignatures + QStringLiteral("key.pub")));
}

TEST_F(ConfigureStagingTest, AUriOfAnotherFormIsNeverInserted) {
    // Each address breaks one condition: a scheme other than http or https, an ending other than
    // .img, and no scheme at all. The media would take an insert here, as in the accepted test, so
    // the refusal comes from the address alone.
    for (const char* uri : {"ftp://h/a.img", "http://h/a.iso", "h/a.img"}) {
        tasks({task("BIOS", 1, "Pending", uri)}, floppyScenario(2));
        // Marked inside the loop, so that a PATCH is charged to the address that caused it.
        const size_t from = mark();
        EXPECT_EQ(make({"options=bios", "stage"})->execute(), 1) << uri;
        EXPECT_EQ(count("PATCH", kFloppy, from), 0u) << uri;
    }
}

TEST_F(ConfigureStagingTest, AStaleImageIsEjectedBeforeTheInsert) {
    tasks({task("BIOS", 1, "Pending", "http://h/a.img")}, floppyScenario(2));
    // a USB point without the files, and an image the floppy device holds
    writeFile(QStringLiteral("/var/lib/fake-mount/table"),
              "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
    QString etag;
    // This insert is part of the preparation and lies before the mark, so it is not among the
    // patches counted below.
    ASSERT_EQ(adapter().insertVirtualMedia(QStringLiteral("http://h/old.img"),
                                           QStringLiteral("Floppy"), etag),
              0);
    // the host shows the stale image without the signature files
    writeFile(QStringLiteral("/var/lib/fake-mount/table"),
              "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n");
    const size_t from = mark();
    EXPECT_EQ(make({"options=bios", "stage"})->execute(), 0) << logText().right(3000).toStdString();
    EXPECT_TRUE(logMentions(QStringLiteral("ORQ will dismount the existing image.")));
    const std::vector<Json::Value> patches = sent("PATCH", kFloppy, from);
    // The old image has to be ejected before the task's image goes in, so the first body carries a
    // null Image and the second the new address. The third PATCH comes after the insert.
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_TRUE(bodyOf(patches[0])["Image"].isNull());
    EXPECT_EQ(bodyOf(patches[1])["Image"], "http://h/a.img");
    EXPECT_EQ(readFile(kSignatures + QStringLiteral("key.pub")), "key");
}

}  // namespace
