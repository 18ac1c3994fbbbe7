/*
 * Makes an image reachable by having the controller insert it and then comparing what the host
 * lists before and after. New entries in the mount table come first; if they do not settle it, a
 * newly appeared CD-ROM drive of the controller is mounted at the fixed mount point. The snapshots
 * must therefore be taken before the insert. Only the second way sets m_mounted, which tells
 * dismount() whether there is something to unmount before the eject. The static functions work on
 * the same table text, but keep only its USB lines and look there for a directory with matching
 * files.
 */
#include "deploy/CISOMounter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "adapter/CTQSAdapter.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"

namespace {

// the mount table lines of USB storage name their device or file system so
const QString kUsbMarker = QStringLiteral("usb");
// "<device> on <mount point> type ...": the mount point is the third field
constexpr int kMountPointField = 2;
// With this media type, new mount points alone count as success; the package directory check is
// left out.
const QString kFloppyMedia = QStringLiteral("Floppy");
// where an image holds its components
const QString kPackagesDir = QStringLiteral("packages");
// Tried only when "packages" is no directory below the same root.
const QString kSwPackagesDir = QStringLiteral("kx/swpackages");

// Splits at both CR and LF; the empty parts that a CR LF pair leaves are dropped, so no blank line
// reaches the callers.
QStringList tableLines(const QByteArray& table) {
    return QString::fromUtf8(table).split(QRegularExpression(QStringLiteral("[\r\n]")),
                                          Qt::SkipEmptyParts);
}

// the mount point of one table line; empty when the line has none
QString mountPointOfLine(const QString& line) {
    // "/dev/sr0 on /media/x type iso9660" gives "/media/x" at index 2. Empty parts are kept, so
    // the fields have to be separated by single blanks.
    const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    return fields.size() > kMountPointField ? fields.at(kMountPointField) : QString();
}

}  // namespace

// The adapter has to stay valid until the last mount or dismount call, since inserts and ejects go
// through this pointer.
CISOMounter::CISOMounter(CTQSAdapter* tqsAdapter) : m_tqsAdapter(tqsAdapter) {}

// Whoever mounted an image has to call dismount() before the object goes away, or the image stays
// connected.
CISOMounter::~CISOMounter() = default;

// Both results are cleared first, so a failed listing looks to the caller like an empty mount
// table: count 0 and no paths.
void CISOMounter::listMountPoints(int& count, QStringList& mountPoints) {
    count = 0;
    mountPoints.clear();
    QByteArray output;
    QByteArray errors;
    if (!CGlobal::runProcessWithErrors(QString(), QStringLiteral("mount"), QStringList(), output,
                                       errors, kMountListingLimitMs)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const QString& mountPoint : mountPointsOf(output)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Inserting mountPath=%1").arg(mountPoint));
        mountPoints.append(mountPoint);
        ++count;
    }
}

QStringList CISOMounter::mountPointsOf(const QByteArray& table) {
    QStringList mountPoints;
    for (const QString& line : tableLines(table)) {
        const QString mountPoint = mountPointOfLine(line);
        // Lines with fewer than three fields yield an empty string and are left out.
        if (!mountPoint.isEmpty()) {
            mountPoints.append(mountPoint);
        }
    }
    return mountPoints;
}

// Takes both snapshots, inserts, waits, and looks for mount points that are new. Without a usable
// one it goes on to mountVirtualDrive(), which may append the fixed mount point behind candidates
// already found.
int CISOMounter::mountThroughVirtualMedia(const QString& imageUrl, QStringList& mountPoints,
                                          const QString& mediaType) {
    m_driveCountBeforeMount = 0;
    m_driveCountAfterMount = 0;
    m_drivesBeforeMount.clear();
    m_drivesAfterMount.clear();
    mountPoints.clear();

    listMountPoints(m_driveCountBeforeMount, m_drivesBeforeMount);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("driveCountBeforeMount=%1").arg(m_driveCountBeforeMount));
    // Must be read before the insert: mountVirtualDrive() subtracts this list to find the drives
    // the insert created.
    QStringList drivesBefore;
    CGlobal::getCdromDriveNames(drivesBefore);

    QString etag;
    const int inserted = m_tqsAdapter->insertVirtualMedia(imageUrl, mediaType, etag);
    // Tested ahead of the general failure, which would otherwise turn this code into 1. Neither
    // branch ejects, since nothing was inserted.
    if (inserted == CTQSAdapter::kCodeVirtualMediaBusy) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("BMX Virtual Media is busy\n"));
        return CTQSAdapter::kCodeVirtualMediaBusy;
    }
    if (inserted != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    CClock::sleepMs(kInsertSettleMs);
    ORQ_LOG(LogLevel::Info, QStringLiteral("ISO Mounted successfully\n"));

    listMountPoints(m_driveCountAfterMount, m_drivesAfterMount);
    ORQ_LOG(LogLevel::Info, QStringLiteral("driveCountAfterMount=%1").arg(m_driveCountAfterMount));
    // Only a grown table is searched: with 5 entries before and 6 after, the one not in the first
    // list is new. With equal counts the CD-ROM drives are examined instead.
    if (m_driveCountBeforeMount < m_driveCountAfterMount) {
        for (const QString& drive : m_drivesAfterMount) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(drive));
            if (m_drivesBeforeMount.contains(drive, Qt::CaseSensitive)) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("It was present before mount"));
            } else {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Found a new path"));
                // Both lists hold the paths as the table shows them; the conversion to a host path
                // comes after the comparison.
                mountPoints.append(CPlatform::hostPath(drive));
            }
        }
        if (mountPoints.isEmpty()) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Error in getting drive letter\n"));
        } else if (AsciiCase::equal(mediaType, kFloppyMedia)) {
            // a floppy image carries signature files, never a package
            // directory: the host's new mount points are the image
            return 0;
        } else {
            // One new mount point with a package directory is enough; the list is returned whole,
            // so the caller still has to find out which one it is.
            for (const QString& mountPoint : mountPoints) {
                if (!packageDirectoryOf(mountPoint).isEmpty()) {
                    return 0;
                }
            }
        }
    }
    return mountVirtualDrive(drivesBefore, mountPoints, mediaType);
}

QString CISOMounter::packageDirectoryOf(const QString& root) {
    const QDir directory(root);
    for (const QString& name : {kPackagesDir, kSwPackagesDir}) {
        if (QFileInfo(directory.filePath(name)).isDir()) {
            return directory.filePath(name);
        }
    }
    return QString();
}

// Handles the case where the host shows a new drive but no usable mount. Each failure ends in an
// eject, as the image is already inserted at this point.
int CISOMounter::mountVirtualDrive(const QStringList& drivesBefore, QStringList& mountPoints,
                                   const QString& mediaType) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("No new mount points found, checking whether any new "
                                           "Virtual DVD-ROM device is created\n"));
    QStringList newDrives;
    CGlobal::getCdromDriveNames(newDrives);
    for (const QString& drive : drivesBefore) {
        newDrives.removeAll(drive);
    }
    if (newDrives.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("No new Virtual DVD-ROM devices are created"));
        ejectAfterFailure(mediaType);
        return 1;
    }
    const QString fixedMountPoint = CPlatform::hostPath(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT);
    // Drives that are not the controller's are skipped. The first one that is decides the result,
    // because every path after that test returns.
    for (const QString& drive : newDrives) {
        QString device = drive;
        if (CGlobal::findBMXVirtualMediaDevice(device) != 0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Device %1 is not an BMX virtual device\n").arg(drive));
            continue;
        }
        // Mounts what the lookup left in device, while drive keeps the listed name for the log.
        const int mountResult = CGlobal::mountVirtualMedia(device);
        if (mountResult != 0) {
            ejectAfterFailure(mediaType);
            return mountResult;
        }
        // A mount result of 0 is not taken as proof: after the pause the table is read again and
        // must list the fixed mount point.
        CClock::sleepMs(kMountSettleMs);
        listMountPoints(m_driveCountAfterMount, m_drivesAfterMount);
        for (const QString& listed : m_drivesAfterMount) {
            if (CPlatform::hostPath(listed) == fixedMountPoint) {
                ORQ_LOG(LogLevel::Info, QStringLiteral("Mounted %1 at %2 successfully")
                                            .arg(device, CGlobal::VIRTUAL_MEDIA_MOUNT_POINT));
                mountPoints.append(fixedMountPoint);
                m_mounted = true;
                return 0;
            }
        }
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Error while mounting the BMX virtual device %1 at %2\n")
                    .arg(device, CGlobal::VIRTUAL_MEDIA_MOUNT_POINT));
        ejectAfterFailure(mediaType);
        return 1;
    }
    // no drive of the controller's among the new ones: left connected, the
    // image would hold one of the controller's few connections, and later
    // inserts would find it busy
    ejectAfterFailure(mediaType);
    return 1;
}

// A failing eject is only logged, so the caller still returns the failure that led here.
void CISOMounter::ejectAfterFailure(const QString& mediaType) {
    const int ejected = m_tqsAdapter->ejectVirtualMedia(mediaType);
    if (ejected != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to eject the virtual media, error %1").arg(ejected));
    }
}

// Unmounts before ejecting, so the host lets go of the file system before its medium disappears.
int CISOMounter::dismount(const QString& mediaType) {
    if (m_mounted) {
        // a failed unmount must not keep the image connected: the eject
        // below still frees the controller's connection
        if (!CGlobal::unmountVirtualMedia(
                CPlatform::hostPath(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT))) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Unmounting %1 failed").arg(CGlobal::VIRTUAL_MEDIA_MOUNT_POINT));
        }
        // Cleared even after a failed unmount, so a second call goes straight to the eject.
        m_mounted = false;
    }
    return m_tqsAdapter->ejectVirtualMedia(mediaType);
}

QString CISOMounter::findFloppyDevice() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Determining the mounted floppy device location"));
    // the table is read through a pipe, never through a scratch file in the
    // current directory that could overwrite one of the user's
    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    // Both a failed run and a nonzero exit code count as an unreadable table.
    if (!CGlobal::runProcessWithTimeout(QString(), QStringLiteral("mount"), QStringList(), output,
                                        errors, exitCode, kMountListingLimitMs) ||
        exitCode != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to execute mount command"));
        return QString();
    }
    // Joining with blanks loses nothing: the paths were cut out at blanks, so none contains one
    // and getUsbMountPoints() can split them again.
    return usbMountPointsOf(output).join(QLatin1Char(' '));
}

QStringList CISOMounter::usbMountPointsOf(const QByteArray& table) {
    QStringList mountPoints;
    for (const QString& line : tableLines(table)) {
        // The marker may stand anywhere in the line and is matched in lower case only.
        const QString mountPoint = line.contains(kUsbMarker) ? mountPointOfLine(line) : QString();
        if (!mountPoint.isEmpty()) {
            mountPoints.append(mountPoint);
        }
    }
    return mountPoints;
}

// The result tells only whether USB storage is mounted. With 1 the path can still be empty, so
// callers have to test mountPoint as well.
int CISOMounter::getUsbMountPoints(QString& mountPoint, const QStringList& nameFilters) {
    mountPoint = findFloppyDevice().trimmed();
    if (mountPoint.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("No mount points available for usb"));
        return 0;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Available mount points for usb are %1").arg(mountPoint));
    QStringList mountPoints;
    for (const QString& listed : mountPoint.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        mountPoints.append(CPlatform::hostPath(listed));
    }
    // Replaces the blank-separated list that mountPoint held so far with the single chosen path.
    mountPoint = selectMountPointWithFiles(mountPoints, nameFilters);
    return 1;
}

QString CISOMounter::selectMountPointWithFiles(const QStringList& mountPoints,
                                               const QStringList& nameFilters) {
    for (const QString& mountPoint : mountPoints) {
        const QDir directory(mountPoint);
        // A directory that does not exist or cannot be read lists no files and is passed over like
        // one without a match.
        if (!directory.entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot).isEmpty()) {
            return mountPoint;
        }
    }
    return QString();
}
