/*
 * Tests setupdi's SetupDi-style calls against an in-memory List. EnumDeviceInterfaces returns the
 * index-th member of one interface class. It can be narrowed to the device of an SP_DEVINFO_DATA.
 * GetInterfaceDetail returns the member's path and fills that device record. GetRegistryProperty
 * answers hardware-ID and description queries for the device. Calls chain through the records: the
 * Reserved value that enumeration writes picks the member for the detail call, and the DevInst the
 * detail call writes picks it for property calls. Each size query must fail with
 * ERROR_INSUFFICIENT_BUFFER and write nothing into a short buffer.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "setupdi.h"

namespace {

using namespace setupdi;

// Byte offset of DevicePath, so a detail record needs kPathOffset plus (path length + 1) wide
// characters; a 45-character path needs kPathOffset + 92 bytes.
constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

// Members numbered from 1 in list order, as the Linux machine numbers them.
setupdi::Member Iface(const GUID& cls, const wchar_t* path, std::vector<std::wstring> ids, DWORD devInst)
{
    // Every member gets the description "Disk drive", the CD-ROM too; the description tests rely
    // on the disks having one.
    setupdi::Member member;
    member.iface.interfaceClass = cls;
    member.iface.path = path;
    member.iface.hardwareIds = std::move(ids);
    member.iface.description = L"Disk drive";
    // The value SP_DEVINFO_DATA.DevInst carries back, which GetRegistryProperty later matches
    // against.
    member.devInst = devInst;
    return member;
}

// Two disks and a CD-ROM, as a list made on a machine with two sticks and a
// card reader would hold them.
class SetupDiList : public ::testing::Test {
protected:
    // Order matters: disks are members 1 and 3 and the CD-ROM is member 2, so disk index 1 within
    // its class is member 3.
    SetupDiList()
    {
        // Only this disk has two hardware IDs, which the multi-string test reads.
        list.members.push_back(Iface(sysguid::kDiskInterface, L"\\\\?\\usbstor#disk&ven_a&prod_b&rev_1#s1&0#{x}",
                                     {L"USBSTOR\\DiskA_______B_______________1___", L"GenDisk"}, 1));
        list.members.push_back(Iface(sysguid::kCdRomInterface, L"\\\\?\\usbstor#cdrom&ven_c&prod_d&rev_2#s2&0#{y}",
                                     {L"USBSTOR\\CdRomC_______D_______________2___"}, 2));
        list.members.push_back(Iface(sysguid::kDiskInterface, L"\\\\?\\usbstor#disk&ven_e&prod_f&rev_3#s3&0#{x}",
                                     {L"USBSTOR\\DiskE_______F_______________3___"}, 3));
    }

    // Returns the index-th interface of cls with no device filter; a failed call is recorded as a
    // test failure, but the record is still returned.
    SP_DEVICE_INTERFACE_DATA At(const GUID& cls, DWORD index)
    {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, nullptr, &cls, index, &data), ERROR_SUCCESS);
        return data;
    }

    // Uses the zero-size detail query only for its side effect of filling the device record; the
    // required size is thrown away.
    SP_DEVINFO_DATA DeviceOf(const SP_DEVICE_INTERFACE_DATA& data)
    {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        DWORD required = 0;
        EXPECT_EQ(setupdi::GetInterfaceDetail(list, &data, nullptr, 0, &required, &info), ERROR_INSUFFICIENT_BUFFER);
        return info;
    }

    // Public so single tests can change members (active, description) before querying.
    setupdi::List list;
};

// Indexes count only members of the asked class: two disks here, and the HID class has nothing
// even at index 0.
TEST_F(SetupDiList, EnumerationCountsWithinTheAskedClass)
{
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    std::vector<ULONG_PTR> disks;
    DWORD error = ERROR_SUCCESS;
    // The loop stops at the first non-success, and the error is kept to show the stop came from
    // ERROR_NO_MORE_ITEMS rather than another failure.
    for (DWORD i = 0; (error = setupdi::EnumDeviceInterfaces(list, nullptr, &sysguid::kDiskInterface, i, &data)) ==
                      ERROR_SUCCESS;
         ++i) {
        EXPECT_EQ(data.InterfaceClassGuid, sysguid::kDiskInterface);
        // Members are active by default, so each one carries kSpintActive.
        EXPECT_EQ(data.Flags, kSpintActive);
        disks.push_back(data.Reserved);
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(disks.size(), 2u);
    EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, nullptr, &sysguid::kHidInterface, 0, &data),
              static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

// Null class or output pointers give ERROR_INVALID_PARAMETER; a wrong cbSize, in the output record
// or in the device filter, gives kErrorInvalidUserBuffer.
TEST_F(SetupDiList, EnumerationRefusesBadRecords)
{
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SP_DEVICE_INTERFACE_DATA wrongSize{};
    // A cbSize larger than the record is refused too, not just a smaller one.
    wrongSize.cbSize = sizeof wrongSize + 4;
    SP_DEVINFO_DATA badInfo{};
    badInfo.cbSize = 6;
    EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, nullptr, nullptr, 0, &data), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, nullptr, &sysguid::kDiskInterface, 0, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, nullptr, &sysguid::kDiskInterface, 0, &wrongSize),
              kErrorInvalidUserBuffer);
    EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, &badInfo, &sysguid::kDiskInterface, 0, &data),
              kErrorInvalidUserBuffer);
}

// With a device record given, the index counts only that device's interfaces: the second disk
// (member 3) is index 0, and index 1 is the end.
TEST_F(SetupDiList, EnumerationCanBeNarrowedToOneDevice)
{
    SP_DEVINFO_DATA second = DeviceOf(At(sysguid::kDiskInterface, 1));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_EQ(setupdi::EnumDeviceInterfaces(list, &second, &sysguid::kDiskInterface, 0, &data), ERROR_SUCCESS);
    EXPECT_EQ(data.Reserved, 3u);
    EXPECT_EQ(setupdi::EnumDeviceInterfaces(list, &second, &sysguid::kDiskInterface, 1, &data),
              static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

// The usual two calls: a size query with no buffer, then a read into a buffer of exactly that
// size.
TEST_F(SetupDiList, DetailSizeQueryThenRead)
{
    const SP_DEVICE_INTERFACE_DATA data = At(sysguid::kCdRomInterface, 0);
    const std::wstring& path = list.members[1].iface.path;
    DWORD required = 0;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(setupdi::GetInterfaceDetail(list, &data, nullptr, 0, &required, &info), ERROR_INSUFFICIENT_BUFFER);
    // For the 45-character CD-ROM path: kPathOffset + 46 × 2 = kPathOffset + 92.
    EXPECT_EQ(required, kPathOffset + (path.size() + 1) * sizeof(WCHAR));
    EXPECT_EQ(info.DevInst, 2u);

    std::vector<unsigned char> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize holds the fixed record size, not the buffer size; the buffer size is passed
    // separately.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // On the read, both the required-size and device-record pointers may be null.
    ASSERT_EQ(setupdi::GetInterfaceDetail(list, &data, detail, required, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(detail->DevicePath), path);
}

// A buffer one wide character too small must fail with ERROR_INSUFFICIENT_BUFFER and leave the
// buffer untouched.
TEST_F(SetupDiList, DetailNeverWritesPastTheGivenSize)
{
    const SP_DEVICE_INTERFACE_DATA data = At(sysguid::kDiskInterface, 0);
    DWORD required = 0;
    ASSERT_EQ(setupdi::GetInterfaceDetail(list, &data, nullptr, 0, &required, nullptr), ERROR_INSUFFICIENT_BUFFER);

    // One character short, with a guard area behind the size given.
    const DWORD given = required - sizeof(WCHAR);
    std::vector<unsigned char> buffer(required + 64, 0xA5);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // required is passed again here, so the failing call may rewrite it.
    EXPECT_EQ(setupdi::GetInterfaceDetail(list, &data, detail, given, &required, nullptr), ERROR_INSUFFICIENT_BUFFER);
    // The check starts right after the cbSize the test wrote, so it proves nothing at all was
    // written, not merely nothing past given.
    for (size_t i = sizeof(DWORD); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
}

TEST_F(SetupDiList, DetailRefusesBadSizesAndRecords)
{
    const SP_DEVICE_INTERFACE_DATA data = At(sysguid::kDiskInterface, 0);
    std::vector<unsigned char> buffer(512);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVICE_INTERFACE_DATA unknown = data;
    unknown.Reserved = 99;

    // A nonzero size with a null buffer is refused as a bad user buffer.
    EXPECT_EQ(setupdi::GetInterfaceDetail(list, &data, nullptr, 16, nullptr, nullptr), kErrorInvalidUserBuffer)
        << "a size without a buffer";
    // A size of exactly kPathOffset leaves no room for even an empty path's terminator.
    EXPECT_EQ(setupdi::GetInterfaceDetail(list, &data, detail, kPathOffset, nullptr, nullptr), kErrorInvalidUserBuffer)
        << "no room for even the terminator";
    // The record is 6 bytes in a 32-bit program (packed) and 8 in a 64-bit
    // one: each build refuses the other's.
    detail->cbSize = sizeof(void*) == 4 ? 8 : 6;
    EXPECT_EQ(setupdi::GetInterfaceDetail(list, &data, detail, 512, nullptr, nullptr), kErrorInvalidUserBuffer)
        << "cbSize of the other pointer width's layout";
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // cbSize is restored first, so only the Reserved value of 99, which matches no member, is
    // wrong.
    EXPECT_EQ(setupdi::GetInterfaceDetail(list, &unknown, detail, 512, nullptr, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << "an interface record this list did not fill";
}

// Hardware IDs come back as REG_MULTI_SZ: each ID ends in a null, and one more null ends the list.
TEST_F(SetupDiList, HardwareIdsComeAsAMultiStringList)
{
    const SP_DEVINFO_DATA info = DeviceOf(At(sysguid::kDiskInterface, 0));
    DWORD required = 0, type = 0;
    ASSERT_EQ(setupdi::GetRegistryProperty(list, &info, SPDRP_HARDWAREID, &type, nullptr, 0, &required),
              ERROR_INSUFFICIENT_BUFFER);
    const std::wstring first = L"USBSTOR\\DiskA_______B_______________1___";
    // Each ID is 40 characters (12 of prefix, 8 of vendor, 16 of product, 4 of revision) and
    // "GenDisk" is 7, so (40 + 1 + 7 + 1 + 1) × 2 = 100 bytes.
    EXPECT_EQ(required, (first.size() + 1 + 8 + 1) * sizeof(WCHAR));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));

    // Extra 0xA5 guard bytes past required show whether anything was written beyond it.
    std::vector<unsigned char> buffer(required + 32, 0xA5);
    // One byte short, even mid-character, must fail with no write; the loop below checks every
    // byte.
    EXPECT_EQ(setupdi::GetRegistryProperty(list, &info, SPDRP_HARDWAREID, nullptr, buffer.data(), required - 1, nullptr),
              ERROR_INSUFFICIENT_BUFFER);
    for (unsigned char b : buffer) ASSERT_EQ(b, 0xA5);

    ASSERT_EQ(setupdi::GetRegistryProperty(list, &info, SPDRP_HARDWAREID, nullptr, buffer.data(), required, nullptr),
              ERROR_SUCCESS);
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
    EXPECT_EQ(std::wstring(text), first);
    EXPECT_EQ(std::wstring(text + first.size() + 1), L"GenDisk");
    // The empty string that ends the list, at wide index 49.
    EXPECT_EQ(text[first.size() + 1 + 8], L'\0');
    EXPECT_EQ(buffer[required], 0xA5);
}

// Each call breaks one rule: no device record, a null buffer with a size, an unknown property, an
// unknown DevInst, and a bad cbSize.
TEST_F(SetupDiList, PropertyErrors)
{
    SP_DEVINFO_DATA info = DeviceOf(At(sysguid::kDiskInterface, 0));
    BYTE buffer[8];
    EXPECT_EQ(setupdi::GetRegistryProperty(list, nullptr, SPDRP_HARDWAREID, nullptr, nullptr, 0, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(setupdi::GetRegistryProperty(list, &info, SPDRP_HARDWAREID, nullptr, nullptr, 8, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(setupdi::GetRegistryProperty(list, &info, 0x25, nullptr, buffer, 8, nullptr), kErrorInvalidData);
    info.DevInst = 42;  // a device of no list here
    EXPECT_EQ(setupdi::GetRegistryProperty(list, &info, SPDRP_HARDWAREID, nullptr, buffer, 8, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // DevInst is still 42 here, so the expected kErrorInvalidUserBuffer shows the record size is
    // judged before the device is looked up.
    info.cbSize = 6;
    EXPECT_EQ(setupdi::GetRegistryProperty(list, &info, SPDRP_HARDWAREID, nullptr, buffer, 8, nullptr),
              kErrorInvalidUserBuffer);
}

// An inactive member is still enumerated at its usual index; only its Flags drop kSpintActive.
TEST_F(SetupDiList, AnInactiveMemberIsListedWithoutTheActiveFlag)
{
    list.members[0].active = false;
    EXPECT_EQ(At(sysguid::kDiskInterface, 0).Flags, 0u);
    EXPECT_EQ(At(sysguid::kDiskInterface, 1).Flags, kSpintActive);
}

// An empty description counts as no property (kErrorInvalidData), while another member's
// description is still a REG_SZ sized to include its terminator.
TEST_F(SetupDiList, AnUnsetDescriptionIsNoProperty)
{
    list.members[0].iface.description.clear();
    const SP_DEVINFO_DATA info = DeviceOf(At(sysguid::kDiskInterface, 0));
    DWORD required = 0;
    EXPECT_EQ(GetRegistryProperty(list, &info, SPDRP_DEVICEDESC, nullptr, nullptr, 0, &required), kErrorInvalidData);
    const SP_DEVINFO_DATA other = DeviceOf(At(sysguid::kDiskInterface, 1));
    DWORD type = 0;
    EXPECT_EQ(GetRegistryProperty(list, &other, SPDRP_DEVICEDESC, &type, nullptr, 0, &required),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(required, sizeof(L"Disk drive"));
}

// Takes decides whether an interface joins a class-devs list; an interface list needs
// DIGCF_DEVICEINTERFACE. The enumerator must equal the path's whole first segment, ignoring case,
// and an empty enumerator counts as none.
TEST(SetupDiClassDevs, ListsTakeTheClassAndTheWholeEnumeratorName)
{
    Interface disk;
    disk.interfaceClass = sysguid::kDiskInterface;
    disk.path = L"\\\\?\\usbstor#disk&ven_a&prod_b&rev_1#s1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    const DWORD interfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
    const struct {
        const char* what;
        const GUID* cls;
        const wchar_t* enumerator;
        DWORD flags;
        bool takes;
    } cases[] = {
        {"its class", &sysguid::kDiskInterface, nullptr, interfaces, true},
        {"another class", &sysguid::kHidInterface, nullptr, interfaces, false},
        {"every class", nullptr, nullptr, interfaces | DIGCF_ALLCLASSES, true},
        {"a setup-class list", &sysguid::kDiskInterface, nullptr, DIGCF_PRESENT, false},
        {"its enumerator in any case", &sysguid::kDiskInterface, L"USBSTOR", interfaces, true},
        {"an empty enumerator", &sysguid::kDiskInterface, L"", interfaces, true},
        {"only the start of its enumerator", &sysguid::kDiskInterface, L"USB", interfaces, false},
        {"another enumerator", &sysguid::kDiskInterface, L"HID", interfaces, false},
    };
    // Each case names itself in the failure message.
    for (const auto& c : cases) EXPECT_EQ(Takes(disk, c.cls, c.enumerator, c.flags), c.takes) << c.what;

    // A null class is accepted only together with DIGCF_ALLCLASSES.
    EXPECT_EQ(CheckClassDevs(nullptr, interfaces), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CheckClassDevs(nullptr, interfaces | DIGCF_ALLCLASSES), ERROR_SUCCESS);
    EXPECT_EQ(CheckClassDevs(&sysguid::kDiskInterface, interfaces), ERROR_SUCCESS);
}

}  // namespace
