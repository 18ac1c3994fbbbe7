// The update manager's logs uploaded at the program's exit in the offline
// (TALVAR) mode: a deploy on a channel controller leaves the log-gathering
// flag set, and the archive the log gathering beside the program makes goes
// into the controller's blob store in chunks.
#include <QFile>

#include <map>
#include <string>

#include "ControllerProgramTest.h"

namespace {

constexpr const char* kCountKey = "FWU_KXZAMDETAILLOG_NCHUNKS";
constexpr int kChunkBytes = 15280;
// three chunks: two whole ones and the rest
constexpr int kArchiveBytes = 40000;

class OfflineLogUploadProgramTest : public ControllerProgramTest {
protected:
    void SetUp() override {
        ControllerProgramTest::SetUp();
        // the log gathering runs from the program's own directory
        installProgram();
        startChannelController(3);
        const QString script = writeFile(
            QStringLiteral("/opt/orq/bin/gatherlogs.sh"),
            "#!/bin/sh\n"
            "yes abcdefg | head -c " +
                QByteArray::number(kArchiveBytes) +
                " > ZAM_ORQ_Logs_1.tar.gz\n"
                "echo \"$@\" > \"$ORQ_ROOT/gatherlogs.args\"\n"
                "echo ZAM_ORQ_Logs_1.tar.gz\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
    }
    std::map<std::string, bmxemu::Blob> stored() {
        return emulator().model().blobState().namespaces["tmp"];
    }
    // the archive the script makes
    static QByteArray archive() {
        QByteArray bytes;
        while (bytes.size() < kArchiveBytes) {
            bytes += "abcdefg\n";
        }
        return bytes.left(kArchiveBytes);
    }
};

TEST_F(OfflineLogUploadProgramTest, ADeployLeavesTheLogsInTheBlobStoreAtExit) {
    setEnv(QStringLiteral("TALVAR"), "1");
    // nothing is staged: the deploy fails, and its logs are what is wanted
    const Run deploy = run({"-deploy"});
    EXPECT_NE(deploy.status, 0) << deploy.output.toStdString();
    const std::map<std::string, bmxemu::Blob> blobs = stored();
    ASSERT_EQ(blobs.count(kCountKey), 1u) << logText().toStdString();
    EXPECT_EQ(blobs.at(kCountKey).data, "3");
    QByteArray joined;
    for (int i = 0; i < 3; ++i) {
        const std::string key = "FWU_KXZAMDETAILLOG_CHUNK" + std::to_string(i);
        ASSERT_EQ(blobs.count(key), 1u) << key;
        const std::string& data = blobs.at(key).data;
        EXPECT_EQ(int(data.size()), i < 2 ? kChunkBytes : kArchiveBytes - 2 * kChunkBytes);
        joined.append(data.data(), int(data.size()));
    }
    EXPECT_EQ(joined, archive());
    // with the program's own logs, and nothing left behind
    EXPECT_TRUE(readFile(QStringLiteral("/gatherlogs.args")).contains("-orqlogs"));
    EXPECT_FALSE(exists(QStringLiteral("/opt/orq/bin/Error_ZAM_ORQ_Logs_1.tar.gz")));
    EXPECT_FALSE(exists(QStringLiteral("/tmp/chunknumber")));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful.")));
}

// Only the offline mode uploads, and only after a command that set the flag.
TEST_F(OfflineLogUploadProgramTest, NoUploadOutsideTheOfflineModeOrAfterOtherCommands) {
    const Run online = run({"-deploy"});
    EXPECT_NE(online.status, 0) << online.output.toStdString();
    EXPECT_EQ(stored().count(kCountKey), 0u);
    EXPECT_FALSE(exists(QStringLiteral("/gatherlogs.args")));

    setEnv(QStringLiteral("TALVAR"), "1");
    const Run status = run({"-status"});
    EXPECT_EQ(status.status, 0) << status.output.toStdString();
    EXPECT_EQ(stored().count(kCountKey), 0u);
    EXPECT_FALSE(exists(QStringLiteral("/gatherlogs.args")));
}

}  // namespace
