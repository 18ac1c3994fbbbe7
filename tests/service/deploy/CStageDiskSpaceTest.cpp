// The three room checks before the stage's copies, against the fake df:
// the update manager's margin, equal values passing, the components
// counted by name, and a df that fails never holding the stage back.
#include <gtest/gtest.h>

#include <QFile>

#include "CLogSession.h"
#include "COrqTest.h"
#include "deploy/CStageCommandExecutor.h"
#include "deploy/CStagingLayout.h"

namespace {

const QString kPackages = QStringLiteral("/media/image/packages");
const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");

class StageDiskSpaceTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        makeDir(kStaging);
    }
    void TearDown() override {
        m_log.reset();
        COrqTest::TearDown();
    }

    // df -P as the host prints it, with this many free 1024-byte blocks
    void freeBlocks(quint64 blocks) {
        setFakeStdout(QStringLiteral("df"),
                      "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                      "/dev/sda3 99999999999 1 " +
                          QByteArray::number(blocks) + " 1% /var/tmp\n");
        setFakeExit(QStringLiteral("df"), 0);
    }
    void dfFails() {
        setFakeStdout(QStringLiteral("df"), "");
        setFakeExit(QStringLiteral("df"), 1);
    }
    // a sparse file of that size: the checks read sizes, never contents
    void sized(const QString& hostPath, qint64 bytes) {
        QFile file(writeFile(hostPath, QByteArray()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(bytes));
    }
    int zamCheck(quint64& required) {
        return CStageCommandExecutor::checkDiskSpaceForZAM(
            rooted(kPackages),
            CStagingLayout::managerFiles(true) + CStagingLayout::remainingFiles(), rooted(kStaging),
            required);
    }

    std::unique_ptr<CLogSession> m_log;
};

TEST_F(StageDiskSpaceTest, TheUpdateManagerNeedsTwiceItsFilesAndAMargin) {
    // 500000000 bytes of manager files, at the top level, in x64 and deeper;
    // what the lists do not name is not counted
    sized(kPackages + "/gatherlogs.sh", 100000000);
    sized(kPackages + "/x64/zam_bin_x64", 250000000);
    sized(kPackages + "/x64/zam810_b1.txt", 50000000);
    sized(kPackages + "/x64/rest/deep/zam_service_x64", 60000000);
    sized(kPackages + "/zam_en.qm", 40000000);
    sized(kPackages + "/x64/rest/bmxrest", 900000000);
    sized(kPackages + "/assets/ZAMRegistryEN.json", 900000000);
    sized(kPackages + "/component.rpm", 900000000);
    struct Case {
        const char* name;
        bool dfWorks;
        quint64 freeBlocks;
        int result;
    } cases[] = {
        {"exactly 2000000000 bytes free", true, 1953125, 1},
        {"one block fewer", true, 1953124, 0},
        {"df fails", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.dfWorks ? freeBlocks(c.freeBlocks) : dfFails();
        quint64 required = 7;
        EXPECT_EQ(zamCheck(required), c.result);
        EXPECT_EQ(required, c.result == 0 ? 2000000000ull : 7ull);
    }
    EXPECT_EQ(m_log->text().count(
                  QStringLiteral("Available disk space is less than required space to copy ZAM")),
              1);
}

TEST_F(StageDiskSpaceTest, ComponentsNeedTwiceTheNamedFiles) {
    sized(kPackages + "/a.rpm", 1024);
    sized(kPackages + "/b.zip", 2048);
    sized(kPackages + "/not-named.rpm", 999999999);
    auto record = [](const QString& fileName) {
        KSharedPtr component(new CKIntent);
        if (!fileName.isEmpty()) {
            component->setString(QStringLiteral("filename"), fileName);
        }
        return component;
    };
    struct Case {
        const char* name;
        QStringList files;
        bool dfWorks;
        quint64 freeBlocks;
        int result;
        quint64 required;  // written on failure only
    } cases[] = {
        {"exactly twice", {"a.rpm", "b.zip"}, true, 6, 1, 0},
        {"one block short", {"a.rpm", "b.zip"}, true, 5, 0, 6144},
        {"a name the image lacks adds nothing", {"a.rpm", "missing.rpm"}, true, 2, 1, 0},
        {"nothing to copy needs nothing, also on a full disk", {}, true, 0, 1, 0},
        {"a full disk", {"a.rpm"}, true, 0, 0, 2048},
        {"df fails", {"a.rpm"}, false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.dfWorks ? freeBlocks(c.freeBlocks) : dfFails();
        quint64 required = 7;
        EXPECT_EQ(CStageCommandExecutor::checkDiskSpaceForComponents(rooted(kPackages), c.files,
                                                                     rooted(kStaging), required),
                  c.result);
        EXPECT_EQ(required, c.result == 0 ? c.required : 7ull);
        KIntentList records;
        for (const QString& name : c.files) {
            records.append(record(name));
        }
        // a record without a file name counts nothing
        records.append(record(QString()));
        EXPECT_EQ(CStageCommandExecutor::checkDiskSpaceForComponentRecords(
                      rooted(kPackages), records, rooted(kStaging)),
                  c.result);
    }
    EXPECT_TRUE(m_log->logged(
        QStringLiteral("Insufficient available disk space to copy the components; Staging "
                       "Failed")));
}

TEST_F(StageDiskSpaceTest, AnAwkwardStagingPathReachesDfAsOneArgument) {
    const QString staging = QStringLiteral("/var/tmp/it's a $(touch pwned) dir");
    makeDir(staging);
    freeBlocks(1);
    quint64 required = 0;
    EXPECT_EQ(CStageCommandExecutor::checkDiskSpaceForComponents(rooted(kPackages), {},
                                                                 rooted(staging), required),
              1);
    const QList<QStringList> calls = fakeCalls(QStringLiteral("df"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first(),
              (QStringList{QStringLiteral("-P"), QStringLiteral("--"), rooted(staging)}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(exists(QStringLiteral("/pwned")));
}

}  // namespace
