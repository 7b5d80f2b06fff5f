// A stream of device events, as the udev monitor delivers them, into the
// Linux machine's device table: additions, removals and changes of disks,
// CD-ROMs and HID devices on a few sysfs paths, SCSI generic nodes coming
// and going, event numbers out of order, lost events and a monitor that
// fails. After every batch the table must list its interfaces in order,
// find each by its path, and keep event numbers for a bounded set of paths.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "linuxdevicetable.h"
#include "udevwalk.h"
#include "wintext.h"

namespace {

using linuxsys::DeviceEvent;
using linuxsys::DeviceInterface;
using linuxsys::DeviceSource;

struct Stream {
    std::deque<std::pair<DeviceSource::Read, DeviceEvent>> queue;
    std::vector<DeviceInterface> present;  // what a full read finds
    bool monitor = true;
};

class StreamSource : public DeviceSource {
public:
    explicit StreamSource(Stream& stream) : m_stream(stream) {}
    std::vector<DeviceInterface> ScanAll() override { return m_stream.present; }
    Read Next(DeviceEvent& event) override
    {
        if (m_stream.queue.empty()) return Read::Empty;
        Read read = m_stream.queue.front().first;
        event = std::move(m_stream.queue.front().second);
        m_stream.queue.pop_front();
        return read;
    }
    // A descriptor number only: the table never waits on it.
    int Fd() const override { return m_stream.monitor ? 0 : -1; }
    Kind Where() const override { return m_stream.monitor ? Kind::KernelMonitor : Kind::Polling; }
    void CloseMonitor() override { m_stream.monitor = false; }

private:
    Stream& m_stream;
};

std::string SysPath(fuzz::Input& in) { return "/sys/devices/pci0/usb1/1-" + std::to_string(in.U8() % 12); }
std::string ScsiDevice(fuzz::Input& in) { return "/sys/devices/pci0/usb1/host" + std::to_string(in.U8() % 4); }

DeviceInterface Interface(fuzz::Input& in, const std::string& sysPath)
{
    static const GUID* const kClasses[] = {&sysguid::kDiskInterface, &sysguid::kCdRomInterface,
                                           &sysguid::kHidInterface};
    DeviceInterface iface;
    iface.interfaceClass = *kClasses[in.U8() % 3];
    const std::vector<uint8_t> name = in.Sized(8);
    iface.sysName.assign(name.begin(), name.end());
    iface.sysPath = sysPath;
    iface.path = in.WideUnits(24);
    iface.devNode = "/dev/" + iface.sysName;
    iface.scsiDevice = ScsiDevice(in);
    iface.hasMedia = in.Bit();
    return iface;
}

void CheckTable(const linuxsys::DeviceTable& table)
{
    const std::vector<DeviceInterface> list = table.Interfaces();
    auto order = [](const DeviceInterface& i) {
        return i.interfaceClass == sysguid::kDiskInterface ? 0 : i.interfaceClass == sysguid::kCdRomInterface ? 1 : 2;
    };
    for (size_t i = 1; i < list.size(); ++i) {
        const auto& a = list[i - 1];
        const auto& b = list[i];
        FUZZ_CHECK(order(a) < order(b) ||
                   (order(a) == order(b) && !linuxsys::KernelNameBefore(b.sysName, a.sysName)));
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const std::optional<DeviceInterface> found = table.Find(list[i].path);
        FUZZ_CHECK(found.has_value());
        FUZZ_CHECK(wintext::Folded(found->path) == wintext::Folded(list[i].path));
        // The first listed of those sharing the path.
        size_t first = i;
        for (size_t j = 0; j < list.size(); ++j)
            if (wintext::Folded(list[j].path) == wintext::Folded(list[i].path)) {
                first = j;
                break;
            }
        FUZZ_CHECK(found->sysPath == list[first].sysPath);
    }
    // Paths present, plus a bounded list of those gone.
    FUZZ_CHECK(table.RememberedPaths() <= list.size() + 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    Stream stream;
    for (int i = in.U8() % 4; i > 0; --i) stream.present.push_back(Interface(in, SysPath(in)));
    linuxsys::DeviceTable table(std::make_unique<StreamSource>(stream), std::chrono::milliseconds(0));
    CheckTable(table);

    uint64_t seqnum = 1000;
    while (!in.Empty()) {
        const uint8_t op = in.U8();
        DeviceEvent event;
        event.sysPath = SysPath(in);
        // Mostly newer numbers, now and then a late copy or none at all.
        const uint8_t step = in.U8();
        event.seqnum = step == 0 ? 0 : step < 200 ? (seqnum += step) : seqnum - (step - 200);
        switch (op % 6) {
        case 0: event.iface = Interface(in, event.sysPath); break;
        case 1: event.remove = true; break;
        case 2: {
            event.genericOf = ScsiDevice(in);
            const std::vector<uint8_t> name = in.Sized(6);
            event.genericName.assign(name.begin(), name.end());
            event.remove = event.genericName.empty();
            event.sysPath = event.genericOf + "/scsi_generic/sg" + std::to_string(op);
            break;
        }
        case 3: stream.queue.push_back({DeviceSource::Read::Lost, {}}); continue;
        case 4: stream.queue.push_back({DeviceSource::Read::Failed, {}}); continue;
        default:  // the full read finds something else from now on
            if (stream.present.size() < 16) stream.present.push_back(Interface(in, event.sysPath));
            else stream.present.clear();
            continue;
        }
        stream.queue.push_back({DeviceSource::Read::Event, std::move(event)});
        if (op & 0x80) {
            table.Pump();
            CheckTable(table);
        }
    }
    table.Pump();
    CheckTable(table);
    return 0;
}
