#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <QFileInfo>

#include "CLogSession.h"
#include "COrqTest.h"
#include "global/CGlobal.h"

// CD-ROM drives from the kernel files under the test root; mount and umount
// are the fakes.
class CGlobalMediaTest : public COrqTest {
protected:
    void writeDrive(const QString& drive, const QByteArray& vendor, const QByteArray& model) {
        writeFile(QStringLiteral("/sys/block/%1/device/vendor").arg(drive), vendor);
        writeFile(QStringLiteral("/sys/block/%1/device/model").arg(drive), model);
    }
    QString mountPoint() const { return rooted(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT); }
};

TEST_F(CGlobalMediaTest, DriveNamesFromTheCdromSummary) {
    struct Case {
        const char* name;
        QByteArray info;  // empty: no file
        QStringList names;
    } cases[] = {
        {"tabs between names",
         "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr1\tsr0\n"
         "drive speed:\t\t24\t24\n",
         {"sr1", "sr0"}},
        {"label in capitals", "Drive Name: sr0\n", {"sr0"}},
        {"no drive-name line", "CD-ROM information\ndrive speed: 24\n", {"kept"}},
        {"no file", "", {"kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(rooted("/proc/sys/dev/cdrom/info"));
        if (!c.info.isEmpty()) {
            writeFile(QStringLiteral("/proc/sys/dev/cdrom/info"), c.info);
        }
        QStringList names = {QStringLiteral("kept")};
        CGlobal::getCdromDriveNames(names);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(CGlobalMediaTest, RecognisesTheControllersVirtualDrive) {
    struct Case {
        QByteArray vendor;
        QByteArray model;
        bool recognised;
    } cases[] = {
        {"KX   \n", "Virtual DVD-ROM  \n", true},
        {"KDX\n", "Virtual   DVD-ROM\n", true},
        {"BMX\n", "Virtual DVD-ROM\n", true},
        {"\nBMC\nextra\n", "Virtual DVD-ROM\n", true},
        {"kx\n", "Virtual DVD-ROM\n", false},
        {"KX\n", "Virtual CD-ROM\n", false},
        {"ATA\n", "Virtual DVD-ROM\n", false},
        {"", "Virtual DVD-ROM\n", false},
        {"KX\n", "  \n", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE((c.vendor + "/" + c.model).toStdString());
        const QString drive = QStringLiteral("sr%1").arg(index++);
        writeDrive(drive, c.vendor, c.model);
        QString device = drive;
        EXPECT_EQ(CGlobal::findBMXVirtualMediaDevice(device), c.recognised ? 0 : 1);
        EXPECT_EQ(device, c.recognised ? QStringLiteral("/dev/") + drive : drive);
    }
    QString missing = QStringLiteral("sr99");
    EXPECT_EQ(CGlobal::findBMXVirtualMediaDevice(missing), 1);
    EXPECT_EQ(missing, QStringLiteral("sr99"));
}

TEST_F(CGlobalMediaTest, MountsTheVirtualMedium) {
    CLogSession log;
    EXPECT_EQ(CGlobal::mountVirtualMedia(QStringLiteral("/dev/sr0")), 0);
    EXPECT_TRUE(QFileInfo(mountPoint()).isDir());
    const QStringList expected = {QStringLiteral("/dev/sr0"), mountPoint()};
    ASSERT_FALSE(fakeCalls(QStringLiteral("mount")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("mount")).first(), expected);

    // a failed mount is a failure; the mount point and an emptied /media go
    QDir(rooted("/media")).removeRecursively();
    setFakeExit(QStringLiteral("mount"), 32);
    EXPECT_EQ(CGlobal::mountVirtualMedia(QStringLiteral("/dev/sr0")), 1);
    EXPECT_FALSE(exists("/media/kxorqvmediaiso"));
    EXPECT_FALSE(exists("/media"));
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_TRUE(log.logged(QStringLiteral("Mount command failed with status [32]")));

    // a file in the way of the mount point
    writeFile(QStringLiteral("/media"), "not a directory");
    EXPECT_EQ(CGlobal::mountVirtualMedia(QStringLiteral("/dev/sr0")), 1);
}

TEST_F(CGlobalMediaTest, UnmountRemovesTheFixedMountPoint) {
    const QString other = rooted(QStringLiteral("/mnt/it's a dir"));
    makeDir(QStringLiteral("/mnt/it's a dir"));
    makeDir(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT);
    writeFile(QStringLiteral("/media/keep"), "x");

    // umount fails: nothing is removed (under sh, "&>/dev/null" looked fine)
    setFakeExit(QStringLiteral("umount"), 1);
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(other));
    EXPECT_TRUE(QFileInfo(mountPoint()).isDir());

    setFakeExit(QStringLiteral("umount"), 0);
    EXPECT_TRUE(CGlobal::unmountVirtualMedia(other));
    EXPECT_FALSE(exists("/media/kxorqvmediaiso"));
    EXPECT_TRUE(exists("/media/keep"));
    EXPECT_TRUE(QFileInfo(other).isDir());
    ASSERT_FALSE(fakeCalls(QStringLiteral("umount")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("umount")).last(), QStringList{other});

    // nothing left to remove
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(other));
}

TEST_F(CGlobalMediaTest, MountsAnIsoThroughALoopDevice) {
    const QString iso = rooted(QStringLiteral("/iso dir/it's $(x).iso"));
    const QString target = rooted(QStringLiteral("/mnt/iso point"));
    EXPECT_EQ(CGlobal::mountIsoImage(iso, target), 0);
    EXPECT_TRUE(QFileInfo(target).isDir());
    const QStringList expected = {QStringLiteral("-o"), QStringLiteral("loop"), iso, target};
    ASSERT_FALSE(fakeCalls(QStringLiteral("mount")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("mount")).last(), expected);

    // a relative name that looks like an option is passed as a path
    const QString second = rooted(QStringLiteral("/mnt/second"));
    EXPECT_EQ(CGlobal::mountIsoImage(QStringLiteral("-n.iso"), second), 0);
    ASSERT_FALSE(fakeCalls(QStringLiteral("mount")).isEmpty());
    ASSERT_GE(fakeCalls(QStringLiteral("mount")).last().size(), 3);
    EXPECT_EQ(fakeCalls(QStringLiteral("mount")).last().at(2), QStringLiteral("./-n.iso"));
    QDir(second).removeRecursively();

    setFakeExit(QStringLiteral("mount"), 32);
    EXPECT_EQ(CGlobal::mountIsoImage(iso, target), 1);
    EXPECT_FALSE(exists("/mnt/iso point"));
    EXPECT_FALSE(exists("/mnt"));
}

// The kernel's own files report a size of 0. This thread's name file is one
// whose content a test can choose (up to 15 bytes).
TEST_F(CGlobalMediaTest, ReadsKernelFilesThatReportNoSize) {
    const QString nameFile = QStringLiteral("/proc/thread-self/comm");
    char saved[17] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, saved), 0);
    ASSERT_EQ(QFileInfo(nameFile).size(), 0);

    makeDir(QStringLiteral("/proc/sys/dev/cdrom"));
    ASSERT_TRUE(QFile::link(nameFile, rooted("/proc/sys/dev/cdrom/info")));
    ASSERT_EQ(prctl(PR_SET_NAME, "drive name:sr3"), 0);
    QStringList names;
    CGlobal::getCdromDriveNames(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("sr3")});

    writeDrive(QStringLiteral("sr3"), "", "Virtual DVD-ROM\n");
    QFile::remove(rooted("/sys/block/sr3/device/vendor"));
    ASSERT_TRUE(QFile::link(nameFile, rooted("/sys/block/sr3/device/vendor")));
    ASSERT_EQ(prctl(PR_SET_NAME, "KX"), 0);
    QString device = QStringLiteral("sr3");
    EXPECT_EQ(CGlobal::findBMXVirtualMediaDevice(device), 0);
    EXPECT_EQ(device, QStringLiteral("/dev/sr3"));
    prctl(PR_SET_NAME, saved);
}
