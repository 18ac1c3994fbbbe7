// The USB mount points from the host's mount table (the fake mount) and the
// choice of the one that holds a given file.
#include <gtest/gtest.h>

#include "CLogTest.h"
#include "deploy/CISOMounter.h"

namespace {

// Feeds mount tables to the mounter through the fake mount command and checks which USB mount
// point it picks for a file name or pattern. The result tells whether there was a USB mount point
// at all, while the path tells whether one of them holds the file, so a caller needs both. Paths
// come back under the test's root, although the table and the log show them without it.
class UsbMountPointTest : public CLogTest {};

// The second line ends in a carriage return and the last has no mount point, so both stray forms
// are covered.
const QByteArray kTwoUsbMounts =
    "/dev/sda5 on /bootbank type vfat (rw)\n"
    "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\r\n"
    "/dev/sdc1 on /vmfs/volumes/usb1 type vfat (rw,usb)\n"
    "usb\n";

TEST_F(UsbMountPointTest, TheFirstUsbMountPointHoldingTheFileIsChosen) {
    setFakeStdout(QStringLiteral("mount"), kTwoUsbMounts);
    // A directory of the right name must not count, which leaves usb1 as the answer.
    makeDir(QStringLiteral("/vmfs/volumes/usb0/installset.json"));  // a directory, not a file
    writeFile(QStringLiteral("/vmfs/volumes/usb1/installset.json"), "{}");
    writeFile(QStringLiteral("/bootbank/installset.json"), "{}");
    EXPECT_EQ(CISOMounter::findFloppyDevice(),
              QStringLiteral("/vmfs/volumes/usb0 /vmfs/volumes/usb1"));
    QString mountPoint;
    EXPECT_EQ(CISOMounter::getUsbMountPoints(mountPoint, {QStringLiteral("installset.json")}), 1);
    EXPECT_EQ(mountPoint, rooted(QStringLiteral("/vmfs/volumes/usb1")));
    EXPECT_EQ(1, logCount(QStringLiteral(
                     "Available mount points for usb are /vmfs/volumes/usb0 /vmfs/volumes/usb1")));
    // both hold it: the first in the table's order
    writeFile(QStringLiteral("/vmfs/volumes/usb0/other/installset.json"), "{}");
    // Matches the pattern at the top of usb0, so the table's order decides.
    writeFile(QStringLiteral("/vmfs/volumes/usb0/x.json"), "{}");
    EXPECT_EQ(CISOMounter::getUsbMountPoints(mountPoint, {QStringLiteral("*.json")}), 1);
    EXPECT_EQ(mountPoint, rooted(QStringLiteral("/vmfs/volumes/usb0")));
}

TEST_F(UsbMountPointTest, UsbMountPointsWithoutTheFileGiveAnEmptyPath) {
    setFakeStdout(QStringLiteral("mount"), kTwoUsbMounts);
    makeDir(QStringLiteral("/vmfs/volumes/usb0"));
    // A value left from before must be cleared.
    QString mountPoint = QStringLiteral("old");
    EXPECT_EQ(CISOMounter::getUsbMountPoints(mountPoint, {QStringLiteral("installset.json")}), 1);
    EXPECT_EQ(mountPoint, QString());
}

TEST_F(UsbMountPointTest, NoUsbMountPointOrNoTableGivesNone) {
    struct Case {
        const char* name;
        // In the last row the table does list a USB mount, but the failed exit overrules it.
        QByteArray table;
        int exit;
    } cases[] = {
        {"no usb line", "/dev/sda5 on /bootbank type vfat (rw)\n", 0},
        {"empty table", "", 0},
        {"mount fails", "/dev/sdb1 on /vmfs/volumes/usb0 type vfat (rw,usb)\n", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFakeStdout(QStringLiteral("mount"), c.table);
        // Set for each row, so no exit code carries over.
        setFakeExit(QStringLiteral("mount"), c.exit);
        QString mountPoint = QStringLiteral("old");
        EXPECT_EQ(CISOMounter::getUsbMountPoints(mountPoint, {QStringLiteral("installset.json")}),
                  0);
        EXPECT_EQ(mountPoint, QString());
    }
    EXPECT_EQ(3, logCount(QStringLiteral("No mount points available for usb")));
    EXPECT_EQ(1, logCount(QStringLiteral("Failed to execute mount command")));
}

}  // namespace
