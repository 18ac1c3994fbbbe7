// IMPORTCONFIGFROMBPK against the emulator's virtual media: the emulator
// shows the image to the host as its DVD drive, the fake mount mounts it at
// the fixed mount point, and the test lays the image's files there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "AdapterFixture.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CImportConfigFromBPKCommandExecutor.h"
#include "config/CSetCommandExecutor.h"
#include "constants/ExportConstants.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"

namespace {

// The virtual media device whose PATCH requests show the inserts and ejects.
constexpr const char* kDvd = "/redfish/v1/Managers/1/VirtualMedia/2";
const QString kImage = QStringLiteral("https://10.0.0.5/bundle/baseline.iso");

class ImportFromBPKTest : public AdapterFixture {
protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        ::chmod(QFile::encodeName(makeDir(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        startVnic();
        // Sets the conditions for a mount that works: free connections, and sr0 as the drive the
        // host sees. The failing-mount test takes away one and then the other.
        emulator().apply(bmxemu::parseScenarioText(
            R"({"virtualMedia": {"connections": 2, "hostDrive": "sr0"}})"));
        writeFile(QStringLiteral("/var/lib/fake-mount/table"), "/dev/sda1 on / type ext4 (rw)\n");
        // The store comes before the metadata interface, which keeps a plain pointer to it.
        m_store = std::make_unique<CJsonInterface>(false, true, adapter());
        m_metadata = std::make_unique<CORQMetadataInterface>(nullptr, m_store.get(), false);
        // The default is the one state that lets the import through: a self-update whose request
        // status is "Installing".
        writeState(true, QStringLiteral("Installing"));
    }
    // Released in the reverse order of creation, and ahead of the base, whose adapter the store
    // was built on.
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        AdapterFixture::TearDown();
    }

    // Writes both records straight to their files. SaveLogs starts as false, so finding it true
    // later proves that an import changed it.
    void writeState(bool selfUpdate, const QString& requestStatus) {
        const QJsonObject tools{{"Mode", "ondemand"},
                                {"PollingIntervalInMinutes", 60},
                                {"StagingDirectory", makeDir(QStringLiteral("/opt/orq/staging"))},
                                {"OperationRequestor", "OS Administrator"},
                                {"IsSelfUpdate", selfUpdate},
                                {"Verify", "autoVerify"}};
        const QJsonObject settings{{"RequestStatus", requestStatus},
                                   {"UriBaseline", kImage},
                                   {"AdditionalBaseline", "None"},
                                   {"OperationMode", "Online"},
                                   {"SaveLogs", false},
                                   {"RebootAllowed", true},
                                   {"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                                                 {"RebootMessage", "Rebooting"},
                                                                 {"DelaySeconds", 60}}}};
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(tools).toJson());
        writeFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json"),
                  QJsonDocument(settings).toJson());
    }
    // the image's agent configuration directory with its settings file
    void layImage(const QByteArray& settingsFile,
                  const QString& directory = QStringLiteral("kxorq-1.0.1-7.linux.x86_64_conf")) {
        const QString dir =
            CGlobal::VIRTUAL_MEDIA_MOUNT_POINT + QStringLiteral("/packages/") + directory;
        makeDir(dir);
        // Null and empty differ here: a null array lays the directory without a settings file, an
        // empty one would still write an empty file.
        if (!settingsFile.isNull()) {
            writeFile(dir + QStringLiteral("/orq_cfg.dat"), settingsFile);
        }
    }
    // Reads the file and not the metadata object, so it proves that the value was really saved. A
    // missing file or member counts as false.
    bool savedLogs() const {
        return QJsonDocument::fromJson(
                   readFile(QStringLiteral("/opt/orq/vital/CORQSettingsData.json")))
            .object()
            .value("SaveLogs")
            .toBool();
    }
    // the DVD device's inserts and ejects since from
    QPair<int, int> insertsAndEjects(size_t from) {
        // Starts at zero for both; first counts the inserts and second the ejects. A PATCH with a
        // null Image is an eject and any other an insert, so a mount that is given back once reads
        // as (1, 1).
        QPair<int, int> counts;
        for (const Json::Value& patch : sent("PATCH", kDvd, from)) {
            (bodyOf(patch)["Image"].isNull() ? counts.second : counts.first) += 1;
        }
        return counts;
    }
    struct Outcome {
        int result;
        QString printed;
        QPair<int, int> media;
    };
    // Builds the chain anew for each run: a backup export inside a SET in import mode, and that
    // SET inside the import. The SET gets no parameters of its own, since its values are to come
    // from the image's file.
    Outcome run(bool autoMode = false) {
        const CCommandExecutorSharedPtr backup(new CExportConfigCommandExecutor(
            false, true, BACKUP_CONFIG_FILE, m_metadata.get(), false));
        const CCommandExecutorSharedPtr set(new CSetCommandExecutor(
            false, true, m_metadata.get(), {}, {}, {}, backup, QString(), true, false));
        CImportConfigFromBPKCommandExecutor executor(autoMode, true, m_metadata.get(), &adapter(),
                                                     set);
        // Taken just before execute, so that the inserts and ejects of earlier runs in the same
        // test are left out.
        const size_t from = journal("request").size();
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        return {result, printed, insertsAndEjects(from)};
    }

    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

// the refusal's own text reaches the log alone; why nothing was imported is
// shown, unless the agent ran the import itself
TEST_F(ImportFromBPKTest, OutsideASelfUpdateInstallTheMediaIsNotTouched) {
    const QString reason =
        CImportConfigFromBPKCommandExecutor::kNotSelfUpdatingText + QLatin1Char('\n');
    // Each state breaks one of the two conditions: the first is installing but not a self-update,
    // the second is a self-update but only staged.
    for (const auto& state : {qMakePair(false, QStringLiteral("Installing")),
                              qMakePair(true, QStringLiteral("Staged"))}) {
        SCOPED_TRACE(state.second.toStdString());
        writeState(state.first, state.second);
        layImage("[<SAVELOGS>]\ntrue\n");
        // The state is tried twice, by hand and as the agent's own run. Both end with 1, but only
        // the run by hand prints the reason.
        Outcome outcome = run();
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.printed, reason);
        outcome = run(true);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.printed, QString());
        // Counted without a starting mark, so it covers both runs and the states before: no insert
        // may have been sent at all.
        EXPECT_TRUE(sent("PATCH", kDvd).empty());
        EXPECT_FALSE(savedLogs());
        EXPECT_TRUE(logMentions(
            QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed")
                .arg(state.second)));
    }
}

TEST_F(ImportFromBPKTest, TheImagesSettingsAreAppliedAndTheImageGivenBack) {
    // The key is in lower case and a comment line precedes it; both must be accepted.
    layImage("# from the bundle\n[<savelogs>]\ntrue\n");
    const Outcome outcome = run();
    EXPECT_EQ(outcome.result, 0) << logText().toStdString();
    EXPECT_EQ(outcome.printed, QString());
    EXPECT_TRUE(savedLogs());
    EXPECT_EQ(outcome.media, qMakePair(1, 1));
    EXPECT_TRUE(logMentions(QStringLiteral("Configuration settings imported successfully")));
    EXPECT_TRUE(logMentions(QStringLiteral("Dismounting ISO")));
    // The settings in force before the import must have been exported to the backup file.
    EXPECT_TRUE(QFile::exists(rooted(BACKUP_CONFIG_PATH)));
}

TEST_F(ImportFromBPKTest, AFileThatCannotBeAppliedFailsAndTheImageIsStillGivenBack) {
    struct Case {
        const char* name;
        QByteArray file;  // null: none
        QString directory;
        int result;
        const char* logged;
    } cases[] = {
        {"an unknown key", "[<SAVELOGS>]\ntrue\n[<NOSUCHKEY>]\nx\n",
         QStringLiteral("kxorq-1.0.1-7.linux.x86_64_conf"), 1, "Error while reading config file"},
        {"an invalid value", "[<POLLINGINTERVALINMINUTES>]\n0\n",
         QStringLiteral("KXORQ-1.0.1-7.LINUX.X86_64_CONF"), 1, "Error while reading config file"},
        {"no settings file", QByteArray(), QStringLiteral("kxorq-1.0.1-7.linux.x86_64_conf"), 0,
         "does not exist in BPK"},
        {"no agent directory", "[<SAVELOGS>]\ntrue\n", QStringLiteral("kxorq-2.0-conf"), 0,
         "Config file  does not exist in BPK"},
    };
    // A file that is there but cannot be applied gives 1, while a missing file or agent directory
    // is only logged and gives 0. In the first case a good SAVELOGS stands before the unknown key
    // and must still not be saved, so a file is applied as a whole or not at all. The second
    // directory is in upper case and is found all the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before laid down. Otherwise its directory would still be found, and
        // the case without an agent directory would test nothing.
        QDir(rooted(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT)).removeRecursively();
        layImage(c.file, c.directory);
        const Outcome outcome = run();
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_FALSE(savedLogs());
        // One insert and one eject whatever the result, so a bad or missing file does not leave
        // the image inserted.
        EXPECT_EQ(outcome.media, qMakePair(1, 1));
        EXPECT_TRUE(logMentions(QString::fromLatin1(c.logged))) << c.logged;
    }
}

TEST_F(ImportFromBPKTest, AFailedMountEndsWithTheMountersResultAndNoDismount) {
    layImage("[<SAVELOGS>]\ntrue\n");
    // Without free connections the insert itself is refused, so there is no image to give back.
    emulator().apply(bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 0}})"));
    Outcome outcome = run();
    // The mounter's own code comes through unchanged and is not reduced to a plain 1.
    EXPECT_EQ(outcome.result, 29);
    // the adapter tries the insert more than once; nothing is ejected
    EXPECT_GE(outcome.media.first, 1);
    EXPECT_EQ(outcome.media.second, 0);
    EXPECT_TRUE(
        logMentions(QStringLiteral("Unable to mount BPK because BMX virtual media is busy")));

    // no drive appears: the mounter gives the image back itself, once
    emulator().apply(
        bmxemu::parseScenarioText(R"({"virtualMedia": {"connections": 2, "hostDrive": ""}})"));
    outcome = run();
    EXPECT_EQ(outcome.result, 1);
    // Here the insert worked but no drive turned up, so the eject is needed once although the
    // mount failed.
    EXPECT_EQ(outcome.media, qMakePair(1, 1));
    // The import logs this text when it dismounts, as the successful test shows. Its absence, next
    // to the one eject counted above, tells that the eject came from the mounter.
    EXPECT_FALSE(logMentions(QStringLiteral("Dismounting ISO")));
    EXPECT_FALSE(savedLogs());
}

}  // namespace
