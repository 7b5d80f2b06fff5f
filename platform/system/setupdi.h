// The device-installation lists (HDEVINFO) as SetupAPI hands them out, for
// the machines that make their own: which interfaces a list takes, and the
// records the enumeration, detail and property calls fill, with every size
// check of the Windows calls. A machine supplies the interfaces present.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "windefs.h"

namespace setupdi {

// Errors of these calls that the shared header does not name.
inline constexpr DWORD kErrorInvalidData = 13;
inline constexpr DWORD kErrorInvalidUserBuffer = 1784;
inline constexpr DWORD kSpintActive = 0x1;
inline constexpr DWORD kRegSz = 1;

// One device interface as a list shows it.
struct Interface {
    GUID interfaceClass{};
    GUID setupClass{};                      // the device's setup class (SP_DEVINFO_DATA.ClassGuid)
    std::wstring path;                      // Windows form, what CreateFileW takes
    std::vector<std::wstring> hardwareIds;  // most specific first
    std::wstring description;               // SPDRP_DEVICEDESC; empty: the property is not set
};

struct Member {
    Interface iface;
    DWORD devInst = 0;    // the device's instance number, never 0
    bool active = true;   // SPINT_ACTIVE
};

// An open list: the interfaces it took when it was made.
struct List {
    std::vector<Member> members;
};

// ERROR_SUCCESS when SetupDiGetClassDevsW may make a list with these
// arguments, else the error it fails with.
DWORD CheckClassDevs(const GUID* classGuid, DWORD flags);
// Whether a list made with these arguments takes an interface: with
// DIGCF_DEVICEINTERFACE, of the class asked (or any with DIGCF_ALLCLASSES)
// and under the enumerator named, if any ("USBSTOR": paths \\?\usbstor#...).
bool Takes(const Interface& iface, const GUID* classGuid, PCWSTR enumerator, DWORD flags);

// The member an interface record filled by EnumDeviceInterfaces stands
// for, or null.
const Member* MemberOf(const List& list, const SP_DEVICE_INTERFACE_DATA* data);

// The calls on a list: ERROR_SUCCESS or the error the call fails with;
// nothing is written beyond the sizes given.
DWORD EnumDeviceInterfaces(const List& list, const SP_DEVINFO_DATA* deviceInfo, const GUID* interfaceClass,
                           DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
DWORD GetInterfaceDetail(const List& list, const SP_DEVICE_INTERFACE_DATA* interfaceData,
                         SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                         SP_DEVINFO_DATA* deviceInfo);
DWORD GetRegistryProperty(const List& list, const SP_DEVINFO_DATA* deviceInfo, DWORD property, DWORD* regDataType,
                          BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);

}  // namespace setupdi
