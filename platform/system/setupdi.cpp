/*
 * Answers the device-list calls from a List of Members that a machine built itself. At list
 * creation, Takes decides which interfaces a list holds. EnumDeviceInterfaces then hands out
 * interface records whose Reserved field carries the member's position plus one, and MemberOf
 * turns such a record back into its member. GetInterfaceDetail and GetRegistryProperty fill caller
 * buffers only after checking every cbSize and size. Each call returns a Windows error code rather
 * than a BOOL, and each writes the required size before the buffer test, so a first call without a
 * buffer learns the size for the second.
 */
#include "setupdi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "wintext.h"

namespace setupdi {

namespace {

// A size a DWORD cannot carry is refused rather than reported wrapped.
constexpr size_t kLargestSize = 0xFFFFFFFFu;

}  // namespace

// Only a null class GUID is refused, and only when DIGCF_ALLCLASSES is absent; no other flag is
// examined.
DWORD CheckClassDevs(const GUID* classGuid, DWORD flags)
{
    return !classGuid && !(flags & DIGCF_ALLCLASSES) ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : ERROR_SUCCESS;
}

bool Takes(const Interface& iface, const GUID* classGuid, PCWSTR enumerator, DWORD flags)
{
    // Without DIGCF_DEVICEINTERFACE the GUID names a setup class, whose
    // device lists no machine here keeps: such a list is empty.
    if (!(flags & DIGCF_DEVICEINTERFACE)) return false;
    // With DIGCF_ALLCLASSES a given class GUID is ignored; without it the GUID must be present and
    // equal the interface's class.
    if (!(flags & DIGCF_ALLCLASSES) && (!classGuid || iface.interfaceClass != *classGuid)) return false;
    // A null or empty enumerator filters nothing.
    if (!enumerator || !*enumerator) return true;
    // The enumerator is the whole first component of the instance id.
    const std::wstring_view path = iface.path;
    const std::wstring_view head = L"\\\\?\\";
    const std::wstring_view name = enumerator;
    // For enumerator "USBSTOR" the head takes 4 characters and the name 7, so the path must be
    // longer than 11 and path[11] must be '#'; this refuses "\\?\USBSTOR2#..." and a bare
    // "\\?\USBSTOR".
    return wintext::StartsWithNoCase(path, head) && wintext::StartsWithNoCase(path.substr(head.size()), name) &&
           path.size() > head.size() + name.size() && path[head.size() + name.size()] == L'#';
}

// The record's cbSize is not checked here; each caller checks it first.
const Member* MemberOf(const List& list, const SP_DEVICE_INTERFACE_DATA* data)
{
    // Reserved carries the member's position plus one, as EnumDeviceInterfaces filled it.
    if (!data || data->Reserved == 0 || data->Reserved > list.members.size()) return nullptr;
    // A Reserved value of 3 names members[2].
    return &list.members[data->Reserved - 1];
}

// memberIndex counts only the members that match, in list order. With members of classes A, B, A,
// index 1 for class A gives the third member and Reserved 3.
DWORD EnumDeviceInterfaces(const List& list, const SP_DEVINFO_DATA* deviceInfo, const GUID* interfaceClass,
                           DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    // Null pointers are refused before any cbSize is read.
    if (!interfaceClass || !interfaceData) return ERROR_INVALID_PARAMETER;
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return kErrorInvalidUserBuffer;
    if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return kErrorInvalidUserBuffer;
    DWORD seen = 0;
    for (size_t i = 0; i < list.members.size(); ++i) {
        const Member& member = list.members[i];
        if (member.iface.interfaceClass != *interfaceClass) continue;
        // A device record narrows the count to the interfaces of that one DevInst.
        if (deviceInfo && deviceInfo->DevInst != member.devInst) continue;
        // The post-increment compares before counting, so memberIndex 0 selects the first match.
        if (seen++ != memberIndex) continue;
        interfaceData->InterfaceClassGuid = member.iface.interfaceClass;
        interfaceData->Flags = member.active ? kSpintActive : 0;
        // The offset by one keeps 0 free to mean a record this function never filled.
        interfaceData->Reserved = static_cast<ULONG_PTR>(i + 1);
        return ERROR_SUCCESS;
    }
    // Also the answer for an empty list or a class with no members.
    return ERROR_NO_MORE_ITEMS;
}

DWORD GetInterfaceDetail(const List& list, const SP_DEVICE_INTERFACE_DATA* interfaceData,
                         SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                         SP_DEVINFO_DATA* deviceInfo)
{
    // The required size counts from the start of the struct to DevicePath, not sizeof the whole
    // struct.
    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    if (!interfaceData) return ERROR_INVALID_PARAMETER;
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return kErrorInvalidUserBuffer;
    // An unknown or unfilled record is a bad parameter, not a bad buffer.
    const Member* member = MemberOf(list, interfaceData);
    if (!member) return ERROR_INVALID_PARAMETER;
    if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return kErrorInvalidUserBuffer;
    if (detail) {
        // cbSize is read only from a buffer that holds it.
        if (detailSize < kPathOffset + sizeof(WCHAR)) return kErrorInvalidUserBuffer;
        // The version check applies whatever size the caller passed.
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return kErrorInvalidUserBuffer;
    } else if (detailSize != 0) {
        // No buffer with a nonzero size is refused; the sizing call passes null and 0.
        return kErrorInvalidUserBuffer;
    }

    const std::wstring& path = member->iface.path;
    // A 10-character path needs kPathOffset plus 11 WCHARs, counting the terminator.
    const size_t required = kPathOffset + (path.size() + 1) * sizeof(WCHAR);
    // A size a DWORD cannot carry is refused rather than truncated.
    if (required > kLargestSize) return ERROR_INVALID_PARAMETER;
    // requiredSize and deviceInfo are filled even when the buffer then proves too small.
    if (requiredSize) *requiredSize = static_cast<DWORD>(required);
    if (deviceInfo) {
        deviceInfo->ClassGuid = member->iface.setupClass;
        deviceInfo->DevInst = member->devInst;
        deviceInfo->Reserved = 0;
    }
    // The sizing call (null, 0) always ends here with ERROR_INSUFFICIENT_BUFFER.
    if (!detail || detailSize < required) return ERROR_INSUFFICIENT_BUFFER;
    std::copy(path.begin(), path.end(), detail->DevicePath);
    detail->DevicePath[path.size()] = L'\0';
    return ERROR_SUCCESS;
}

// The device is found by DevInst. When several interfaces share one device, the first member in
// list order supplies the values.
DWORD GetRegistryProperty(const List& list, const SP_DEVINFO_DATA* deviceInfo, DWORD property, DWORD* regDataType,
                          BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    if (!deviceInfo) return ERROR_INVALID_PARAMETER;
    if (deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return kErrorInvalidUserBuffer;
    // A device record that is not one of this list's is a bad parameter, as
    // SetupAPI answers for an element of another set.
    const auto member = std::find_if(list.members.begin(), list.members.end(),
                                     [&](const Member& m) { return m.devInst == deviceInfo->DevInst; });
    if (member == list.members.end()) return ERROR_INVALID_PARAMETER;
    // A null buffer is allowed only with size 0, the sizing call.
    if (!buffer && bufferSize != 0) return ERROR_INVALID_PARAMETER;

    const Interface& iface = member->iface;
    std::vector<WCHAR> value;
    DWORD type = 0;
    if (property == SPDRP_HARDWAREID) {
        // REG_MULTI_SZ: each text terminated, then one more terminator.
        for (const auto& id : iface.hardwareIds) {
            value.insert(value.end(), id.begin(), id.end());
            value.push_back(L'\0');
        }
        // Hardware ids {"A", "BC"} give A\0BC\0\0, 6 WCHARs; an empty id list still yields one
        // terminator.
        value.push_back(L'\0');
        type = REG_MULTI_SZ;
    } else if (property == SPDRP_DEVICEDESC && !iface.description.empty()) {
        value.assign(iface.description.begin(), iface.description.end());
        value.push_back(L'\0');
        type = kRegSz;
    } else {
        // Any other property, or an empty description, reads as not set.
        return kErrorInvalidData;
    }
    if (value.size() > kLargestSize / sizeof(WCHAR)) return ERROR_INVALID_PARAMETER;
    const auto bytes = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    // The size and type are written before the size test, so the sizing call learns both.
    if (requiredSize) *requiredSize = bytes;
    if (regDataType) *regDataType = type;
    // The value always holds at least one terminator, so bytes is never 0 and a null buffer with
    // size 0 never reaches the copy.
    if (bufferSize < bytes) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, value.data(), bytes);
    return ERROR_SUCCESS;
}

}  // namespace setupdi
