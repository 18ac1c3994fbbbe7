#ifndef ORQ_CISOMOUNTER_H
#define ORQ_CISOMOUNTER_H

#include <QString>
#include <QStringList>

// Makes the content of a baseline image reachable as a local directory, and
// finds the USB storage (where the host mounts a floppy image the controller
// connects) that holds given files. For now it holds the USB operations
// only, which need no mounter object; the virtual-media mount and dismount
// come with the image mounter itself.
class CISOMounter {
public:
    CISOMounter() = delete;

    // The USB mount points the host's mount table lists, blank-separated;
    // empty when there are none or the table cannot be read.
    static QString findFloppyDevice();
    // the mount points of the USB lines of a mount table ("<device> on
    // <mount point> type ..."), in table order
    static QStringList usbMountPointsOf(const QByteArray& table);
    // 1 when at least one USB mount point exists, else 0. mountPoint gets the
    // first of them (as a host path) whose directory holds a plain file
    // matching one of the name filters; empty when none does.
    static int getUsbMountPoints(QString& mountPoint, const QStringList& nameFilters);
    // the first mount point, in order, whose directory holds a plain file
    // matching one of the name filters; empty when none does
    static QString selectMountPointWithFiles(const QStringList& mountPoints,
                                             const QStringList& nameFilters);

    // how long the listing of the mount table may take
    static constexpr int kMountListingLimitMs = 300000;
};

#endif  // ORQ_CISOMOUNTER_H
