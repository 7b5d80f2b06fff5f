/*
 * Tests the simulated SetupAPI enumeration and CreateFileW opening against Windows behaviour. Walk
 * performs the host's usual sequence over one interface class: list the present interfaces,
 * size-query then fetch each detail record with its device record, then size-query then read the
 * hardware-id multi-string. The other tests pin the record sizes, error codes and buffer bounds of
 * the same calls. They also check that a list is a snapshot of the plug state when it was made,
 * and how interface paths map to units, share modes and the machine's open-handle counts.
 */
#include <gtest/gtest.h>

#include <cwctype>

#include "simtestutil.h"

namespace {

constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// The walk a host makes over one class: every interface's path and first
// hardware id, in the system's order.
struct Found {
    std::wstring path;
    std::wstring firstHardwareId;
};

// Each step is checked with EXPECT, not ASSERT, so a bad step is reported and the walk goes on;
// the loop ends only when enumeration fails, and that failure must be ERROR_NO_MORE_ITEMS.
std::vector<Found> Walk(const GUID& cls)
{
    std::vector<Found> found;
    HDEVINFO set = sys::SetupDiGetClassDevsW(&cls, nullptr, nullptr, kPresentInterfaces);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA ifd{};
        ifd.cbSize = sizeof(ifd);
        if (!sys::SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &ifd)) {
            EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        DWORD required = 0;
        // The first detail call passes no buffer and must fail with ERROR_INSUFFICIENT_BUFFER
        // while setting required.
        EXPECT_FALSE(sys::SetupDiGetDeviceInterfaceDetailW(set, &ifd, nullptr, 0, &required, nullptr));
        EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<uint8_t> buffer(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // cbSize is the fixed part's size, not the buffer's.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA dev{};
        dev.cbSize = sizeof(dev);
        EXPECT_TRUE(sys::SetupDiGetDeviceInterfaceDetailW(set, &ifd, detail, required, nullptr, &dev));
        DWORD idBytes = 0;
        EXPECT_FALSE(sys::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, nullptr, nullptr, 0, &idBytes));
        // One zeroed WCHAR more than the byte count holds keeps the data terminated; the wstring
        // built from ids.data() stops at the first NUL, so it takes only the first id.
        std::vector<WCHAR> ids(idBytes / sizeof(WCHAR) + 1, L'\0');
        DWORD type = 0;
        EXPECT_TRUE(sys::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, &type,
                                                           reinterpret_cast<PBYTE>(ids.data()), idBytes, nullptr));
        EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
        found.push_back({detail->DevicePath, ids.data()});
    }
    EXPECT_TRUE(sys::SetupDiDestroyDeviceInfoList(set));
    return found;
}

TEST(SimSetupApi, CameraPathAndHardwareIdsHaveTheWindowsForm)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    m.PlugCamera();
    // The path lowercases vendor, product and revision, turns spaces into underscores, and appends
    // the serial with &0 and the disk interface GUID; the hardware id pads vendor to 8 and product
    // to 16 characters with underscores.
    const auto disks = Walk(sysguid::kDiskInterface);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].path,
              L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#dv20100302000001&0#"
              L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    EXPECT_EQ(disks[0].firstHardwareId, L"USBSTOR\\DiskDORV____Video_Camera____1.00");
    // This default camera exposes no CD-ROM or HID interface.
    EXPECT_TRUE(Walk(sysguid::kCdRomInterface).empty());
    EXPECT_TRUE(Walk(sysguid::kHidInterface).empty());
}

TEST(SimSetupApi, HardwareIdListFollowsWindows)
{
    // The list runs from most to least specific: full padded ids (revision "1" padded to 4), then
    // shorter prefixes, then forms with the unpadded revision, then the generic ones;
    // HardwareIds(true) gives the CD-ROM forms.
    sim::SimCamera cam({"Ab", "Cd e", "1", "S1", true, true});
    const std::vector<std::wstring> disk = {
        L"USBSTOR\\DiskAb______Cd_e____________1___",
        L"USBSTOR\\DiskAb______Cd_e____________",
        L"USBSTOR\\DiskAb______",
        L"USBSTOR\\Ab______Cd_e____________1",
        L"Ab______Cd_e____________1",
        L"USBSTOR\\GenDisk",
        L"GenDisk",
    };
    EXPECT_EQ(cam.HardwareIds(false), disk);
    EXPECT_EQ(cam.HardwareIds(true).front(), L"USBSTOR\\CdRomAb______Cd_e____________1___");
    EXPECT_EQ(cam.HardwareIds(true).back(), L"GenCdRom");
    EXPECT_EQ(cam.InterfacePath(true),
              L"\\\\?\\usbstor#cdrom&ven_ab&prod_cd_e&rev_1#s1&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
}

TEST(SimSetupApi, DisksAndCdRomsAreListedPerClassInPlugOrder)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& stick = m.PlugStick();
    // This camera's configuration gives it a CD-ROM interface too; the third unit is unplugged at
    // once and must not be listed.
    auto& cam = m.PlugCamera({"DORV", "Video Camera", "1.00", "DV1", true, true});
    auto& gone = m.PlugStick({"Other", "Disk", "2.00", "X9"});
    m.Unplug(gone);

    const auto disks = Walk(sysguid::kDiskInterface);
    // Disks are listed in plug order, and the CD-ROM class holds only the camera.
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].path, stick.InterfacePath(false));
    EXPECT_EQ(disks[1].path, cam.InterfacePath(false));
    const auto cdroms = Walk(sysguid::kCdRomInterface);
    ASSERT_EQ(cdroms.size(), 1u);
    EXPECT_EQ(cdroms[0].path, cam.InterfacePath(true));
    EXPECT_EQ(cdroms[0].firstHardwareId, L"USBSTOR\\CdRomDORV____Video_Camera____1.00");
}

TEST(SimSetupApi, ListIsASnapshotAndAbsentUnitsNeedTheFlag)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& cam = m.PlugCamera();
    // The list is made while the camera is present and still holds it after the unplug;
    // enumeration succeeds, but Flags no longer marks the interface active.
    HDEVINFO set = sys::SetupDiGetClassDevsW(&sysguid::kDiskInterface, nullptr, nullptr, kPresentInterfaces);
    m.Unplug(cam);
    SP_DEVICE_INTERFACE_DATA ifd{};
    ifd.cbSize = sizeof(ifd);
    ASSERT_TRUE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kDiskInterface, 0, &ifd));
    EXPECT_EQ(ifd.Flags, 0u);  // no longer active
    sys::SetupDiDestroyDeviceInfoList(set);

    // A new present-only list is empty, while a list without DIGCF_PRESENT still includes the
    // absent unit.
    EXPECT_TRUE(Walk(sysguid::kDiskInterface).empty());
    HDEVINFO all = sys::SetupDiGetClassDevsW(&sysguid::kDiskInterface, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    EXPECT_TRUE(sys::SetupDiEnumDeviceInterfaces(all, nullptr, &sysguid::kDiskInterface, 0, &ifd));
    sys::SetupDiDestroyDeviceInfoList(all);
}

TEST(SimSetupApi, ClassListRequestErrors)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    m.PlugCamera();
    // A null class GUID is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(sys::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentInterfaces), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A setup-class list (no DIGCF_DEVICEINTERFACE) holds no interfaces.
    HDEVINFO set = sys::SetupDiGetClassDevsW(&sysguid::kDiskInterface, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA ifd{};
    ifd.cbSize = sizeof(ifd);
    EXPECT_FALSE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kDiskInterface, 0, &ifd));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(sys::SetupDiDestroyDeviceInfoList(set));
    // A destroyed list handle is invalid for every later call, including a second destroy.
    EXPECT_FALSE(sys::SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kDiskInterface, 0, &ifd));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

class DetailTest : public ::testing::Test {
protected:
    // Plugs a camera and holds a present-interface disk list on its first interface. required is
    // the detail size for that path: the DevicePath offset plus the path and its NUL in WCHARs,
    // e.g. 4 + (99 + 1) × 2 = 204 bytes for a 99-character path.
    DetailTest() : scope(m)
    {
        m.PlugCamera();
        set = sys::SetupDiGetClassDevsW(&sysguid::kDiskInterface, nullptr, nullptr, kPresentInterfaces);
        ifd.cbSize = sizeof(ifd);
        sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kDiskInterface, 0, &ifd);
        path = m.Units()[0]->Interfaces()[0].path;
        required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                      (path.size() + 1) * sizeof(WCHAR));
    }
    ~DetailTest() override { sys::SetupDiDestroyDeviceInfoList(set); }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA ifd{};
    std::wstring path;
    DWORD required = 0;
};

TEST_F(DetailTest, EnumRecordOfAnotherSizeIsRefused)
{
    SP_DEVICE_INTERFACE_DATA other{};
    // An interface record whose cbSize is 4 bytes short is refused with kErrorInvalidUserBuffer.
    other.cbSize = sizeof(other) - 4;
    EXPECT_FALSE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kDiskInterface, 0, &other));
    EXPECT_EQ(sys::GetLastError(), sim::kErrorInvalidUserBuffer);
}

TEST_F(DetailTest, SizeQueryAndBufferRules)
{
    struct Case {
        const char* what;
        bool withBuffer;
        DWORD cbSize;
        DWORD size;  // 0xFFFFFFFF: the required size
        bool ok;
        DWORD error;
    };
    const DWORD fixed = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    const Case cases[] = {
        {"size query", false, 0, 0, false, ERROR_INSUFFICIENT_BUFFER},
        {"no buffer but a size", false, 0, 100, false, sim::kErrorInvalidUserBuffer},
        {"exact size", true, fixed, 0xFFFFFFFF, true, ERROR_SUCCESS},
        {"one byte short", true, fixed, 0xFFFFFFFE, false, ERROR_INSUFFICIENT_BUFFER},
        {"cbSize of another layout", true, fixed == 8 ? 6u : 8u, 0xFFFFFFFF, false, sim::kErrorInvalidUserBuffer},
        {"cbSize of the whole buffer", true, 0xFFFFFFFF, 0xFFFFFFFF, false, sim::kErrorInvalidUserBuffer},
        {"buffer smaller than the fixed part", true, fixed, 2, false, sim::kErrorInvalidUserBuffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block(required + 64, 0x5A);
        const DWORD size = c.size == 0xFFFFFFFF ? required : c.size == 0xFFFFFFFE ? required - 1 : c.size;
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.data());
        // cbSize is written only when a buffer of at least four bytes is passed, so the two-byte
        // case leaves the fill bytes in place.
        if (c.withBuffer && size >= sizeof(DWORD)) detail->cbSize = c.cbSize == 0xFFFFFFFF ? size : c.cbSize;
        const std::vector<uint8_t> before = block;
        DWORD reported = 0;
        EXPECT_EQ(sys::SetupDiGetDeviceInterfaceDetailW(set, &ifd, c.withBuffer ? detail : nullptr, size, &reported,
                                                        nullptr),
                  c.ok ? TRUE : FALSE);
        if (!c.ok) {
            EXPECT_EQ(sys::GetLastError(), c.error);
            // A failed call must not write into the buffer at all.
            EXPECT_EQ(block, before);
        } else {
            EXPECT_EQ(std::wstring(detail->DevicePath), path);
        }
        // reported must equal required on success and on ERROR_INSUFFICIENT_BUFFER; it is not
        // checked for other errors.
        if (c.error == ERROR_INSUFFICIENT_BUFFER || c.ok) {
            EXPECT_EQ(reported, required);
        }
        // Nothing after the size given is ever written.
        for (size_t i = size; i < block.size(); ++i) ASSERT_EQ(block[i], 0x5A) << i;
    }
}

TEST_F(DetailTest, DeviceRecordAndHardwareIdQueries)
{
    SP_DEVINFO_DATA dev{};
    // A device record 4 bytes larger than the structure is refused before the size query.
    dev.cbSize = sizeof(dev) + 4;
    DWORD reported = 0;
    EXPECT_FALSE(sys::SetupDiGetDeviceInterfaceDetailW(set, &ifd, nullptr, 0, &reported, &dev));
    EXPECT_EQ(sys::GetLastError(), sim::kErrorInvalidUserBuffer);
    dev.cbSize = sizeof(dev);
    // With a valid device record the size query fails as usual; the queries below use dev as this
    // call leaves it.
    EXPECT_FALSE(sys::SetupDiGetDeviceInterfaceDetailW(set, &ifd, nullptr, 0, &reported, &dev));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    const auto ids = m.Units()[0]->Interfaces()[0].hardwareIds;
    // Each id plus its NUL, plus one final NUL: ids of 3 and 5 characters give 1 + 4 + 6 = 11
    // WCHARs, or 22 bytes.
    size_t chars = 1;
    for (const auto& id : ids) chars += id.size() + 1;
    const DWORD bytes = static_cast<DWORD>(chars * sizeof(WCHAR));

    DWORD needed = 0;
    EXPECT_FALSE(sys::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, nullptr, nullptr, 0, &needed));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, bytes);

    std::vector<uint8_t> block(bytes + 16, 0x5A);
    // A buffer two bytes short fails without writing even the first byte.
    EXPECT_FALSE(sys::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, nullptr, block.data(), bytes - 2,
                                                        nullptr));
    EXPECT_EQ(block[0], 0x5A);
    EXPECT_TRUE(
        sys::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, nullptr, block.data(), bytes, nullptr));
    const auto* list = reinterpret_cast<const WCHAR*>(block.data());
    std::vector<std::wstring> read;
    // Reads the ids back by walking the NUL-terminated strings until the empty one that ends the
    // list.
    for (const WCHAR* p = list; *p; p += read.back().size() + 1) read.emplace_back(p);
    EXPECT_EQ(read, ids);
    // Nothing is written past the exact size.
    EXPECT_EQ(block[bytes], 0x5A);

    // Property 0x22 is refused with kErrorInvalidData; a device record whose DevInst names no
    // device in the list gets ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(sys::SetupDiGetDeviceRegistryPropertyW(set, &dev, 0x22, nullptr, block.data(), bytes, nullptr));
    EXPECT_EQ(sys::GetLastError(), sim::kErrorInvalidData);
    SP_DEVINFO_DATA stranger = dev;
    stranger.DevInst = 0xDEAD;
    EXPECT_FALSE(
        sys::SetupDiGetDeviceRegistryPropertyW(set, &stranger, SPDRP_HARDWAREID, nullptr, block.data(), bytes, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// --- Opening -------------------------------------------------------------------

TEST(SimOpen, InterfacePathsOpenAnythingElseIsNotFound)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& cam = m.PlugCamera();
    HANDLE h = simtest::Open(cam);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The logged CreateFileW shows simtest::Open asking for read and write, with both share flags
    // and OPEN_EXISTING, in numbers 0 to 2.
    EXPECT_EQ(m.OpenHandleCount(cam), 1u);
    const auto opens = m.CallsTo("CreateFileW");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].numbers.at(0), static_cast<uint64_t>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(opens[0].numbers.at(1), static_cast<uint64_t>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(opens[0].numbers.at(2), static_cast<uint64_t>(OPEN_EXISTING));

    // Windows compares interface paths without case.
    std::wstring upper = cam.InterfacePath(false);
    for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    HANDLE h2 = sys::CreateFileW(upper.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h2, INVALID_HANDLE_VALUE);

    // Strings that are not interface paths, the empty one included, fail with
    // ERROR_FILE_NOT_FOUND; a null path only has to fail.
    for (const wchar_t* other : {L"C:\\DORV.ini", L"\\\\.\\PhysicalDrive1", L""}) {
        EXPECT_EQ(sys::CreateFileW(other, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(sys::CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(sys::CloseHandle(h));
    EXPECT_TRUE(sys::CloseHandle(h2));
    // Closing both handles brings the unit's count back to zero.
    EXPECT_EQ(m.OpenHandleCount(cam), 0u);
}

// Two units reporting the same serial number: the first keeps it, the
// second is named by its place, each path opens its own unit and an
// unplugged one's path opens nothing.
TEST(SimOpen, UnitsSharingASerialNumberHaveAPathEach)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& first = m.PlugCamera();
    auto& second = m.PlugCamera();
    const std::wstring firstPath = first.InterfacePath(false);
    const std::wstring secondPath = second.InterfacePath(false);
    ASSERT_NE(firstPath, secondPath);
    EXPECT_NE(firstPath.find(L"#dv20100302000001&0#"), std::wstring::npos) << firstPath;
    // Opens the path and reports whichever unit's handle count is nonzero while the handle is
    // open. On failure it returns before CloseHandle, so GetLastError afterwards still holds the
    // open's error.
    const auto openedOn = [&](const std::wstring& path) -> const sim::SimUnit* {
        HANDLE h = sys::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        const sim::SimUnit* unit = m.OpenHandleCount(first) ? &first : m.OpenHandleCount(second) ? &second : nullptr;
        sys::CloseHandle(h);
        return unit;
    };
    EXPECT_EQ(openedOn(firstPath), &first);
    EXPECT_EQ(openedOn(secondPath), &second);
    m.Unplug(second);
    EXPECT_EQ(openedOn(secondPath), nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Plugged in again at its place while the first still holds the serial: the same path.
    m.Plug(second);
    EXPECT_EQ(second.InterfacePath(false), secondPath);
    EXPECT_EQ(openedOn(secondPath), &second);
    // The first leaves and comes back: nobody else took the serial meanwhile.
    m.Unplug(first);
    m.Plug(first);
    EXPECT_EQ(first.InterfacePath(false), firstPath);
    EXPECT_EQ(second.InterfacePath(false), secondPath) << "a present unit keeps its path";
    EXPECT_EQ(openedOn(first.InterfacePath(false)), &first);
}

TEST(SimOpen, ShareModesAreHonoured)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& cam = m.PlugCamera();
    const std::wstring path = cam.InterfacePath(false);
    // Share mode 0 takes the unit exclusively, so a later read-write open with sharing fails with
    // ERROR_SHARING_VIOLATION.
    HANDLE exclusive = sys::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(simtest::Open(cam), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Access 0 asks for neither reading nor writing and always opens.
    HANDLE query = sys::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    EXPECT_NE(query, INVALID_HANDLE_VALUE);
    sys::CloseHandle(exclusive);
    // With the exclusive handle closed, the usual open succeeds even while the access-0 handle is
    // still open.
    HANDLE h = simtest::Open(cam);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    sys::CloseHandle(h);
    sys::CloseHandle(query);
}

}  // namespace
