// The Linux machine's table of present storage and HID interfaces, kept
// current from the udev monitor: the udev daemon's events when one runs
// (they come after its rules have set the node's access), else the
// kernel's. With a daemon, the kernel's removals are heard as well: the
// daemon's events do not reach a network namespace of its own (a service
// with PrivateNetwork=), the kernel's do, and a removal must never be
// missed. Listing interfaces, opening one and an unchanged refresh read
// the table and touch no sysfs file; each event describes only its own
// device, and the whole machine is read again only when the socket reports
// lost events or fails. Where no monitor can be opened (or
// DORV_DEVICE_POLL=1 asks for it) the machine is read again once a second.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <linux/filter.h>

#include "linuxsetupdi.h"

struct udev;
struct udev_monitor;

namespace linuxsys {

// Whether a device can carry a USB storage unit or its SCSI generic node:
// somewhere below a USB host controller's root hub, not a virtual device
// (loop, RAM, device-mapper, zram). Decided from the path alone.
bool UnderUsb(std::string_view sysPath);

// A socket filter for the kernel's device events (a classic BPF program)
// that drops events of virtual devices other than uhid's HID devices, and
// with `removalsOnly` every event that is not a removal, so that devices
// made and dropped elsewhere on the machine never wake the program.
std::vector<sock_filter> KernelEventFilter(bool removalsOnly);

// Whether a udev daemon serves the control socket at `controlPath`
// (/run/udev/control). A socket file left by a daemon that died answers no
// connection; where this process may not connect at all, a process named
// like the daemon is looked for under `procPath` (/proc).
bool UdevDaemonRuns(const std::string& controlPath, const std::string& procPath);

// One change, already described by the source.
struct DeviceEvent {
    bool remove = false;
    std::string sysPath;
    // The kernel's number of the event (the daemon passes it on); 0 when
    // unknown. An event no newer than the last one applied to its device
    // (the kernel's removal and the daemon's copy of it) changes nothing.
    uint64_t seqnum = 0;
    // Added or changed: what the device is now; none when it is no interface.
    std::optional<DeviceInterface> iface;
    // A SCSI generic node came or went: the SCSI device it belongs to and
    // its kernel name (empty when it went).
    std::string genericOf;
    std::string genericName;
};

class DeviceSource {
public:
    enum class Read { Event, Empty, Lost, Failed };
    enum class Kind { UdevMonitor, KernelMonitor, Polling };

    virtual ~DeviceSource() = default;
    // Every present interface, read afresh.
    virtual std::vector<DeviceInterface> ScanAll() = 0;
    // The next waiting change, without blocking. Lost: the socket dropped
    // events; Failed: it is of no further use.
    virtual Read Next(DeviceEvent& event) = 0;
    // The descriptor that becomes readable when a change waits; -1 when the
    // source has no monitor.
    virtual int Fd() const = 0;
    // False when surely nothing waits (a look without blocking); true when
    // something may.
    virtual bool MayHaveEvents() { return true; }
    virtual Kind Where() const = 0;
    // Gives up the monitor for good (after a failure).
    virtual void CloseMonitor() = 0;
};

// The real source: a udev monitor on `subsystems` ("block", "hidraw",
// "scsi_generic"), its events described by `describe`, and `scan` for a full
// read of the machine.
class UdevSource : public DeviceSource {
public:
    using Describe = std::function<std::optional<DeviceInterface>(udev_device*)>;
    using Scan = std::function<std::vector<DeviceInterface>()>;
    // Whether an event of this subsystem and sysfs path may concern an
    // interface at all; asked before anything is read about its device.
    using Admit = std::function<bool(std::string_view subsystem, std::string_view sysPath)>;

    UdevSource(std::vector<std::string> subsystems, Describe describe, Scan scan, bool allowMonitor,
               Admit admit = nullptr);
    ~UdevSource() override;
    UdevSource(const UdevSource&) = delete;
    UdevSource& operator=(const UdevSource&) = delete;

    std::vector<DeviceInterface> ScanAll() override { return m_scan(); }
    Read Next(DeviceEvent& event) override;
    int Fd() const override;
    bool MayHaveEvents() override;
    Kind Where() const override { return m_kind; }
    void CloseMonitor() override;

    // The storage and HID interfaces of this machine.
    static std::unique_ptr<UdevSource> ForThisMachine(bool allowMonitor);

private:
    Read ReadOne(udev_monitor* monitor, bool removalsOnly, DeviceEvent& event);

    Describe m_describe;
    Scan m_scan;
    Admit m_admit;
    Kind m_kind = Kind::Polling;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    udev_monitor* m_removals = nullptr;  // the kernel's, beside the daemon's
    int m_wait = -1;                      // epoll over both monitors
};

class DeviceTable {
public:
    explicit DeviceTable(std::unique_ptr<DeviceSource> source,
                         std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(1000));

    // Takes in what the source has to say; true when the table changed.
    // Costs one system call when nothing waits, none after a wait on Fd()
    // that found nothing (see SetWaited).
    bool Pump();
    // A wait on Fd() ended: readable or not. After one that was not, every
    // Pump until the next wait reads nothing: what arrives meanwhile makes
    // that wait end at once.
    void SetWaited(bool readable);
    // The present interfaces: disks, then CD-ROMs, then HID, each class in
    // kernel-name order (sdb before sdaa).
    std::vector<DeviceInterface> Interfaces() const;
    // The present interface with this Windows-form path (compared without
    // case); of several, the one Interfaces() lists first.
    std::optional<DeviceInterface> Find(std::wstring_view path) const;
    // Counts the table's changes.
    uint64_t Generation() const;
    int Fd() const;
    DeviceSource::Kind Where() const;
    // How many times the whole machine was read (for tests and the trace).
    unsigned FullScans() const;
    // How many device paths the table keeps an event number for: those
    // present and a bounded number of the latest ones gone.
    size_t RememberedPaths() const;

private:
    void Rescan();                  // m_lock held
    void Apply(DeviceEvent& event);  // m_lock held
    void Number(DeviceInterface& iface, const DeviceInterface* before);
    void Name(DeviceInterface& iface);  // m_lock held
    void ForgetGoneDevices();           // m_lock held
    void Put(std::string sysPath, DeviceInterface iface);            // m_lock held
    void Drop(std::map<std::string, DeviceInterface>::iterator it);  // m_lock held
    void IndexAll();                                                 // m_lock held
    void Remember(const DeviceEvent& event);                        // m_lock held

    mutable std::mutex m_lock;
    std::unique_ptr<DeviceSource> m_source;
    std::map<std::string, DeviceInterface> m_entries;  // by sysfs path
    // Case-folded interface path to the sysfs paths that carry it: opens
    // look up here, a refresh opens every unit.
    std::unordered_map<std::wstring, std::vector<std::string>> m_byPath;
    // The instance ids of the USB devices behind the entries: a serial number
    // shared with a device already present gives way to the place.
    usbnames::UsbInstances m_instances;
    std::map<std::string, uint64_t> m_lastSeqnum;      // by sysfs path
    // Paths no longer in the table, oldest first, with the number they went
    // with: their late copies are still refused for a while, then forgotten.
    std::deque<std::pair<std::string, uint64_t>> m_gone;
    std::chrono::milliseconds m_pollPeriod;
    std::chrono::steady_clock::time_point m_lastScan;
    uint64_t m_generation = 0;
    mutable std::optional<std::vector<DeviceInterface>> m_listed;  // Interfaces() as of m_listedGeneration
    mutable uint64_t m_listedGeneration = 0;
    bool m_quiet = false;  // the last wait on the monitor found nothing
    uint64_t m_nextPlugIn = 1;
    unsigned m_fullScans = 0;
};

}  // namespace linuxsys
