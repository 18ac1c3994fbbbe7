// Mounting a baseline image through the emulator's virtual media: the
// emulator shows its DVD device to the host as a CD-ROM drive under the
// test's root, and the fake mount and umount keep the host's mount table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "deploy/CISOMounter.h"
#include "global/CGlobal.h"

namespace {

constexpr const char* kDvd = "/redfish/v1/Managers/1/VirtualMedia/2";
const QString kImage = QStringLiteral("http://10.0.0.5/baseline.iso");
const QString kMediaType = QStringLiteral("DVD");
const QString kTable = QStringLiteral("/var/lib/fake-mount/table");

// a virtual clock that lets the host react once, while the mounter waits
// for it to see the image
class HostClock : public CVirtualClock {
public:
    std::function<void()> onSettle;
    int sleepMs(qint64 ms) override {
        if (ms == CISOMounter::kInsertSettleMs && onSettle) {
            std::function<void()> action = std::move(onSettle);
            onSettle = nullptr;
            action();
        }
        return CVirtualClock::sleepMs(ms);
    }
};

class ISOMounterTest : public AdapterFixture {
protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        CClock::setInstance(&m_clock);
        startVnic();
        adapter();
        // the host's own root file system
        addMount("/dev/sda1", QStringLiteral("/"));
    }
    void TearDown() override {
        CClock::setInstance(&clock());
        AdapterFixture::TearDown();
    }

    void addMount(const QString& device, const QString& mountPoint) {
        const QByteArray line =
            (device + QStringLiteral(" on ") + mountPoint + QStringLiteral(" type iso9660 (ro)\n"))
                .toUtf8();
        writeFile(kTable, readFile(kTable) + line);
    }
    // a drive of the host's own, first on the kernel's drive-name line
    void addHostDrive(const QString& drive) {
        QByteArray info = readFile(QStringLiteral("/proc/sys/dev/cdrom/info"));
        info.replace("drive name:\t", "drive name:\t\t" + drive.toUtf8());
        writeFile(QStringLiteral("/proc/sys/dev/cdrom/info"), info);
        writeFile(QStringLiteral("/sys/block/%1/device/vendor").arg(drive), "ATA\n");
        writeFile(QStringLiteral("/sys/block/%1/device/model").arg(drive), "DVD-RW\n");
    }
    bool inserted() { return mediaInserted(kDvd); }
    int ejects(size_t from) { return mediaEjects(kDvd, from); }

    int logCount(const QString& message) const {
        return logText().count(QStringLiteral(" :: ") + message + QLatin1Char('\n'));
    }

    HostClock m_clock;
};

TEST_F(ISOMounterTest, MountsOrEjects) {
    const QString fixed = rooted(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT);
    const QString hostMount = rooted(QStringLiteral("/vmfs/volumes/BASELINE"));
    const QString emptyMount = rooted(QStringLiteral("/vmfs/volumes/EMPTY"));
    struct Case {
        const char* name;
        std::string scenario;
        std::function<void()> host;  // while the mounter waits
        int result;
        QStringList mountPoints;
        bool mounted;
        int ejects;
        const char* logged;
    } cases[] = {
        {"all connections in use",
         R"({"virtualMedia": {"connections": 0}})",
         nullptr,
         29,
         {},
         false,
         0,
         "BMX Virtual Media is busy\n"},
        {"the host mounts the image itself, with kx/swpackages",
         R"({"virtualMedia": {"hostDrive": ""}})",
         [&] {
             addMount(QStringLiteral("/dev/sdb"), hostMount);
             makeDir(QStringLiteral("/vmfs/volumes/BASELINE/kx/swpackages"));
         },
         0,
         {hostMount},
         false,
         0,
         "Found a new path"},
        {"no new drive",
         R"({"virtualMedia": {"hostDrive": ""}})",
         nullptr,
         1,
         {},
         false,
         1,
         "No new Virtual DVD-ROM devices are created"},
        {"a new mount point without packages and no drive",
         R"({"virtualMedia": {"hostDrive": ""}})",
         [&] { addMount(QStringLiteral("/dev/sdc"), emptyMount); },
         1,
         {emptyMount},
         false,
         1,
         "No new Virtual DVD-ROM devices are created"},
        {"the second of two new drives is the controller's",
         R"({"virtualMedia": {"hostDrive": "sr0"}})",
         [&] { addHostDrive(QStringLiteral("sr1")); },
         0,
         {fixed},
         true,
         0,
         "Device sr1 is not an BMX virtual device\n"},
        {"only a drive of the host's own",
         R"({"virtualMedia": {"hostDrive": ""}})",
         [&] {
             writeFile(QStringLiteral("/proc/sys/dev/cdrom/info"), "drive name:\t\n");
             addHostDrive(QStringLiteral("sr1"));
         },
         1,
         {},
         false,
         1,
         "Device sr1 is not an BMX virtual device\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(rooted(QStringLiteral("/proc/sys/dev/cdrom/info")));
        writeFile(kTable, "/dev/sda1 on / type ext4 (rw)\n");
        emulator().apply(bmxemu::parseScenarioText(
            R"({"virtualMedia": {"connections": 2, "hostDrive": "sr0"}})"));
        emulator().apply(bmxemu::parseScenarioText(c.scenario));
        if (c.host) {
            m_clock.onSettle = c.host;
        }
        const size_t from = journal("request").size();
        const QString logged = QString::fromLatin1(c.logged).trimmed();
        const int logsBefore = logCount(logged);
        const int listingsBefore = fakeCalls(QStringLiteral("mount")).size();

        CISOMounter mounter(&adapter());
        QStringList mountPoints = {QStringLiteral("stale")};
        EXPECT_EQ(mounter.mountThroughVirtualMedia(kImage, mountPoints, kMediaType), c.result);
        EXPECT_EQ(mountPoints, c.mountPoints);
        EXPECT_EQ(mounter.mounted(), c.mounted);
        EXPECT_EQ(ejects(from), c.ejects);
        EXPECT_EQ(logCount(logged), logsBefore + 1);
        if (c.result == 29) {
            // refused: nothing is listed after the insert
            EXPECT_EQ(fakeCalls(QStringLiteral("mount")).size(), listingsBefore + 1);
        }
        // whatever went wrong after the insert, the image is not left connected
        EXPECT_EQ(inserted(), c.result == 0);
        if (inserted()) {
            EXPECT_EQ(mounter.dismount(kMediaType), 0);
            EXPECT_FALSE(inserted());
        }
        m_clock.onSettle = nullptr;
    }
}

TEST_F(ISOMounterTest, DismountUnmountsOnlyWhatItMountedBeforeTheEject) {
    // the fake umount notes whether the host still saw the controller's drive
    writeFakeScript(
        QStringLiteral("umount"),
        "[ -d \"$ORQ_ROOT/sys/block/sr0\" ] && echo inserted >>\"$ORQ_ROOT/umount-saw\"\n"
        "exec \"" +
            orqFakesDir().toUtf8() + "/umount\" \"$@\"\n");
    CISOMounter mounter(&adapter());
    QStringList mountPoints;
    ASSERT_EQ(mounter.mountThroughVirtualMedia(kImage, mountPoints, kMediaType), 0);
    ASSERT_TRUE(mounter.mounted());
    EXPECT_TRUE(
        readFile(kTable).contains(" on " + rooted(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT).toUtf8()));
    const QStringList mountCall = {QStringLiteral("/dev/sr0"),
                                   rooted(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT)};
    ASSERT_FALSE(fakeCalls(QStringLiteral("mount")).isEmpty());
    EXPECT_EQ(fakeCalls(QStringLiteral("mount")).last(), QStringList());
    EXPECT_TRUE(fakeCalls(QStringLiteral("mount")).contains(mountCall));

    const size_t from = journal("request").size();
    EXPECT_EQ(mounter.dismount(kMediaType), 0);
    EXPECT_EQ(fakeCalls(QStringLiteral("umount")),
              QList<QStringList>{{rooted(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT)}});
    EXPECT_EQ(readFile(QStringLiteral("/umount-saw")), QByteArray("inserted\n"));
    EXPECT_FALSE(exists(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT));
    EXPECT_EQ(ejects(from), 1);
    EXPECT_FALSE(inserted());
    EXPECT_FALSE(exists(QStringLiteral("/sys/block/sr0")));

    // a second dismount only ejects again
    EXPECT_EQ(mounter.dismount(kMediaType), 0);
    EXPECT_EQ(fakeCalls(QStringLiteral("umount")).size(), 1);
}

TEST_F(ISOMounterTest, AFailedMountOfTheControllersDriveEjects) {
    struct Case {
        const char* name;
        int mountExit;  // of "mount DEVICE DIR", which mounts nothing
        const char* logged;
    } cases[] = {
        {"mount answers 0 but mounts nothing", 0,
         "Error while mounting the BMX virtual device /dev/sr0 at /media/kxorqvmediaiso"},
        {"mount fails", 32, "Mount command failed with status [32]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // the listing still comes from the modelled table
        writeFakeScript(QStringLiteral("mount"),
                        "[ $# -eq 0 ] || exit " + QByteArray::number(c.mountExit) + "\n" +
                            "exec \"" + orqFakesDir().toUtf8() + "/mount\"\n");
        const size_t from = journal("request").size();
        CISOMounter mounter(&adapter());
        QStringList mountPoints;
        EXPECT_EQ(mounter.mountThroughVirtualMedia(kImage, mountPoints, kMediaType), 1);
        EXPECT_FALSE(mounter.mounted());
        EXPECT_EQ(ejects(from), 1);
        EXPECT_FALSE(inserted());
        EXPECT_TRUE(logMentions(QString::fromLatin1(c.logged)));
    }
}

}  // namespace
