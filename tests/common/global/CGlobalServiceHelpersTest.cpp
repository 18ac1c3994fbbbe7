/*
 * Checks the static helpers of CGlobal that a service process leans on: process-wide flags,
 * version comparison, marker stripping, the pid file, the concurrency lock, the backup directory
 * and the log upload hook. The plain TEST cases work on statics and strings, while the
 * ServiceHelpersTest fixture first points CGlobal at an application directory below the test root.
 * Lock attempts run in forked children, so that a lock ends with the process that took it, and
 * their outcome comes back as an exit code or a pipe byte. The upload test installs a recorder
 * that fills a file-level struct, and the fixture puts the previous uploader back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <functional>

#include "CLogSession.h"
#include "COrqTest.h"
#include "ProcessProbe.h"
#include "global/CGlobal.h"

namespace {

const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");

class ServiceHelpersTest : public COrqTest {
protected:
    // The base set-up goes first because makeDir is used right after it. The application directory
    // is bin, yet the tests look for service.lock and 6_2_1_ one level up, in /opt/orq.
    void SetUp() override {
        COrqTest::SetUp();
        m_savedUploader = CGlobal::offlineLogUploader();
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
    }
    // The uploader is process-wide, so it must not leak into other tests. gtest runs TearDown even
    // after a failed ASSERT, which makes this the right place to restore it.
    void TearDown() override {
        CGlobal::setOfflineLogUploader(m_savedUploader);
        COrqTest::TearDown();
    }

    // Runs body in a forked child and returns its exit status. The child
    // never returns into the test: locks it takes end with it.
    static pid_t forkChild(const std::function<int()>& body) {
        // A failed fork returns -1, which goes to the caller unchanged. The child leaves through
        // _exit, so it neither runs the exit handlers inherited from the test process nor flushes
        // its copied stdio buffers a second time.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        return pid;
    }
    // Gives the child's exit code, or -1 when the wait fails or a signal ended the child, so a
    // crash cannot be mistaken for the answers 0 and 1 that the lock tests use.
    static int waitChild(pid_t pid) {
        int status = 0;
        if (waitForChild(pid, &status) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    CGlobal::OfflineLogUploader m_savedUploader = nullptr;
};

// Arguments of the latest upload call and the number of calls so far. A later call overwrites the
// fields, so check count before relying on them.
struct UploadCall {
    int count = 0;
    QString applicationDir;
    bool supportedPlatform = false;
    bool miniIsoMode = false;
    QString stagingPath;
};
// recordUpload is a free function without captured state, so what it sees has to be kept outside
// it.
UploadCall s_upload;

void recordUpload(const QString& applicationDir, bool supportedPlatform, bool miniIsoMode,
                  const QString& stagingPath) {
    ++s_upload.count;
    s_upload.applicationDir = applicationDir;
    s_upload.supportedPlatform = supportedPlatform;
    s_upload.miniIsoMode = miniIsoMode;
    s_upload.stagingPath = stagingPath;
}

}  // namespace

// The first block holds only while no earlier test in the process has left these statics changed.
// For the same reason the flags raised further down are all lowered again before the test ends.
TEST(ProcessFlagsTest, InitialValuesAndReset) {
    EXPECT_FALSE(CGlobal::s_isServiceMode);
    EXPECT_FALSE(CGlobal::isServiceMode());
    EXPECT_FALSE(CGlobal::s_isESXi700);
    EXPECT_FALSE(CGlobal::s_isMiniIsoMode);
    EXPECT_FALSE(CGlobal::s_gatherLogsAtExit);
    EXPECT_FALSE(CGlobal::s_componentBuildChecked);
    EXPECT_FALSE(CGlobal::s_newerComponentBuildAvailable);
    EXPECT_TRUE(CGlobal::s_isSupportedPlatform);

    CGlobal::s_isServiceMode = true;
    EXPECT_TRUE(CGlobal::isServiceMode());
    CGlobal::s_isServiceMode = false;
    // Both flags are raised first; they start out false, so without this the checks after the
    // reset would pass even if it did nothing.
    CGlobal::s_componentBuildChecked = true;
    CGlobal::s_newerComponentBuildAvailable = true;
    CGlobal::resetComponentBuildFlags();
    EXPECT_FALSE(CGlobal::s_componentBuildChecked);
    EXPECT_FALSE(CGlobal::s_newerComponentBuildAvailable);
    // the stubs callers rely on
    EXPECT_FALSE(CGlobal::isOnDemandLockHeld());
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(true));
    EXPECT_EQ(CGlobal::releaseConcurrencyLock(true), 0);
    EXPECT_TRUE(CGlobal::unlockApplicationDir());
    EXPECT_EQ(CGlobal::getAuditFeederGuid(),
              QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
}

// parseVersion answers whether a version is newer than the tool, isCurrentToolVersion whether it
// equals it; the table puts the tool at 6.2.1. Parts count as whole numbers: 6.2.10 is newer
// because 10 > 1, where a comparison by prefix would call it current. A suffix such as -5 or a
// fourth part leaves 6.2.1 current. Older versions and incomplete ones such as 6.2 or 6.2.x are
// neither.
TEST(ProcessFlagsTest, VersionsAgainstTheToolVersion) {
    struct Case {
        const char* version;
        bool newer;
        bool current;
    };
    const Case cases[] = {
        {"6.2.2", true, false},    {"6.3.0", true, false},   {"7.0.0", true, false},
        {"6.2.10", true, false},   {"6.2.1", false, true},   {"6.2.1-5", false, true},
        {"6.2.1-12", false, true}, {"6.2.1.0", false, true}, {"6.1.9", false, false},
        {"6.2", false, false},     {"6.3.1", true, false},   {"no digits", false, false},
        {"", false, false},        {"5.9.9", false, false},  {"6.2.x", false, false},
    };
    for (const Case& c : cases) {
        const QString version = QString::fromLatin1(c.version);
        EXPECT_EQ(CGlobal::parseVersion(version), c.newer) << c.version;
        EXPECT_EQ(CGlobal::isCurrentToolVersion(version), c.current) << c.version;
    }
}

// The first begin marker and the last end marker are cut out wherever they stand, then the rest is
// trimmed. "BEGIN a BEGIN b END c END" therefore keeps its inner pair and becomes "a BEGIN b END
// c".
TEST(ProcessFlagsTest, MarkersAreRemoved) {
    struct Case {
        const char* text;
        const char* begin;
        const char* end;
        const char* result;
    };
    const Case cases[] = {
        {"[< text >]", "[<", ">]", "text"},
        {"[<  >]", "[<", ">]", ""},
        {"BEGIN a BEGIN b END c END", "BEGIN", "END", "a BEGIN b END c"},
        {"  no markers  ", "[<", ">]", "no markers"},
        {"[< only begin", "[<", ">]", "only begin"},
        {"only end >]", "[<", ">]", "only end"},
        {">] reversed [<", "[<", ">]", "reversed"},
        {"<tag>", "<tag", "tag>", "<"},  // overlapping: only the end marker goes
        {"[<x>]", "", "", "[<x>]"},
    };
    for (const Case& c : cases) {
        QString text = QString::fromLatin1(c.text);
        // The result tells whether any text is left, not whether a marker was found: "no markers"
        // gives true, while a pair with only blanks between gives false.
        EXPECT_EQ(
            CGlobal::removeMarkers(text, QString::fromLatin1(c.begin), QString::fromLatin1(c.end)),
            *c.result != '\0')
            << c.text;
        EXPECT_EQ(text, QString::fromLatin1(c.result)) << c.text;

        // A fresh copy is needed, since removeMarkers has already changed text in place.
        // extractWithoutMarkers returns the stripped text and empties its argument.
        QString input = QString::fromLatin1(c.text);
        EXPECT_EQ(CGlobal::extractWithoutMarkers(input, QString::fromLatin1(c.begin),
                                                 QString::fromLatin1(c.end)),
                  QString::fromLatin1(c.result));
        EXPECT_TRUE(input.isEmpty());
    }
}

TEST_F(ServiceHelpersTest, PidFileHoldsThisProcessAndReplacesOldContent) {
    // The start value shows that a failed read leaves the out parameter alone.
    int pid = -1;
    EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());  // no directory
    EXPECT_FALSE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, -1);

    // The old content is longer than any pid, so a write that did not cut the file first would
    // leave stale digits behind the new number.
    writeFile(kPidFile, "123456789012\nstale\n");
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(readFile(kPidFile), QByteArray::number(::getpid()));
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, ::getpid());

    // Only the first line counts, and blanks around the number are ignored.
    writeFile(kPidFile, "  4711 \nmore");
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, 4711);
    // Text that is not a number still counts as a successful read and yields 0, so callers have to
    // look at the pid as well as at the result.
    writeFile(kPidFile, "garbage");
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, 0);

    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(exists(kPidFile));
    CGlobal::deleteLinuxServicePidFile();  // already gone: nothing happens
}

// lockFileForConcurrency returns true when the lock is refused. The children turn that into exit
// code 1 for refused and 0 for taken; the argument selects the on-demand lock (true) or the
// service lock (false).
TEST_F(ServiceHelpersTest, ConcurrencyLockHoldsAcrossProcesses) {
    // ready carries the holder's answer to the test, go tells the holder to end. Waiting on bytes
    // instead of sleeping fixes the order: no other child tries the lock before the holder has it.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The first process takes the service lock and keeps it until told to
    // end; asking again it keeps it (a second descriptor would lose it).
    const pid_t holder = forkChild([&] {
        const bool refused = CGlobal::lockFileForConcurrency(false);
        // 'y' needs both calls to return false; a refusal at the first one skips the second.
        const char taken = (refused || CGlobal::lockFileForConcurrency(false)) ? 'n' : 'y';
        (void)!::write(ready[1], &taken, 1);
        // This read blocks until the test writes to go, which keeps the process, and with it the
        // lock, alive.
        char unused;
        (void)!::read(go[0], &unused, 1);
        return 0;
    });
    ASSERT_GT(holder, 0);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    EXPECT_TRUE(exists(QStringLiteral("/opt/orq/service.lock")));

    // a second process is refused the service lock, not the on-demand one
    EXPECT_EQ(waitChild(forkChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; })),
              1);
    EXPECT_EQ(waitChild(forkChild([] { return CGlobal::lockFileForConcurrency(true) ? 1 : 0; })),
              0);

    const QString path = rooted(QStringLiteral("/opt/orq/service.lock"));
    CLogSession log;  // the children write into the same file
    // The refusal is repeated because the earlier children ran before the log session was opened.
    EXPECT_EQ(waitChild(forkChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; })),
              1);
    EXPECT_TRUE(log.logged(QStringLiteral("Could not lock service lock file=") + path));
    // The holder is released and then waited for, so its lock is gone before the next child asks.
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    EXPECT_EQ(waitChild(holder), 0);

    // the lock ends with its process
    EXPECT_EQ(waitChild(forkChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; })),
              0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(go[0]);
    ::close(go[1]);
}

// A failure to open the lock file is answered like a lock held elsewhere, with true, so the caller
// does not go on without a lock.
TEST_F(ServiceHelpersTest, ConcurrencyLockReportsAFileItCannotCreate) {
    // the lock file's place is taken by a directory
    makeDir(QStringLiteral("/opt/orq/service.lock"));
    EXPECT_EQ(waitChild(forkChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; })),
              1);
}

// The result is 0 when the directory exists afterwards, whether new or old, and 1 on failure.
TEST_F(ServiceHelpersTest, VersionBackupDirectory) {
    const QString backup = QStringLiteral("/opt/orq/6_2_1_");
    EXPECT_EQ(CGlobal::createVersionBackupDirectory(), 0);
    EXPECT_TRUE(QFileInfo(rooted(backup)).isDir());
    EXPECT_EQ(CGlobal::createVersionBackupDirectory(), 0);  // already there

    // rmdir removes only an empty directory, so this also relies on the helper having put nothing
    // into it.
    QDir::root().rmdir(rooted(backup));
    writeFile(backup, "a file in the way");
    EXPECT_EQ(CGlobal::createVersionBackupDirectory(), 1);
}

TEST_F(ServiceHelpersTest, OfflineLogsAreUploadedOnlyInTalvarMode) {
    // The record outlives a single test, so the count has to start from zero here.
    s_upload = UploadCall();
    CGlobal::setOfflineLogUploader(&recordUpload);
    CGlobal::s_logDir = QDir(makeDir(QStringLiteral("/opt/orq/tmp")));

    CGlobal::uploadOfflineLogs(QStringLiteral("/opt/orq/bin"), false, true, true);
    EXPECT_EQ(s_upload.count, 0);

    // The first flag decides whether the uploader is called at all. The other two are passed on,
    // and they differ here so that a swap would show.
    CGlobal::uploadOfflineLogs(QStringLiteral("/opt/orq/bin"), true, false, true);
    ASSERT_EQ(s_upload.count, 1);
    EXPECT_EQ(s_upload.applicationDir, QStringLiteral("/opt/orq/bin"));
    EXPECT_FALSE(s_upload.supportedPlatform);
    EXPECT_TRUE(s_upload.miniIsoMode);
    // The staging path is built from s_logDir, while the application directory is handed on just
    // as the caller gave it.
    EXPECT_EQ(s_upload.stagingPath, rooted(QStringLiteral("/opt/orq/tmp/stagingdirectory")));

    // without the service layer there is nothing to upload with
    CGlobal::setOfflineLogUploader(nullptr);
    CGlobal::uploadOfflineLogs(QStringLiteral("/opt/orq/bin"), true, true, false);
    EXPECT_EQ(s_upload.count, 1);
}

TEST_F(ServiceHelpersTest, LogLinesOfTheHelpers) {
    CLogSession log;
    // Bytes are written in hex without leading zeros, so 0x0a appears as "a" and 0x00 as "0".
    const unsigned char bytes[] = {0x00, 0x0a, 0xff};
    CGlobal::hexDumpToLog(bytes, 3);
    // the record writer drops the trailing blank
    EXPECT_TRUE(log.logged(QStringLiteral("0 a ff")));
    CGlobal::hexDumpToLog(bytes, 0);
    // A null pointer is treated like zero bytes, whatever length comes with it.
    CGlobal::hexDumpToLog(nullptr, 2);
    EXPECT_EQ(log.count(QString()), 2);  // two empty records
    // The third number is logged as submajor and the part after the dash is dropped.
    CGlobal::parseVersion(QStringLiteral("6.2.10-3"));
    EXPECT_TRUE(log.logged(QStringLiteral("major = 6 minor=2 submajor=10")));
    // Only parseVersion logs the parts it found; this call must add no such line.
    CGlobal::isCurrentToolVersion(QStringLiteral("7.1.1"));
    EXPECT_FALSE(log.text().contains(QStringLiteral("major = 7")));
    EXPECT_EQ(CGlobal::createVersionBackupDirectory(), 0);
    EXPECT_TRUE(log.logged(QStringLiteral("Dir created")));
}

TEST_F(ServiceHelpersTest, BrandedInstallDirectory) {
    EXPECT_TRUE(CGlobal::initBrandedInstallDirectory());
    EXPECT_EQ(CGlobal::s_brandedInstallDir.path(), rooted(QStringLiteral("/opt/kx/kxorq")));
}
