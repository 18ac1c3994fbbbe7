#include "deploy/CISOMounter.h"

#include <QDir>
#include <QRegularExpression>

#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

// the mount table lines of USB storage name their device or file system so
const QString kUsbMarker = QStringLiteral("usb");
// "<device> on <mount point> type ...": the mount point is the third field
constexpr int kMountPointField = 2;

}  // namespace

QString CISOMounter::findFloppyDevice() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Determining the mounted floppy device location"));
    // the table is read through a pipe, never through a scratch file in the
    // current directory that could overwrite one of the user's
    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    if (!CGlobal::runProcessWithTimeout(QString(), QStringLiteral("mount"), QStringList(), output,
                                        errors, exitCode, kMountListingLimitMs) ||
        exitCode != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to execute mount command"));
        return QString();
    }
    return usbMountPointsOf(output).join(QLatin1Char(' '));
}

QStringList CISOMounter::usbMountPointsOf(const QByteArray& table) {
    QStringList mountPoints;
    const QStringList lines = QString::fromUtf8(table).split(
        QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.contains(kUsbMarker)) {
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (fields.size() > kMountPointField && !fields.at(kMountPointField).isEmpty()) {
            mountPoints.append(fields.at(kMountPointField));
        }
    }
    return mountPoints;
}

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
    mountPoint = selectMountPointWithFiles(mountPoints, nameFilters);
    return 1;
}

QString CISOMounter::selectMountPointWithFiles(const QStringList& mountPoints,
                                               const QStringList& nameFilters) {
    for (const QString& mountPoint : mountPoints) {
        const QDir directory(mountPoint);
        if (!directory.entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot).isEmpty()) {
            return mountPoint;
        }
    }
    return QString();
}
