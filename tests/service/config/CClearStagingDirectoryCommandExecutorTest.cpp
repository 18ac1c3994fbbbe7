#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>

#include "AdoptedStaging.h"
#include "ImmutableFile.h"
#include "config/CClearStagingDirectoryCommandExecutor.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/LocalStoreTest.h"

namespace {

// the executor's three roles as the factory builds them
struct Role {
    const char* name;
    bool inChain;
    bool ignoreDeployState;
};
const Role kCommand{"command", false, false};
const Role kChain{"chain", true, false};
const Role kAutomatic{"automatic chain", true, true};

struct Outcome {
    int result;
    QString printed;
};

class ClearStagingTest : public LocalStoreTest {
protected:
    void SetUp() override {
        LocalStoreTest::SetUp();
        m_metadata = std::make_unique<CORQMetadataInterface>(nullptr, m_store.get(), false);
        m_staging = rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory"));
    }
    void TearDown() override {
        m_metadata.reset();
        LocalStoreTest::TearDown();
    }

    void store(const QString& stagingDirectory, const QString& requestStatus) {
        writeRecord("CORQData", QJsonDocument(QJsonObject{{"Mode", "ondemand"},
                                                          {"StagingDirectory", stagingDirectory}})
                                    .toJson());
        writeRecord("CORQSettingsData",
                    QJsonDocument(QJsonObject{{"RequestStatus", requestStatus}}).toJson());
    }
    // a staging directory the agent adopted, with a file, a hidden file and
    // a subdirectory
    void fill(const QString& directory) const {
        adoptStagingDirectory(directory);
        writeFile(directory.mid(root().size()) + "/component.rpm", "c");
        writeFile(directory.mid(root().size()) + "/.hidden", "h");
        writeFile(directory.mid(root().size()) + "/sub/deeper/file", "f");
    }
    // every entry below the directory, hidden ones too
    static QStringList entriesBelow(const QString& directory) {
        QStringList entries;
        QDirIterator it(directory,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            entries << it.next().mid(directory.size());
        }
        entries.sort();
        return entries;
    }
    Outcome runOnce(const Role& role, bool silent = false) {
        CClearStagingDirectoryCommandExecutor executor(false, silent, m_metadata.get(),
                                                       role.inChain, role.ignoreDeployState);
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    QString storedStagingDirectory() const {
        return record("CORQData").value("StagingDirectory").toString();
    }

    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QString m_staging;
};

const QString kCleared = QStringLiteral("Cleared Staging directory\n");
const QString kFailed = QStringLiteral("Failed to clear staging directory\n");
// what an emptied directory holds: the agent's marker alone
const QStringList kOnlyTheMarker{QLatin1Char('/') + STAGING_DIRECTORY_MARKER};
// the failure with the policy's reason and advice beside it
QString failedAsRefused(const QString& directory, const QString& reason, const char* advice) {
    return kFailed + QStringLiteral("Staging directory %1 is refused: %2. %3\n")
                         .arg(directory, reason, QLatin1String(advice));
}
const char* const kNameAnother = "Name another staging directory";
const char* const kEmptyOrNameAnother = "Empty the directory or name another staging directory";
QString refusal(const QString& status) {
    return QStringLiteral(
               "Current deploy status is %1. Staging directory cannot be cleared in this state\n")
        .arg(status);
}

}  // namespace

TEST_F(ClearStagingTest, DeployStateRuleOfEachRole) {
    const struct {
        const char* status;
        bool command;
        bool chain;
        bool automatic;
    } rows[] = {
        {"Staged", false, true, true},      {"staged", false, true, true},
        {"STAGED", false, true, true},      {"Staging", false, false, true},
        {"Installing", false, false, true}, {"installedpendingreboot", false, false, true},
        {"Pending", true, true, true},      {"StageFailed", true, true, true},
        {"Idle", true, true, true},         {"", true, true, true},
        {"Activated", true, true, true},
    };
    for (const auto& row : rows) {
        for (const auto& [role, allowed] :
             {std::pair{kCommand, row.command}, {kChain, row.chain}, {kAutomatic, row.automatic}}) {
            SCOPED_TRACE(std::string(row.status) + " / " + role.name);
            store(m_staging, QString::fromUtf8(row.status));
            fill(m_staging);
            const QStringList before = entriesBelow(m_staging);
            const Outcome outcome = runOnce(role);
            if (allowed) {
                EXPECT_EQ(outcome.result, 0);
                EXPECT_EQ(outcome.printed, kCleared);
                EXPECT_TRUE(QFileInfo(m_staging).isDir());
                EXPECT_EQ(entriesBelow(m_staging), kOnlyTheMarker);
            } else {
                EXPECT_EQ(outcome.result, 1);
                EXPECT_EQ(outcome.printed, refusal(QString::fromUtf8(row.status)));
                EXPECT_EQ(entriesBelow(m_staging), before);
            }
        }
    }
}

// emptying removes links as links: what they lead to stays whole
TEST_F(ClearStagingTest, LinksInsideAreRemovedAsLinks) {
    store(m_staging, QStringLiteral("Idle"));
    const QString outside = makeDir(QStringLiteral("/srv/keep"));
    writeFile(QStringLiteral("/srv/keep/a"), "a");
    writeFile(QStringLiteral("/srv/keep/sub/b"), "b");
    const QString single = writeFile(QStringLiteral("/srv/single"), "s");
    makeDir(QStringLiteral("/opt/orq/tmp/stagingdirectory/nested"));
    adoptStagingDirectory(m_staging);
    ASSERT_TRUE(QFile::link(outside, m_staging + "/linked"));
    ASSERT_TRUE(QFile::link(outside, m_staging + "/nested/linked"));
    ASSERT_TRUE(QFile::link(single, m_staging + "/file-link"));
    const Outcome outcome = runOnce(kCommand);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, kCleared);
    EXPECT_EQ(entriesBelow(m_staging), kOnlyTheMarker);
    EXPECT_EQ(entriesBelow(outside), (QStringList{"/a", "/sub", "/sub/b"}));
    EXPECT_EQ(readFile(QStringLiteral("/srv/keep/sub/b")), QByteArray("b"));
    EXPECT_EQ(readFile(QStringLiteral("/srv/single")), QByteArray("s"));
}

TEST_F(ClearStagingTest, LegacyLocationIsReplaced) {
    const QString replacement = m_staging;
    const struct {
        const char* what;
        QString stored;
        QString after;  // the stored directory afterwards
    } rows[] = {
        {"as written", rooted(QStringLiteral("/opt/kx/kxorq/stagingdirectory")), replacement},
        {"upper case", rooted(QStringLiteral("/OPT/KX/KXORQ/STAGINGDIRECTORY")), replacement},
        {"trailing slash", rooted(QStringLiteral("/opt/kx/kxorq/stagingdirectory/")),
         rooted(QStringLiteral("/opt/kx/kxorq/stagingdirectory/"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        store(row.stored, QStringLiteral("Idle"));
        const Outcome outcome = runOnce(kCommand);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(
            outcome.printed,
            QStringLiteral("Clear staging: Staging directory %1 does not exist\n").arg(row.after));
        EXPECT_EQ(storedStagingDirectory(), row.after);
        // a directory that is not there is not made here
        EXPECT_FALSE(QFileInfo::exists(replacement));
    }
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("Updating branded staging directory to debranded one")));
    EXPECT_TRUE(m_log->logged(QStringLiteral("The new staging directory is: %1").arg(replacement)));

    // where the replacement stands, it is what is cleared
    store(rooted(QStringLiteral("/opt/kx/kxorq/stagingdirectory")), QStringLiteral("Idle"));
    fill(replacement);
    EXPECT_EQ(runOnce(kCommand).printed, kCleared);
    EXPECT_EQ(entriesBelow(replacement), kOnlyTheMarker);
    EXPECT_EQ(storedStagingDirectory(), replacement);
}

// the new location could not be recorded: the run goes on with it
TEST_F(ClearStagingTest, UnrecordedLegacyReplacementStillClears) {
    store(rooted(QStringLiteral("/opt/kx/kxorq/stagingdirectory")), QStringLiteral("Idle"));
    fill(m_staging);
    struct CUnrecorded : CORQMetadataInterface {
        using CORQMetadataInterface::CORQMetadataInterface;
        int setString(const QString&, const QString&, const QString&) override { return 1; }
    } unrecorded(nullptr, m_store.get(), false);
    CClearStagingDirectoryCommandExecutor executor(true, false, &unrecorded, false, false);
    EXPECT_EQ(executor.execute(), 0);
    EXPECT_TRUE(m_log->logged(QStringLiteral("Failed to update the new staging directory in TQS")));
    EXPECT_EQ(entriesBelow(m_staging), kOnlyTheMarker);
}

// directories that must never be emptied are refused whole, and the user
// is told why and what to do beside the failure
TEST_F(ClearStagingTest, UnsafeDirectoriesAreNotCleared) {
    writeFile(QStringLiteral("/etc/passwd"), "root");
    writeFile(QStringLiteral("/opt/orq/data/ORQ_Wex10.json"), "{}");
    // filled by an earlier version, before markers
    writeFile(QStringLiteral("/data/earlier/component.zip"), "zip");
    const struct {
        QString directory;
        QString reason;
        const char* advice;
    } rows[] = {
        {root(), QStringLiteral("it is a system directory"), kNameAnother},
        {rooted(QStringLiteral("/etc")), QStringLiteral("it is a system directory"), kNameAnother},
        {rooted(QStringLiteral("/opt/orq/vital/")), QStringLiteral("it is not an absolute path"),
         kNameAnother},
        {rooted(QStringLiteral("/opt/orq/data")),
         QStringLiteral("it is the install root or one of its folders"), kNameAnother},
        {rooted(QStringLiteral("/data/earlier")),
         "it holds files and no marker " + STAGING_DIRECTORY_MARKER + " of the agent",
         kEmptyOrNameAnother},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.directory.toStdString());
        store(row.directory, QStringLiteral("Idle"));
        const QStringList before = entriesBelow(root());
        const Outcome outcome = runOnce(kCommand);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.printed, failedAsRefused(row.directory, row.reason, row.advice));
        EXPECT_EQ(entriesBelow(root()), before);
        EXPECT_TRUE(m_log->mentions(
            QStringLiteral("Staging directory %1 is refused: %2").arg(row.directory, row.reason)));
    }
}

// Every clear leaves the directory the agent's: emptied in place with its
// marker, 0700 whatever the umask, so the next clear (or a file written
// there meanwhile) finds it adopted.
TEST_F(ClearStagingTest, AClearLeavesTheDirectoryAdoptedAndPrivate) {
    store(m_staging, QStringLiteral("Idle"));
    for (const mode_t mask : {mode_t(002), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        fill(m_staging);
        const mode_t previous = ::umask(mask);
        const Outcome first = runOnce(kCommand);
        // what the agent writes there next
        writeFile(m_staging.mid(root().size()) + "/orqsystemreboot.log", "log");
        const Outcome second = runOnce(kCommand);
        ::umask(previous);
        for (const Outcome& outcome : {first, second}) {
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.printed, kCleared);
        }
        EXPECT_EQ(entriesBelow(m_staging), kOnlyTheMarker);
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(m_staging).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

TEST_F(ClearStagingTest, DirectoriesThatCannotBeClearedFail) {
    // the staging directory itself a link: never followed
    const QString outside = makeDir(QStringLiteral("/srv/elsewhere"));
    writeFile(QStringLiteral("/srv/elsewhere/a"), "a");
    makeDir(QStringLiteral("/opt/orq/tmp"));
    ASSERT_TRUE(QFile::link(outside, m_staging));
    store(m_staging, QStringLiteral("Idle"));
    Outcome outcome = runOnce(kCommand);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed,
              failedAsRefused(m_staging, QStringLiteral("it is a symbolic link"), kNameAnother));
    EXPECT_EQ(entriesBelow(outside), QStringList{"/a"});
    ASSERT_TRUE(QFile::remove(m_staging));

    // an entry that cannot be removed leaves it unemptied
    fill(m_staging);
    const QString kept = writeFile(QStringLiteral("/opt/orq/tmp/stagingdirectory/kept"), "k");
    if (!setImmutable(kept, true)) {
        GTEST_SKIP() << "an immutable file needs root and a file system with the flag";
    }
    outcome = runOnce(kCommand);
    EXPECT_TRUE(setImmutable(kept, false));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed, kFailed);
    EXPECT_TRUE(QFileInfo::exists(kept));
}

// quiet runs print nothing and still log every message at its level
TEST_F(ClearStagingTest, QuietRunsLogOnly) {
    store(rooted(QStringLiteral("/var/tmp/none")), QStringLiteral("Staged"));
    EXPECT_EQ(runOnce(kCommand, true).printed, QString());
    EXPECT_TRUE(m_log->logged(refusal(QStringLiteral("Staged")).trimmed()));
    EXPECT_EQ(runOnce(kChain, true).result, 0);
    EXPECT_TRUE(m_log->logged(QStringLiteral("Clear staging: Staging directory %1 does not exist")
                                  .arg(rooted(QStringLiteral("/var/tmp/none")))));
    EXPECT_TRUE(m_log->logged(QStringLiteral("Clearing staging directory %1")
                                  .arg(rooted(QStringLiteral("/var/tmp/none")))));
}
