// The disk, CD-ROM and HID interface classes over libudev. libudev reads sysfs
// directly, so the walk works without a udev daemon. Lists and interface
// opens read the machine's device table, which the udev monitor keeps
// current (linuxdevicetable.h).
#include "linuxsetupdi.h"
#include "udevwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "linuxdevicetable.h"
#include "linuxhid.h"
#include "wintext.h"

namespace linuxsys {

namespace {

std::string Attr(udev_device* device, const char* name)
{
    // Gives an empty string for a null device or a missing attribute, so callers can pass parents
    // that udev did not find, such as an absent SCSI ancestor.
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? std::string(value) : std::string();
}

// The LUN is the last number of the SCSI device's name h:c:t:l.
unsigned LunOf(udev_device* scsiDevice)
{
    // Example: the name "2:0:0:3" gives 3. A name with no colon or a non-digit tail gives 0.
    const char* name = scsiDevice ? udev_device_get_sysname(scsiDevice) : nullptr;
    if (!name) return 0;
    const char* colon = std::strrchr(name, ':');
    unsigned lun = 0;
    if (!colon) return 0;
    for (const char* p = colon + 1; *p; ++p) {
        // Checking lun before the multiply keeps it below about a million, so the value cannot
        // wrap.
        if (*p < '0' || *p > '9' || lun > 100000) return 0;
        lun = lun * 10 + static_cast<unsigned>(*p - '0');
    }
    return lun;
}

}  // namespace

usbnames::UsbDevice UsbDeviceAt(std::string_view devPath, std::string_view vendorId, std::string_view productId,
                                std::string_view serial)
{
    usbnames::UsbDevice usb;
    usb.port = devPath;
    // Trimmed vendor and product ids joined as "vid_…&pid_…".
    usb.model = "vid_" + usbnames::TrimField(vendorId) + "&pid_" + usbnames::TrimField(productId);
    usb.serial = usbnames::TrimField(serial);
    const size_t slash = devPath.rfind('/');
    const std::string_view hub = slash == std::string_view::npos ? std::string_view() : devPath.substr(0, slash);
    const std::string_view name = devPath.substr(slash == std::string_view::npos ? 0 : slash + 1);
    // "1-2.3": port 3 of the hub at 1-2; "1-2": port 2 of root hub 1.
    const size_t mark = name.find_last_of("-.");
    unsigned port = 0;
    if (mark != std::string_view::npos)
        for (char c : name.substr(mark + 1)) {
            // A non-digit or overlong tail gives port 0 instead of a partial number. A name with
            // neither '-' nor '.' also leaves port 0.
            if (c < '0' || c > '9' || port > 1000) {
                port = 0;
                break;
            }
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
    usb.location = usbnames::LocationInstance(hub, port);
    return usb;
}

std::string OwnInstance(const usbnames::UsbDevice& usb)
{
    // The serial is used when UsableSerial accepts it. Otherwise the location-based instance is
    // used, so a device without a usable serial is still named by the port it sits in.
    return usbnames::UsableSerial(usb.serial) ? usb.serial : usb.location;
}

void NameAfter(DeviceInterface& iface, std::string_view usbInstance)
{
    // Rebuilds the path with another instance text; interfaces that are neither storage nor HID
    // are left untouched.
    if (iface.storageKind != usbnames::Storage::None) {
        iface.path = usbnames::StoragePath(iface.storageKind, iface.vendor, iface.model, iface.revision, usbInstance,
                                           iface.lun);
    } else if (iface.interfaceClass == sysguid::kHidInterface) {
        // The HID instance is stored first because the path is built from it.
        iface.hid.instance = usbnames::HidInstance(iface.usb.model, iface.hid.interfaceNumber, usbInstance);
        iface.path = usbnames::HidPath(iface.hid.vendor, iface.hid.product, iface.hid.interfaceNumber, iface.hid.instance);
    }
}

namespace storage {

Kind Classify(const BlockFacts& facts)
{
    // Only a whole disk (devtype "disk", not a partition) under a USB mass-storage interface can
    // be storage. The SCSI peripheral type then picks a disk, a CD-ROM or nothing.
    if (facts.devType != "disk" || !facts.underUsbStorage) return Kind::None;
    switch (facts.scsiType) {
    case 0x00:  // direct access
    case 0x07:  // optical memory
    case 0x0E:  // reduced block commands
        return Kind::Disk;
    case 0x05: return Kind::CdRom;
    default: return Kind::None;
    }
}

std::string ScsiGenericName(const std::string& scsiDeviceFolder)
{
    std::string name;
    // An empty folder, meaning no SCSI parent, or a missing scsi_generic folder gives an empty
    // name.
    DIR* dir = scsiDeviceFolder.empty() ? nullptr : ::opendir((scsiDeviceFolder + "/scsi_generic").c_str());
    if (!dir) return name;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (candidate.empty() || candidate[0] == '.') continue;
        // A kernel name only: it becomes part of a path under /dev.
        const bool plain = candidate.size() < 32 && std::all_of(candidate.begin(), candidate.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
        // Only the first real entry is examined. If it is not plain, the result stays empty rather
        // than the next entry being tried.
        if (plain) name = candidate;
        break;
    }
    ::closedir(dir);
    return name;
}

const std::string& PassThroughPath(const DeviceInterface& iface)
{
    // Falls back to the block node when the unit has no SCSI generic node.
    return iface.passThroughNode.empty() ? iface.devNode : iface.passThroughNode;
}

std::optional<DeviceInterface> Describe(udev_device* device)
{
    if (!device) return std::nullopt;
    // Loop, RAM and device-mapper disks are many and never USB: no walk for them.
    const char* ownPath = udev_device_get_syspath(device);
    // The cheap path test comes before any parent lookup, so non-USB devices cost no walk up the
    // tree.
    if (!ownPath || !UnderUsb(ownPath)) return std::nullopt;
    udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(device, "scsi", "scsi_device");
    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");

    BlockFacts facts;
    const char* sysName = udev_device_get_sysname(device);
    const char* devType = udev_device_get_devtype(device);
    facts.sysName = sysName ? sysName : "";
    facts.devType = devType ? devType : "";
    // Needs both USB ancestors and interface class 08 on the interface.
    facts.underUsbStorage = usbInterface && usbDevice && usbnames::TrimField(Attr(usbInterface, "bInterfaceClass")) == "08";
    if (scsi) {
        const std::string type = usbnames::TrimField(Attr(scsi, "type"));
        // Accepts only one to three digits, so std::stoi can neither throw nor overflow.
        if (!type.empty() && type.size() < 4 &&
            std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; }))
            facts.scsiType = std::stoi(type);
    }
    const Kind kind = Classify(facts);
    if (kind == Kind::None || facts.sysName.empty()) return std::nullopt;

    const char* usbPath = udev_device_get_devpath(usbDevice);
    DeviceInterface iface;
    iface.usb = UsbDeviceAt(usbPath ? usbPath : "", Attr(usbDevice, "idVendor"), Attr(usbDevice, "idProduct"),
                            Attr(usbDevice, "serial"));
    iface.storageKind = kind;
    iface.vendor = Attr(scsi, "vendor");
    iface.model = Attr(scsi, "model");
    iface.revision = Attr(scsi, "rev");
    iface.lun = LunOf(scsi);
    // Overwrites only the setupdi::Interface part of iface with the storage interface built from
    // these facts. Its instance is the serial- or location-based one from OwnInstance.
    static_cast<setupdi::Interface&>(iface) = usbnames::StorageInterface(kind, iface.vendor, iface.model, iface.revision,
                                                                         OwnInstance(iface.usb), iface.lun);
    const char* node = udev_device_get_devnode(device);
    // Falls back to /dev/ plus the kernel name when udev reports no node.
    iface.devNode = node ? node : "/dev/" + facts.sysName;
    // Lets OpenDeviceInterface retry a CD-ROM read-only when a read-write open is refused.
    iface.readOnlyFallback = kind == Kind::CdRom;
    iface.sysName = facts.sysName;
    const char* sysPath = udev_device_get_syspath(device);
    iface.sysPath = sysPath ? sysPath : "";
    const char* scsiPath = scsi ? udev_device_get_syspath(scsi) : nullptr;
    iface.scsiDevice = scsiPath ? scsiPath : "";
    if (const std::string sg = ScsiGenericName(iface.scsiDevice); !sg.empty()) iface.passThroughNode = "/dev/" + sg;
    const std::string size = usbnames::TrimField(Attr(device, "size"));
    // A missing size, or a size of 0, means no medium is present.
    iface.hasMedia = !size.empty() && size != "0";
    return iface;
}

std::vector<DeviceInterface> Scan()
{
    using Found = std::optional<std::pair<std::string, DeviceInterface>>;
    // Each storage interface is keyed by its kernel name; devices that Describe rejects are left
    // out.
    return ScanSubsystem("block", [&](udev_device* device) -> Found {
        std::optional<DeviceInterface> iface = Describe(device);
        if (!iface) return std::nullopt;
        std::string name = iface->sysName;
        return std::make_pair(std::move(name), std::move(*iface));
    });
}

}  // namespace storage

// ---- The backend's calls ----------------------------------------------------

HDEVINFO LinuxBackend::SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    // Class and flags are checked before anything is allocated, so a bad call creates no handle.
    if (const DWORD error = setupdi::CheckClassDevs(ClassGuid, Flags); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    auto list = std::make_shared<DeviceInfoList>();
    if (Flags & DIGCF_DEVICEINTERFACE) {
        DeviceTable& table = Table();
        // Pumped first so the list reflects udev events that have arrived but are not yet
        // processed.
        table.Pump();
        for (auto& iface : Present(table))
            if (setupdi::Takes(iface, ClassGuid, Enumerator, Flags)) {
                // Instance numbers are 1-based positions in this list, so they stay unique only
                // within one list.
                const auto devInst = static_cast<DWORD>(list->list.members.size() + 1);
                list->list.members.push_back({std::move(iface), devInst, true});
            }
    }
    // Without DIGCF_DEVICEINTERFACE the list is empty but still a valid handle.
    const HANDLE handle = Handles().Add(std::move(list));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL LinuxBackend::SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                               const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                               PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    const auto list = Handles().GetAs<DeviceInfoList>(DeviceInfoSet);
    const DWORD error =
        list ? setupdi::EnumDeviceInterfaces(list->list, DeviceInfoData, InterfaceClassGuid, MemberIndex, DeviceInterfaceData)
             : ERROR_INVALID_HANDLE;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL LinuxBackend::SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                                    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                    PSP_DEVINFO_DATA DeviceInfoData)
{
    const auto list = Handles().GetAs<DeviceInfoList>(DeviceInfoSet);
    const DWORD error = list ? setupdi::GetInterfaceDetail(list->list, DeviceInterfaceData, DeviceInterfaceDetailData,
                                                           DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData)
                             : ERROR_INVALID_HANDLE;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL LinuxBackend::SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                     DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                                     DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    const auto list = Handles().GetAs<DeviceInfoList>(DeviceInfoSet);
    const DWORD error = list ? setupdi::GetRegistryProperty(list->list, DeviceInfoData, Property, PropertyRegDataType,
                                                            PropertyBuffer, PropertyBufferSize, RequiredSize)
                             : ERROR_INVALID_HANDLE;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL LinuxBackend::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    // The type check comes first, so a handle of another kind is refused and not removed.
    if (!Handles().GetAs<DeviceInfoList>(DeviceInfoSet) || !Handles().Remove(DeviceInfoSet)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE LinuxBackend::OpenDeviceInterface(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode)
{
    const std::wstring_view name(lpFileName);
    DeviceTable& table = Table();
    table.Pump();
    // The table is pumped first so a device that just appeared can be opened. A match that Shows
    // rejects fails exactly like an unknown name.
    const std::optional<DeviceInterface> match = table.Find(name);
    if (!match || !Shows(*match)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Storage is opened for pass-through: on its SCSI generic node, never on
    // the block node, whose every open makes the kernel test the unit and
    // lock its medium.
    const bool storage = match->interfaceClass != sysguid::kHidInterface;
    const std::string& node = storage ? storage::PassThroughPath(*match) : match->devNode;
    // Still opens the block node, but raises a notice that no generic node exists.
    if (storage && match->passThroughNode.empty()) Notify(*match, NoticeKind::NoGenericNode, node, 0);
    // O_NONBLOCK lets a drive without a medium open, as Windows does.
    int flags = O_CLOEXEC | O_NONBLOCK | ((dwDesiredAccess & GENERIC_WRITE) ? O_RDWR : O_RDONLY);
    // Without any read or write sharing the node is opened O_EXCL.
    if ((dwShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0) flags |= O_EXCL;
    int fd = ::open(node.c_str(), flags);
    // Retries read-only only for units marked readOnlyFallback, only when write access was asked,
    // and only on EROFS or EACCES. The first failure is traced so it is not lost.
    if (fd < 0 && match->readOnlyFallback && (flags & O_RDWR) && (errno == EROFS || errno == EACCES)) {
        TraceFailure("open", node, errno);
        fd = ::open(node.c_str(), (flags & ~O_RDWR) | O_RDONLY);
    }
    if (fd < 0) {
        const int error = errno;
        // Permission refusals on storage raise a notice before the error is mapped.
        if (storage && (error == EACCES || error == EPERM)) Notify(*match, NoticeKind::OpenRefused, node, error);
        SetLastError(ErrorFromErrno("open", node, error));
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FileObject> object;
    // HID handles get HidFileObject for overlapped report reads; storage gets a plain FileObject.
    if (match->interfaceClass == sysguid::kHidInterface)
        object = std::make_shared<hid::HidFileObject>(fd, *this);
    else
        object = std::make_shared<FileObject>(fd);
    object->SetPath(node);
    // Storage handles keep a copy of the unit so DeviceIoControl can raise notices for refused
    // commands.
    if (storage) object->SetUnit(std::make_shared<const DeviceInterface>(*match));
    const HANDLE handle = Handles().Add(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace linuxsys
