// The host's mount table as the image mounter and the USB search read it:
// the mount points of all lines and of the USB lines, then the search for a
// file among them (under the private root).

#include "CFuzzRoot.h"
#include "deploy/CISOMounter.h"
#include "platform/CPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QStringList all = CISOMounter::mountPointsOf(input.bytes());
    QStringList mountPoints;
    for (const QString& listed : CISOMounter::usbMountPointsOf(input.bytes())) {
        mountPoints.append(CPlatform::hostPath(listed));
        // the USB lines are lines of the table
        if (!all.contains(listed)) {
            __builtin_trap();
        }
    }
    CISOMounter::selectMountPointWithFiles(mountPoints, {QStringLiteral("installset.json")});
    return 0;
}
