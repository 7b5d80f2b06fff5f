/*
 * Tests the helpers that describe USB storage from sysfs facts. UsbDeviceAt builds a device's
 * place and trimmed identifiers from its sysfs path and attribute text, and Classify picks which
 * block devices become disk or CD-ROM interfaces. ScsiGenericName reads the sg node from a device
 * folder, and PassThroughPath chooses the node for pass-through. Only ScsiGenericName touches the
 * file system, through a temporary tree rebuilt for each case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linuxsetupdi.h"

namespace {

using linuxsys::storage::Kind;
namespace storage = linuxsys::storage;

// The place of a USB device is its hub's sysfs path and its port there.
TEST(StoragePath, UsbDevicesAreNamedByTheirPlace)
{
    // Each case expects the hub to be the path minus its last component, and the port to be the
    // number after the last '-' or '.' of that component; for example, 1-2.3 gives hub 1-2 and
    // port 3, while x and the empty path give 0.
    const struct {
        const char* devPath;
        const char* hub;
        unsigned port;
    } cases[] = {
        {"/devices/platform/dummy_hcd.0/usb1/1-1", "/devices/platform/dummy_hcd.0/usb1", 1},
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "/devices/pci0000:00/0000:00:14.0/usb1/1-2", 3},
        {"/devices/pci0000:00/0000:00:14.0/usb3/3-12", "/devices/pci0000:00/0000:00:14.0/usb3", 12},
        {"/devices/odd/usb1/x", "/devices/odd/usb1", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        // The trailing newline on the vendor id and the trailing spaces and newline on the serial
        // are expected to be trimmed.
        const usbnames::UsbDevice usb = linuxsys::UsbDeviceAt(c.devPath, "1d6b\n", "0104", "SN42  \n");
        EXPECT_EQ(usb.port, c.devPath);
        EXPECT_EQ(usb.location, usbnames::LocationInstance(c.hub, c.port)) << c.devPath;
        EXPECT_EQ(usb.model, "vid_1d6b&pid_0104");
        EXPECT_EQ(usb.serial, "SN42");
    }
    EXPECT_EQ(linuxsys::OwnInstance(linuxsys::UsbDeviceAt("/devices/usb1/1-1", "1", "2", "SN42")), "SN42");
    const usbnames::UsbDevice none = linuxsys::UsbDeviceAt("/devices/usb1/1-1", "1", "2", "");
    // Without a serial, the device's own instance falls back to its location.
    EXPECT_EQ(linuxsys::OwnInstance(none), none.location);
}

TEST(StoragePath, OnlyWholeUsbDisksAndCdRomsAreInterfaces)
{
    // The facts are, in order: kernel name, device type, whether the device is on USB, and SCSI
    // peripheral type, or -1 when there is none.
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
    // Disk covers only whole USB units of type 0x00, 0x07 or 0x0E, and CdRom covers type 0x05;
    // partitions, non-USB devices, tape and unknown types all give None.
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
        // Each case starts from a fresh tree so no entries from an earlier case remain.
        fs::remove_all(root);
        const fs::path device = root / "6:0:0:0";
        fs::create_directories(device);
        if (!c.entries.empty())
            for (const char* entry : c.entries) fs::create_directories(device / "scsi_generic" / entry);
        // Names with dots or spaces are refused and yield an empty result, as is a missing
        // scsi_generic folder.
        EXPECT_EQ(storage::ScsiGenericName(device.string()), c.expected) << c.what;
    }
    EXPECT_EQ(storage::ScsiGenericName(""), "");
    fs::remove_all(root);
}

TEST(StoragePath, PassThroughGoesToTheGenericNodeWhenThereIsOne)
{
    // PassThroughPath prefers passThroughNode when it is set and falls back to devNode otherwise.
    linuxsys::DeviceInterface iface;
    iface.devNode = "/dev/sdb";
    EXPECT_EQ(storage::PassThroughPath(iface), "/dev/sdb");
    iface.passThroughNode = "/dev/sg2";
    EXPECT_EQ(storage::PassThroughPath(iface), "/dev/sg2");
}

}  // namespace
