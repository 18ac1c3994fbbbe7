#ifndef ORQ_BMXEMU_REDFISHVIRTUALMEDIA_H
#define ORQ_BMXEMU_REDFISHVIRTUALMEDIA_H

#include <string>

namespace bmxemu {

class CBmxModel;

// The controller's virtual media: the collection
// "/redfish/v1/Managers/1/VirtualMedia" (manager 1 links it) with device 1
// ("Floppy", "USBStick") and device 2 ("CD", "DVD"), each with its "Image"
// (null when empty) and "Inserted". A PATCH of a device with an "Image" URL
// inserts it, with "Image" null ejects it. An insert while as many devices
// hold an image as the scenario's "virtualMedia"/"connections" allows
// (default 2) is refused: 400 naming "Maximum number of connections are
// already established", nothing changes. While device 2 holds an image the
// host under root sees it as the CD-ROM drive "virtualMedia"/"hostDrive"
// (default "sr0"; empty: none), see HostDrive.h; while device 1 holds one
// the host shows it as USB storage at "virtualMedia"/"floppyMountPoint"
// with the files "virtualMedia"/"floppyFiles", see HostFloppy.h.
void registerVirtualMedia(CBmxModel& model, const std::string& root);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_REDFISHVIRTUALMEDIA_H
