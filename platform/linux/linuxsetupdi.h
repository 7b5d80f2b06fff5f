// USB storage interfaces of the Linux machine as the device-installation
// interface shows them: Windows-form interface paths and hardware ids made
// from what sysfs says about each unit, and the SetupDi list records. The
// text work is kept in plain functions so it can be checked without devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linuxbackend.h"

struct udev_device;

namespace linuxsys {

// Errors the device-installation calls report that the shared header lacks.
inline constexpr DWORD kErrorInvalidData = 13;
inline constexpr DWORD kErrorInvalidUserBuffer = 1784;
inline constexpr DWORD kErrorNoSuchDevinst = 0xE000020B;
inline constexpr DWORD kSpintActive = 0x1;
inline constexpr DWORD kRegSz = 1;

// One present interface of a device, as a list hands it out.
struct DeviceInterface {
    GUID interfaceClass{};
    GUID setupClass{};
    std::wstring path;                      // Windows form, what CreateFileW takes
    std::vector<std::wstring> hardwareIds;  // most specific first
    std::wstring description;
    std::string devNode;                    // the host node behind the path
    std::string passThroughNode;            // storage: its SCSI generic node (/dev/sgN), empty when none
    std::string sysPath;                    // the device's sysfs path, its key in the machine's table
    std::string scsiDevice;                 // storage: the sysfs path of its SCSI device
    uint64_t plugIn = 0;                    // numbers one presence of the device, given by the table
    std::string sysName;                    // the kernel's name (sdb, sr0, hidraw1)
    bool hasMedia = true;                   // a disk's size is not 0
    bool readOnlyFallback = false;          // a CD-ROM may be opened read-only
};

// FNV-1a of a sysfs path: small, and stable across runs and builds, so a
// unit named after it keeps its name while it stays in the same port.
inline uint32_t StableHash(std::string_view text)
{
    uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

namespace storage {

enum class Kind { None, Disk, CdRom };

// What sysfs tells about one block device, gathered before any decision.
struct BlockFacts {
    std::string sysName;      // sdb, sr0
    std::string devType;      // "disk" or "partition"
    bool underUsbStorage = false;  // an ancestor is a USB interface of class 08
    int scsiType = -1;        // the SCSI device's peripheral type, -1 when none
};

// Which interface class a block device belongs to, if any.
Kind Classify(const BlockFacts& facts);

// A SCSI identification field without its trailing blanks.
std::string TrimField(std::string_view raw);
// A field as it appears inside an interface path or hardware id: characters
// that would break the path's structure (blanks, '#', '&', '\', ',', '/',
// controls, non-ASCII) become '_'.
std::wstring IdField(std::string_view raw);
// A USB serial number fit for an instance id: printable ASCII other than
// ',', '#', '&', '\' and '/'; anything else counts as no serial.
bool UsableSerial(std::string_view serial);
// The instance text of a unit without a usable serial: "0&" and eight hex
// digits of a hash of the USB device's sysfs path, so a unit keeps it for as
// long as it stays in the same port.
std::string SubstituteSerial(std::string_view usbDevicePath);

// \\?\usbstor#disk&ven_<v>&prod_<p>&rev_<r>#<serial>&<lun>#{<class>}, all
// lower case, as Windows shows interface paths.
std::wstring InterfacePath(Kind kind, std::string_view vendor, std::string_view model, std::string_view revision,
                           std::string_view serial, unsigned lun);
// USBSTOR\Disk + vendor (8) + product (16) + revision (4), filled up with
// '_', then the shorter forms, ending with the generic ids.
std::vector<std::wstring> HardwareIds(Kind kind, std::string_view vendor, std::string_view model,
                                      std::string_view revision);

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
// read afresh through libudev; in kernel-name order (sda, sdb, ..., sr0).
std::vector<DeviceInterface> Scan(Kind kind);

}  // namespace storage

// A GUID as registry text, lower case: {53f56307-b6bf-11d0-94f2-00a0c91efb8b}.
std::wstring GuidText(const GUID& guid);
// An interface path compared the way Windows compares them: ignoring case.
bool SamePath(std::wstring_view a, std::wstring_view b);

// An open device-information list (an HDEVINFO): the interfaces present when
// it was made. Device instances are numbered from 1 in list order.
class DeviceInfoList : public HandleObject {
public:
    std::vector<DeviceInterface> entries;
};

// The SetupDi calls on a list; each answers ERROR_SUCCESS or the error the
// call fails with, and writes nothing beyond the sizes it was given.
namespace setupdi {

DWORD EnumDeviceInterfaces(const DeviceInfoList& list, const SP_DEVINFO_DATA* deviceInfo, const GUID* interfaceClass,
                           DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
DWORD GetInterfaceDetail(const DeviceInfoList& list, const SP_DEVICE_INTERFACE_DATA* interfaceData,
                         SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                         SP_DEVINFO_DATA* deviceInfo);
DWORD GetRegistryProperty(const DeviceInfoList& list, const SP_DEVINFO_DATA* deviceInfo, DWORD property,
                          DWORD* regDataType, BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);

}  // namespace setupdi

}  // namespace linuxsys
