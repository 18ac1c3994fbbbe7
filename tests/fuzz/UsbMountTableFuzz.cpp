// The host's mount table as the USB search reads it: the mount points of its
// USB lines, then the search for a file among them (under the private root).

#include "CFuzzRoot.h"
#include "deploy/CISOMounter.h"
#include "platform/CPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    QStringList mountPoints;
    for (const QString& listed : CISOMounter::usbMountPointsOf(input.bytes())) {
        mountPoints.append(CPlatform::hostPath(listed));
    }
    CISOMounter::selectMountPointWithFiles(mountPoints, {QStringLiteral("installset.json")});
    return 0;
}
