#include <gtest/gtest.h>

#include <sys/file.h>

#include <QFile>

#include "CLogSession.h"
#include "COrqTest.h"
#include "CSmbiosTable.h"
#include "adapter/CTQSAdapter.h"

namespace {

class TQSAdapterTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
    }
    void writeSmbios(const CSmbiosTable& table) {
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }
};

}  // namespace

TEST_F(TQSAdapterTest, CredentialsAreKeptScrambled) {
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    QString user = QStringLiteral("x");
    QString password = QStringLiteral("y");
    adapter.getBMXCredentials(user, password);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
    adapter.setBMXCredentials(QStringLiteral("admin"), QStringLiteral("pässwört"));
    adapter.getBMXCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral("pässwört"));
    adapter.setBMXCredentials(QString(), QString());
    adapter.getBMXCredentials(user, password);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
}

// the table is read once per process, as the server's does not change
TEST_F(TQSAdapterTest, TpmModuleEnabledAndPresent) {
    writeSmbios(CSmbiosTable().add(224, std::string("\x03", 1)));
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 0);
    // the lock is released again
    ASSERT_GE(adapter.lockFd(), 0);
    EXPECT_EQ(::flock(adapter.lockFd(), LOCK_EX | LOCK_NB), 0);
    ::flock(adapter.lockFd(), LOCK_UN);
}

TEST_F(TQSAdapterTest, TpmQueryWithoutTheLockCountsAsAbsent) {
    CLogSession log;
    writeSmbios(CSmbiosTable().add(224, std::string("\x01", 1)));
    // a lock file that cannot be opened: a directory in its place
    QFile::remove(rooted(QStringLiteral("/opt/orq/tmp/bmxrest.lock")));
    makeDir(QStringLiteral("/opt/orq/tmp/bmxrest.lock"));
    CTQSAdapter adapter(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    EXPECT_EQ(adapter.isTpmModuleAbsent(), 1);
    EXPECT_TRUE(log.logged(QStringLiteral("Unable to lock bmxrest.lock")));
}
