// "orq -configure" through the real program against the emulator, which it
// reaches over the channel (a generation 5 controller): the task lists on
// the controller, the floppy device and the fake mount table under the
// test's root, and one virtual clock shared with the program.
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "CLogSession.h"
#include "ConfigureTasks.h"
#include "ControllerViewFixture.h"
#include "GpgSigner.h"
#include "OrqProgramTest.h"

namespace {

using namespace ConfigureTasks;

const QString kSignatures = QStringLiteral("/opt/orq/signature_files/");
// the signers the agent trusts, installed with it
const QString kSigners = QStringLiteral("/opt/orq/config/configure-signers");
const QString kTable = QStringLiteral("/var/lib/fake-mount/table");

class ConfigureControllerProgramTest : public ControllerViewFixture {
protected:
    void SetUp() override {
        ControllerViewFixture::SetUp();
        makeDir(QStringLiteral("/tmp"));
        setEnv(QStringLiteral("FAKE_LSPCI_CONTROLLER"), "1");
        setEnv(QStringLiteral("ORQ_SHARED_CLOCK"), QFile::encodeName(rooted(kClock)));
        // the clock starts before the emulator, which keeps its time from the
        // start rather than the host's until the first run writes the file
        writeFile(kClock, QByteArray::number(CSharedVirtualClock::kStartMs));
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
    static std::string messageOf(const Json::Value& list, int index) {
        return list[index]["Properties"]["TaskResults"]["MessageID"].asString();
    }
    qint64 virtualNow() const { return readFile(kClock).trimmed().toLongLong(); }
    QString programLog() const { return orqLogText(rooted(QStringLiteral("/opt/orq/tmp"))); }
    bool executable(const QString& name) const {
        const QFileInfo info(rooted(kSignatures + name));
        return info.isFile() && (info.permissions() & QFileDevice::ExeOwner);
    }

    static inline const QString kClock = QStringLiteral("/clock");
};

// Without stored credentials the production controller takes the blank
// login, so the command runner lets the command run (the agent's root is
// typed as its provider's); the command refuses outside the TALVAR mode
// before it asks for a task list.
TEST_F(ConfigureControllerProgramTest, OutsideTheTalvarModeNoTaskListIsAsked) {
    resources(taskLists({task("BIOS", 1, "Pending")}) +
              R"(, "/redfish/v1/systems/1/kxorq": {"@odata.type": "#ORQ.v6_2_1.ORQ",
                  "Mode": "ondemand", "PollingIntervalInMinutes": 60,
                  "OperationRequestor": "OS Administrator", "ServiceState": "Disabled",
                  "SelfUpdateStatus": "None", "IsSelfUpdate": false, "StagingDirectory": ")" +
              makeDir(QStringLiteral("/opt/orq/staging")).toStdString() + R"("})");
    const OrqRun refused = run({"-configure", "options=bios"}, false);
    EXPECT_EQ(refused.status, 1) << refused.output.toStdString();
    EXPECT_FALSE(programLog().contains(QStringLiteral("TQS is not accessible")))
        << programLog().toStdString();
    EXPECT_TRUE(programLog().contains(
        QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue")));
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
    // its run fails (no script in the blob store); the Order 2 task stays "Pending"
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

// The task's script: chunks in the blob store, the signature folder filled
// with a key and signature made here by Debian's gpg, whose signer the
// agent's list trusts, a fake python.
class ConfigureScriptProgramTest : public ConfigureControllerProgramTest {
protected:
    // the program in three chunks, which join in the order 1, 10, 2
    static inline const QByteArray kProgram = "print('bios')\nprint('set')\nprint('done')\n";
    static inline const QString kWork = QStringLiteral("/opt/orq/tmp/stagingdirectory/configure/");

    void SetUp() override {
        ConfigureControllerProgramTest::SetUp();
        // the program's client holds channel devices of its own beside the blob store's
        emulator().apply(bmxemu::parseScenarioText(R"({"channel": {"devices": 4}})"));
        // where gpg would keep a user's key ring
        setEnv(QStringLiteral("HOME"), QFile::encodeName(makeDir(QStringLiteral("/home"))));
        m_signer = std::make_unique<GpgSigner>(rooted(QStringLiteral("/signer")));
        ASSERT_TRUE(m_signer->ready());
        writeFile(QStringLiteral("/program"), kProgram);
        makeDir(kSignatures);
        ASSERT_TRUE(m_signer->exportKey(rooted(kSignatures + QStringLiteral("key.pub"))));
        ASSERT_TRUE(m_signer->sign(rooted(QStringLiteral("/program")),
                                   rooted(kSignatures + QStringLiteral("biosActuatorZIP.sig"))));
        const QString fingerprint = m_signer->fingerprint();
        ASSERT_EQ(fingerprint.size(), 40);
        trust("# the configuration programs' signer\n" + fingerprint.toLatin1() + "\n");
    }
    // the agent's list of trusted signers, root's and closed to others
    void trust(const QByteArray& list) {
        writeFile(kSigners, list);
        ASSERT_EQ(::chmod(QFile::encodeName(rooted(kSigners)).constData(), 0644), 0);
    }
    void TearDown() override {
        m_signer.reset();
        ConfigureControllerProgramTest::TearDown();
    }
    // one BIOS task with this program name; the listed namespace "ns" names
    // the chunks (and keys of the other kind), "tmp" holds them
    void scriptTask(const std::string& programName, const QByteArray& program = kProgram) {
        std::string pending = task("BIOS", 1, "Pending");
        pending.replace(pending.find("/tmp/ns/biosActuatorZIP"),
                        std::string("/tmp/ns/biosActuatorZIP").size(), programName);
        const std::string a = program.left(14).toStdString();
        const std::string b = program.mid(14, 12).toStdString();
        const std::string c = program.mid(26).toStdString();
        Json::Value blobs;
        blobs["blobs"]["namespaces"]["ns"]["biosActuatorZIP1"] = "";
        blobs["blobs"]["namespaces"]["ns"]["biosActuatorZIP10"] = "";
        blobs["blobs"]["namespaces"]["ns"]["biosActuatorZIP2"] = "";
        blobs["blobs"]["namespaces"]["ns"]["localStorageActuatorZIP1"] = "";
        blobs["blobs"]["namespaces"]["tmp"]["biosActuatorZIP1"] = a;
        blobs["blobs"]["namespaces"]["tmp"]["biosActuatorZIP10"] = b;
        blobs["blobs"]["namespaces"]["tmp"]["biosActuatorZIP2"] = c;
        blobs["blobs"]["namespaces"]["tmp"]["localStorageActuatorZIP1"] = "other";
        tasks({pending}, Json::FastWriter().write(blobs));
    }
    // one BIOS task of the program "/tmp/ns/biosActuatorZIP" whose listing
    // names these keys; "tmp" holds those with content
    void chunkTask(const std::map<std::string, QByteArray>& readable,
                   const std::vector<std::string>& unreadable = {}) {
        Json::Value blobs;
        for (const auto& chunk : readable) {
            blobs["blobs"]["namespaces"]["ns"][chunk.first] = "";
            blobs["blobs"]["namespaces"]["tmp"][chunk.first] = chunk.second.toStdString();
        }
        for (const std::string& key : unreadable) {
            blobs["blobs"]["namespaces"]["ns"][key] = "";
        }
        tasks({task("BIOS", 1, "Pending")}, Json::FastWriter().write(blobs));
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> spaces;
        for (const Json::Value& list : blobCalls("list")) {
            spaces.push_back(list["namespace"].asString());
        }
        return spaces;
    }
    std::vector<std::string> readKeys() const {
        std::vector<std::string> keys;
        for (const Json::Value& call : blobCalls()) {
            if (call["operation"].asString() == "read" && call["namespace"].asString() == "tmp") {
                keys.push_back(call["key"].asString());
            }
        }
        return keys;
    }
    void expectTask(const std::string& state, const std::string& word) {
        for (const char* path : {kAgentTasks, kManagerTasks}) {
            EXPECT_EQ(stateOf(held(path), 0), state) << path;
            EXPECT_EQ(messageOf(held(path), 0), word) << path;
        }
    }

    std::unique_ptr<GpgSigner> m_signer;
};

TEST_F(ConfigureScriptProgramTest, JoinedInTextOrderVerifiedAndRun) {
    scriptTask("/tmp/ns/biosActuatorZIP");
    setFakeExit(QStringLiteral("python"), 0);
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 0) << configure.output.toStdString();
    EXPECT_EQ(listed(), std::vector<std::string>{"ns"});
    // only the BIOS chunks, from "tmp"
    std::vector<std::string> keys = readKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"biosActuatorZIP1", "biosActuatorZIP10",
                                              "biosActuatorZIP2"}));
    EXPECT_EQ(readFile(kWork + QStringLiteral("biosActuatorZIP")), kProgram);
    const QList<QStringList> python = fakeCalls(QStringLiteral("python"));
    ASSERT_EQ(python.size(), 1);
    EXPECT_EQ(python[0], QStringList{rooted(kWork) + QStringLiteral("biosActuatorZIP")});
    expectTask("Activated", "Success");
    // a configure that succeeded uploads no logs at exit
    for (const Json::Value& call : blobCalls()) {
        EXPECT_NE(call["operation"].asString(), "create") << call;
    }
    // the keys went into a key ring of the run, which is gone again
    EXPECT_FALSE(exists(QStringLiteral("/home/.gnupg")));
    EXPECT_TRUE(
        QDir(rooted(kWork)).entryList({QStringLiteral("gnupg-*")}, QDir::AllEntries).isEmpty());
}

TEST_F(ConfigureScriptProgramTest, AnExitCodeGivesItsWordAndTheCommandFails) {
    scriptTask("/tmp/ns/biosActuatorZIP");
    setFakeExit(QStringLiteral("python"), 3);
    EXPECT_EQ(run({"-configure", "options=bios"}).status, 1);
    expectTask("Failed", "BiosSettingFailApplySettings");
}

TEST_F(ConfigureScriptProgramTest, AScriptThatDiesIsUnableToRun) {
    scriptTask("/tmp/ns/biosActuatorZIP");
    setFakeAnswer(QStringLiteral("python"), QStringLiteral("SIGNAL"), "KILL");
    EXPECT_EQ(run({"-configure", "options=bios"}).status, 1);
    expectTask("Failed", "UnableToRunScript");
    EXPECT_TRUE(programLog().contains(QStringLiteral("Unable to run configure script")));
}

TEST_F(ConfigureScriptProgramTest, AChangedProgramOrNoKeyNeverRuns) {
    // a chunk that differs from what was signed
    QByteArray changed = kProgram;
    changed[20] = 'X';
    struct Row {
        const char* what;
        QByteArray program;
        bool keyPresent;
    } const rows[] = {{"changed", changed, true}, {"no .pub", kProgram, false}};
    for (const Row& row : rows) {
        scriptTask("/tmp/ns/biosActuatorZIP", row.program);
        if (!row.keyPresent) {
            QFile::rename(rooted(kSignatures + QStringLiteral("key.pub")),
                          rooted(kSignatures + QStringLiteral("key.asc")));
        }
        const OrqRun configure = run({"-configure", "options=bios"});
        EXPECT_EQ(configure.status, 1) << row.what;
        EXPECT_TRUE(configure.output.contains(QStringLiteral("SignatureValidationFailed")))
            << row.what;
        expectTask("Failed", "SignatureValidationFailed");
        EXPECT_TRUE(fakeCalls(QStringLiteral("python")).isEmpty()) << row.what;
    }
    EXPECT_FALSE(exists(QStringLiteral("/home/.gnupg")));
}

TEST_F(ConfigureScriptProgramTest, ANameWithoutSlashAsksNoBlob) {
    scriptTask("biosActuatorZIP");
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 1);
    EXPECT_TRUE(configure.output.contains(QStringLiteral("InvalidConfigureScript")));
    expectTask("Failed", "InvalidConfigureScript");
    // (the logs uploaded at exit after the failure are the only blob requests)
    EXPECT_TRUE(blobCalls("list").empty());
    EXPECT_TRUE(readKeys().empty());
}

TEST_F(ConfigureScriptProgramTest, TwoPartsListNothing) {
    scriptTask("/x");
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 1);
    EXPECT_TRUE(configure.output.contains(QStringLiteral("ScriptReadFromBlobFailed")));
    expectTask("Failed", "ScriptReadFromBlobFailed");
    EXPECT_TRUE(blobCalls("list").empty());
    EXPECT_TRUE(readKeys().empty());
}

TEST_F(ConfigureScriptProgramTest, ANamespaceWithOptionWordsIsOneValue) {
    scriptTask("/x/a --read/biosActuatorZIP");
    EXPECT_EQ(run({"-configure", "options=bios"}).status, 1);
    // the controller knows no such namespace: each attempt asks for it whole
    const std::vector<std::string> spaces = listed();
    ASSERT_FALSE(spaces.empty());
    for (const std::string& space : spaces) {
        EXPECT_EQ(space, "a --read");
    }
    EXPECT_TRUE(readKeys().empty());
    expectTask("Failed", "ScriptReadFromBlobFailed");
}

// The floppy brings the key that vouches for the program: a key that is not
// on the agent's list signs nothing that runs, however good its signature.
TEST_F(ConfigureScriptProgramTest, ASignerOffTheListNeverRuns) {
    GpgSigner other(rooted(QStringLiteral("/other-signer")),
                    QStringLiteral("other-signer@example.invalid"));
    ASSERT_TRUE(other.ready());
    const QString fingerprint = other.fingerprint();
    ASSERT_EQ(fingerprint.size(), 40);
    ASSERT_TRUE(other.exportKey(rooted(kSignatures + QStringLiteral("other.pub"))));
    ASSERT_TRUE(other.sign(rooted(QStringLiteral("/program")),
                           rooted(kSignatures + QStringLiteral("biosActuatorZIP.sig"))));
    scriptTask("/tmp/ns/biosActuatorZIP");
    setFakeExit(QStringLiteral("python"), 0);
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 1) << configure.output.toStdString();
    EXPECT_TRUE(configure.output.contains(QStringLiteral("SignatureValidationFailed")));
    expectTask("Failed", "SignatureValidationFailed");
    EXPECT_TRUE(fakeCalls(QStringLiteral("python")).isEmpty());
    EXPECT_TRUE(CLogSession::mentions(
        programLog(),
        QStringLiteral("The file biosActuatorZIP is signed by %1, who is not a trusted signer")
            .arg(fingerprint)))
        << programLog().toStdString();
}

// The list counts only as root's own regular file that no one else may
// write; without one, or with no fingerprint in it, no one is trusted.
TEST_F(ConfigureScriptProgramTest, TheSignerListIsRootsAloneOrNoOneIsTrusted) {
    const QByteArray good = m_signer->fingerprint().toLatin1() + "\n";
    const QString path = rooted(kSigners);
    const QString noList =
        QStringLiteral("There is no trusted signer list in %1; no signer is trusted").arg(path);
    const QString refused = QStringLiteral("The trusted signer list %1 is refused: %2").arg(path);
    const auto mode = [&](mode_t bits) {
        trust(good);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), bits), 0);
    };
    struct Row {
        const char* name;
        std::function<void()> lay;
        QString logged;
    } const rows[] = {
        {"missing", [&] { QFile::remove(path); }, noList},
        {"only a comment and a line of no fingerprint", [&] { trust("# " + good + "ABC\n"); },
         noList},
        {"a link to a good list",
         [&] {
             writeFile(QStringLiteral("/elsewhere/signers"), good);
             QFile::remove(path);
             ASSERT_TRUE(QFile::link(rooted(QStringLiteral("/elsewhere/signers")), path));
         },
         refused.arg(QStringLiteral("it is a link"))},
        {"a directory",
         [&] {
             QFile::remove(path);
             makeDir(kSigners);
         },
         refused.arg(QStringLiteral("it is not a regular file"))},
        {"another user's",
         [&] {
             trust(good);
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
         },
         refused.arg(QStringLiteral("it is not root's"))},
        {"the group may write it", [&] { mode(0664); },
         refused.arg(QStringLiteral("group or others may write it"))},
        {"others may write it", [&] { mode(0646); },
         refused.arg(QStringLiteral("group or others may write it"))},
    };
    setFakeExit(QStringLiteral("python"), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(path).removeRecursively();
        QFile::remove(path);
        trust(good);
        row.lay();
        scriptTask("/tmp/ns/biosActuatorZIP");
        const int before = CLogSession::mentionCount(programLog(), row.logged);
        EXPECT_EQ(run({"-configure", "options=bios"}).status, 1);
        expectTask("Failed", "SignatureValidationFailed");
        EXPECT_EQ(CLogSession::mentionCount(programLog(), row.logged), before + 1)
            << programLog().toStdString();
        EXPECT_TRUE(fakeCalls(QStringLiteral("python")).isEmpty());
    }
}

// Each run starts in an empty work directory, and a chunk that did not
// arrive fails the task: nothing an earlier run left stands in for it.
TEST_F(ConfigureScriptProgramTest, NothingAnEarlierRunLeftIsJoinedOrRun) {
    const QByteArray head = kProgram.left(20);
    const QByteArray tail = kProgram.mid(20);
    struct Row {
        const char* name;
        std::map<std::string, QByteArray> readable;
        std::vector<std::string> unreadable;
        // what stands in the work directory before the run
        std::map<QString, QByteArray> left;
        const char* word;
    } const rows[] = {
        {"a chunk that is not read",
         {{"biosActuatorZIP1", head}},
         {"biosActuatorZIP2"},
         {{QStringLiteral("biosActuatorZIP2"), tail}},
         "ScriptReadFromBlobFailed"},
        {"the one key, not read",
         {},
         {"biosActuatorZIP"},
         {{QStringLiteral("biosActuatorZIP"), kProgram}},
         "ScriptReadFromBlobFailed"},
        {"a program joined before",
         {{"biosActuatorZIP1", "print('other')\n"}},
         {},
         {{QStringLiteral("biosActuatorZIP"), kProgram}},
         "SignatureValidationFailed"},
    };
    setFakeExit(QStringLiteral("python"), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& file : row.left) {
            writeFile(kWork + file.first, file.second);
        }
        chunkTask(row.readable, row.unreadable);
        const OrqRun configure = run({"-configure", "options=bios"});
        EXPECT_EQ(configure.status, 1) << configure.output.toStdString();
        EXPECT_TRUE(configure.output.contains(QLatin1String(row.word)));
        expectTask("Failed", row.word);
        EXPECT_TRUE(fakeCalls(QStringLiteral("python")).isEmpty());
    }
}

// The join writes the program's own name: a blob of that name beside the
// numbered chunks is not joined into it.
TEST_F(ConfigureScriptProgramTest, TheProgramsNameIsNoChunkOfIt) {
    chunkTask({{"biosActuatorZIP", "print('stale')\n"},
               {"biosActuatorZIP1", kProgram.left(20)},
               {"biosActuatorZIP2", kProgram.mid(20)}});
    setFakeExit(QStringLiteral("python"), 0);
    const OrqRun configure = run({"-configure", "options=bios"});
    EXPECT_EQ(configure.status, 0) << configure.output.toStdString();
    EXPECT_EQ(readFile(kWork + QStringLiteral("biosActuatorZIP")), kProgram);
    std::vector<std::string> keys = readKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"biosActuatorZIP1", "biosActuatorZIP2"}));
    EXPECT_EQ(fakeCalls(QStringLiteral("python")).size(), 1);
    expectTask("Activated", "Success");
}

}  // namespace
