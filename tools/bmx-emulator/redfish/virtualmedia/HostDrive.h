#ifndef ORQ_BMXEMU_HOSTDRIVE_H
#define ORQ_BMXEMU_HOSTDRIVE_H

#include <string>

namespace bmxemu {

// What the host sees of the controller's virtual DVD-ROM while it holds an
// image: its drive name at the front of the "drive name:" line of
// "<root>/proc/sys/dev/cdrom/info" (the kernel lists the newest drive first)
// and "<root>/sys/block/<drive>/device/vendor" and ".../model", padded as
// SCSI inquiry fields are. Detaching takes both away again; the info file
// goes when it names no drive any more. Drives of the host's own stay.
void attachHostDrive(const std::string& root, const std::string& drive);
void detachHostDrive(const std::string& root, const std::string& drive);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_HOSTDRIVE_H
