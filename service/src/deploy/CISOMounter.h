#ifndef ORQ_CISOMOUNTER_H
#define ORQ_CISOMOUNTER_H

#include <QString>
#include <QStringList>

class CTQSAdapter;

// Makes the content of a baseline image reachable as a local directory: the
// controller connects the image as virtual media, and either the host mounts
// it on its own or the controller's new virtual DVD-ROM is mounted at
// "/media/kxorqvmediaiso". One object serves one image. Beside that it finds
// the USB storage (where the host mounts a floppy image the controller
// connects) that holds given files; that needs no object.
class CISOMounter {
public:
    // the adapter is not owned
    explicit CISOMounter(CTQSAdapter* tqsAdapter);
    // neither unmounts nor ejects
    ~CISOMounter();
    CISOMounter(const CISOMounter&) = delete;
    CISOMounter& operator=(const CISOMounter&) = delete;

    // Connects the image in the controller's virtual-media device of the
    // media type ("DVD" or "Floppy") and makes it reachable. mountPoints is
    // emptied and gets the mount points (host paths) under which the
    // image's content may be found, in order (a "Floppy" counts as mounted
    // once the host shows new mount points). 0 mounted, 29 the controller's
    // virtual media is busy, else 1 or the failure of the DVD-ROM mount;
    // every failure after a successful insert ejects the image again.
    int mountThroughVirtualMedia(const QString& imageUrl, QStringList& mountPoints,
                                 const QString& mediaType);
    // unmounts "/media/kxorqvmediaiso" when this object mounted it, then
    // ejects the media type; the eject's result (0 success)
    int dismount(const QString& mediaType);
    // the mount points the host's mount table lists, in its order
    void listMountPoints(int& count, QStringList& mountPoints);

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
    // the mount points of a mount table ("<device> on <mount point> type
    // ..."): the third blank-separated part of each line that has one
    static QStringList mountPointsOf(const QByteArray& table);

    // An image's or a boot volume's component directory below root:
    // "packages", else "kx/swpackages"; empty when neither is a directory.
    static QString packageDirectoryOf(const QString& root);

    bool mounted() const { return m_mounted; }

    // how long the listing of the mount table may take
    static constexpr int kMountListingLimitMs = 300000;
    // how long the host gets to see a newly connected image
    static constexpr int kInsertSettleMs = 15000;
    // how long the host gets to list the DVD-ROM once it was mounted
    static constexpr int kMountSettleMs = 5000;

private:
    int mountVirtualDrive(const QStringList& drivesBefore, QStringList& mountPoints,
                          const QString& mediaType);
    // ejects after a failure that followed a successful insert
    void ejectAfterFailure(const QString& mediaType);

    CTQSAdapter* m_tqsAdapter;
    int m_driveCountBeforeMount = 0;
    int m_driveCountAfterMount = 0;
    QStringList m_drivesBeforeMount;
    QStringList m_drivesAfterMount;
    bool m_mounted = false;
};

#endif  // ORQ_CISOMOUNTER_H
