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
#include <cwctype>
#include <memory>

#include "linuxdevicetable.h"
#include "linuxhid.h"
#include "textconv.h"

namespace linuxsys {

namespace {

// Setup classes of the devices behind the interfaces (SP_DEVINFO_DATA.ClassGuid).
constexpr GUID kDiskDriveClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kCdRomClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

bool IsForbidden(unsigned char c)
{
    return c <= 0x20 || c >= 0x7F || c == ',' || c == '#' || c == '&' || c == '\\' || c == '/';
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// Exactly `width` characters: the field cut or filled up with '_'.
std::wstring Padded(std::string_view raw, size_t width)
{
    std::wstring field = storage::IdField(raw.substr(0, std::min(raw.size(), width)));
    field.resize(width, L'_');
    return field;
}

std::string Attr(udev_device* device, const char* name)
{
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? std::string(value) : std::string();
}

// The LUN is the last number of the SCSI device's name h:c:t:l.
unsigned LunOf(udev_device* scsiDevice)
{
    const char* name = scsiDevice ? udev_device_get_sysname(scsiDevice) : nullptr;
    if (!name) return 0;
    const char* colon = std::strrchr(name, ':');
    unsigned lun = 0;
    if (!colon) return 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || lun > 100000) return 0;
        lun = lun * 10 + static_cast<unsigned>(*p - '0');
    }
    return lun;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size() && SamePath(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// ---- Text -------------------------------------------------------------------

std::wstring GuidText(const GUID& g)
{
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool SamePath(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<std::wint_t>(a[i])) != std::towlower(static_cast<std::wint_t>(b[i])))
            return false;
    return true;
}

namespace storage {

Kind Classify(const BlockFacts& facts)
{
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

std::string TrimField(std::string_view raw)
{
    size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\n' || raw[end - 1] == '\0')) --end;
    return std::string(raw.substr(0, end));
}

std::wstring IdField(std::string_view raw)
{
    std::wstring field;
    field.reserve(raw.size());
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        field.push_back(IsForbidden(byte) ? L'_' : static_cast<wchar_t>(byte));
    }
    return field;
}

bool UsableSerial(std::string_view serial)
{
    if (serial.empty()) return false;
    return std::none_of(serial.begin(), serial.end(), [](char c) { return IsForbidden(static_cast<unsigned char>(c)); });
}

std::string SubstituteSerial(std::string_view usbDevicePath)
{
    char text[16];
    std::snprintf(text, sizeof text, "0&%08x", StableHash(usbDevicePath));
    return text;
}

std::wstring InterfacePath(Kind kind, std::string_view vendor, std::string_view model, std::string_view revision,
                           std::string_view serial, unsigned lun)
{
    const bool cdrom = kind == Kind::CdRom;
    std::wstring path = L"\\\\?\\usbstor#";
    path += cdrom ? L"cdrom" : L"disk";
    path += L"&ven_" + IdField(TrimField(vendor));
    path += L"&prod_" + IdField(TrimField(model));
    path += L"&rev_" + IdField(TrimField(revision));
    path += L"#" + textconv::FromUtf8(serial) + L"&" + std::to_wstring(lun);
    path += L"#" + GuidText(cdrom ? sysguid::kCdRomInterface : sysguid::kDiskInterface);
    return Lower(path);
}

std::vector<std::wstring> HardwareIds(Kind kind, std::string_view vendor, std::string_view model,
                                      std::string_view revision)
{
    const std::wstring type = kind == Kind::CdRom ? L"CdRom" : L"Disk";
    const std::wstring v = Padded(vendor, 8);
    const std::wstring p = Padded(model, 16);
    const std::wstring r = Padded(revision, 4);
    return {
        L"USBSTOR\\" + type + v + p + r,
        L"USBSTOR\\" + type + v + p,
        L"USBSTOR\\" + type + v,
        L"USBSTOR\\" + v + p + r.substr(0, 1),
        v + p + r.substr(0, 1),
        L"USBSTOR\\Gen" + type,
        L"Gen" + type,
    };
}

std::string ScsiGenericName(const std::string& scsiDeviceFolder)
{
    std::string name;
    DIR* dir = scsiDeviceFolder.empty() ? nullptr : ::opendir((scsiDeviceFolder + "/scsi_generic").c_str());
    if (!dir) return name;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (candidate.empty() || candidate[0] == '.') continue;
        // A kernel name only: it becomes part of a path under /dev.
        const bool plain = candidate.size() < 32 && std::all_of(candidate.begin(), candidate.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
        if (plain) name = candidate;
        break;
    }
    ::closedir(dir);
    return name;
}

const std::string& PassThroughPath(const DeviceInterface& iface)
{
    return iface.passThroughNode.empty() ? iface.devNode : iface.passThroughNode;
}

std::optional<DeviceInterface> Describe(udev_device* device)
{
    if (!device) return std::nullopt;
    udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(device, "scsi", "scsi_device");
    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");

    BlockFacts facts;
    const char* sysName = udev_device_get_sysname(device);
    const char* devType = udev_device_get_devtype(device);
    facts.sysName = sysName ? sysName : "";
    facts.devType = devType ? devType : "";
    facts.underUsbStorage = usbInterface && usbDevice && TrimField(Attr(usbInterface, "bInterfaceClass")) == "08";
    if (scsi) {
        const std::string type = TrimField(Attr(scsi, "type"));
        if (!type.empty() && type.size() < 4 &&
            std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; }))
            facts.scsiType = std::stoi(type);
    }
    const Kind kind = Classify(facts);
    if (kind == Kind::None || facts.sysName.empty()) return std::nullopt;

    std::string serial = TrimField(Attr(usbDevice, "serial"));
    if (!UsableSerial(serial)) {
        const char* usbPath = udev_device_get_devpath(usbDevice);
        serial = SubstituteSerial(usbPath ? usbPath : "");
    }
    const std::string vendor = Attr(scsi, "vendor");
    const std::string model = Attr(scsi, "model");
    const std::string revision = Attr(scsi, "rev");

    DeviceInterface iface;
    iface.interfaceClass = kind == Kind::CdRom ? sysguid::kCdRomInterface : sysguid::kDiskInterface;
    iface.setupClass = kind == Kind::CdRom ? kCdRomClass : kDiskDriveClass;
    iface.path = InterfacePath(kind, vendor, model, revision, serial, LunOf(scsi));
    iface.hardwareIds = HardwareIds(kind, vendor, model, revision);
    iface.description = kind == Kind::CdRom ? L"CD-ROM Drive" : L"Disk drive";
    const char* node = udev_device_get_devnode(device);
    iface.devNode = node ? node : "/dev/" + facts.sysName;
    iface.readOnlyFallback = kind == Kind::CdRom;
    iface.sysName = facts.sysName;
    const char* sysPath = udev_device_get_syspath(device);
    iface.sysPath = sysPath ? sysPath : "";
    const char* scsiPath = scsi ? udev_device_get_syspath(scsi) : nullptr;
    iface.scsiDevice = scsiPath ? scsiPath : "";
    if (const std::string sg = ScsiGenericName(iface.scsiDevice); !sg.empty()) iface.passThroughNode = "/dev/" + sg;
    const std::string size = TrimField(Attr(device, "size"));
    iface.hasMedia = !size.empty() && size != "0";
    return iface;
}

std::vector<DeviceInterface> Scan(Kind wanted)
{
    using Found = std::optional<std::pair<std::string, DeviceInterface>>;
    return ScanSubsystem("block", [&](udev_device* device) -> Found {
        std::optional<DeviceInterface> iface = Describe(device);
        const Kind kind = !iface ? Kind::None
                          : iface->interfaceClass == sysguid::kCdRomInterface ? Kind::CdRom
                                                                              : Kind::Disk;
        if (kind != wanted) return std::nullopt;
        std::string name = iface->sysName;
        return std::make_pair(std::move(name), std::move(*iface));
    });
}

}  // namespace storage

// ---- SetupDi records --------------------------------------------------------

namespace setupdi {

namespace {

// Reserved of an interface record carries its position in the list plus one.
const DeviceInterface* EntryOf(const DeviceInfoList& list, const SP_DEVICE_INTERFACE_DATA& data)
{
    if (data.Reserved == 0 || data.Reserved > list.entries.size()) return nullptr;
    return &list.entries[data.Reserved - 1];
}

void FillDeviceInfo(const DeviceInfoList& list, const DeviceInterface& entry, SP_DEVINFO_DATA& info)
{
    info.ClassGuid = entry.setupClass;
    info.DevInst = static_cast<DWORD>(&entry - list.entries.data()) + 1;
    info.Reserved = 0;
}

}  // namespace

DWORD EnumDeviceInterfaces(const DeviceInfoList& list, const SP_DEVINFO_DATA* deviceInfo, const GUID* interfaceClass,
                           DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    if (!interfaceClass || !interfaceData) return ERROR_INVALID_PARAMETER;
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return kErrorInvalidUserBuffer;
    if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return kErrorInvalidUserBuffer;
    DWORD seen = 0;
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const DeviceInterface& entry = list.entries[i];
        if (entry.interfaceClass != *interfaceClass) continue;
        if (deviceInfo && deviceInfo->DevInst != i + 1) continue;
        if (seen++ != memberIndex) continue;
        interfaceData->InterfaceClassGuid = entry.interfaceClass;
        interfaceData->Flags = kSpintActive;
        interfaceData->Reserved = static_cast<ULONG_PTR>(i + 1);
        return ERROR_SUCCESS;
    }
    return ERROR_NO_MORE_ITEMS;
}

DWORD GetInterfaceDetail(const DeviceInfoList& list, const SP_DEVICE_INTERFACE_DATA* interfaceData,
                         SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                         SP_DEVINFO_DATA* deviceInfo)
{
    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    if (!interfaceData) return ERROR_INVALID_PARAMETER;
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return kErrorInvalidUserBuffer;
    const DeviceInterface* entry = EntryOf(list, *interfaceData);
    if (!entry) return ERROR_INVALID_PARAMETER;
    if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return kErrorInvalidUserBuffer;
    if (detail) {
        // cbSize is read only from a buffer that holds it.
        if (detailSize < kPathOffset + sizeof(WCHAR)) return kErrorInvalidUserBuffer;
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return kErrorInvalidUserBuffer;
    } else if (detailSize != 0) {
        return kErrorInvalidUserBuffer;
    }

    const size_t required = kPathOffset + (entry->path.size() + 1) * sizeof(WCHAR);
    if (required > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    if (requiredSize) *requiredSize = static_cast<DWORD>(required);
    if (deviceInfo) FillDeviceInfo(list, *entry, *deviceInfo);
    if (!detail || detailSize < required) return ERROR_INSUFFICIENT_BUFFER;
    std::copy(entry->path.begin(), entry->path.end(), detail->DevicePath);
    detail->DevicePath[entry->path.size()] = L'\0';
    return ERROR_SUCCESS;
}

DWORD GetRegistryProperty(const DeviceInfoList& list, const SP_DEVINFO_DATA* deviceInfo, DWORD property,
                          DWORD* regDataType, BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    if (!deviceInfo) return ERROR_INVALID_PARAMETER;
    if (deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return kErrorInvalidUserBuffer;
    if (deviceInfo->DevInst == 0 || deviceInfo->DevInst > list.entries.size()) return kErrorNoSuchDevinst;
    if (!buffer && bufferSize != 0) return ERROR_INVALID_PARAMETER;
    const DeviceInterface& entry = list.entries[deviceInfo->DevInst - 1];

    std::vector<WCHAR> value;
    DWORD type = 0;
    if (property == SPDRP_HARDWAREID) {
        // REG_MULTI_SZ: each text terminated, then one more terminator.
        for (const auto& id : entry.hardwareIds) {
            value.insert(value.end(), id.begin(), id.end());
            value.push_back(L'\0');
        }
        value.push_back(L'\0');
        type = REG_MULTI_SZ;
    } else if (property == SPDRP_DEVICEDESC && !entry.description.empty()) {
        value.assign(entry.description.begin(), entry.description.end());
        value.push_back(L'\0');
        type = kRegSz;
    } else {
        return kErrorInvalidData;
    }
    const auto bytes = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    if (requiredSize) *requiredSize = bytes;
    if (regDataType) *regDataType = type;
    if (bufferSize < bytes) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, value.data(), bytes);
    return ERROR_SUCCESS;
}

}  // namespace setupdi

// ---- The backend's calls ----------------------------------------------------

HDEVINFO LinuxBackend::SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto list = std::make_shared<DeviceInfoList>();
    // Without DIGCF_DEVICEINTERFACE the GUID names a setup class; those lists
    // are not kept here, so the set is empty.
    if (Flags & DIGCF_DEVICEINTERFACE) {
        const bool all = Flags & DIGCF_ALLCLASSES;
        DeviceTable& table = Table();
        table.Pump();
        std::vector<DeviceInterface> present = table.Interfaces();
        std::erase_if(present, [&](const DeviceInterface& iface) { return !all && iface.interfaceClass != *ClassGuid; });
        const std::wstring enumerator = Enumerator ? std::wstring(L"\\\\?\\") + Enumerator + L"#" : std::wstring();
        for (auto& iface : present)
            if (enumerator.empty() || StartsWithNoCase(iface.path, enumerator))
                list->entries.push_back(std::move(iface));
    }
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
        list ? setupdi::EnumDeviceInterfaces(*list, DeviceInfoData, InterfaceClassGuid, MemberIndex, DeviceInterfaceData)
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
    const DWORD error = list ? setupdi::GetInterfaceDetail(*list, DeviceInterfaceData, DeviceInterfaceDetailData,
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
    const DWORD error = list ? setupdi::GetRegistryProperty(*list, DeviceInfoData, Property, PropertyRegDataType,
                                                            PropertyBuffer, PropertyBufferSize, RequiredSize)
                             : ERROR_INVALID_HANDLE;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL LinuxBackend::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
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
    const std::optional<DeviceInterface> match = table.Find(name);
    if (!match) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Storage is opened for pass-through: on its SCSI generic node, never on
    // the block node, whose every open makes the kernel test the unit and
    // lock its medium.
    const bool storage = match->interfaceClass != sysguid::kHidInterface;
    const std::string& node = storage ? storage::PassThroughPath(*match) : match->devNode;
    if (storage && match->passThroughNode.empty()) Notify(*match, NoticeKind::NoGenericNode, node, 0);
    // O_NONBLOCK lets a drive without a medium open, as Windows does.
    int flags = O_CLOEXEC | O_NONBLOCK | ((dwDesiredAccess & GENERIC_WRITE) ? O_RDWR : O_RDONLY);
    if ((dwShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0) flags |= O_EXCL;
    int fd = ::open(node.c_str(), flags);
    if (fd < 0 && match->readOnlyFallback && (flags & O_RDWR) && (errno == EROFS || errno == EACCES)) {
        TraceFailure("open", node, errno);
        fd = ::open(node.c_str(), (flags & ~O_RDWR) | O_RDONLY);
    }
    if (fd < 0) {
        const int error = errno;
        TraceFailure("open", node, error);
        if (storage && (error == EACCES || error == EPERM)) Notify(*match, NoticeKind::OpenRefused, node, error);
        SetLastError(ErrorFromErrno(error));
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FileObject> object;
    if (match->interfaceClass == sysguid::kHidInterface)
        object = std::make_shared<hid::HidFileObject>(fd, *this);
    else
        object = std::make_shared<FileObject>(fd);
    object->SetPath(node);
    if (storage) object->SetUnit(std::make_shared<const DeviceInterface>(*match));
    const HANDLE handle = Handles().Add(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace linuxsys
