/*
 * Tests usbnames, which gives Linux USB devices Windows-form names: storage and HID interface
 * paths, hardware-ID lists, trimmed and checked descriptor fields, and whole interface records.
 * UsbInstances hands out instance IDs as devices arrive. Attach keeps a usable serial when it is
 * unique for that model, and otherwise falls back to the location ID that LocationInstance builds
 * from the parent path and port. Retain drops the devices that have left, which frees their
 * serials for later arrivals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textconv.h"
#include "usbnames.h"
#include "wintext.h"

namespace {

using Kind = usbnames::Storage;

// One StoragePath input set, raw as sysfs fields would hold them, and the lower-case path it must
// give.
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

TEST(StorageNames, InterfacePathsHaveTheWindowsForm)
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
    // The case text is attached to any failure.
    for (const auto& c : cases)
        EXPECT_EQ(usbnames::StoragePath(c.kind, c.vendor, c.model, c.revision, c.serial, c.lun), c.expected)
            << c.what;
}

// The library takes the serial number as the text after the first '#' that
// follows the first "rev"; a model containing "rev" must not move that cut.
TEST(StorageNames, SerialPieceFollowsTheRevisionField)
{
    // The model contains "rev", the trap this test sets.
    const std::wstring path = usbnames::StoragePath(Kind::Disk, "ACME", "PREVIEW", "0001", "SN42", 0);
    // This finds the "rev" inside prod_preview, not the revision field; the check still passes
    // because no '#' lies between them.
    const size_t rev = path.find(L"rev");
    ASSERT_NE(rev, std::wstring::npos);
    const size_t hash = path.find(L'#', rev);
    ASSERT_NE(hash, std::wstring::npos);
    EXPECT_EQ(path.substr(hash + 1, 7), L"sn42&0#");
}

TEST(StorageNames, HardwareIdsAreFilledToTheirWidths)
{
    // Seven IDs from most to least specific. Fields are filled with '_' to 8, 16 and 4 characters,
    // and inner blanks become '_'. The fourth and fifth IDs keep only the revision's first
    // character.
    const std::vector<std::wstring> disk = usbnames::StorageHardwareIds(Kind::Disk, "DORV    ", "Video Camera    ", "1.00");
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
    const auto cdrom = usbnames::StorageHardwareIds(Kind::CdRom, "AB", "A Much Longer Product Name", "");
    ASSERT_FALSE(cdrom.empty());
    EXPECT_EQ(cdrom.front(), L"USBSTOR\\CdRomAB______A_Much_Longer_Pr____");
    EXPECT_EQ(cdrom.front().size(), 13u + 8u + 16u + 4u);
    EXPECT_EQ(cdrom.back(), L"GenCdRom");
}

TEST(StorageNames, FieldsLoseOnlyTrailingBlanks)
{
    // Trailing blanks and the newline go, leading blanks stay, and an all-blank field becomes
    // empty.
    EXPECT_EQ(usbnames::TrimField("Video Camera    \n"), "Video Camera");
    EXPECT_EQ(usbnames::TrimField("  lead"), "  lead");
    EXPECT_EQ(usbnames::TrimField("    "), "");
}

TEST(StorageNames, SerialNumbersFitForAnInstanceId)
{
    // A usable serial is nonempty and has no blank, '#', '&', ',', backslash, control byte or
    // non-ASCII byte.
    const struct {
        const char* serial;
        bool usable;
    } cases[] = {
        {"ABCDEF0123456789", true}, {"", false},     {"12 34", false},  {"A#B", false},
        {"A&B", false},             {"A,B", false},  {"A\\B", false},   {"\x7F", false},
        {"\xC3\xA9", false},        {"a-b.c_d", true},
    };
    for (const auto& c : cases) EXPECT_EQ(usbnames::UsableSerial(c.serial), c.usable) << c.serial;
}

// The port's first digit is the port number under a fixed parent, so ports here must be single
// digits; the initializer order is port, model, serial, location.
usbnames::UsbDevice Device(const char* port, const char* serial, const char* model = "vid_1d6b&pid_0104")
{
    return {port, model, serial, usbnames::LocationInstance("/devices/usb1", port[0] - '0')};
}

// A step: a device arrives (port, serial, model) and gets `expected`, or the
// devices not in `present` leave.
struct InstanceStep {
    const char* port;  // null: the devices not in `present` leave
    const char* serial;
    const char* model;
    const char* expected;  // "@": its location
    // Ports whose devices stay present when port is null.
    std::vector<std::string> present;
};

// Each case runs its steps in order on a fresh UsbInstances.
TEST(UsbInstances, SerialNumbersAreKeptOnlyWhenUsableAndUnique)
{
    const char* m = "vid_1d6b&pid_0104";
    const struct {
        const char* what;
        std::vector<InstanceStep> steps;
    } cases[] = {
        {"a unique serial is the id", {{"1", "SN1", m, "SN1", {}}, {"2", "SN2", m, "SN2", {}}}},
        {"missing and unusable serials give the place",
         {{"1", "", m, "@", {}}, {"2", "A&B", m, "@", {}}, {"3", "12 34", m, "@", {}}}},
        {"the second with a serial gets its place, the first keeps the serial",
         {{"1", "SN", m, "SN", {}}, {"2", "SN", m, "@", {}}, {"3", "SN", m, "@", {}}}},
        {"serials differing in case are the same", {{"1", "abc", m, "abc", {}}, {"2", "ABC", m, "@", {}}}},
        {"another model may have the same serial", {{"1", "SN", m, "SN", {}}, {"2", "SN", "vid_1234&pid_5678", "SN", {}}}},
        {"asked again, a present device keeps its id even when the serial is free now",
         {{"1", "SN", m, "SN", {}}, {"2", "SN", m, "@", {}}, {nullptr, nullptr, nullptr, nullptr, {"2"}},
          {"2", "SN", m, "@", {}}}},
        {"re-plugged into the same port: the same place id",
         {{"1", "SN", m, "SN", {}}, {"2", "SN", m, "@", {}}, {nullptr, nullptr, nullptr, nullptr, {"1"}},
          {"2", "SN", m, "@", {}}}},
        {"after the owner left, the next arrival takes the serial",
         {{"1", "SN", m, "SN", {}}, {nullptr, nullptr, nullptr, nullptr, {}}, {"2", "SN", m, "SN", {}},
          {"1", "SN", m, "@", {}}}},
        {"another device at a known port is a new arrival, and the serial it held is free",
         {{"1", "SN", m, "SN", {}}, {"2", "SN", m, "@", {}}, {"1", "OTHER", m, "OTHER", {}},
          {"3", "SN", m, "SN", {}}}},
    };
    for (const auto& c : cases) {
        usbnames::UsbInstances instances;
        for (const InstanceStep& step : c.steps) {
            if (!step.port) {
                // Devices at ports not listed leave, which frees any serial they held.
                instances.Retain(step.present);
                continue;
            }
            const usbnames::UsbDevice device = Device(step.port, step.serial, step.model);
            // "@" stands for the arriving device's own location ID.
            const std::string expected = std::string(step.expected) == "@" ? device.location : step.expected;
            EXPECT_EQ(instances.Attach(device), expected) << c.what << ", port " << step.port;
        }
    }
}

// A location ID is "7&", eight characters, then "&0&" and the port: 14 in all, the same for the
// same parent and port.
TEST(UsbInstances, PlaceIdsHaveTheSystemsForm)
{
    const std::string id = usbnames::LocationInstance("/devices/platform/dummy_hcd.0/usb1", 1);
    EXPECT_EQ(id, usbnames::LocationInstance("/devices/platform/dummy_hcd.0/usb1", 1));
    EXPECT_NE(id, usbnames::LocationInstance("/devices/platform/dummy_hcd.1/usb2", 1));
    EXPECT_NE(id, usbnames::LocationInstance("/devices/platform/dummy_hcd.0/usb1", 2));
    ASSERT_EQ(id.size(), 14u);
    EXPECT_EQ(id.substr(0, 2), "7&");
    EXPECT_EQ(id.substr(10), "&0&1");
    // GeneratedInstance recognizes this form, and UsableSerial refuses it because of its '&'.
    EXPECT_TRUE(usbnames::GeneratedInstance(textconv::FromUtf8(id)));
    EXPECT_FALSE(usbnames::UsableSerial(id));
    // What the application reads: the piece of a path after its '#'.
    const std::wstring path = usbnames::StoragePath(Kind::Disk, "DORV", "Video Camera", "1.00", id, 0);
    // The whole rest of the path after the serial's '#' (lower-cased ID, LUN and class GUID) is
    // still recognized as generated.
    EXPECT_TRUE(usbnames::GeneratedInstance(path.substr(path.find(L'#', path.find(L"rev")) + 1)));
    for (const wchar_t* serial : {L"SN1&0", L"A", L"", L"dorv0123456789ab&0"})
        EXPECT_FALSE(usbnames::GeneratedInstance(serial)) << serial;
}

TEST(HidNames, CollectionIdsFollowTheirUsbDevice)
{
    // A HID instance has the same "7&…&0&0000" shape and changes with model, interface number and
    // serial.
    const std::string first = usbnames::HidInstance("vid_1234&pid_5678", -1, "SN1");
    EXPECT_EQ(first, usbnames::HidInstance("vid_1234&pid_5678", -1, "SN1"));
    EXPECT_EQ(first.substr(0, 2), "7&");
    EXPECT_EQ(first.substr(10), "&0&0000");
    EXPECT_NE(first, usbnames::HidInstance("vid_1234&pid_5678", -1, "SN2"));
    EXPECT_NE(first, usbnames::HidInstance("vid_1234&pid_5678", 1, "SN1"));
    EXPECT_NE(first, usbnames::HidInstance("vid_1234&pid_5679", -1, "SN1"));
}

TEST(HidNames, InterfacePathsHaveTheWindowsForm)
{
    // With -1 no mi_ part appears. vid and pid are four lower-case hex digits, and the instance is
    // lower-cased with '#' replaced by '_'.
    EXPECT_EQ(usbnames::HidPath(0x046D, 0xC077, -1, "7&1a2b3c4d&0&0000"),
              L"\\\\?\\hid#vid_046d&pid_c077#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(usbnames::HidPath(0x1234, 0xABCD, 1, "X#Y"),
              L"\\\\?\\hid#vid_1234&pid_abcd&mi_01#x_y#{4d1e55b2-f16f-11cf-88cb-001111000030}");

}

TEST(HidNames, HardwareIds)
{
    const std::vector<std::wstring> expected = {L"HID\\VID_1234&PID_5678&REV_0102", L"HID\\VID_1234&PID_5678",
                                                L"HID_DEVICE_UP:FF00_U:0001", L"HID_DEVICE"};
    // Revision, usage page and usage are written as four upper-case hex digits.
    EXPECT_EQ(usbnames::HidHardwareIds(0x1234, 0x5678, 0x0102, 0xFF00, 0x0001), expected);
}

TEST(StorageNames, WholeInterfaceRecords)
{
    // StorageInterface combines StoragePath and StorageHardwareIds with the kind's class GUIDs and
    // description.
    const setupdi::Interface disk = usbnames::StorageInterface(Kind::Disk, "DORV", "Video Camera", "1.00", "SN", 0);
    EXPECT_EQ(disk.interfaceClass, sysguid::kDiskInterface);
    EXPECT_EQ(disk.setupClass, usbnames::kDiskDriveClass);
    EXPECT_EQ(disk.path, usbnames::StoragePath(Kind::Disk, "DORV", "Video Camera", "1.00", "SN", 0));
    EXPECT_EQ(disk.hardwareIds, usbnames::StorageHardwareIds(Kind::Disk, "DORV", "Video Camera", "1.00"));
    EXPECT_EQ(disk.description, L"Disk drive");
    const setupdi::Interface cdrom = usbnames::StorageInterface(Kind::CdRom, "DORV", "Video Camera", "1.00", "SN", 0);
    EXPECT_EQ(cdrom.interfaceClass, sysguid::kCdRomInterface);
    EXPECT_EQ(cdrom.setupClass, usbnames::kCdRomClass);
    EXPECT_EQ(cdrom.description, L"CD-ROM Drive");
}

TEST(GuidText, IsLowerCaseRegistryForm)
{
    // Lower-case, hyphenated and in braces.
    EXPECT_EQ(wintext::GuidText(sysguid::kHidInterface), L"{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(wintext::GuidText(usbnames::kDiskDriveClass), L"{4d36e967-e325-11ce-bfc1-08002be10318}");
}

}  // namespace
