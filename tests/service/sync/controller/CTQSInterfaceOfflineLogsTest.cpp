// The offline log upload into the emulator's blob store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AdoptedStaging.h"
#include "RedfishLibFixture.h"
#include "adapter/CTQSAdapter.h"
#include "platform/CPlatform.h"
#include "sync/CTQSInterface.h"

namespace {

constexpr const char* kCountKey = "FWU_KXZAMDETAILLOG_NCHUNKS";
// the controller's blob command on the channel
constexpr int kBlobCommand = 0x011C;
constexpr const char* kWorkDir = "/opt/orq/tmp/stagingdirectory";

// what the gathering hands over: an archive of these bytes, or nothing
QByteArray s_archive;
bool s_gathered = true;
QString s_archivePath;

bool handArchive(const QString& status, const QString& workDir, QString& archivePath) {
    EXPECT_EQ(status, QStringLiteral("Error"));
    if (!s_gathered) {
        return false;
    }
    archivePath = workDir + QStringLiteral("/Error_logs.tar.gz");
    QFile file(archivePath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(s_archive);
    s_archivePath = archivePath;
    return true;
}

class OfflineLogsTest : public RedfishLibFixture {
protected:
    void SetUp() override {
        RedfishLibFixture::SetUp();
        startChannel(3);
        makeDir(QString::fromLatin1(kWorkDir));
        ::chmod(rooted(QStringLiteral("/opt/orq/tmp")).toLocal8Bit().constData(), 0700);
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, false);
        m_view = std::make_unique<CTQSInterface>(m_adapter.get(), true, false);
        CTQSInterface::setLogGatherer(&handArchive);
        s_gathered = true;
    }
    void TearDown() override {
        CTQSInterface::setLogGatherer(nullptr);
        m_view.reset();
        m_adapter.reset();
        RedfishLibFixture::TearDown();
    }
    int upload(const QByteArray& archive, const QString& workDir = QString::fromLatin1(kWorkDir)) {
        s_archive = archive;
        return m_view->gatherOfflineLogs(rooted(workDir), QStringLiteral("Error"));
    }
    std::map<std::string, bmxemu::Blob> stored() {
        return emulator().model().blobState().namespaces["tmp"];
    }
    static QByteArray pattern(int size) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) {
            bytes[i] = char(i * 7 + i / 251);
        }
        return bytes;
    }
    // the chunks the count names, joined in index order
    QByteArray joined() {
        const auto blobs = stored();
        const int chunks = std::stoi(blobs.at(kCountKey).data);
        QByteArray bytes;
        for (int i = 0; i < chunks; ++i) {
            const std::string& data = blobs.at("FWU_KXZAMDETAILLOG_CHUNK" + std::to_string(i)).data;
            bytes.append(data.data(), int(data.size()));
        }
        return bytes;
    }

    // The next upload of an archive of that size refuses the create of that
    // key on every attempt. Two uploads first: the second starts from the
    // store the next one meets, so its packets up to that create are the
    // ones the rule lets through.
    void refuseCreateOf(const std::string& key, const QByteArray& archive) {
        ASSERT_EQ(upload(archive), 0);
        const size_t from = journal("write").size();
        ASSERT_EQ(upload(archive), 0);
        const std::vector<Json::Value> writes = journal("write");
        int before = 0;
        for (size_t i = from; i < writes.size(); ++i) {
            const Json::Value& blob = writes[i]["blob"];
            if (blob["operation"] == "create" && blob["key"] == key) {
                break;
            }
            before += writes[i]["command"].asInt() == kBlobCommand ? 1 : 0;
        }
        fault(R"([{"on": "write", "command": )" + std::to_string(kBlobCommand) + R"(, "skip": )" +
              std::to_string(before) + R"(, "times": )" +
              std::to_string(CTQSAdapter::kRequestAttempts) +
              R"(, "answer": "refuse", "status": 1}])");
    }

    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CTQSInterface> m_view;
};

}  // namespace

TEST_F(OfflineLogsTest, ArchivesAreCutIntoChunksThatJoinBack) {
    struct Row {
        int size;
        int chunks;
        int lastChunk;
    };
    for (const Row& row : {Row{15279, 1, 15279}, Row{15280, 2, 0}, Row{40000, 3, 9440}}) {
        SCOPED_TRACE(row.size);
        const QByteArray archive = pattern(row.size);
        EXPECT_EQ(upload(archive), 0);
        const auto blobs = stored();
        EXPECT_EQ(blobs.at(kCountKey).data, std::to_string(row.chunks));
        EXPECT_EQ(blobs.at("FWU_KXZAMDETAILLOG_CHUNK" + std::to_string(row.chunks - 1)).data.size(),
                  size_t(row.lastChunk));
        EXPECT_EQ(joined(), archive);
        // the archive, the count file and the chunk file are gone
        EXPECT_FALSE(QFile::exists(s_archivePath));
        EXPECT_FALSE(QFile::exists(rooted(QStringLiteral("/opt/orq/tmp/chunknumber"))));
        EXPECT_FALSE(QFile::exists(rooted(QString::fromLatin1(kWorkDir) + "/temp.txt")));
        EXPECT_FALSE(QFile::exists(rooted(QStringLiteral("/opt/orq/tmp/temp.txt"))));
    }
    // the larger upload's third chunk stays when a smaller one follows
    EXPECT_EQ(stored().count("FWU_KXZAMDETAILLOG_CHUNK2"), 1u);
    EXPECT_TRUE(logMentions(QStringLiteral("Reading from original file failed")));
    EXPECT_TRUE(logMentions(QStringLiteral("Deleted FWU_KXZAMDETAILLOG_NCHUNKS, return code=0")));
    EXPECT_TRUE(logMentions(QStringLiteral("Deleted FWU_KXZAMDETAILLOG_CHUNK0, return code=0")));
}

TEST_F(OfflineLogsTest, AFailedChunkSetsTheCountBackToZero) {
    const QByteArray archive = pattern(5 * CTQSInterface::kLogChunkBytes - 1);
    refuseCreateOf("FWU_KXZAMDETAILLOG_CHUNK2", archive);
    const QByteArray second = archive.mid(1) + "x";
    EXPECT_EQ(upload(second), CTQSInterface::kLogsChunkFailed);
    const auto blobs = stored();
    EXPECT_EQ(blobs.at(kCountKey).data, "0");
    EXPECT_EQ(QByteArray::fromStdString(blobs.at("FWU_KXZAMDETAILLOG_CHUNK0").data +
                                        blobs.at("FWU_KXZAMDETAILLOG_CHUNK1").data),
              second.left(2 * CTQSInterface::kLogChunkBytes));
    EXPECT_EQ(blobs.count("FWU_KXZAMDETAILLOG_CHUNK2"), 0u);
    EXPECT_TRUE(logMentions(QStringLiteral("The write operation numbered 2 has failed")));
    EXPECT_TRUE(logMentions(QStringLiteral("Successfully reverted the content from Blob data.")));
}

TEST_F(OfflineLogsTest, AOneChunkArchiveThatIsNotStoredFailsTheUpload) {
    refuseCreateOf("FWU_KXZAMDETAILLOG_CHUNK0", pattern(100));
    EXPECT_EQ(upload(pattern(99)), CTQSInterface::kLogsChunkFailed);
    // the count is set back: no reader takes the earlier chunk for this upload's
    EXPECT_EQ(stored().at(kCountKey).data, "0");
}

TEST_F(OfflineLogsTest, NothingIsStoredWithoutAnArchive) {
    EXPECT_EQ(upload(QByteArray()), CTQSInterface::kLogsArchiveEmpty);
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(QFile::exists(s_archivePath));
    s_gathered = false;
    EXPECT_EQ(upload(pattern(10)), 1);
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to gatherlogs")));
    EXPECT_TRUE(stored().empty());
}

TEST_F(OfflineLogsTest, TheCountFileIsNeverWrittenThroughALink) {
    const QString target = rooted(QStringLiteral("/victim"));
    writeFile(QStringLiteral("/victim"), "keep");
    ASSERT_TRUE(QFile::link(target, rooted(QStringLiteral("/opt/orq/tmp/chunknumber"))));
    EXPECT_EQ(upload(pattern(10)), 0);
    EXPECT_EQ(readFile(QStringLiteral("/victim")), QByteArray("keep"));
    // a temporary directory others may write is not used (the work
    // directory lies elsewhere: below it, the staging policy refuses it)
    adoptStagingDirectory(rooted(QStringLiteral("/srv/logwork")));
    ::chmod(rooted(QStringLiteral("/opt/orq/tmp")).toLocal8Bit().constData(), 0777);
    EXPECT_EQ(upload(pattern(10), QStringLiteral("/srv/logwork")),
              CTQSInterface::kLogsCountFileFailed);
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to create")));
}

// The chunks are written in the agent's own temporary directory, each file
// made anew there: a link planted in the work directory is never written
// through (nor touched), one planted in the temporary directory is replaced.
TEST_F(OfflineLogsTest, TheChunkFileIsNeverWrittenThroughALink) {
    // the agent's own work directory, where the link was planted since
    adoptStagingDirectory(rooted(QString::fromLatin1(kWorkDir)));
    writeFile(QStringLiteral("/victim"), "keep");
    const QString planted = rooted(QString::fromLatin1(kWorkDir) + "/temp.txt");
    ASSERT_TRUE(QFile::link(rooted(QStringLiteral("/victim")), planted));
    ASSERT_TRUE(QFile::link(rooted(QStringLiteral("/victim")),
                            rooted(QStringLiteral("/opt/orq/tmp/temp.txt"))));
    const QByteArray archive = pattern(3 * CTQSInterface::kLogChunkBytes);
    EXPECT_EQ(upload(archive), 0);
    EXPECT_EQ(joined(), archive);
    EXPECT_EQ(readFile(QStringLiteral("/victim")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(rooted(QStringLiteral("/opt/orq/tmp/temp.txt"))));
}

// a work directory the staging policy refuses: nothing is gathered there
TEST_F(OfflineLogsTest, ARefusedWorkDirectoryGathersNothing) {
    const QString workDir = makeDir(QStringLiteral("/srv/theirs"));
    ASSERT_EQ(::chown(QFile::encodeName(workDir).constData(), 65534, 65534), 0);
    s_archivePath.clear();
    EXPECT_EQ(upload(pattern(10), QStringLiteral("/srv/theirs")), 1);
    EXPECT_TRUE(s_archivePath.isEmpty());
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(logMentions(QStringLiteral("Staging directory %1 is refused: it belongs to another "
                                           "user")
                                .arg(workDir)));
    EXPECT_TRUE(logMentions(QStringLiteral("Unable to gatherlogs")));
}

TEST_F(OfflineLogsTest, AWorkDirectoryWithBlanksIsHandedOverWhole) {
    // split at its blanks, the path would name another namespace: the values
    // travel apart instead
    const QString workDir = QStringLiteral("/opt/orq/tmp/a --namespace volatile -f ");
    adoptStagingDirectory(rooted(workDir));
    EXPECT_EQ(upload(pattern(10), workDir), 0);
    EXPECT_EQ(QByteArray::fromStdString(stored().at("FWU_KXZAMDETAILLOG_CHUNK0").data),
              pattern(10));
    EXPECT_TRUE(emulator().model().blobState().namespaces["volatile"].empty());
}
