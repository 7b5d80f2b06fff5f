#include "linuxdevicetable.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linuxhid.h"
#include "udevwalk.h"
#include "wintext.h"

namespace linuxsys {

namespace {

// Enough for the burst of a hub full of units; an unprivileged process gets
// what net.core.rmem_max allows, and a dropped event costs one full read.
constexpr int kReceiveBuffer = 1 << 20;
// Device paths gone from the table whose event numbers are kept: enough for
// the daemon's copies of a burst of removals to arrive late.
constexpr size_t kGoneRemembered = 256;

int ClassOrder(const DeviceInterface& iface)
{
    if (iface.interfaceClass == sysguid::kDiskInterface) return 0;
    if (iface.interfaceClass == sysguid::kCdRomInterface) return 1;
    return 2;
}

// A total order, so that the list and a lookup agree on which of two
// interfaces with the same path comes first.
bool ListedBefore(const DeviceInterface& a, const DeviceInterface& b)
{
    if (ClassOrder(a) != ClassOrder(b)) return ClassOrder(a) < ClassOrder(b);
    if (a.sysName != b.sysName) return KernelNameBefore(a.sysName, b.sysName);
    return a.sysPath < b.sysPath;
}

// Classic BPF, as the kernel runs it on each message before it is queued.
sock_filter Op(uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0) { return sock_filter{code, jt, jf, k}; }

uint32_t Word(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 | static_cast<unsigned char>(text[3]);
}

// Closes a program whose jumps are written with symbolic targets: a jump
// field of kAccept or kDrop goes to the matching return at the end.
constexpr uint8_t kAccept = 0xFE;
constexpr uint8_t kDrop = 0xFF;
std::vector<sock_filter> Resolve(std::vector<sock_filter> program)
{
    const size_t accept = program.size();
    const size_t drop = accept + 1;
    for (size_t i = 0; i < program.size(); ++i) {
        for (uint8_t* jump : {&program[i].jt, &program[i].jf}) {
            if (*jump == kAccept) *jump = static_cast<uint8_t>(accept - i - 1);
            if (*jump == kDrop) *jump = static_cast<uint8_t>(drop - i - 1);
        }
    }
    program.push_back(Op(BPF_RET | BPF_K, 0xFFFFFFFFu));
    program.push_back(Op(BPF_RET | BPF_K, 0));
    return program;
}

bool SameEntry(const DeviceInterface& a, const DeviceInterface& b)
{
    return a.path == b.path && a.devNode == b.devNode && a.passThroughNode == b.passThroughNode &&
           a.hasMedia == b.hasMedia && a.hardwareIds == b.hardwareIds && a.interfaceClass == b.interfaceClass &&
           a.plugIn == b.plugIn;
}

}  // namespace

bool UnderUsb(std::string_view sysPath)
{
    if (sysPath.find("/devices/virtual/") != std::string_view::npos) return false;
    // The root hub's folder is usbN; everything behind it carries that component.
    for (size_t at = sysPath.find("/usb"); at != std::string_view::npos; at = sysPath.find("/usb", at + 1)) {
        size_t end = at + 4;
        while (end < sysPath.size() && sysPath[end] >= '0' && sysPath[end] <= '9') ++end;
        if (end > at + 4 && end < sysPath.size() && sysPath[end] == '/') return true;
    }
    return false;
}

std::vector<sock_filter> KernelEventFilter(bool removalsOnly)
{
    // A kernel event starts "ACTION@DEVPATH\0"; the actions have 3 to 7
    // letters. Anything shorter than a plain event is left to be read.
    std::vector<sock_filter> p;
    // The four bytes at `at` read `text`: on to the next test, else jump.
    const auto wordIs = [&p](uint32_t at, const char (&text)[5], uint8_t jt, uint8_t jf) {
        p.push_back(Op(BPF_LD | BPF_W | BPF_ABS, at));
        p.push_back(Op(BPF_JMP | BPF_JEQ | BPF_K, Word(text), jt, jf));
    };
    p.push_back(Op(BPF_LD | BPF_W | BPF_LEN, 0));
    p.push_back(Op(BPF_JMP | BPF_JGE | BPF_K, 48, 0, kAccept));
    if (removalsOnly) {
        wordIs(0, "remo", 0, kDrop);
        p.push_back(Op(BPF_LD | BPF_H | BPF_ABS, 4));
        p.push_back(Op(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t{'v'} << 8) | 'e', 0, kDrop));
    }
    for (uint32_t at : {3u, 4u, 5u, 6u, 7u}) {
        // Where the '@' is, the path starts; "/devices/virtual/" is dropped
        // unless "misc/uhid/" follows.
        const size_t next = p.size();
        p.push_back(Op(BPF_LD | BPF_B | BPF_ABS, at));
        p.push_back(Op(BPF_JMP | BPF_JEQ | BPF_K, '@', 0, 0));  // jf: the next position, set below
        wordIs(at + 1, "/dev", 0, kAccept);
        wordIs(at + 5, "ices", 0, kAccept);
        wordIs(at + 9, "/vir", 0, kAccept);
        wordIs(at + 13, "tual", 0, kAccept);
        wordIs(at + 17, "/mis", 0, kDrop);
        wordIs(at + 21, "c/uh", 0, kDrop);
        wordIs(at + 24, "hid/", kAccept, kDrop);
        p[next + 1].jf = static_cast<uint8_t>(p.size() - (next + 1) - 1);
    }
    // No '@' where an action ends: not a kernel event; the reader judges.
    return Resolve(std::move(p));
}

bool UdevDaemonRuns(const std::string& controlPath, const std::string& procPath)
{
    sockaddr_un address{};
    if (controlPath.size() >= sizeof address.sun_path || ::access(controlPath.c_str(), F_OK) != 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, controlPath.c_str(), controlPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;  // cannot tell: as the file says
    const int done = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (done == 0 || error == EAGAIN) return true;
    if (error == ECONNREFUSED || error == ENOENT) return false;
    // Not ours to connect to (an ordinary user): look for the daemon itself.
    DIR* dir = ::opendir(procPath.c_str());
    if (!dir) return true;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char comm[32] = {};
        const int commFd = ::open((procPath + "/" + entry->d_name + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
        if (commFd < 0) continue;
        const ssize_t got = ::read(commFd, comm, sizeof comm - 1);
        ::close(commFd);
        const std::string_view name(comm, got > 0 ? static_cast<size_t>(got) : 0);
        if (name == "systemd-udevd\n" || name == "udevd\n") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// ---- The udev source --------------------------------------------------------

namespace {

bool AttachKernelFilter(udev_monitor* monitor, bool removalsOnly)
{
    std::vector<sock_filter> program = KernelEventFilter(removalsOnly);
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return ::setsockopt(udev_monitor_get_fd(monitor), SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0;
}

udev_monitor* OpenMonitor(udev* context, const char* source, const std::vector<std::string>& subsystems)
{
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
    bool ok = monitor != nullptr;
    for (const std::string& subsystem : subsystems)
        ok = ok && udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem.c_str(), nullptr) >= 0;
    if (ok) udev_monitor_set_receive_buffer_size(monitor, kReceiveBuffer);  // a smaller one still works
    ok = ok && udev_monitor_enable_receiving(monitor) >= 0;
    if (!ok) {
        if (monitor) udev_monitor_unref(monitor);
        return nullptr;
    }
    const int fd = udev_monitor_get_fd(monitor);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    return monitor;
}

bool Watch(int wait, udev_monitor* monitor)
{
    epoll_event event{};
    event.events = EPOLLIN;
    return ::epoll_ctl(wait, EPOLL_CTL_ADD, udev_monitor_get_fd(monitor), &event) == 0;
}

}  // namespace

UdevSource::UdevSource(std::vector<std::string> subsystems, Describe describe, Scan scan, bool allowMonitor,
                       Admit admit)
    : m_describe(std::move(describe)), m_scan(std::move(scan)), m_admit(std::move(admit))
{
    if (!allowMonitor || (m_udev = udev_new()) == nullptr) return;
    // Without a running daemon a "udev" monitor would open but stay silent;
    // the kernel's own events are the ones to read then, also where a daemon
    // that died left its control socket behind.
    const bool daemon = UdevDaemonRuns("/run/udev/control", "/proc");
    m_monitor = OpenMonitor(m_udev, daemon ? "udev" : "kernel", subsystems);
    if (daemon && m_monitor) m_removals = OpenMonitor(m_udev, "kernel", subsystems);
    // Without the filter every device event of the machine wakes the
    // program; it still works, only at more cost.
    if (m_admit && m_monitor && !daemon && !AttachKernelFilter(m_monitor, false))
        TraceFailure("setsockopt", "SO_ATTACH_FILTER", errno);
    if (m_admit && m_removals && !AttachKernelFilter(m_removals, true))
        TraceFailure("setsockopt", "SO_ATTACH_FILTER", errno);
    m_wait = m_monitor ? ::epoll_create1(EPOLL_CLOEXEC) : -1;
    if (m_wait < 0 || !Watch(m_wait, m_monitor) || (m_removals && !Watch(m_wait, m_removals))) {
        Trace("no udev monitor can be opened: the machine's devices are read again once a second");
        CloseMonitor();
        return;
    }
    m_kind = daemon ? Kind::UdevMonitor : Kind::KernelMonitor;
}

UdevSource::~UdevSource() { CloseMonitor(); }

void UdevSource::CloseMonitor()
{
    if (m_wait >= 0) ::close(m_wait);
    if (m_removals) udev_monitor_unref(m_removals);
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    m_wait = -1;
    m_removals = nullptr;
    m_monitor = nullptr;
    m_udev = nullptr;
    m_kind = Kind::Polling;
}

int UdevSource::Fd() const { return m_wait; }

bool UdevSource::MayHaveEvents()
{
    if (m_wait < 0) return false;
    epoll_event event{};
    const int ready = ::epoll_wait(m_wait, &event, 1, 0);
    return ready != 0;  // an error is looked into by reading
}

DeviceSource::Read UdevSource::Next(DeviceEvent& event)
{
    if (!m_monitor) return Read::Empty;
    const Read read = ReadOne(m_monitor, false, event);
    if (read != Read::Empty || !m_removals) return read;
    return ReadOne(m_removals, true, event);
}

DeviceSource::Read UdevSource::ReadOne(udev_monitor* monitor, bool removalsOnly, DeviceEvent& event)
{
    for (;;) {
        errno = 0;
        UdevPtr<udev_device> device(udev_monitor_receive_device(monitor));
        if (!device) {
            const int error = errno;
            if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return Read::Empty;
            TraceFailure("recvmsg", "udev monitor", error);
            if (error == ENOBUFS) return Read::Lost;
            return Read::Failed;
        }
        const char* action = udev_device_get_action(device.get());
        const bool remove = action && std::strcmp(action, "remove") == 0;
        // The kernel's other events come again from the daemon, once its
        // rules have run.
        if (removalsOnly && !remove) continue;
        const char* subsystem = udev_device_get_subsystem(device.get());
        const char* sysPath = udev_device_get_syspath(device.get());
        if (!sysPath) return Read::Lost;
        if (m_admit && !m_admit(subsystem ? subsystem : "", sysPath)) continue;
        event = DeviceEvent{};
        event.sysPath = sysPath;
        event.remove = remove;
        event.seqnum = udev_device_get_seqnum(device.get());
        // A renamed device leaves its old path behind: read everything again.
        if (action && std::strcmp(action, "move") == 0) return Read::Lost;
        if (subsystem && std::strcmp(subsystem, "scsi_generic") == 0) {
            const size_t cut = event.sysPath.rfind("/scsi_generic/");
            if (cut == std::string::npos) continue;
            event.genericOf = event.sysPath.substr(0, cut);
            if (!event.remove) {
                const char* name = udev_device_get_sysname(device.get());
                event.genericName = name ? name : "";
            }
            return Read::Event;
        }
        if (!event.remove) event.iface = m_describe(device.get());
        return Read::Event;
    }
}

std::unique_ptr<UdevSource> UdevSource::ForThisMachine(bool allowMonitor)
{
    const auto describe = [](udev_device* device) -> std::optional<DeviceInterface> {
        const char* subsystem = udev_device_get_subsystem(device);
        if (subsystem && std::strcmp(subsystem, "block") == 0) return storage::Describe(device);
        if (subsystem && std::strcmp(subsystem, "hidraw") == 0) return hid::Describe(device);
        return std::nullopt;
    };
    const auto scan = [] {
        std::vector<DeviceInterface> all = storage::Scan();
        std::vector<DeviceInterface> hids = hid::Scan();
        all.insert(all.end(), hids.begin(), hids.end());
        return all;
    };
    // Storage comes over USB only; HID devices may be virtual (uhid).
    const auto admit = [](std::string_view subsystem, std::string_view sysPath) {
        return subsystem == "hidraw" || UnderUsb(sysPath);
    };
    return std::make_unique<UdevSource>(std::vector<std::string>{"block", "hidraw", "scsi_generic"}, describe, scan,
                                        allowMonitor, admit);
}

// ---- The table --------------------------------------------------------------

DeviceTable::DeviceTable(std::unique_ptr<DeviceSource> source, std::chrono::milliseconds pollPeriod)
    : m_source(std::move(source)), m_pollPeriod(pollPeriod)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Rescan();
}

void DeviceTable::Number(DeviceInterface& iface, const DeviceInterface* before)
{
    // The same unit at the same place keeps its number; anything else is a new plug-in.
    iface.plugIn = before && before->path == iface.path ? before->plugIn : m_nextPlugIn++;
}

void DeviceTable::Name(DeviceInterface& iface)
{
    if (!iface.usb.port.empty()) NameAfter(iface, m_instances.Attach(iface.usb));
}

void DeviceTable::ForgetGoneDevices()
{
    std::vector<std::string> ports;
    for (const auto& [sysPath, iface] : m_entries) ports.push_back(iface.usb.port);
    m_instances.Retain(ports);
}

void DeviceTable::Rescan()
{
    std::map<std::string, DeviceInterface> next;
    std::vector<DeviceInterface> found = m_source->ScanAll();
    // Devices gone meanwhile give up their serial numbers before the new ones ask.
    std::vector<std::string> ports;
    for (const DeviceInterface& iface : found) ports.push_back(iface.usb.port);
    m_instances.Retain(ports);
    for (DeviceInterface& iface : found) {
        Name(iface);
        const auto before = m_entries.find(iface.sysPath);
        Number(iface, before == m_entries.end() ? nullptr : &before->second);
        std::string key = iface.sysPath;
        next.insert_or_assign(std::move(key), std::move(iface));
    }
    const bool same = next.size() == m_entries.size() &&
                      std::equal(next.begin(), next.end(), m_entries.begin(), [](const auto& a, const auto& b) {
                          return a.first == b.first && SameEntry(a.second, b.second);
                      });
    if (!same) ++m_generation;
    m_entries = std::move(next);
    m_listed.reset();
    IndexAll();
    // The full read supersedes what events said of paths that are gone.
    std::erase_if(m_lastSeqnum, [&](const auto& last) { return !m_entries.contains(last.first); });
    m_gone.clear();
    m_lastScan = std::chrono::steady_clock::now();
    ++m_fullScans;
}

void DeviceTable::Apply(DeviceEvent& event)
{
    if (event.seqnum) {
        const auto last = m_lastSeqnum.find(event.sysPath);
        if (last != m_lastSeqnum.end() && event.seqnum <= last->second) return;
        Remember(event);
    }
    if (!event.genericOf.empty()) {
        const std::string node = event.genericName.empty() ? std::string() : "/dev/" + event.genericName;
        for (auto& [path, iface] : m_entries) {
            if (iface.scsiDevice != event.genericOf || iface.passThroughNode == node) continue;
            iface.passThroughNode = node;
            ++m_generation;
        }
        return;
    }
    const auto it = m_entries.find(event.sysPath);
    if (event.remove || !event.iface) {
        if (!event.seqnum) m_lastSeqnum.erase(event.sysPath);
        if (it == m_entries.end()) return;
        Drop(it);
        ForgetGoneDevices();
        ++m_generation;
        return;
    }
    DeviceInterface& iface = *event.iface;
    iface.sysPath = event.sysPath;
    Name(iface);
    Number(iface, it == m_entries.end() ? nullptr : &it->second);
    if (it != m_entries.end() && SameEntry(it->second, iface)) return;
    if (it != m_entries.end()) Drop(it);
    Put(event.sysPath, std::move(iface));
    ++m_generation;
}

void DeviceTable::Remember(const DeviceEvent& event)
{
    m_lastSeqnum[event.sysPath] = event.seqnum;
    // A path that stays is remembered while it is in the table; one that
    // goes (or never was an interface) joins the bounded list of the gone.
    const bool stays = !event.remove && event.genericOf.empty() && event.iface;
    if (stays) return;
    m_gone.emplace_back(event.sysPath, event.seqnum);
    while (m_gone.size() > kGoneRemembered) {
        const auto& [path, seqnum] = m_gone.front();
        const auto last = m_lastSeqnum.find(path);
        if (last != m_lastSeqnum.end() && last->second == seqnum && !m_entries.contains(path)) m_lastSeqnum.erase(last);
        m_gone.pop_front();
    }
}

void DeviceTable::Put(std::string sysPath, DeviceInterface iface)
{
    m_byPath[wintext::Folded(iface.path)].push_back(sysPath);
    m_entries.insert_or_assign(std::move(sysPath), std::move(iface));
}

void DeviceTable::Drop(std::map<std::string, DeviceInterface>::iterator it)
{
    const std::wstring key = wintext::Folded(it->second.path);
    if (const auto holders = m_byPath.find(key); holders != m_byPath.end()) {
        std::erase(holders->second, it->first);
        if (holders->second.empty()) m_byPath.erase(holders);
    }
    m_entries.erase(it);
}

void DeviceTable::IndexAll()
{
    m_byPath.clear();
    for (const auto& [sysPath, iface] : m_entries) m_byPath[wintext::Folded(iface.path)].push_back(sysPath);
}

bool DeviceTable::Pump()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t before = m_generation;
    if (m_source->Fd() < 0) {
        if (std::chrono::steady_clock::now() - m_lastScan >= m_pollPeriod) Rescan();
        return m_generation != before;
    }
    if (m_quiet || !m_source->MayHaveEvents()) return false;
    bool lost = false;
    for (;;) {
        DeviceEvent event;
        const DeviceSource::Read read = m_source->Next(event);
        if (read == DeviceSource::Read::Empty) break;
        if (read == DeviceSource::Read::Event) {
            Apply(event);
        } else if (read == DeviceSource::Read::Lost) {
            lost = true;  // the rest of the queue is read first, then the machine once
        } else {
            Trace("the udev monitor failed: the machine's devices are read again once a second");
            m_source->CloseMonitor();
            lost = true;
            break;
        }
    }
    if (lost) Rescan();
    return m_generation != before;
}

void DeviceTable::SetWaited(bool readable)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_quiet = !readable;
}

std::vector<DeviceInterface> DeviceTable::Interfaces() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Sorted once per change of the table, not once per list.
    if (!m_listed || m_listedGeneration != m_generation) {
        m_listed.emplace();
        m_listed->reserve(m_entries.size());
        for (const auto& [path, iface] : m_entries) m_listed->push_back(iface);
        std::sort(m_listed->begin(), m_listed->end(), ListedBefore);
        m_listedGeneration = m_generation;
    }
    return *m_listed;
}

std::optional<DeviceInterface> DeviceTable::Find(std::wstring_view path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto holders = m_byPath.find(wintext::Folded(path));
    if (holders == m_byPath.end()) return std::nullopt;
    const DeviceInterface* best = nullptr;
    for (const std::string& sysPath : holders->second) {
        const auto it = m_entries.find(sysPath);
        if (it != m_entries.end() && (!best || ListedBefore(it->second, *best))) best = &it->second;
    }
    if (!best) return std::nullopt;
    return *best;
}

uint64_t DeviceTable::Generation() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generation;
}

int DeviceTable::Fd() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_source->Fd();
}

DeviceSource::Kind DeviceTable::Where() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_source->Where();
}

unsigned DeviceTable::FullScans() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fullScans;
}

size_t DeviceTable::RememberedPaths() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastSeqnum.size();
}

}  // namespace linuxsys
