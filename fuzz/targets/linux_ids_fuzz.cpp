// Device paths and hardware ids as the Linux machine makes them from what
// sysfs reports (SCSI vendor, model and revision, USB serial, LUN; HID ids
// and instance), handed to the library's enumerators. Every interface the
// machine lists must be accepted, with the unit's serial at the start of its
// serial piece, its whole path kept, and a hardware id whose fields sit
// where the identity check reads them.
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "fakemachine.h"
#include "fuzzinput.h"
#include "hid/lmhiddeviceagent.h"
#include "linuxhid.h"
#include "linuxsetupdi.h"
#include "massstorage/lmmassstoragedeviceagent.h"
#include "scopedbackend.h"
#include "setupdi.h"
#include "textconv.h"
#include "usbnames.h"
#include "wintext.h"

namespace {

namespace storage = linuxsys::storage;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The interface detail record the system would hand the enumerator.
std::vector<BYTE> Detail(const std::wstring& path)
{
    const size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    std::vector<BYTE> record(offset + (path.size() + 1) * sizeof(WCHAR), 0);
    const DWORD cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    std::memcpy(record.data(), &cbSize, sizeof cbSize);
    std::memcpy(record.data() + offset, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return record;
}

class OpenMachine : public fuzz::FakeMachine {
public:
    HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1D));
    }
};

// The SetupDi records of the Linux machine, asked with any buffer sizes:
// nothing is written past the size given, and a call succeeds exactly when
// the size covers what it reports as required.
void SetupDiRecords(fuzz::Input& in, setupdi::Interface iface)
{
    setupdi::List list;
    list.members.push_back({std::move(iface), 1, true});
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    FUZZ_CHECK(setupdi::EnumDeviceInterfaces(list, nullptr, &list.members[0].iface.interfaceClass, 0, &data) ==
               ERROR_SUCCESS);

    constexpr BYTE kGuard = 0xA7;
    const DWORD detailSize = in.U16() % 1024;
    std::vector<BYTE> detail(detailSize + 16, kGuard);
    if (detailSize >= sizeof(DWORD)) {
        const DWORD cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        std::memcpy(detail.data(), &cbSize, sizeof cbSize);
    }
    DWORD required = 0;
    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof devInfo;
    const DWORD detailError = setupdi::GetInterfaceDetail(
        list, &data, detailSize ? reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail.data()) : nullptr,
        detailSize, &required, &devInfo);
    for (size_t i = detailSize; i < detail.size(); ++i) FUZZ_CHECK(detail[i] == kGuard);
    if (detailError == ERROR_SUCCESS) FUZZ_CHECK(required <= detailSize);
    if (detailSize >= required && detailSize >= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR))
        FUZZ_CHECK(detailError == ERROR_SUCCESS);

    // A refused detail call fills no device record; the list's only device is number 1.
    devInfo.DevInst = 1;
    const DWORD idsSize = in.U16() % 1024;
    std::vector<BYTE> ids(idsSize + 16, kGuard);
    DWORD idsRequired = 0;
    const DWORD idsError = setupdi::GetRegistryProperty(list, &devInfo, SPDRP_HARDWAREID, nullptr,
                                                                  idsSize ? ids.data() : nullptr, idsSize,
                                                                  &idsRequired);
    for (size_t i = idsSize; i < ids.size(); ++i) FUZZ_CHECK(ids[i] == kGuard);
    FUZZ_CHECK((idsError == ERROR_SUCCESS) == (idsSize >= idsRequired));
}

void Storage(fuzz::Input& in)
{
    const auto kind = in.Bit() ? storage::Kind::CdRom : storage::Kind::Disk;
    // The kernel gives INQUIRY fields of 8, 16 and 4 bytes and a USB serial
    // of at most 126 characters.
    const std::string vendor = Text(in.Sized(9)), model = Text(in.Sized(17)), revision = Text(in.Sized(5));
    const std::string rawSerial = Text(in.Sized(127));
    const std::string usbPath = Text(in.Sized(200));
    const unsigned lun = in.U8();
    const usbnames::UsbDevice usb = linuxsys::UsbDeviceAt(usbPath, Text(in.Sized(5)), Text(in.Sized(5)), rawSerial);
    // An id made from the place is the library's identity as well: it must
    // read as one, and a serial number never may.
    const std::string serial = in.Bit() ? linuxsys::OwnInstance(usb) : usb.location;
    FUZZ_CHECK(usbnames::GeneratedInstance(textconv::FromUtf8(serial)) != usbnames::UsableSerial(serial));

    const std::wstring path = usbnames::StoragePath(kind, vendor, model, revision, serial, lun);
    const std::vector<std::wstring> ids = usbnames::StorageHardwareIds(kind, vendor, model, revision);
    std::vector<wchar_t> list;
    for (const std::wstring& id : ids) list.insert(list.end(), id.c_str(), id.c_str() + id.size() + 1);
    list.push_back(L'\0');

    tagLMMassStorageParam sMassStorageParam = {};
    tagLMUsbDeviceParam sParam = {LMUSB_PARAM_KIND_MASS_STORAGE, 1, &sMassStorageParam};
    C_LMMassStorageDeviceEnumerator enumerator(&sParam);
    std::vector<BYTE> detail = Detail(path);
    std::unique_ptr<C_LMUsbDeviceInfo> info(enumerator.CreateDeviceInfo(
        reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail.data()), list.data()));
    FUZZ_CHECK(info != nullptr);
    // The whole path is kept, or the unit could not be opened again by it.
    FUZZ_CHECK(path == info->GetDevicePath());
    // The piece is the unit's serial and LUN, and as much of the path after
    // them as fits in 16 characters.
    const GUID& interfaceClass = kind == storage::Kind::CdRom ? sysguid::kCdRomInterface : sysguid::kDiskInterface;
    const std::wstring tail = wintext::LowerAscii(textconv::FromUtf8(serial)) + L"&" + std::to_wstring(lun) + L"#" +
                              wintext::GuidText(interfaceClass);
    FUZZ_CHECK(tail.substr(0, 16) == info->GetSerialNumber());
    // The first id has the prefix, 8 vendor and 16 product characters.
    const std::wstring prefix = kind == storage::Kind::CdRom ? L"USBSTOR\\CdRom" : L"USBSTOR\\Disk";
    const std::wstring id = info->GetHardwareId();
    FUZZ_CHECK(id == ids.front() && id.compare(0, prefix.size(), prefix) == 0 && id.size() == prefix.size() + 28);
    for (size_t i = prefix.size(); i < id.size(); ++i) FUZZ_CHECK(id[i] > L' ' && id[i] < 0x7F);

    if (in.Bit()) {
        setupdi::Interface iface;
        iface.interfaceClass = interfaceClass;
        iface.path = path;
        iface.hardwareIds = ids;
        SetupDiRecords(in, std::move(iface));
    }
}

void Hid(fuzz::Input& in)
{
    const uint16_t vendor = in.U16(), product = in.U16();
    const int interfaceNumber = static_cast<int>(in.U16() % 0x120) - 16;
    const std::string instance = in.Bit() ? linuxsys::hid::InstanceOf(Text(in.Sized(200))) : Text(in.Sized(64));
    const std::wstring path = usbnames::HidPath(vendor, product, interfaceNumber, instance);

    OpenMachine machine;
    fuzz::ScopedBackend backend(machine);
    fuzz::FakeHid hid;
    fuzz::ScopedFakeHid scopedHid(hid);
    C_LMHidDeviceEnumerator enumerator(nullptr);
    std::vector<BYTE> detail = Detail(path);
    std::unique_ptr<C_LMUsbDeviceInfo> info(
        enumerator.CreateDeviceInfo(reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail.data()), nullptr));
    FUZZ_CHECK(info != nullptr);
    FUZZ_CHECK(path == info->GetDevicePath());
    // The serial piece is the start of the instance part.
    const size_t hash = path.find(L'#', path.find(L"vid"));
    FUZZ_CHECK(hash != std::wstring::npos);
    const std::wstring rest = path.substr(hash + 1);
    const std::wstring piece = info->GetSerialNumber();
    FUZZ_CHECK(piece.size() <= 16 && rest.rfind(piece, 0) == 0);
    const std::wstring instancePart = rest.substr(0, rest.find(L'#'));
    FUZZ_CHECK(instancePart.size() < 16 || piece == instancePart.substr(0, 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    if (in.Bit())
        Hid(in);
    else
        Storage(in);
    return 0;
}
