/*
 * Tests the table of storage, CD-ROM and HID interfaces that the Linux backend keeps, and the
 * Windows-style calls built on it. A FakeSource hands the table scripted monitor reads and a
 * scripted full read of the machine. With it the tests check that events alone keep the table
 * current, that duplicate or out-of-order events change nothing, that lost or failed monitoring
 * falls back to reading the machine, and how paths are named and found. Later sections cover the
 * kernel event filter, telling a dead udev daemon from a live one, the notices users get, and,
 * where the system allows, real loop devices.
 */
#include <gtest/gtest.h>

#include <libudev.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "linuxbackend.h"
#include "linuxdevicetable.h"

namespace {

using namespace linuxsys;
namespace fs = std::filesystem;

// Builds a disk whose sysfs path, node and device path all carry `name`, so interfaces made from
// different names never collide; scsiDevice is the SCSI device that generic-node events are
// matched against.
DeviceInterface Disk(const std::string& name, const std::string& scsiDevice = "")
{
    DeviceInterface iface;
    iface.interfaceClass = sysguid::kDiskInterface;
    iface.sysName = name;
    iface.sysPath = "/sys/devices/usb/" + name;
    iface.devNode = "/dev/" + name;
    iface.scsiDevice = scsiDevice;
    iface.path = L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#" +
                 std::wstring(name.begin(), name.end()) + L"&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    iface.hardwareIds = {L"USBSTOR\\DiskDORV____Video_Camera____1.00"};
    return iface;
}

// Like Disk, but in another class and with a short path that still differs by name.
DeviceInterface Other(const GUID& cls, const std::string& name)
{
    DeviceInterface iface = Disk(name);
    iface.interfaceClass = cls;
    iface.path = L"\\\\?\\x#" + std::wstring(name.begin(), name.end());
    return iface;
}

// A camera's disk on USB port `port` of one hub, its USB serial `serial`;
// named as the source describes it, before the table has a say.
DeviceInterface CameraDisk(const std::string& name, unsigned port, const std::string& serial)
{
    DeviceInterface iface = Disk(name);
    iface.usb = UsbDeviceAt("/devices/usb1/1-" + std::to_string(port), "1d6b", "0104", serial);
    iface.storageKind = usbnames::Storage::Disk;
    iface.vendor = "DORV";
    iface.model = "Video Camera";
    iface.revision = "1.00";
    NameAfter(iface, OwnInstance(iface.usb));
    return iface;
}

// An add event describes the whole interface; applying it again with an equal description changes
// nothing.
DeviceEvent Added(const DeviceInterface& iface)
{
    DeviceEvent e;
    e.sysPath = iface.sysPath;
    e.iface = iface;
    return e;
}

// A removal carries only the sysfs path, and that path is what tells the table which entry to take
// away.
DeviceEvent Removed(const DeviceInterface& iface)
{
    DeviceEvent e;
    e.remove = true;
    e.sysPath = iface.sysPath;
    return e;
}

// An empty `name` removes the generic node, and a placeholder node name still gives the event a
// path of its own.
DeviceEvent Generic(const std::string& scsiDevice, const std::string& name)
{
    DeviceEvent e;
    e.remove = name.empty();
    e.sysPath = scsiDevice + "/scsi_generic/" + (name.empty() ? "sg9" : name);
    e.genericOf = scsiDevice;
    e.genericName = name;
    return e;
}

// A monitor whose events the test writes; `present` is what a full read of
// the machine finds.
class FakeSource : public DeviceSource {
public:
    // Lives in the test rather than in the source, so the test can go on scripting reads and the
    // full-read result after the source has been handed to the table.
    struct Shared {
        std::vector<DeviceInterface> present;
        std::deque<std::pair<Read, DeviceEvent>> queue;
        unsigned scans = 0;
        unsigned looks = 0;  // how often the monitor was asked whether anything waits
        bool monitor = true;
    };
    // The eventfd is never written; it only gives Fd a real descriptor to report.
    explicit FakeSource(Shared& shared) : m_shared(shared), m_fd(::eventfd(0, EFD_CLOEXEC)) {}
    ~FakeSource() override { ::close(m_fd); }

    std::vector<DeviceInterface> ScanAll() override
    {
        ++m_shared.scans;
        return m_shared.present;
    }
    Read Next(DeviceEvent& event) override
    {
        // An empty queue reads as Empty, meaning nothing waits.
        if (m_shared.queue.empty()) return Read::Empty;
        auto [read, e] = m_shared.queue.front();
        m_shared.queue.pop_front();
        event = e;
        return read;
    }
    // Once CloseMonitor has run, Fd answers -1 and Where answers Polling.
    int Fd() const override { return m_shared.monitor ? m_fd : -1; }
    bool MayHaveEvents() override
    {
        ++m_shared.looks;
        return true;
    }
    Kind Where() const override { return m_shared.monitor ? Kind::KernelMonitor : Kind::Polling; }
    void CloseMonitor() override { m_shared.monitor = false; }

private:
    Shared& m_shared;
    int m_fd;
};

std::vector<std::string> Names(const std::vector<DeviceInterface>& list)
{
    std::vector<std::string> names;
    for (const auto& i : list) names.push_back(i.sysName);
    return names;
}

TEST(DeviceTable, EventsKeepTheTableCurrentWithoutReadingTheMachine)
{
    FakeSource::Shared s;
    s.present = {Other(sysguid::kHidInterface, "hidraw0")};
    DeviceTable table(std::make_unique<FakeSource>(s));
    // The constructor does one full read, so every later change has to come through Pump.
    EXPECT_EQ(s.scans, 1u) << "the first read fills the table";
    const uint64_t start = table.Generation();

    EXPECT_FALSE(table.Pump()) << "nothing waiting, nothing changed";
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    EXPECT_TRUE(table.Pump());
    // Disks are listed before HID interfaces, whatever order they arrived in.
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sdb", "hidraw0"}));
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    EXPECT_FALSE(table.Pump()) << "the same description again changes nothing";
    s.queue.push_back({DeviceSource::Read::Event, Removed(Disk("sdb"))});
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"hidraw0"}));
    // A device that stops being an interface (a partition, a unit of no known type) leaves.
    s.queue.push_back({DeviceSource::Read::Event, Added(Other(sysguid::kHidInterface, "hidraw0"))});
    // An add event without an interface removes whatever the table held at that sysfs path.
    s.queue.back().second.iface.reset();
    EXPECT_TRUE(table.Pump());
    EXPECT_TRUE(table.Interfaces().empty());

    for (int i = 0; i < 100; ++i) table.Pump();
    EXPECT_EQ(s.scans, 1u) << "no event ever made it read the machine";
    // Three changes are counted: sdb added, sdb removed, hidraw0 dropped. The duplicate add did
    // not raise the generation.
    EXPECT_EQ(table.Generation(), start + 3);
}

// Units sharing a USB serial number get a path each: the first keeps the
// serial, the later ones their place, and each path opens its own unit.
TEST(DeviceTable, UnitsSharingASerialNumberHaveAPathEach)
{
    const auto pathOf = [](const DeviceTable& table, const std::string& name) {
        for (const DeviceInterface& iface : table.Interfaces())
            if (iface.sysName == name) return iface.path;
        return std::wstring();
    };
    // Takes what follows the '#' after the revision field, which is the instance part of the path,
    // and asks usbnames whether it was generated rather than taken from a serial.
    const auto generated = [&](const DeviceTable& table, const std::string& name) {
        const std::wstring path = pathOf(table, name);
        return usbnames::GeneratedInstance(path.substr(path.find(L'#', path.find(L"rev_")) + 1));
    };
    FakeSource::Shared s;
    s.present = {CameraDisk("sdb", 1, "SAME"), CameraDisk("sdc", 2, "SAME"), CameraDisk("sdd", 3, "")};
    DeviceTable table(std::make_unique<FakeSource>(s));
    // The first unit keeps the serial, lowered in case. The second unit with the same serial and
    // the unit with none get generated instance ids.
    EXPECT_NE(pathOf(table, "sdb").find(L"#same&0#"), std::wstring::npos);
    EXPECT_TRUE(generated(table, "sdc"));
    EXPECT_TRUE(generated(table, "sdd"));
    for (const char* name : {"sdb", "sdc", "sdd"}) {
        // Each path, generated or not, must lead back to its own unit.
        const std::optional<DeviceInterface> found = table.Find(pathOf(table, name));
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->sysName, name);
    }
    const std::wstring second = pathOf(table, "sdc");

    // The serial's holder leaves: the other keeps its place id while it stays.
    s.queue.push_back({DeviceSource::Read::Event, Removed(CameraDisk("sdb", 1, "SAME"))});
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(pathOf(table, "sdc"), second);
    // A full read of the machine does not rename what stays.
    s.present = {CameraDisk("sdc", 2, "SAME"), CameraDisk("sdd", 3, "")};
    // A Lost read makes the table read the machine again from `present`.
    s.queue.push_back({DeviceSource::Read::Lost, DeviceEvent()});
    table.Pump();
    EXPECT_EQ(pathOf(table, "sdc"), second);
    // Back at its port, the first finds its serial free again.
    s.queue.push_back({DeviceSource::Read::Event, Added(CameraDisk("sde", 1, "SAME"))});
    EXPECT_TRUE(table.Pump());
    EXPECT_NE(pathOf(table, "sde").find(L"#same&0#"), std::wstring::npos);
    // The second unplugged and plugged again at its port: the same place id.
    s.queue.push_back({DeviceSource::Read::Event, Removed(CameraDisk("sdc", 2, "SAME"))});
    s.queue.push_back({DeviceSource::Read::Event, Added(CameraDisk("sdf", 2, "SAME"))});
    // sdc is removed and comes back as sdf at the same port; its generated id follows the port,
    // not the kernel name.
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(pathOf(table, "sdf"), second);
}

// The kernel's removal and the daemon's copy of it both arrive; a copy that
// comes after the unit was plugged in again must not take it away.
TEST(DeviceTable, AnEventIsAppliedOnceAndNeverAfterANewerOne)
{
    FakeSource::Shared s;
    DeviceTable table(std::make_unique<FakeSource>(s));
    const auto numbered = [](DeviceEvent e, uint64_t seqnum) {
        e.seqnum = seqnum;
        return e;
    };
    s.queue.push_back({DeviceSource::Read::Event, numbered(Added(Disk("sdb")), 10)});
    s.queue.push_back({DeviceSource::Read::Event, numbered(Removed(Disk("sdb")), 11)});  // the kernel's
    s.queue.push_back({DeviceSource::Read::Event, numbered(Added(Disk("sdb")), 12)});
    s.queue.push_back({DeviceSource::Read::Event, numbered(Removed(Disk("sdb")), 11)});  // the daemon's copy
    // Seqnum 10 adds, 11 removes and 12 re-adds. The second 11 arrives after 12 for the same sysfs
    // path and is older, so it is dropped and sdb stays.
    table.Pump();
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sdb"}));
}

// Every re-plug brings new device paths; a copy left running for months
// must not keep them all.
TEST(DeviceTable, PathsThatAreGoneAreForgottenInTime)
{
    FakeSource::Shared s;
    DeviceTable table(std::make_unique<FakeSource>(s));
    // Numbers start above 100, so the first event, sda's add, gets 101.
    uint64_t seqnum = 100;
    const auto numbered = [&](DeviceEvent e) {
        e.seqnum = ++seqnum;
        return e;
    };
    DeviceInterface stays = Disk("sda");
    s.queue.push_back({DeviceSource::Read::Event, numbered(Added(stays))});
    // Each round runs a whole life at a fresh sysfs path: added, given a generic node, removed,
    // then a partition below it with no interface. Every path is new, so whatever the table
    // remembers per path must be pruned to stay under the bound.
    for (int i = 0; i < 3000; ++i) {
        DeviceInterface unit = Disk("sd" + std::to_string(i));
        unit.sysPath += "-" + std::to_string(i);
        s.queue.push_back({DeviceSource::Read::Event, numbered(Added(unit))});
        s.queue.push_back({DeviceSource::Read::Event, numbered(Generic(unit.sysPath, "sg" + std::to_string(i)))});
        s.queue.push_back({DeviceSource::Read::Event, numbered(Removed(unit))});
        DeviceEvent partition = numbered(Added(unit));  // a partition: no interface
        partition.sysPath += "/part1";
        partition.iface.reset();
        s.queue.push_back({DeviceSource::Read::Event, partition});
        table.Pump();
    }
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sda"}));
    EXPECT_LT(table.RememberedPaths(), 1000u) << "bounded, not one per path ever seen";

    // The latest removals are still remembered: a late copy changes nothing.
    DeviceInterface last = Disk("sd2999");
    last.sysPath += "-2999";
    DeviceEvent late = Added(last);
    // The last round numbered its events add, generic, removal, partition. seqnum - 2 is the
    // generic event, older than the removal still remembered for this path, so this add is
    // ignored.
    late.seqnum = seqnum - 2;
    s.queue.push_back({DeviceSource::Read::Event, late});
    table.Pump();
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sda"}));
    // The one present keeps its number however many others came and went.
    DeviceEvent oldCopy = Removed(stays);
    // 101 is sda's own add. A removal no newer than it is ignored, which shows sda kept its number
    // through all the pruning.
    oldCopy.seqnum = 101;
    s.queue.push_back({DeviceSource::Read::Event, oldCopy});
    table.Pump();
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sda"}));
}

TEST(DeviceTable, ListsClassesInOrderAndNamesAsTheKernelCountsThem)
{
    FakeSource::Shared s;
    s.present = {Other(sysguid::kHidInterface, "hidraw10"), Disk("sdaa"), Other(sysguid::kCdRomInterface, "sr0"),
                 Other(sysguid::kHidInterface, "hidraw2"), Disk("sdb")};
    DeviceTable table(std::make_unique<FakeSource>(s));
    // Classes come in the order disk, CD-ROM, HID. Within a class names sort as the kernel counts
    // them: sdb before sdaa, and hidraw2 before hidraw10.
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sdb", "sdaa", "sr0", "hidraw2", "hidraw10"}));
}

TEST(DeviceTable, FindsAnInterfaceByItsPathWithoutCase)
{
    FakeSource::Shared s;
    DeviceInterface cdrom = Other(sysguid::kCdRomInterface, "sr0");
    DeviceInterface twin = Disk("sdc");
    twin.path = cdrom.path;  // two units reporting the same identity
    s.present = {cdrom, twin, Disk("sdb")};
    DeviceTable table(std::make_unique<FakeSource>(s));

    std::wstring upper = Disk("sdb").path;
    // Upper-cases the whole path, so the lookup has to ignore case.
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    ASSERT_TRUE(table.Find(upper));
    EXPECT_EQ(table.Find(upper)->sysName, "sdb");
    ASSERT_TRUE(table.Find(cdrom.path));
    // sdc is a disk, so it is listed ahead of the CD-ROM sr0 that shares its path.
    EXPECT_EQ(table.Find(cdrom.path)->sysName, "sdc") << "of two, the one listed first";
    EXPECT_FALSE(table.Find(L"\\\\?\\usbstor#none"));

    s.queue.push_back({DeviceSource::Read::Event, Removed(twin)});
    table.Pump();
    ASSERT_TRUE(table.Find(cdrom.path));
    EXPECT_EQ(table.Find(cdrom.path)->sysName, "sr0");
    DeviceInterface moved = Disk("sdb");
    moved.path = L"\\\\?\\usbstor#disk&elsewhere";
    s.queue.push_back({DeviceSource::Read::Event, Added(moved)});
    table.Pump();
    // Re-adding sdb with a new path drops its old path from the index.
    EXPECT_FALSE(table.Find(Disk("sdb").path)) << "a changed path leaves no stale entry";
    EXPECT_TRUE(table.Find(moved.path));
    s.queue.push_back({DeviceSource::Read::Lost, {}});
    table.Pump();
    // The full read from `present` brings back sdb's original path and forgets the moved one.
    EXPECT_TRUE(table.Find(Disk("sdb").path)) << "a full read indexes afresh";
    EXPECT_FALSE(table.Find(moved.path));
}

TEST(DeviceTable, GenericNodesFollowTheirOwnEvents)
{
    FakeSource::Shared s;
    const std::string scsi = "/sys/devices/usb/host6/target6:0:0/6:0:0:0";
    s.present = {Disk("sdb", scsi), Disk("sdc", "/sys/devices/usb/host7/target7:0:0/7:0:0:0")};
    DeviceTable table(std::make_unique<FakeSource>(s));
    const auto nodeOf = [&](const std::string& name) {
        for (const auto& i : table.Interfaces())
            if (i.sysName == name) return i.passThroughNode;
        return std::string("?");
    };
    EXPECT_EQ(nodeOf("sdb"), "");
    // The generic node goes to the disk whose scsiDevice equals the event's genericOf, and is
    // recorded as /dev plus its name.
    s.queue.push_back({DeviceSource::Read::Event, Generic(scsi, "sg3")});
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(nodeOf("sdb"), "/dev/sg3");
    EXPECT_EQ(nodeOf("sdc"), "") << "another unit's node is not taken";
    // An empty name marks the generic node's removal, which clears the disk's pass-through node.
    s.queue.push_back({DeviceSource::Read::Event, Generic(scsi, "")});
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(nodeOf("sdb"), "");
}

TEST(DeviceTable, APlugInIsNumberedOnceForAsLongAsItStays)
{
    FakeSource::Shared s;
    DeviceTable table(std::make_unique<FakeSource>(s));
    // Reads the plug-in number of the first interface; at throws if the table is empty.
    const auto plugIn = [&] { return table.Interfaces().at(0).plugIn; };
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    table.Pump();
    const uint64_t first = plugIn();
    DeviceInterface changed = Disk("sdb");
    changed.hasMedia = false;  // a medium taken out
    // An add for a unit already present counts as a change, not a new plug-in, so the number
    // stays.
    s.queue.push_back({DeviceSource::Read::Event, Added(changed)});
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(plugIn(), first);
    s.queue.push_back({DeviceSource::Read::Event, Removed(Disk("sdb"))});
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    table.Pump();
    EXPECT_NE(plugIn(), first) << "unplugged and plugged in again";
}

TEST(DeviceTable, LostEventsReadTheMachineOnce)
{
    FakeSource::Shared s;
    DeviceTable table(std::make_unique<FakeSource>(s));
    s.present = {Disk("sdb"), Disk("sdc")};
    s.queue.push_back({DeviceSource::Read::Lost, {}});
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    s.queue.push_back({DeviceSource::Read::Lost, {}});
    // Pump drains the queue before acting: the two Lost reads cause one full read after the last
    // event, not one each.
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(s.scans, 2u) << "the queue was read to its end, then the machine once";
    EXPECT_EQ(Names(table.Interfaces()), (std::vector<std::string>{"sdb", "sdc"}));
    // Lost events alone do not give up the monitor.
    EXPECT_EQ(table.Where(), DeviceSource::Kind::KernelMonitor);
}

TEST(DeviceTable, AFailedMonitorGivesWayToPolling)
{
    FakeSource::Shared s;
    // A zero poll period makes every pump after the failure read the machine.
    DeviceTable table(std::make_unique<FakeSource>(s), std::chrono::milliseconds(0));
    EXPECT_GE(table.Fd(), 0);
    s.present = {Disk("sdb")};
    // Failed closes the monitor; Fd turns -1 and the table polls from then on.
    s.queue.push_back({DeviceSource::Read::Failed, {}});
    EXPECT_TRUE(table.Pump());
    EXPECT_EQ(table.Fd(), -1);
    EXPECT_EQ(table.Where(), DeviceSource::Kind::Polling);
    s.present.clear();
    EXPECT_TRUE(table.Pump()) << "from now on the machine is read at each look";
    // One read at construction, one after the failure, one at the next pump.
    EXPECT_EQ(s.scans, 3u);
}

// The loop's wait on the monitor already says whether anything arrived; an
// idle tick must not ask again.
TEST(DeviceTable, AfterAWaitThatFoundNothingNoLookIsMade)
{
    FakeSource::Shared s;
    DeviceTable table(std::make_unique<FakeSource>(s));
    table.Pump();
    EXPECT_EQ(s.looks, 1u) << "without a wait, every pump looks";
    // SetWaited(false) says the loop's wait found the monitor idle, so Pump skips MayHaveEvents.
    table.SetWaited(false);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(table.Pump());
    EXPECT_EQ(s.looks, 1u);
    table.SetWaited(true);
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    EXPECT_TRUE(table.Pump());
    EXPECT_FALSE(table.Pump()) << "nothing more waits";
    // After SetWaited(true) both pumps looked, the second finding the queue empty, so the count
    // went from 1 to 3.
    EXPECT_EQ(s.looks, 3u) << "after a wait that found the monitor readable, until the next wait";
    table.SetWaited(false);
    EXPECT_FALSE(table.Pump());
    EXPECT_EQ(s.looks, 3u);
}

TEST(DeviceTable, PollingWaitsForItsPeriod)
{
    FakeSource::Shared s;
    s.monitor = false;
    // With no monitor and an hour's period, a pump right after construction reads nothing new.
    DeviceTable table(std::make_unique<FakeSource>(s), std::chrono::hours(1));
    s.present = {Disk("sdb")};
    EXPECT_FALSE(table.Pump());
    EXPECT_EQ(s.scans, 1u) << "only the first read, when the table was made";
}

// ---- Which events are worth reading ------------------------------------------

TEST(DeviceEvents, OnlyDevicesBehindAUsbRootHubCanBeStorageUnits)
{
    const struct {
        const char* path;
        bool usb;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb", true},
        {"/sys/devices/platform/dummy_hcd.0/usb3/3-1/3-1:1.0/host0/target0:0:0/0:0:0:0/scsi_generic/sg0", true},
        {"/sys/devices/virtual/block/loop3", false},
        {"/sys/devices/virtual/block/dm-0", false},
        {"/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", false},
        {"/sys/devices/platform/usbfoo/block/sdz", false},  // "usb" must be a root hub's name
        {"/sys/devices/pci0000:00/usb1", false},            // the hub itself holds no unit
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(UnderUsb(c.path), c.usb) << c.path;
}

// The kernel's filter runs on every event of the machine; run it here on a
// datagram socket, which takes the same programs.
class KernelFilter : public ::testing::TestWithParam<bool> {
protected:
    // Sends one event shaped like a kernel uevent datagram, an action@devpath header followed by
    // NUL-terminated KEY=VALUE fields, through a socket pair whose receiving end carries the
    // filter. The event passes only if it arrives whole.
    bool Passes(const std::string& action, const std::string& devPath)
    {
        int pair[2];
        // A failed socketpair counts as a dropped event.
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return false;
        std::vector<sock_filter> program = KernelEventFilter(GetParam());
        sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
        EXPECT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog), 0) << std::strerror(errno);
        std::string message = action + "@" + devPath;
        message.push_back('\0');
        message += "ACTION=" + action;
        message.push_back('\0');
        message += "DEVPATH=" + devPath;
        message.push_back('\0');
        message += "SUBSYSTEM=block";
        message.push_back('\0');
        message += "SEQNUM=1234";
        message.push_back('\0');
        EXPECT_EQ(::send(pair[0], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
        char buffer[512];
        // The socket is non-blocking, so a datagram the filter dropped makes recv return -1 at
        // once instead of waiting.
        const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
        ::close(pair[0]);
        ::close(pair[1]);
        return got == static_cast<ssize_t>(message.size());
    }
};

TEST_P(KernelFilter, DropsVirtualDevicesAndKeepsUsbAndUhid)
{
    // When the parameter is true, only removals are kept. In both cases USB and uhid paths pass
    // and other virtual paths are dropped, including a name that merely starts with uhid.
    const bool removalsOnly = GetParam();
    const std::string usbDisk = "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb";
    const std::string uhid = "/devices/virtual/misc/uhid/0003:1234:5678.0001/hidraw/hidraw0";
    for (const char* action : {"add", "remove", "change", "bind", "move", "unbind", "offline"}) {
        const bool removal = std::string(action) == "remove";
        const bool kept = !removalsOnly || removal;
        EXPECT_EQ(Passes(action, usbDisk), kept) << action;
        EXPECT_EQ(Passes(action, uhid), kept) << action;
        EXPECT_FALSE(Passes(action, "/devices/virtual/block/loop7")) << action;
        EXPECT_FALSE(Passes(action, "/devices/virtual/bdi/7:7")) << action;
        EXPECT_FALSE(Passes(action, "/devices/virtual/misc/uhidden/x/y")) << action;
    }
}

INSTANTIATE_TEST_SUITE_P(AllEventsOrRemovals, KernelFilter, ::testing::Bool());

// A daemon that died leaves /run/udev/control behind; its monitor would
// stay silent and no unit plugged in would ever be seen.
TEST(UdevDaemon, ADeadDaemonsSocketIsToldFromALiveOne)
{
    const fs::path dir = fs::temp_directory_path() / ("dorv-udevctl-" + std::to_string(::getpid()));
    fs::create_directories(dir / "proc" / "412");
    for (const fs::path& folder : {dir, dir / "proc", dir / "proc" / "412"}) ::chmod(folder.c_str(), 0755);
    const std::string control = (dir / "control").string();
    const std::string proc = (dir / "proc").string();
    // Binds and listens on the control path. With keepOpen false the socket closes at once and
    // leaves the file behind, as a dead daemon would. Mode 0600 keeps other users from connecting.
    const auto listen = [&](bool keepOpen) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, control.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        ::chmod(control.c_str(), 0600);
        if (!keepOpen) ::close(fd);
        return keepOpen ? fd : -1;
    };

    EXPECT_FALSE(UdevDaemonRuns(control, proc)) << "no socket";
    listen(false);
    // A socket file nobody listens on counts as no daemon.
    EXPECT_FALSE(UdevDaemonRuns(control, proc)) << "a socket nobody listens on";
    fs::remove(control);
    const int live = listen(true);
    EXPECT_TRUE(UdevDaemonRuns(control, proc));

    // A user who may not connect: the daemon is looked for among the processes.
    // (A forked child of a threaded process is beyond ThreadSanitizer.)
    bool bForkable = ::geteuid() == 0;
#if defined(__SANITIZE_THREAD__)
    bForkable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    bForkable = false;
#endif
#endif
    if (bForkable) {
        const auto asNobody = [&] {
            const pid_t child = ::fork();
            // The child drops to the unprivileged id and reports through its exit status: 1 if the
            // daemon was found, 0 if not, 2 if setuid failed.
            if (child == 0) _exit(::setuid(65534) == 0 ? (UdevDaemonRuns(control, proc) ? 1 : 0) : 2);
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        EXPECT_EQ(asNobody(), 0) << "no such process";
        // Gives fake process 412 the daemon's name, after which the child that cannot connect
        // finds it among the processes.
        std::ofstream(dir / "proc" / "412" / "comm") << "systemd-udevd\n";
        ::chmod((dir / "proc" / "412" / "comm").c_str(), 0644);
        EXPECT_EQ(asNobody(), 1);
    }
    ::close(live);
    fs::remove_all(dir);
}

// ---- The backend over a table -----------------------------------------------

class TableMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("dorv-table-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // The backend builds its table over the fake source here, which makes the one full read of
        // `present`.
        m.UseDeviceSource(std::make_unique<FakeSource>(s));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file standing in for a device node, holding its own name.
    std::string Node(const std::string& name)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path) << name;
        return path.string();
    }
    std::string ReadBack(HANDLE h)
    {
        char text[32] = {};
        DWORD done = 0;
        // Reads at most 31 bytes and keeps the last byte free.
        EXPECT_TRUE(m.ReadFile(h, text, sizeof text - 1, &done, nullptr));
        return std::string(text, done);
    }
    // How many interfaces of the class a list made now holds.
    DWORD Count(const GUID& cls)
    {
        // A fresh list on each call, so every count sees the table after any queued events.
        HDEVINFO set = m.SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        DWORD count = 0;
        while (m.SetupDiEnumDeviceInterfaces(set, nullptr, &cls, count, &data)) ++count;
        EXPECT_TRUE(m.SetupDiDestroyDeviceInfoList(set));
        return count;
    }
    // A disk whose nodes are files named after them.
    DeviceInterface NodeDisk(const std::string& name, const std::string& generic)
    {
        DeviceInterface iface = Disk(name);
        iface.devNode = Node(name);
        if (!generic.empty()) iface.passThroughNode = Node(generic);
        // Only queued; the next backend call that reads the table applies it.
        s.queue.push_back({DeviceSource::Read::Event, Added(iface)});
        return iface;
    }
    HANDLE Open(const std::wstring& path)
    {
        return m.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    }

    FakeSource::Shared s;
    LinuxBackend m;
    fs::path m_dir;
};

TEST_F(TableMachine, PassThroughOpensTheGenericNodeAndNeverTheBlockNode)
{
    const DeviceInterface withGeneric = NodeDisk("sdb", "sg2");
    const DeviceInterface without = NodeDisk("sdc", "");

    HANDLE h = Open(withGeneric.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << m.GetLastError();
    // The text read back names the node that was opened, and the generic node wins when there is
    // one.
    EXPECT_EQ(ReadBack(h), "sg2");
    EXPECT_TRUE(m.CloseHandle(h));
    h = Open(without.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << m.GetLastError();
    EXPECT_EQ(ReadBack(h), "sdc") << "no SCSI generic node: the block node serves";
    EXPECT_TRUE(m.CloseHandle(h));

    // The removal is only queued; the open brings the table up to date and finds no unit.
    s.queue.push_back({DeviceSource::Read::Event, Removed(withGeneric)});
    EXPECT_EQ(Open(withGeneric.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(TableMachine, ListsAndRefreshesReadOnlyTheTable)
{
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    s.queue.push_back({DeviceSource::Read::Event, Added(Other(sysguid::kHidInterface, "hidraw0"))});
    for (int round = 0; round < 20; ++round) {
        for (const GUID* cls : {&sysguid::kDiskInterface, &sysguid::kCdRomInterface, &sysguid::kHidInterface})
            EXPECT_EQ(Count(*cls), cls == &sysguid::kCdRomInterface ? 0u : 1u);
    }
    // Sixty rounds of listing and enumerating were served from the table alone.
    EXPECT_EQ(s.scans, 1u) << "only the read that made the table";
}

TEST_F(TableMachine, VolumeBroadcastsFollowTheTable)
{
    sys::DeviceChange change;
    EXPECT_FALSE(m.PollDeviceChange(change));
    s.queue.push_back({DeviceSource::Read::Event, Added(Disk("sdb"))});
    ASSERT_TRUE(m.PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVICEARRIVAL));
    // The new disk shows as drive D beside C; after its removal only C is left.
    EXPECT_NE(m.GetLogicalDrives() & (1u << 3), 0u);
    EXPECT_FALSE(m.PollDeviceChange(change));
    s.queue.push_back({DeviceSource::Read::Event, Removed(Disk("sdb"))});
    ASSERT_TRUE(m.PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(m.GetLogicalDrives(), 1u << 2);
    EXPECT_GE(m.DeviceChangeDescriptor(), 0) << "the loop may sleep on the monitor";
    EXPECT_EQ(s.scans, 1u);
}

std::vector<sys::DeviceNotice> Notices(LinuxBackend& m)
{
    std::vector<sys::DeviceNotice> all;
    sys::DeviceNotice notice;
    while (m.TakeDeviceNotice(notice)) all.push_back(notice);
    return all;
}

TEST_F(TableMachine, ANodeThatRefusesTheUserIsToldOncePerPlugIn)
{
    // A read-only sysfs file refuses a read-write open even to root.
    const char* locked = "/sys/kernel/uevent_seqnum";
    if (::access(locked, F_OK) != 0) GTEST_SKIP() << "no sysfs here";
    DeviceInterface unit = Disk("sdb");
    unit.devNode = Node("sdb");
    unit.passThroughNode = locked;
    s.queue.push_back({DeviceSource::Read::Event, Added(unit)});
    // Three failed opens during one plug-in give a single notice.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(Open(unit.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    std::vector<sys::DeviceNotice> told = Notices(m);
    ASSERT_EQ(told.size(), 1u) << "said once, however often the open fails";
    EXPECT_EQ(told[0].hardwareId, unit.hardwareIds.front());
    EXPECT_NE(told[0].text.find(L"cannot open /sys/kernel/uevent_seqnum"), std::wstring::npos);

    s.queue.push_back({DeviceSource::Read::Event, Removed(unit)});
    // A removal and re-add make a new plug-in, which is told again.
    s.queue.push_back({DeviceSource::Read::Event, Added(unit)});
    EXPECT_EQ(Open(unit.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Notices(m).size(), 1u) << "plugged in again: said again";
}

TEST_F(TableMachine, AUnitWithoutAGenericNodeIsToldOnce)
{
    DeviceInterface unit = Disk("sdb");
    unit.devNode = Node("sdb");
    s.queue.push_back({DeviceSource::Read::Event, Added(unit)});
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Both opens succeed through the block node, yet the missing generic node is told only
        // once.
        HANDLE h = Open(unit.path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(m.CloseHandle(h));
    }
    const std::vector<sys::DeviceNotice> told = Notices(m);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].text.find(L"has no SCSI generic node"), std::wstring::npos);
}

TEST(DeviceNotices, NameTheNodeTheErrorAndTheFix)
{
    // Each case lists phrases its notice must contain: the node, the text for its errno, and what
    // to do. A refused command on a block node points to the raw-I/O capability and to loading sg.
    const struct {
        NoticeKind kind;
        const char* node;
        int error;
        std::vector<const wchar_t*> words;
    } cases[] = {
        {NoticeKind::OpenRefused, "/dev/sg2", EACCES,
         {L"cannot open /dev/sg2", L"Permission denied", L"60-dorv.rules", L"/usr/lib/udev/rules.d/",
          L"read and write permission on /dev/sg2"}},
        {NoticeKind::CommandRefused, "/dev/sg2", EPERM,
         {L"refused a command on /dev/sg2", L"Operation not permitted", L"60-dorv.rules"}},
        {NoticeKind::CommandRefused, "/dev/sdb", EPERM,
         {L"refused a command on /dev/sdb", L"CAP_SYS_RAWIO", L"modprobe sg"}},
        {NoticeKind::NoGenericNode, "/dev/sdb", 0, {L"/dev/sdb has no SCSI generic node", L"modprobe sg"}},
    };
    for (const auto& c : cases) {
        const std::wstring text = NoticeText(c.kind, c.node, "/dev/sdb", c.error);
        for (const wchar_t* word : c.words)
            EXPECT_NE(text.find(word), std::wstring::npos) << static_cast<int>(c.kind) << " lacks a word";
    }
}

// ---- The real machine: loop devices stand in for USB units ------------------

// --once and --list look at the machine once: one read, no monitor socket.
TEST(DeviceTableMachine, ASingleLookReadsTheMachineOnceAndOpensNoMonitor)
{
    LinuxBackend m;
    // With watching off, no monitor is opened and the table polls.
    m.WatchDevices(false);
    EXPECT_EQ(m.DeviceChangeDescriptor(), -1);
    EXPECT_EQ(m.Table().Where(), DeviceSource::Kind::Polling);
    for (int i = 0; i < 3; ++i) {
        HDEVINFO set = m.SetupDiGetClassDevsW(&sysguid::kDiskInterface, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        m.SetupDiDestroyDeviceInfoList(set);
    }
    // Three list requests cost one full read; a single look does not read the machine again on
    // each call.
    EXPECT_EQ(m.Table().FullScans(), 1u);
}

TEST(DeviceTableMachine, LoopDeviceAttachAndDetachReachTheTable)
{
    const fs::path image = fs::temp_directory_path() / ("dorv-watch-" + std::to_string(::getpid()) + ".img");
    // Only the loop device over this test's own image counts, so loop
    // devices of tests running alongside change nothing.
    const auto describe = [&](udev_device* device) -> std::optional<DeviceInterface> {
        const char* backing = udev_device_get_sysattr_value(device, "loop/backing_file");
        const char* name = udev_device_get_sysname(device);
        // Anything without a name, or not backed by this test's image, is not an interface.
        if (!backing || !name || std::string(backing).find(image.string()) != 0) return std::nullopt;
        DeviceInterface iface = Disk(name);
        return iface;
    };
    // The second callback returns no interfaces, so only monitor events can fill the table.
    auto source = std::make_unique<UdevSource>(std::vector<std::string>{"block"}, describe,
                                               [] { return std::vector<DeviceInterface>{}; }, true);
    if (source->Where() == DeviceSource::Kind::Polling)
        GTEST_SKIP() << "no udev or kernel monitor can be opened here; the table's logic is covered above";
    DeviceTable table(std::move(source));
    std::ofstream(image) << std::string(1 << 20, '\0');
    // losetup prints the loop device it picked; no output means nothing was attached.
    FILE* pipe = ::popen(("losetup -f --show " + image.string() + " 2>/dev/null").c_str(), "r");
    char line[128] = {};
    const bool attached = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe) ::pclose(pipe);
    if (!attached) {
        fs::remove(image);
        GTEST_SKIP() << "no loop device can be attached here (needs losetup and root)";
    }
    std::string loop = line;
    // Strips the trailing newline from losetup's answer.
    loop.erase(loop.find_last_not_of('\n') + 1);

    // Events come asynchronously; give the kernel a moment, without
    // asserting anything about how long it took.
    const auto until = [&](bool present) {
        for (int i = 0; i < 500; ++i) {
            table.Pump();
            // Returns true once the table's emptiness matches `present`: up to 500 pumps 10 ms
            // apart, about five seconds.
            if (table.Interfaces().empty() != present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const bool arrived = until(true);
    // Detaches and removes the image before asserting, so a failure leaves nothing attached.
    std::system(("losetup -d " + loop).c_str());
    fs::remove(image);
    ASSERT_TRUE(arrived);
    EXPECT_EQ("/dev/" + table.Interfaces().at(0).sysName, loop);
    EXPECT_TRUE(until(false));
    // The constructor's read was the only full read.
    EXPECT_EQ(table.FullScans(), 1u) << "the monitor's events alone kept the table";
}

}  // namespace

namespace {

TEST_F(TableMachine, RestrictedToOneNodeItShowsAndOpensNothingElse)
{
    const DeviceInterface mine = NodeDisk("sdb", "sg2");
    const DeviceInterface other = NodeDisk("sdc", "sg3");
    s.queue.push_back({DeviceSource::Read::Event, Added(Other(sysguid::kHidInterface, "hidraw0"))});

    for (const std::string& node : {mine.passThroughNode, mine.devNode}) {
        // Either of the unit's nodes restricts the backend to that unit: other disks and all HID
        // interfaces vanish from lists and opens.
        m.ShowOnly(node);
        EXPECT_EQ(Count(sysguid::kDiskInterface), 1u) << node;
        EXPECT_EQ(Count(sysguid::kHidInterface), 0u) << node;
        HANDLE h = Open(mine.path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << node;
        EXPECT_EQ(ReadBack(h), "sg2");
        EXPECT_TRUE(m.CloseHandle(h));
        EXPECT_EQ(Open(other.path), INVALID_HANDLE_VALUE) << "another unit is not there for it";
        EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(TableMachine, UnitsAreNamedByTheirNodes)
{
    DeviceInterface both = Disk("sdb");
    both.passThroughNode = "/dev/sg2";
    const DeviceInterface blockOnly = Disk("sdc");
    s.queue.push_back({DeviceSource::Read::Event, Added(both)});
    s.queue.push_back({DeviceSource::Read::Event, Added(blockOnly)});
    // A unit with a generic node is named by it, with the block node in parentheses; a unit
    // without one is named by its block node.
    EXPECT_EQ(m.UnitName(both.path), L"/dev/sg2 (/dev/sdb)");
    EXPECT_EQ(m.UnitName(blockOnly.path), L"/dev/sdc");
    const std::wstring gone = L"\\\\?\\usbstor#disk&ven_x&prod_y&rev_1#z&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    EXPECT_EQ(m.UnitName(gone), gone) << "a unit that is not there keeps its path";
}

// A sysfs tree of its own: dev/char/<maj:min> of a real character node
// (/dev/null) pointing where each case says.
class UnitNodeCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("dorv-sysfs-" + std::to_string(::getpid()));
        fs::create_directories(m_root / "dev/char");
        struct stat st {};
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        // The dev/char entry is named after /dev/null's major and minor numbers, so resolving
        // /dev/null looks there.
        m_entry = m_root / "dev/char" / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The node's class device at `classDevice` (below devices/), its
    // parent device at `parent`.
    void Place(const std::string& classDevice, const std::string& parent)
    {
        // Mirrors sysfs: the class device holds a `device` link to its parent, and the dev/char
        // entry links to the class device.
        const fs::path dir = m_root / "devices" / classDevice;
        fs::create_directories(dir);
        fs::create_directories(m_root / "devices" / parent);
        fs::create_directory_symlink(m_root / "devices" / parent, dir / "device");
        fs::create_directory_symlink(dir, m_entry);
    }

    fs::path m_root, m_entry;
};

TEST_F(UnitNodeCheck, OnlyTheNodeOfAUsbStorageUnitIsTaken)
{
    const std::string usbScsi = "usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0";
    struct Case {
        const char* name;
        std::string node;
        std::string classDevice, parent;  // empty: no sysfs entry
        const char* why;                  // null: taken
    } cases[] = {
        {"Missing", "/nonexistent/sg9", "", "", "cannot be used"},
        {"PlainFile", (m_root / "dev").string(), "", "", "is no device node"},
        {"UnknownToSysfs", "/dev/null", "", "", "names no storage unit"},
        {"NotGeneric", "/dev/null", "virtual/tty/tty9", "virtual/tty9dev", "names no storage unit"},
        {"GenericOffUsb", "/dev/null", "ata1/host0/target0:0:0/0:0:0:0/scsi_generic/sg0",
         "ata1/host0/target0:0:0/0:0:0:0", "is not a USB storage unit"},
        {"GenericOnUsb", "/dev/null", usbScsi + "/scsi_generic/sg2", usbScsi, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty tree; a case without a class device leaves the entry
        // absent.
        fs::remove_all(m_root / "devices");
        fs::remove(m_entry);
        if (!c.classDevice.empty()) Place(c.classDevice, c.parent);
        std::string canonical, why;
        // On success canonical holds the resolved node; on refusal `why` says which check failed.
        const bool taken = ResolveUnitNode(c.node, m_root.string(), canonical, why);
        if (!c.why) {
            EXPECT_TRUE(taken) << why;
            EXPECT_EQ(canonical, "/dev/null");
        } else {
            EXPECT_FALSE(taken);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

}  // namespace
