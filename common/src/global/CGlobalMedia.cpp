/*
 * Finds the virtual CD drive and mounts or unmounts media by running the mount and umount
 * programs. getCdromDriveNames reads bare drive names from the kernel; findBMXVirtualMediaDevice
 * checks one such name and turns it into the device path that a mount needs. Mount points are
 * created before a mount and taken away when it fails; the fixed one also goes after an unmount.
 * The int functions return 0 for success, while unmountVirtualMedia returns true.
 */
#include <QDir>
#include <QFile>

#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

const QString kCdromInfoFile = QStringLiteral("/proc/sys/dev/cdrom/info");
const QString kDriveNameLabel = QStringLiteral("drive name:");
const QString kBlockVendorFile = QStringLiteral("/sys/block/%1/device/vendor");
const QString kBlockModelFile = QStringLiteral("/sys/block/%1/device/model");
const QString kVirtualDriveModel = QStringLiteral("Virtual DVD-ROM");
// how long one mount or umount may take
constexpr int kMountCommandLimitMs = 300000;

const QStringList& virtualDriveVendors() {
    static const QStringList vendors = {QStringLiteral("KX"), QStringLiteral("KDX"),
                                        QStringLiteral("BMX"), QStringLiteral("BMC")};
    return vendors;
}

// a path mount and umount cannot take for an option
QString operand(const QString& value) {
    // A relative name such as -disc.iso becomes ./-disc.iso, which is still the same file; an
    // absolute path starts with a slash and passes unchanged.
    return value.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + value : value;
}

// Runs mount or umount from an argument vector (no shell reads a path) and
// logs the line with what; the exit status, or -1 when it did not run to its
// end.
int runMountCommand(const QString& program, const QStringList& arguments, const QString& what) {
    ORQ_LOG(LogLevel::Info, what.arg(CGlobal::maskSecrets(QStringList{program} + arguments)));
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    if (!CGlobal::runProcessWithTimeout(QString(), program, arguments, output, errors, exitCode,
                                        kMountCommandLimitMs)) {
        // A failed start, a time-out and death by a signal all end here, so the caller cannot tell
        // them apart by the -1.
        return -1;
    }
    return exitCode;
}

// Removes the directory and each parent it leaves empty. Under a test root
// the climb stops at the root, as it stops at "/" on the host.
bool removeMountPoint(const QString& path) {
    const QString base = CPlatform::root();
    // With root /t and path /t/mnt/x, rmpath gets mnt/x relative to /t and can remove x and mnt,
    // but not /t. The added slash keeps a path such as /t2/x from counting as one under /t.
    if (!base.isEmpty() && path.startsWith(base + QLatin1Char('/'))) {
        return QDir(base).rmpath(path.mid(base.size() + 1));
    }
    return QDir().rmpath(path);
}

}  // namespace

// Replaces names only when the label line is found; otherwise the caller's list stays as it was. A
// line "drive name: sr1 sr0" gives sr1 and sr0.
void CGlobal::getCdromDriveNames(QStringList& names) {
    const QString file = CPlatform::hostPath(kCdromInfoFile);
    QStringList lines;
    if (CGlobal::readTextFileLines(file, lines) != 0) {
        return;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Searching file [%1] contents").arg(file));
    for (const QString& line : lines) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Line %1").arg(line));
        if (line.startsWith(kDriveNameLabel, Qt::CaseInsensitive)) {
            // the lines come simplified, so the names are one blank apart
            names = line.split(QLatin1Char(':')).last().trimmed().split(QLatin1Char(' '));
            break;
        }
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Found [%1] number of CDROm devices").arg(names.size()));
}

// The argument goes both ways: it comes in as a bare name such as sr0 and becomes /dev/sr0 on a
// match. On a return of 1 it is unchanged.
int CGlobal::findBMXVirtualMediaDevice(QString& device) {
    const QString drive = device;
    QStringList vendor;
    QStringList model;
    // Empty files are turned away together with unreadable ones, because first() below must not be
    // called on an empty list.
    if (CGlobal::readTextFileLines(CPlatform::hostPath(kBlockVendorFile.arg(drive)), vendor) != 0 ||
        CGlobal::readTextFileLines(CPlatform::hostPath(kBlockModelFile.arg(drive)), model) != 0 ||
        vendor.isEmpty() || model.isEmpty()) {
        return 1;
    }
    const QString details =
        QStringLiteral("CDROM device %1 vendor %2 model %3")
            .arg(drive, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    ORQ_LOG(LogLevel::Info, details);
    // Both comparisons are exact and case-sensitive, so they depend on the lines coming without
    // the blanks the kernel may pad these fields with.
    if (virtualDriveVendors().contains(vendor.first()) && model.first() == kVirtualDriveModel) {
        device = QStringLiteral("%1%2%3").arg(QStringLiteral("/dev"), QStringLiteral("/"), drive);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Found BMX virtual media created device at %1").arg(device));
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Mounted devices does not match BMX virtual media"));
    ORQ_LOG(LogLevel::Error, details);
    return 1;
}

int CGlobal::mountVirtualMedia(const QString& device) {
    const QString mountPoint = CPlatform::hostPath(VIRTUAL_MEDIA_MOUNT_POINT);
    // mkpath also succeeds when the directory already exists, so a mount point left from an
    // earlier run does not stop the mount.
    if (!QDir().mkpath(mountPoint)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        return 1;
    }
    const int status =
        runMountCommand(QStringLiteral("mount"), {operand(device), operand(mountPoint)},
                        QStringLiteral("Mounting virtual media using command [%1]"));
    // Includes the -1 of a mount that did not run to its end, so a time-out is cleaned up like a
    // refused mount.
    if (status != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Mount command failed with status [%1]").arg(status));
        if (!removeMountPoint(mountPoint)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Removing path [%1] failed").arg(mountPoint));
        }
        return 1;
    }
    // the caller still checks the mount itself after a pause
    return 0;
}

// False does not prove that the media is still mounted: it is also returned when umount succeeded
// but the fixed mount point could not be removed.
bool CGlobal::unmountVirtualMedia(const QString& mountPoint) {
    const int status =
        runMountCommand(QStringLiteral("umount"), {operand(mountPoint)},
                        QStringLiteral("Unmounting virtual media using command [%1]"));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0) {
        return false;
    }
    // the fixed mount point goes, whatever was unmounted
    const QString fixed = CPlatform::hostPath(VIRTUAL_MEDIA_MOUNT_POINT);
    // This has to follow the unmount, since a directory with something mounted on it cannot be
    // removed.
    if (!removeMountPoint(fixed)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Removing path [%1] failed").arg(fixed));
        return false;
    }
    return true;
}

// Uses mountPoint exactly as given, without mapping it through hostPath, so the caller passes the
// final path. The loop option lets mount treat the regular image file as a block device.
int CGlobal::mountIsoImage(const QString& isoPath, const QString& mountPoint) {
    if (!QDir().mkpath(mountPoint)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        return 1;
    }
    const int status = runMountCommand(
        QStringLiteral("mount"),
        {QStringLiteral("-o"), QStringLiteral("loop"), operand(isoPath), operand(mountPoint)},
        QStringLiteral("Mounting ISO using command [%1]"));
    if (status != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Mount command failed with status [%1]").arg(status));
        // The climb also takes parents that are empty now, even those that existed before this
        // call. Directories with content stay, because rmpath removes only empty ones.
        if (!removeMountPoint(mountPoint)) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Removing path [%1] failed").arg(mountPoint));
        }
        return 1;
    }
    return 0;
}
