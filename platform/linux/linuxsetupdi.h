// USB storage interfaces of the Linux machine: what sysfs says about each
// unit, gathered into the facts the Windows naming (usbnames.h) and the
// SetupDi lists (setupdi.h) are made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linuxbackend.h"
#include "setupdi.h"
#include "usbnames.h"

struct udev_device;

namespace linuxsys {

// One present interface of a device, as the machine's table holds it: the
// Windows side, and the host facts behind it.
struct DeviceInterface : setupdi::Interface {
    std::string devNode;                    // the host node behind the path
    std::string passThroughNode;            // storage: its SCSI generic node (/dev/sgN), empty when none
    std::string sysPath;                    // the device's sysfs path, its key in the machine's table
    std::string scsiDevice;                 // storage: the sysfs path of its SCSI device
    uint64_t plugIn = 0;                    // numbers one presence of the device, given by the table
    std::string sysName;                    // the kernel's name (sdb, sr0, hidraw1)
    bool hasMedia = true;                   // a disk's size is not 0
    bool readOnlyFallback = false;          // a CD-ROM may be opened read-only
    // The USB device behind it (port empty when none) and what the path is
    // made from besides that device's instance id, which the machine's
    // table gives (usbnames::UsbInstances).
    usbnames::UsbDevice usb;
    usbnames::Storage storageKind = usbnames::Storage::None;
    std::string vendor, model, revision;
    unsigned lun = 0;
    usbnames::HidIdentity hid;
};

// The USB device at sysfs path `devPath` ("/devices/.../usb1/1-2.3"), with
// its ids and serial attributes: its place is the hub's path and the last
// port number of its name.
usbnames::UsbDevice UsbDeviceAt(std::string_view devPath, std::string_view vendorId, std::string_view productId,
                                std::string_view serial);

// Makes the interface's path with the instance id of its USB device.
void NameAfter(DeviceInterface& iface, std::string_view usbInstance);

// The instance id a USB device has when no other present device takes its
// serial number.
std::string OwnInstance(const usbnames::UsbDevice& usb);

namespace storage {

using Kind = usbnames::Storage;

// What sysfs tells about one block device, gathered before any decision.
struct BlockFacts {
    std::string sysName;      // sdb, sr0
    std::string devType;      // "disk" or "partition"
    bool underUsbStorage = false;  // an ancestor is a USB interface of class 08
    int scsiType = -1;        // the SCSI device's peripheral type, -1 when none
};

// Which interface class a block device belongs to, if any.
Kind Classify(const BlockFacts& facts);

// The SCSI generic device of a SCSI device's sysfs folder (the one entry of
// its scsi_generic folder, "sg2"), empty when the sg driver has made none.
std::string ScsiGenericName(const std::string& scsiDeviceFolder);

// The node that pass-through requests of a storage interface go to: its
// SCSI generic node, where the kernel lets an ordinary user with read-write
// access send any command; else its block node.
const std::string& PassThroughPath(const DeviceInterface& iface);

// The disk or CD-ROM interface a block device is, if any (reads sysfs).
std::optional<DeviceInterface> Describe(udev_device* device);

// The disk and CD-ROM interfaces of the USB storage units attached now,
// read afresh through libudev in one walk; in kernel-name order (sda, sdb,
// ..., sr0).
std::vector<DeviceInterface> Scan();

}  // namespace storage

// An open device-information list (an HDEVINFO): the interfaces present
// when it was made, device instances numbered from 1 in list order.
class DeviceInfoList : public HandleObject {
public:
    setupdi::List list;
};

}  // namespace linuxsys
