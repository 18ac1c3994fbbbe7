#ifndef ORQ_BMXEMU_HOSTFLOPPY_H
#define ORQ_BMXEMU_HOSTFLOPPY_H

#include <map>
#include <string>

namespace bmxemu {

// What the host sees of the controller's floppy device while it holds an
// image: USB storage mounted at mountPoint under root, a line "<device> on
// <mountPoint> type vfat (ro,usb)" in the fake mount command's table
// (FAKE_MOUNT_TABLE, else "<root>/var/lib/fake-mount/table") and the image's
// files in the directory. Detaching takes the line and the directory away.
// An empty root or mount point shows nothing.
void attachHostFloppy(const std::string& root, const std::string& mountPoint,
                      const std::map<std::string, std::string>& files);
void detachHostFloppy(const std::string& root, const std::string& mountPoint);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_HOSTFLOPPY_H
