// The stage's update-manager phase over an image fixture of each manager
// generation: the staging tree it leaves (names and modes against the
// listings beside this file), the room check, the signature verification
// with its clearing, the version gate with the fake update manager, and the
// time-out rule after a failed copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>

#include "HostCommand.h"
#include "LocalOnlyMetadata.h"
#include "StateWrites.h"
#include "config/CClearStagingDirectoryCommandExecutor.h"
#include "constants/BaseConstants.h"
#include "constants/MessageCode.h"
#include "constants/ZamConstants.h"
#include "deploy/CStageCommandExecutor.h"
#include "executor/CountingExecutor.h"
#include "global/CGlobal.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "sync/CTQSInterfaceDouble.h"
#include "sync/LocalStoreTest.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSecurityUtility.h"
#include "update/CSecurityUtilityLinux.h"
#include "update/SecurityStateController.h"

namespace {

// These are paths as the host sees them. The fixture's rooted() turns them into real paths under
// the test's own root, while helpers such as writeFile(), makeDir() and exists() are handed the
// host form.
const QString kPackages = QStringLiteral("/media/image/packages");
const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
const QString kScenario = QStringLiteral("/scenario.json");

// the phase under test, reachable from here
class StageUnderTest : public CStageCommandExecutor {
public:
    using CStageCommandExecutor::CStageCommandExecutor;
    using CStageCommandExecutor::stageUpdateManager;
};

// the verification's answer is the test's; the directory it was asked about is kept
class VerificationStandIn : public CSecurityUtility {
public:
    int verifyStagedComponents(const QString&) override { return 0; }
    int verifyPackageSignature(const QString&) override { return 0; }
    // Keeps the directory before answering, so a test can compare the list with the one directory
    // it expects; a second call would show up as a second entry. The other overrides answer
    // success and record nothing.
    int verifyZAMFiles(const QString& directory) override {
        verified.append(directory);
        return result;
    }
    int importKnownKeys(bool*) override { return 0; }
    int checkSignerKey(const QString&) override { return 0; }
    int result = 0;
    QStringList verified;
};

// A clock that shows the time the test chose, however long the copies
// around it wait, so the stage timer reads exactly that at the copy's end.
class StoppedClock : public CVirtualClock {
public:
    // Time moves only when a test changes the shown value. A timer started at 1000000 and read
    // after shown grew by 7200000 therefore gives exactly 7200000 ms elapsed.
    qint64 nowMs() const override { return shown; }
    qint64 shown = 1000000;
};

class StageManagerTest : public LocalStoreTest {
protected:
    // The base fixture goes first because the adapter, the store and the root used below come from
    // it. The interface double is built before the metadata, which takes a raw pointer to it.
    void SetUp() override {
        LocalStoreTest::SetUp();
        CGlobal::s_logDir = QDir(rooted(QStringLiteral("/opt/orq/tmp")));
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        // Zero lets state writes succeed. The verification test later sets 17 here to make a write
        // fail, and expects that same number as the phase's result.
        m_tqs->setExternalManagerReport(0);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), rooted(kScenario).toUtf8());
        answerVersion(QStringLiteral("8.1.0"));
        store(rooted(kStaging));
        // Started afresh for each test so that elapsed time begins near zero; the time-out test
        // starts it again under its own clock.
        CGlobal::s_stageTimer.start();
    }
    // The fixture's clock goes back first, in case a test left while its own stack-held clock was
    // still installed. The metadata is dropped before the double it points to, and both before the
    // base fixture takes down what they were built on.
    void TearDown() override {
        CClock::setInstance(&clock());
        m_controller.stop();
        m_metadata.reset();
        m_tqs.reset();
        LocalStoreTest::TearDown();
    }

    // The environment is set before the controller starts, and TearDown stops the controller. The
    // state is one of the SecurityStateController constants, such as kProduction or kHighSecurity.
    void securityState(int state) {
        setEnv(QStringLiteral("FAKE_ESXCLI_PCI_CONTROLLER"), "older");
        m_controller.start(root().toStdString(), state);
    }
    void removeTree(const QString& hostPath) const { QDir(rooted(hostPath)).removeRecursively(); }
    // Resets both records before writing them, so a loop can call this once per case and start
    // each one in the Staging state with that case's directory. The argument is the rooted path,
    // the same form that the run is given.
    void store(const QString& staging) {
        m_store->resetRecord(QStringLiteral("CORQSettingsData"));
        m_store->resetRecord(QStringLiteral("CORQData"));
        writeRecord(
            QStringLiteral("CORQSettingsData"),
            QJsonDocument(QJsonObject{{"RequestStatus", "Staging"}, {"OperationMode", "Online"}})
                .toJson());
        writeRecord(QStringLiteral("CORQData"),
                    QJsonDocument(QJsonObject{{"Mode", "ondemand"}, {"StagingDirectory", staging}})
                        .toJson());
    }
    // Writes the scenario file that FAKE_ZAM_SCENARIO names. The fault key is left out when the
    // fault is empty, so a table row passes "" for a manager that runs normally.
    void answerVersion(const QString& version, const QString& fault = QString()) {
        QJsonObject scenario{{"version", version}};
        if (!fault.isEmpty()) {
            scenario.insert("fault", fault);
        }
        writeFile(kScenario, QJsonDocument(scenario).toJson());
    }

    // a file of the image, mode 0644, of a size of its own
    void imageFile(const QString& path, int size = 16) {
        const QString written =
            writeFile(kPackages + QLatin1Char('/') + path, QByteArray(size, 'z'));
        // Set explicitly because the mode of a newly created file depends on the process umask,
        // and the listings compare modes exactly.
        QFile::setPermissions(
            written, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // An image of one manager generation with the fake update manager as
    // its program, and files the manager's copy must leave behind.
    void writeImage(bool version8) {
        // The prefix and the zam810 or kxzam760 text file are what tell the generations apart;
        // stageManager() does not pass the flag on but lets the adapter detect the generation from
        // the image. Files are only added here, so a loop must remove the packages tree first or
        // two generations would mix.
        const QString prefix = version8 ? QStringLiteral("zam") : QStringLiteral("kxzam");
        // counted by the room check: the manager files and the remaining files
        for (const QString& name :
             {QStringLiteral("gatherlogs.sh"),
              version8 ? QStringLiteral("zam810_b1.txt") : QStringLiteral("kxzam760_b5.txt"),
              QStringLiteral("zam_cn.qm"), QStringLiteral("zam_en.qm"), QStringLiteral("zam_ja.qm"),
              QStringLiteral("masterdependency.xml"), QStringLiteral("platformdependency.xml")}) {
            imageFile(name, 100);
        }
        for (const QString& name :
             {QStringLiteral("kxoncfg"), QStringLiteral("libkxoncfg64.so"),
              prefix + QStringLiteral("_service_x64"), prefix + QStringLiteral("_drop_table_x64"),
              prefix + QStringLiteral("_migration_x64")}) {
            imageFile(QStringLiteral("x64/") + name, 1000);
        }
        makeDir(kPackages + QStringLiteral("/x64"));
        const QString program =
            rooted(kPackages + QStringLiteral("/x64/") + prefix + QStringLiteral("_bin_x64"));
        // QFile::copy refuses to overwrite an existing target, so a program left by an earlier
        // call has to go first.
        QFile::remove(program);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), program));
        // Must match the two loops above: seven files of 100 bytes and five of 1000, so 5700 bytes
        // plus the size of the fake program. Adding a file to either loop without changing this
        // figure would shift the limit that the room test computes.
        m_managerBytes = 7 * 100 + 5 * 1000 + QFileInfo(program).size();
        // not the manager's: the components, the bundle description, the database
        for (const char* name : {"bp001.xml", "comp-1.0.rpm", "comp-1.0_conf/a.cfg",
                                 "db/BaselineDB.pdb", "readme.txt", "x64/other.bin"}) {
            imageFile(QLatin1String(name));
        }
        // Not part of m_managerBytes. Names such as other.txt and notes.txt sit next to files of
        // the same directories so that the listings can show which ones are staged.
        for (const char* name :
             {"assets/ZAMRegistryEN.json", "assets/signature/zam_linux64.hash",
              "assets/signature/zam_linux64.vexmark", "assets/signature/zam_aggr_linux64.hash",
              "assets/signature/zam_aggr_linux64.vexmark", "assets/signature/other.txt",
              "x64/rest/bmxrest", "x64/rest/bmxrest.conf", "x64/rest/redfish.conf",
              "x64/rest/notes.txt", "x64/rest/lib/bmxrest_plnk.so", "x64/rest/certs/ca.pem",
              "x64/plnkdriver/plnk.ko", "x64/plnkdriver/etc/plnk.conf"}) {
            imageFile(QLatin1String(name));
        }
    }

    std::unique_ptr<StageUnderTest> executor(QSharedPointer<CSecurityUtility> verification,
                                             CCommandExecutorSharedPtr clear = {}) {
        // Without a clear of the test's own, the real clearing command is used, so the tree can be
        // inspected after a failed verification. A test that only needs to count clears or make
        // them fail passes a CCountingExecutor.
        if (clear.isNull()) {
            clear = CCommandExecutorSharedPtr(new CClearStagingDirectoryCommandExecutor(
                false, true, m_metadata.get(), true, false));
        }
        return std::make_unique<StageUnderTest>(false, true, m_adapter.get(), m_metadata.get(),
                                                clear, verification, false, false);
    }
    // the phase as the run calls it, after the image checks
    int stageManager(const QSharedPointer<CSecurityUtility>& verification,
                     const QString& staging = kStaging, CCommandExecutorSharedPtr clear = {}) {
        // Fills in by hand what the phase expects to find in the run. The adapter is created last
        // because its constructor takes both directories and the detected generation.
        CStageCommandExecutor::StageRun run;
        run.packageDirectory = rooted(kPackages);
        run.stagingDirectory = rooted(staging);
        run.zamVersion8 = CKXZAMAdapter::isZAMVersion8OrLater(run.packageDirectory);
        // Starts as true so that a false value afterwards proves the phase itself withdrew it; the
        // tests read it back through m_managerReady.
        run.managerReady = true;
        run.zam.reset(new CKXZAMAdapter(run.stagingDirectory, run.packageDirectory,
                                        m_metadata.get(), false, run.zamVersion8));
        // Taken just before the phase starts, so logSince() and stateWrites() cover this run alone
        // and not the earlier cases of a loop.
        m_mark = m_log->text().size();
        const int result = executor(verification, clear)->stageUpdateManager(run);
        m_managerReady = run.managerReady;
        return result;
    }
    QSharedPointer<VerificationStandIn> verifies(int result = 0) {
        // A new object for each call, so the list of verified directories starts empty for every
        // run.
        auto standIn = QSharedPointer<VerificationStandIn>::create();
        standIn->result = result;
        return standIn;
    }

    // "mode path" of every file, "dir path/" of every directory, sorted
    QStringList stagingTree() const {
        // For example, a file zam_en.qm of mode 0644 directly in the staging directory becomes
        // "0644 zam_en.qm", and a directory x64 becomes "dir x64/". Directory modes are not part
        // of the listing, and a missing staging directory gives an empty list.
        QStringList entries;
        const QString top = rooted(kStaging);
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(top.size() + 1);
            struct stat info;
            // lstat describes a link itself instead of its target, so a link left in the tree
            // cannot pass for the file or directory it points to.
            EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            entries << (S_ISDIR(info.st_mode)
                            ? QStringLiteral("dir ") + relative + QLatin1Char('/')
                            : QString::number(info.st_mode & 07777, 8).rightJustified(4, '0') +
                                  QLatin1Char(' ') + relative);
        }
        // QDirIterator promises no order, so both this list and the expected listing are sorted
        // before they are compared.
        entries.sort();
        return entries;
    }
    // the expected listing kept beside this file
    static QStringList listing(const char* name) {
        // from the source tree, whatever directory the program runs in
        QFile file(orqSourceDir() + QStringLiteral("/tests/service/deploy/") + QLatin1String(name));
        // Does not end the test when the file is missing: the failure names the listing, and the
        // comparison that follows then runs against an empty list.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                lines << QString::fromUtf8(line.trimmed());
            }
        }
        lines.sort();
        return lines;
    }
    QString logSince() const { return m_log->text().mid(m_mark); }
    // what sha512sum prints for the names, run in the staging directory
    QByteArray sha512sum(const QStringList& names) const {
        // Runs the system tool as an independent source for the expected record. The output
        // follows the order of the names, so a byte-for-byte comparison also checks the order of
        // the record's lines.
        QProcess process;
        process.setWorkingDirectory(rooted(kStaging));
        process.start(QStringLiteral("sha512sum"), names);
        EXPECT_TRUE(commandEnded(process, 60000));
        return process.readAllStandardOutput();
    }
    QStringList stateWrites() const { return loggedStateWrites(logSince()); }
    QString additionalMessages() const {
        // Joined with spaces, so a comparison with one expected message also fails if a second
        // message was recorded.
        return recordedAdditionalMessages(record(QStringLiteral("CORQSettingsData")), true)
            .join(QLatin1Char(' '));
    }
    static QString failed(int code) {
        return QStringLiteral("StageFailed/") + getMessageIdKey(code);
    }

    // The metadata keeps a raw pointer to the double, so the double is declared first and is
    // destroyed after it.
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    SecurityStateController m_controller;
    // Set by writeImage() and read by the room test to work out how much space the phase demands.
    qint64 m_managerBytes = 0;
    bool m_managerReady = false;
    int m_mark = 0;
};

// Runs the whole phase to success for each generation. The record is compared before the clear
// because sha512sum has to read the staged files, which the clear removes.
TEST_F(StageManagerTest, EachGenerationLeavesItsLayout) {
    struct Case {
        const char* name;
        bool version8;
        const char* listing;
    } cases[] = {
        {"version 8", true, "staging-version8.txt"},
        {"older manager", false, "staging-older.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees go, so that neither the previous generation's image nor its staged files can
        // appear in this case's listing.
        removeTree(kPackages);
        removeTree(kStaging);
        writeImage(c.version8);
        const auto verification = verifies(0);
        EXPECT_EQ(stageManager(verification), 0);
        EXPECT_TRUE(m_managerReady);
        EXPECT_EQ(stagingTree(), listing(c.listing));
        // verified where it was copied to, before the gate ran it
        EXPECT_EQ(verification->verified, QStringList{rooted(kStaging)});
        // and recorded as verified: each of the generation's seven files
        EXPECT_EQ(readFile(kStaging + QLatin1Char('/') + ZAM_VERIFICATION_RECORD),
                  sha512sum((c.version8 ? ZAM_FILE_LIST : ZAM_FILE_LIST_OLD).split(' ')));
        // the clear leaves the agent's marker alone, the record goes with the rest
        ASSERT_TRUE(CStagingDirectoryPolicy::empty(rooted(kStaging)));
        EXPECT_EQ(stagingTree(), QStringList{"0600 " + STAGING_DIRECTORY_MARKER});
        EXPECT_TRUE(stateWrites().isEmpty());
        // The version line shows that the gate really ran the manager; 8.1.0 is the answer SetUp()
        // stored, and it serves both generations.
        const QString log = logSince();
        EXPECT_TRUE(log.contains(QStringLiteral("Copying ZAM files to ") + rooted(kStaging)));
        EXPECT_TRUE(log.contains(QStringLiteral("Granular status update  is : ") +
                                 fullMessageId(MessageCode::CopyingRequiredFiles)));
        // the run copied the catalogue first: the copy's own attempt finds it there
        EXPECT_TRUE(log.contains(
            QStringLiteral("Copying ZAM message catalogue to staging directory failed")));
        EXPECT_TRUE(log.contains(QStringLiteral("Elapsed time = ")));
        EXPECT_EQ(log.contains(QStringLiteral("ZAM version : 8.1.0")), true);
    }
}

// Probes the limit from both sides, since one block decides between success and failure. The
// freeBytes column is an offset from the required space, not the free space itself: -1024 becomes
// minus one block.
TEST_F(StageManagerTest, TooLittleRoomFailsBeforeAnythingIsCopied) {
    writeImage(true);
    struct Case {
        const char* name;
        qint64 freeBytes;
        int result;
    } cases[] = {
        {"exactly enough", 0, 0},
        {"one block fewer", -1024, MessageCode::InsufficientDiskSpace},
    };
    // whole blocks: the margin and the files rounded up to the next block
    const quint64 required = 2 * quint64(m_managerBytes) + 1000000000ull;
    // Rounds up, because df reports whole blocks. With m_managerBytes at 6000, for instance,
    // required is 1000012000 bytes, which gives 976575 blocks; 976575 free blocks pass and 976574
    // fail. The recorded message still quotes the requirement in bytes.
    const quint64 blocks = (required + 1023) / 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(kStaging);
        // Only the Available column changes between the cases. The other figures are fillers, so a
        // check that read a different column would not follow the table.
        setFakeStdout(QStringLiteral("df"),
                      "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda3 1 1 " +
                          QByteArray::number(qint64(blocks) + c.freeBytes / 1024) + " 1% /\n");
        EXPECT_EQ(stageManager(verifies(0)), c.result);
        EXPECT_EQ(m_managerReady, c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(stateWrites(), QStringList{failed(c.result)});
            EXPECT_EQ(additionalMessages().toStdString(),
                      (fullMessageId(MessageCode::InsufficientDiskSpaceDetail) + "(" +
                       rooted(kStaging) + "|" + QString::number(required) + ")")
                          .toStdString());
            EXPECT_TRUE(logSince().contains(QStringLiteral(
                "Insufficient available disk space to copy ZAM files; Staging Failed")));
            // only the marker of the directory made, and the catalogue,
            // copied before the check
            EXPECT_EQ(stagingTree(),
                      (QStringList{"0600 " + STAGING_DIRECTORY_MARKER, "0644 ZAMRegistryEN.json"}));
        }
    }
}

// After the one good case, each row prepares a directory that the phase must refuse with the same
// result, state and message. The rows use separate paths, so nothing has to be removed between
// them.
TEST_F(StageManagerTest, AStagingDirectoryThatCannotBeTrustedIsNotCreatedOver) {
    writeImage(true);
    // a missing one is created, private
    removeTree(QStringLiteral("/var/tmp/orq"));
    EXPECT_EQ(stageManager(verifies(0)), 0);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(rooted(kStaging)).constData(), &info), 0);
    // Both the directory and its parent were missing, so this mode comes from the phase and not
    // from the fixture.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    struct Case {
        const char* name;
        QString staging;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"a link to a directory", QStringLiteral("/var/tmp/link"),
         [this](const QString& path) {
             // The link's target is an ordinary empty directory, and the check after the loop that
             // it is still empty shows that nothing was copied through the link.
             ASSERT_TRUE(QFile::link(makeDir(QStringLiteral("/elsewhere")), rooted(path)));
         }},
        {"a directory others may write", QStringLiteral("/var/tmp/open"),
         [this](const QString& path) {
             ::chmod(QFile::encodeName(makeDir(path)).constData(), 0777);
         }},
        {"a file", QStringLiteral("/var/tmp/file"),
         [this](const QString& path) { writeFile(path, "x"); }},
        {"a directory of another user", QStringLiteral("/var/tmp/theirs"),
         [this](const QString& path) {
             // Giving a directory to another user needs root privileges, so this row fails at the
             // assertion when the tests run without them.
             ASSERT_EQ(::chown(QFile::encodeName(makeDir(path)).constData(), 65534, 65534), 0);
         }},
        {"someone's files without the agent's marker", QStringLiteral("/var/tmp/data"),
         [this](const QString& path) { writeFile(path + "/someone.txt", "s"); }},
        {"below a directory others may write", QStringLiteral("/var/tmp/shared/staging"),
         [this](const QString&) {
             ::chmod(QFile::encodeName(makeDir(QStringLiteral("/var/tmp/shared"))).constData(),
                     0777);
         }},
        {"the agent's own temporary directory", QStringLiteral("/opt/orq/tmp"),
         [](const QString&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(c.staging);
        // Stores the case's directory in the records as well, so they agree with the path handed
        // to the run, and drops the messages of the case before.
        store(rooted(c.staging));
        EXPECT_EQ(stageManager(verifies(0), c.staging),
                  MessageCode::StagingDirectoryCreationFailed);
        EXPECT_FALSE(m_managerReady);
        EXPECT_EQ(stateWrites(), QStringList{failed(MessageCode::StagingDirectoryCreationFailed)});
        EXPECT_EQ(additionalMessages().toStdString(),
                  (fullMessageId(MessageCode::StagingDirectoryCreationFailedDetail) + "(" +
                   rooted(c.staging) + ")")
                      .toStdString());
        EXPECT_TRUE(
            logSince().contains(QStringLiteral("Staging directory creation failed; stage failed")));
    }
    // The refused places must be left as they were found, not merely reported.
    EXPECT_TRUE(QDir(rooted(QStringLiteral("/elsewhere"))).isEmpty());
    // QDir counts "." and ".." as entries, so 2 means an empty directory.
    EXPECT_EQ(QDir(rooted(QStringLiteral("/var/tmp/theirs"))).count(), 2u);
    // Hidden entries are included so that a marker dropped among someone else's files would show
    // up too.
    EXPECT_EQ(QDir(rooted(QStringLiteral("/var/tmp/data")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"someone.txt"});
    EXPECT_FALSE(exists(QStringLiteral("/var/tmp/shared/staging")));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/tmp/") + ZAM_GATHER_LOGS_SCRIPT));
}

TEST_F(StageManagerTest, FilesThatFailVerificationAreClearedAway) {
    writeImage(true);
    // the agent's own verification: the image's lists carry no valid signature
    EXPECT_EQ(stageManager(QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux())),
              MessageCode::ZAMSecurityVerficationFailed);
    EXPECT_FALSE(m_managerReady);
    EXPECT_EQ(stateWrites(), QStringList{failed(MessageCode::ZAMSecurityVerficationFailed)});
    // emptied in place: the agent's marker stays
    EXPECT_EQ(stagingTree(), QStringList{"0600 " + STAGING_DIRECTORY_MARKER});
    EXPECT_TRUE(QFileInfo(rooted(kStaging)).isDir());
    const QString log = logSince();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Signature verification of ZAM files failed; Staging Failed")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Successfully cleared staging directory after ZAM signature verify")));
    // the manager never ran, and nothing was recorded as verified
    EXPECT_FALSE(log.contains(QStringLiteral("ZAM version :")));
    EXPECT_FALSE(exists(kStaging + QLatin1Char('/') + ZAM_VERIFICATION_RECORD));

    // a clear that fails is logged, the result stays 73
    removeTree(kStaging);
    auto clear = QSharedPointer<CCountingExecutor>::create();
    clear->result = 1;
    EXPECT_EQ(stageManager(verifies(1), kStaging, clear),
              MessageCode::ZAMSecurityVerficationFailed);
    EXPECT_EQ(clear->runs, 1);
    EXPECT_TRUE(logSince().contains(
        QStringLiteral("Could not clear the staging directory after stage failure")));

    // a state that cannot be written: its result, and nothing is cleared
    removeTree(kStaging);
    // From here on the state write fails with 17. That number replaces the verification result,
    // and the copied files are still in place because the clear is skipped.
    m_tqs->setExternalManagerReport(17);
    clear = QSharedPointer<CCountingExecutor>::create();
    EXPECT_EQ(stageManager(verifies(1), kStaging, clear), 17);
    EXPECT_EQ(clear->runs, 0);
    EXPECT_FALSE(stagingTree().isEmpty());
}

// The fake manager supplies the version or refuses to start, and the security state sets the
// minimum. Version 8.0 appears under two states to show that the state alone changes the outcome,
// and the manager that does not run appears in both generations because each has its own error
// code.
TEST_F(StageManagerTest, TheVersionGateStopsBeforeTheRemainingFiles) {
    struct Case {
        const char* name;
        bool version8;
        const char* answer;
        const char* fault;
        int securityState;
        int result;
        const char* message;
    } cases[] = {
        {"7.3", true, "7.3", "", SecurityStateController::kProduction,
         MessageCode::KXZAMVersionMismatch,
         "Version of ZAM in the baseline ISO is lower than 7.4; Staging Failed"},
        {"8.0 in high security", true, "8.0", "", SecurityStateController::kHighSecurity,
         MessageCode::ZAMVersionMismatchInHighSecurityMode,
         "Version of ZAM in the baseline ISO is lower than 8.1.0; in higher security modes, the "
         "minimum required version of ZAM is 8.1.0; Staging Failed"},
        {"8.0 in production", true, "8.0", "", SecurityStateController::kProduction, 0, ""},
        {"a version-8 manager that does not run", true, "8.1.0", "nostart",
         SecurityStateController::kProduction, MessageCode::ZAMExecutionError,
         "Unable to execute ZAM to verify ZAM version; Staging Failed"},
        {"an older manager that does not run", false, "7.6.0", "nostart",
         SecurityStateController::kProduction, MessageCode::KXZAMExecutionError,
         "Unable to execute ZAM to verify ZAM version; Staging Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(kPackages);
        removeTree(kStaging);
        writeImage(c.version8);
        // The scenario and the security state must both be in place before the phase runs, as the
        // gate consults them during the run.
        answerVersion(QLatin1String(c.answer), QLatin1String(c.fault));
        securityState(c.securityState);
        EXPECT_EQ(stageManager(verifies(0)), c.result);
        // The file zam_en.qm belongs to the files copied after the gate, so its presence tells
        // whether the gate let the run continue. The script gatherlogs.sh is copied before the
        // gate and is therefore there even after a refusal.
        EXPECT_EQ(exists(kStaging + QStringLiteral("/zam_en.qm")), c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(stateWrites(), QStringList{failed(c.result)});
            EXPECT_TRUE(CLogSession::mentions(logSince(), QLatin1String(c.message)));
            // what was copied stays
            EXPECT_TRUE(exists(kStaging + QStringLiteral("/gatherlogs.sh")));
        }
    }
}

// The budget is 120 minutes, or 7200000 ms. The first row sits exactly on it and is still a copy
// error; the second, at 7260000 ms or 121 minutes, is a time-out. The third fails early and writes
// the failed state twice.
TEST_F(StageManagerTest, AFailedCopyIsATimeOutOnlyOnceTheBudgetIsSpent) {
    struct Case {
        const char* name;
        bool withoutRestTool;  // else without x64
        qint64 elapsedMs;
        QStringList writes;
        const char* logged;
    } cases[] = {
        {"no x64 at exactly the budget",
         false,
         7200000,
         {failed(MessageCode::FileCopyError)},
         "ZAM could not be copied to staging directory; Staging Failed"},
        {"no x64 after 121 minutes",
         false,
         7260000,
         {failed(MessageCode::StagingTimeOutOccurred)},
         "TimeOut occured; total time elapsed = 121 minutes, staging allowed time = 120 minutes"},
        {"no REST tool: its own state, then the copy's",
         true,
         1000,
         {failed(MessageCode::FileCopyError), failed(MessageCode::FileCopyError)},
         "bmxrest files could not be copied to staging directory; Staging Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(kPackages);
        removeTree(kStaging);
        writeImage(true);
        // Removing x64 takes the manager program and the REST tool with it, whereas removing
        // x64/rest leaves the manager's own files in place, so the two variants fail at different
        // copies.
        removeTree(kPackages +
                   (c.withoutRestTool ? QStringLiteral("/x64/rest") : QStringLiteral("/x64")));
        StoppedClock stopped;
        CClock::setInstance(&stopped);
        // The order matters: the timer has to start on the stopped clock before the time is moved
        // forward, or the elapsed time would not be the case's figure.
        CGlobal::s_stageTimer.start();
        stopped.shown += c.elapsedMs;
        const int result = stageManager(verifies(0));
        // The stopped clock lives on this iteration's stack, so the fixture's clock must be back
        // before the scope ends; otherwise the global instance would point to a destroyed object.
        CClock::setInstance(&clock());
        // The comparison is strict, matching the rule that a budget used up to the last
        // millisecond is not yet overrun.
        EXPECT_EQ(result, c.elapsedMs > 7200000 ? MessageCode::StagingTimeOutOccurred
                                                : MessageCode::FileCopyError);
        EXPECT_EQ(stateWrites(), c.writes);
        EXPECT_TRUE(logSince().contains(QLatin1String(c.logged))) << logSince().toStdString();
        // This line is expected only in the row without the REST tool; when x64 itself is missing,
        // the run must end without logging it.
        EXPECT_EQ(logSince().contains(QStringLiteral("Elapsed time = ")), c.withoutRestTool);
        // nothing of a copy cut short runs, and nothing of it was verified
        EXPECT_FALSE(m_managerReady);
        EXPECT_FALSE(exists(kStaging + QLatin1Char('/') + ZAM_VERIFICATION_RECORD));
    }
}

}  // namespace
