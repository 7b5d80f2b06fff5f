// Device paths and hardware-id lists: the enumerator base walks interface
// lists whose paths, hardware-id lists and reported sizes come from the
// input, for the mass-storage and the HID kinds. Records must hold exactly
// what the system delivered (cut to their fields, always terminated), every
// list and handle opened must be closed, and the walk must end.
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "fakemachine.h"
#include "fuzzinput.h"
#include "hid/lmhiddeviceagent.h"
#include "massstorage/lmmassstoragedeviceagent.h"
#include "scopedbackend.h"

namespace {

constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

struct Interface {
    bool enumFails = false;
    bool noDetailSize = false;
    bool detailFails = false;
    bool brokenDetail = false;  // fills a short buffer without a terminator instead of failing
    DWORD detailSizeLie = 0;    // nonzero: the size query answers this
    std::wstring path;
    bool hardwareIdFails = false;
    bool brokenHardwareId = false;
    DWORD hardwareIdSizeLie = 0;
    std::wstring hardwareIds;  // the raw list, terminators as the input has them
    bool openFails = false;
    bool hasAttributes = false;
    USHORT vendorId = 0;
    USHORT productId = 0;

    std::wstring deliveredPath;
    bool hardwareIdDelivered = false;
    std::wstring deliveredHardwareIds;
};

Interface ReadInterface(fuzz::Input& in)
{
    Interface i;
    const uint8_t f = in.U8();
    i.enumFails = (f & 0x01) && (f & 0x02);
    i.noDetailSize = (f & 0x04) && (f & 0x08);
    i.detailFails = (f & 0x10) && (f & 0x20);
    i.brokenDetail = f & 0x40;
    if (f & 0x80) i.detailSizeLie = in.U16();
    i.path = in.WideUnits(400);
    const uint8_t g = in.U8();
    i.hardwareIdFails = (g & 0x01) && (g & 0x02);
    i.brokenHardwareId = g & 0x04;
    if (g & 0x08) i.hardwareIdSizeLie = in.U16();
    i.openFails = (g & 0x10) && (g & 0x20);
    i.hasAttributes = g & 0x40;
    i.hardwareIds = in.WideUnits(700);
    i.vendorId = in.U16();
    i.productId = in.U16();
    return i;
}

// One walk's worth of interface lists, class by class.
class SetupDiMachine : public fuzz::FakeMachine, public fuzz::FakeHid {
public:
    std::vector<Interface> classes[2];
    bool classFails[2] = {};
    // Positions past the last interface fail with an error other than the
    // end of the list, as a list that keeps failing would.
    bool endless = false;
    int listsOpen = 0;
    int enumCalls = 0;
    int handlesOpen = 0;

    Interface* Find(HDEVINFO set, DWORD index)
    {
        const auto cls = reinterpret_cast<uintptr_t>(set) - kListBase;
        if (cls > 1 || index >= classes[cls].size()) return nullptr;
        return &classes[cls][index];
    }

    HDEVINFO SetupDiGetClassDevsW(const GUID*, PCWSTR, HWND, DWORD) override
    {
        // Each kind asks for its classes in order; the list's handle names the class.
        const int cls = m_nextClass++;
        if (cls > 1 || classFails[cls]) return INVALID_HANDLE_VALUE;
        ++listsOpen;
        return reinterpret_cast<HDEVINFO>(kListBase + cls);
    }

    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override
    {
        --listsOpen;
        return TRUE;
    }

    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) override
    {
        FUZZ_CHECK(data != nullptr && data->cbSize == sizeof(SP_DEVICE_INTERFACE_DATA));
        // However the list answers, a walk asks a bounded number of times.
        FUZZ_CHECK(++enumCalls < 100000);
        Interface* i = Find(set, index);
        if (!i) return Fail(endless ? ERROR_GEN_FAILURE : ERROR_NO_MORE_ITEMS);
        if (i->enumFails) return Fail(ERROR_INVALID_PARAMETER);
        data->Reserved = index;
        return TRUE;
    }

    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                          PSP_DEVINFO_DATA devInfo) override
    {
        Interface* i = data ? Find(set, static_cast<DWORD>(data->Reserved)) : nullptr;
        FUZZ_CHECK(i != nullptr);
        const DWORD needed = static_cast<DWORD>(kPathOffset + (i->path.size() + 1) * sizeof(WCHAR));
        if (required) *required = i->noDetailSize ? 0 : (i->detailSizeLie ? i->detailSizeLie : needed);
        if (!detail) return Fail(ERROR_INSUFFICIENT_BUFFER);
        // Where the system writes, the caller must have room.
        FUZZ_CHECK(size >= kPathOffset + sizeof(WCHAR));
        FUZZ_CHECK(detail->cbSize == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
        if (i->detailFails) return Fail(ERROR_GEN_FAILURE);
        if (size < needed && !i->brokenDetail) return Fail(ERROR_INSUFFICIENT_BUFFER);
        const size_t room = (size - kPathOffset) / sizeof(WCHAR);
        std::wstring written = i->path;
        if (size >= needed) written.push_back(L'\0');
        if (written.size() > room) written.resize(room);
        std::memcpy(reinterpret_cast<BYTE*>(detail) + kPathOffset, written.data(), written.size() * sizeof(WCHAR));
        i->deliveredPath = written;
        current = i;
        if (devInfo) {
            FUZZ_CHECK(devInfo->cbSize == sizeof(SP_DEVINFO_DATA));
            devInfo->DevInst = static_cast<DWORD>(data->Reserved) + 1;
            devInfo->Reserved = reinterpret_cast<uintptr_t>(set);
        }
        return TRUE;
    }

    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA devInfo, DWORD property, PDWORD type,
                                           PBYTE buffer, DWORD size, PDWORD required) override
    {
        FUZZ_CHECK(devInfo != nullptr && devInfo->DevInst != 0);
        FUZZ_CHECK(property == SPDRP_HARDWAREID);
        Interface* i = Find(set, devInfo->DevInst - 1);
        FUZZ_CHECK(i != nullptr);
        const DWORD bytes = static_cast<DWORD>(i->hardwareIds.size() * sizeof(WCHAR));
        if (type) *type = REG_MULTI_SZ;
        if (required) *required = i->hardwareIdSizeLie ? i->hardwareIdSizeLie : bytes;
        if (!buffer) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (i->hardwareIdFails) return Fail(ERROR_GEN_FAILURE);
        if (size < bytes && !i->brokenHardwareId) return Fail(ERROR_INSUFFICIENT_BUFFER);
        const DWORD copied = size < bytes ? size : bytes;
        std::memcpy(buffer, i->hardwareIds.data(), copied);
        i->hardwareIdDelivered = true;
        // A cut inside a character leaves its other bytes as the caller's zeros.
        std::wstring units((copied + sizeof(WCHAR) - 1) / sizeof(WCHAR), L'\0');
        std::memcpy(units.data(), i->hardwareIds.data(), copied);
        i->deliveredHardwareIds = units;
        return TRUE;
    }

    HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        // Only the interface just described is opened, by the path delivered.
        FUZZ_CHECK(path != nullptr && current != nullptr);
        FUZZ_CHECK(std::wcscmp(current->deliveredPath.c_str(), path) == 0);
        if (current->openFails) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        ++handlesOpen;
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x600D));
    }

    BOOL CloseHandle(HANDLE h) override
    {
        FUZZ_CHECK(h == reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x600D)));
        --handlesOpen;
        return TRUE;
    }

    BOOLEAN GetAttributes(HANDLE, PHIDD_ATTRIBUTES attributes) override
    {
        FUZZ_CHECK(attributes != nullptr && current != nullptr);
        if (!current->hasAttributes) return FALSE;
        attributes->VendorID = current->vendorId;
        attributes->ProductID = current->productId;
        return TRUE;
    }

    void Restart()
    {
        m_nextClass = 0;
        current = nullptr;
    }
    // The interface whose detail was delivered last: the one a record is made from.
    Interface* current = nullptr;

private:
    static constexpr uintptr_t kListBase = 0x7100;
    BOOL Fail(DWORD error)
    {
        SetLastError(error);
        return FALSE;
    }
    int m_nextClass = 0;
};

// The text a field keeps of a delivered text: up to its first terminator,
// cut to the field's room.
std::wstring Kept(const std::wstring& delivered, size_t capacity)
{
    std::wstring text(delivered.c_str());
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

// The serial piece is a run of the path's own text.
void CheckSerial(C_LMUsbDeviceInfo& info, const Interface& i)
{
    const wchar_t* serial = info.GetSerialNumber();
    FUZZ_CHECK(std::wcslen(serial) <= 16);
    FUZZ_CHECK(std::wstring(i.deliveredPath.c_str()).find(serial) != std::wstring::npos);
}

template <class Enumerator>
void Walk(SetupDiMachine& machine, Enumerator& enumerator, size_t interfaceCount,
          void (*check)(C_LMUsbDeviceInfo&, const Interface&))
{
    machine.Restart();
    machine.enumCalls = 0;
    if (!enumerator.Begin()) return;
    size_t records = 0;
    while (std::unique_ptr<C_LMUsbDeviceInfo> info{enumerator.Next()}) {
        ++records;
        // More records than interfaces means the walk went round again.
        FUZZ_CHECK(records <= interfaceCount);
        FUZZ_CHECK(machine.current != nullptr);
        check(*info, *machine.current);
    }
    FUZZ_CHECK(enumerator.Next() == nullptr);
    enumerator.End();
    FUZZ_CHECK(machine.listsOpen == 0);
    FUZZ_CHECK(machine.handlesOpen == 0);
}

void CheckPath(C_LMUsbDeviceInfo& info, const Interface& i)
{
    FUZZ_CHECK(Kept(i.deliveredPath, 256) == info.GetDevicePath());
    CheckSerial(info, i);
}

void CheckMassStorage(C_LMUsbDeviceInfo& info, const Interface& i)
{
    CheckPath(info, i);
    const std::wstring expected = i.hardwareIdDelivered ? Kept(i.deliveredHardwareIds, 512) : std::wstring();
    FUZZ_CHECK(expected == info.GetHardwareId());
    FUZZ_CHECK(info.GetParamKind() == LMUSB_PARAM_KIND_MASS_STORAGE);
    FUZZ_CHECK(std::wcscmp(info.GetVendorName(), L"DORV") == 0);
}

void CheckHid(C_LMUsbDeviceInfo& info, const Interface& i)
{
    CheckPath(info, i);
    FUZZ_CHECK(info.GetVendorId() == (i.hasAttributes ? i.vendorId : 0xFFFF));
    FUZZ_CHECK(info.GetProductId() == (i.hasAttributes ? i.productId : 0xFFFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    SetupDiMachine machine;
    const uint8_t shape = in.U8();
    machine.classFails[0] = (shape & 0x30) == 0x30;
    machine.classFails[1] = (shape & 0xC0) == 0xC0;
    const size_t counts[2] = {static_cast<size_t>(shape & 0x07), static_cast<size_t>((shape >> 3) & 0x01) * 2};
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < counts[c]; ++n) machine.classes[c].push_back(ReadInterface(in));
    const size_t total = counts[0] + counts[1];
    machine.endless = (in.U8() & 0x81) == 0x81;

    fuzz::ScopedBackend backend(machine);
    fuzz::ScopedFakeHid hid(machine);

    tagLMMassStorageParam sMassStorageParam = {};
    std::wcscpy(sMassStorageParam.tszVendorName, L"DORV");
    std::wcscpy(sMassStorageParam.tszProductName, L"Video Camera");
    tagLMUsbDeviceParam sParam = {LMUSB_PARAM_KIND_MASS_STORAGE, 1, &sMassStorageParam};
    {
        C_LMMassStorageDeviceEnumerator enumerator(&sParam);
        Walk(machine, enumerator, total, &CheckMassStorage);
    }
    {
        // The HID kind walks one class: the first list of the input.
        C_LMHidDeviceEnumerator enumerator(&sParam);
        Walk(machine, enumerator, counts[0], &CheckHid);
    }
    return 0;
}
