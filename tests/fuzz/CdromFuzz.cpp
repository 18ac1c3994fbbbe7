// The kernel's CD-ROM summary and the vendor and model files of a drive, as
// the virtual-media search reads them. The input is the summary, then (after
// a NUL) the vendor file of sr0, then (after another) its model file.

#include <QList>

#include "CFuzzRoot.h"
#include "global/CGlobal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QList<QByteArray> parts = input.bytes().split('\0');
    CFuzzRoot::writeFile(CFuzzRoot::hostPath(QStringLiteral("/proc/sys/dev/cdrom/info")),
                         parts.value(0));
    CFuzzRoot::writeFile(CFuzzRoot::hostPath(QStringLiteral("/sys/block/sr0/device/vendor")),
                         parts.value(1));
    CFuzzRoot::writeFile(CFuzzRoot::hostPath(QStringLiteral("/sys/block/sr0/device/model")),
                         parts.value(2));

    QStringList names;
    CGlobal::getCdromDriveNames(names);
    for (const QString& name : names) {
        QString device = name;
        CGlobal::findBMXVirtualMediaDevice(device);
    }
    return 0;
}
