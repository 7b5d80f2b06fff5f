#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linuxsetupdi.h"

namespace {

using linuxsys::storage::Kind;
namespace storage = linuxsys::storage;

struct PathCase {
    const char* what;
    Kind kind;
    const char* vendor;
    const char* model;
    const char* revision;
    const char* serial;
    unsigned lun;
    const wchar_t* expected;
};

TEST(StoragePath, InterfacePathsHaveTheWindowsForm)
{
    const PathCase cases[] = {
        {"fields as sysfs gives them, blanks trimmed and inner ones replaced", Kind::Disk, "DORV    ",
         "Video Camera    ", "1.00", "ABCDEF0123456789XYZ", 0,
         L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#abcdef0123456789xyz&0"
         L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
        {"a CD-ROM takes its own word and class", Kind::CdRom, "Generic ", "CD-ROM          ", "PMAP", "12AB", 0,
         L"\\\\?\\usbstor#cdrom&ven_generic&prod_cd-rom&rev_pmap#12ab&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}"},
        {"characters that would break the path become '_'", Kind::Disk, "A#B&C\\D", "x/y,z", "1 2", "S1", 0,
         L"\\\\?\\usbstor#disk&ven_a_b_c_d&prod_x_y_z&rev_1_2#s1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
        {"an empty revision and a second LUN", Kind::Disk, "Vend", "Card Reader", "    ", "000000009", 1,
         L"\\\\?\\usbstor#disk&ven_vend&prod_card_reader&rev_#000000009&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
        {"bytes outside ASCII are replaced, not passed on", Kind::Disk, "V\xC3\xA9", "M\x01", "1", "S", 0,
         L"\\\\?\\usbstor#disk&ven_v__&prod_m_&rev_1#s&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::InterfacePath(c.kind, c.vendor, c.model, c.revision, c.serial, c.lun), c.expected)
            << c.what;
}

// The library takes the serial number as the text after the first '#' that
// follows the first "rev"; a model containing "rev" must not move that cut.
TEST(StoragePath, SerialPieceFollowsTheRevisionField)
{
    const std::wstring path = storage::InterfacePath(Kind::Disk, "ACME", "PREVIEW", "0001", "SN42", 0);
    const size_t rev = path.find(L"rev");
    ASSERT_NE(rev, std::wstring::npos);
    const size_t hash = path.find(L'#', rev);
    ASSERT_NE(hash, std::wstring::npos);
    EXPECT_EQ(path.substr(hash + 1, 7), L"sn42&0#");
}

TEST(StoragePath, HardwareIdsAreFilledToTheirWidths)
{
    const std::vector<std::wstring> disk = storage::HardwareIds(Kind::Disk, "DORV    ", "Video Camera    ", "1.00");
    const std::vector<std::wstring> expected = {
        L"USBSTOR\\DiskDORV____Video_Camera____1.00",
        L"USBSTOR\\DiskDORV____Video_Camera____",
        L"USBSTOR\\DiskDORV____",
        L"USBSTOR\\DORV____Video_Camera____1",
        L"DORV____Video_Camera____1",
        L"USBSTOR\\GenDisk",
        L"GenDisk",
    };
    EXPECT_EQ(disk, expected);

    // Short fields are filled up, long ones cut, and the CD-ROM prefix is 13 long.
    const auto cdrom = storage::HardwareIds(Kind::CdRom, "AB", "A Much Longer Product Name", "");
    ASSERT_FALSE(cdrom.empty());
    EXPECT_EQ(cdrom.front(), L"USBSTOR\\CdRomAB______A_Much_Longer_Pr____");
    EXPECT_EQ(cdrom.front().size(), 13u + 8u + 16u + 4u);
    EXPECT_EQ(cdrom.back(), L"GenCdRom");
}

TEST(StoragePath, FieldsLoseOnlyTrailingBlanks)
{
    EXPECT_EQ(storage::TrimField("Video Camera    \n"), "Video Camera");
    EXPECT_EQ(storage::TrimField("  lead"), "  lead");
    EXPECT_EQ(storage::TrimField("    "), "");
}

TEST(StoragePath, SerialNumbersFitForAnInstanceId)
{
    const struct {
        const char* serial;
        bool usable;
    } cases[] = {
        {"ABCDEF0123456789", true}, {"", false},     {"12 34", false},  {"A#B", false},
        {"A&B", false},             {"A,B", false},  {"A\\B", false},   {"\x7F", false},
        {"\xC3\xA9", false},        {"a-b.c_d", true},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::UsableSerial(c.serial), c.usable) << c.serial;
}

TEST(StoragePath, SubstituteSerialIsStablePerPort)
{
    const std::string first = storage::SubstituteSerial("/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(first, storage::SubstituteSerial("/devices/pci0000:00/0000:00:14.0/usb1/1-2"));
    EXPECT_NE(first, storage::SubstituteSerial("/devices/pci0000:00/0000:00:14.0/usb1/1-3"));
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first.substr(0, 2), "0&");
    EXPECT_TRUE(storage::UsableSerial(first.substr(2)));
    // The '&' of the substitute keeps it apart from any real serial number.
    EXPECT_FALSE(storage::UsableSerial(first));
}

TEST(StoragePath, OnlyWholeUsbDisksAndCdRomsAreInterfaces)
{
    const struct {
        const char* what;
        storage::BlockFacts facts;
        Kind expected;
    } cases[] = {
        {"USB disk", {"sdb", "disk", true, 0x00}, Kind::Disk},
        {"USB optical memory", {"sdc", "disk", true, 0x07}, Kind::Disk},
        {"USB RBC unit", {"sdd", "disk", true, 0x0E}, Kind::Disk},
        {"USB CD-ROM", {"sr0", "disk", true, 0x05}, Kind::CdRom},
        {"partition of a USB disk", {"sdb1", "partition", true, 0x00}, Kind::None},
        {"internal disk", {"sda", "disk", false, 0x00}, Kind::None},
        {"virtio disk without SCSI", {"vda", "disk", false, -1}, Kind::None},
        {"USB tape", {"st0", "disk", true, 0x01}, Kind::None},
        {"USB unit of unknown type", {"sde", "disk", true, -1}, Kind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::Classify(c.facts), c.expected) << c.what;
}

// A SCSI device folder as sysfs lays it out, with or without the sg driver.
TEST(StoragePath, ScsiGenericNodeComesFromTheDeviceFolder)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("dorv-sg-" + std::to_string(::getpid()));
    const struct {
        const char* what;
        std::vector<const char*> entries;  // under scsi_generic/; empty: no such folder
        std::string expected;
    } cases[] = {
        {"the sg driver made its node", {"sg2"}, "sg2"},
        {"no sg driver", {}, ""},
        {"a name that could leave /dev is not taken", {"..x"}, ""},
        {"a name with a slash-like character is not taken", {"sg 1"}, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        const fs::path device = root / "6:0:0:0";
        fs::create_directories(device);
        if (!c.entries.empty())
            for (const char* entry : c.entries) fs::create_directories(device / "scsi_generic" / entry);
        EXPECT_EQ(storage::ScsiGenericName(device.string()), c.expected) << c.what;
    }
    EXPECT_EQ(storage::ScsiGenericName(""), "");
    fs::remove_all(root);
}

TEST(StoragePath, PassThroughGoesToTheGenericNodeWhenThereIsOne)
{
    linuxsys::DeviceInterface iface;
    iface.devNode = "/dev/sdb";
    EXPECT_EQ(storage::PassThroughPath(iface), "/dev/sdb");
    iface.passThroughNode = "/dev/sg2";
    EXPECT_EQ(storage::PassThroughPath(iface), "/dev/sg2");
}

TEST(StoragePath, GuidTextIsLowerCaseRegistryForm)
{
    EXPECT_EQ(linuxsys::GuidText(sysguid::kHidInterface), L"{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

}  // namespace
