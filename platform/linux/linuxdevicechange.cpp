#include "linuxdevicechange.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "linuxbackend.h"
#include "linuxsetupdi.h"
#include "textconv.h"

namespace linuxsys {

namespace {

constexpr int kFirstLetter = 3;  // D: A to C belong to floppies and the system drive
constexpr int kLastLetter = 25;  // Z
constexpr auto kMonitorRecheck = std::chrono::seconds(10);

DWORD MaskOf(int letter) { return letter < 0 ? 0u : (1u << letter); }

}  // namespace

sys::DeviceChange VolumeBroadcast(UINT eventType, DWORD unitMask, WORD flags)
{
    sys::DeviceChange change;
    change.nEventType = eventType;
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = unitMask;
    volume.dbcv_flags = flags;
    std::memcpy(change.data, &volume, sizeof volume);
    change.dataSize = sizeof volume;
    return change;
}

// ---- Bookkeeping ------------------------------------------------------------

int VolumeTracker::LetterOf(const std::string& sysName) const
{
    const auto it = m_units.find(sysName);
    return it == m_units.end() ? -1 : it->second.letter;
}

DWORD VolumeTracker::LetterMask() const
{
    DWORD mask = 0;
    for (const auto& [name, held] : m_units) mask |= MaskOf(held.letter);
    return mask;
}

UINT VolumeTracker::DriveTypeOf(int letter) const
{
    for (const auto& [name, held] : m_units)
        if (letter >= 0 && held.letter == letter) return held.isCdRom ? DRIVE_CDROM : DRIVE_REMOVABLE;
    return DRIVE_NO_ROOT_DIR;
}

int VolumeTracker::ChooseLetter(const std::string& identity) const
{
    std::set<int> taken;
    for (const auto& [name, held] : m_units)
        if (held.letter >= 0) taken.insert(held.letter);
    const auto remembered = m_rememberedLetters.find(identity);
    if (remembered != m_rememberedLetters.end() && !taken.count(remembered->second)) return remembered->second;

    std::set<int> promised;
    for (const auto& [other, letter] : m_rememberedLetters)
        if (other != identity) promised.insert(letter);
    for (int letter = kFirstLetter; letter <= kLastLetter; ++letter)
        if (!taken.count(letter) && !promised.count(letter)) return letter;
    for (int letter = kFirstLetter; letter <= kLastLetter; ++letter)
        if (!taken.count(letter)) return letter;
    return -1;
}

std::vector<sys::DeviceChange> VolumeTracker::Update(const std::vector<BlockUnit>& now)
{
    std::vector<sys::DeviceChange> changes;
    const bool announce = m_started;
    m_started = true;

    // Removals first, so a unit swapped for another frees its letter in time.
    for (auto it = m_units.begin(); it != m_units.end();) {
        const BlockUnit* seen = nullptr;
        for (const auto& unit : now)
            if (unit.sysName == it->first) seen = &unit;
        Held& held = it->second;
        const bool sameUnit = seen && seen->identity == held.identity;
        if (held.hasMedia && (!sameUnit || !seen->hasMedia)) {
            if (announce) changes.push_back(VolumeBroadcast(DBT_DEVICEREMOVECOMPLETE, MaskOf(held.letter), 0));
            held.hasMedia = false;
            held.letter = -1;
        }
        if (!sameUnit)
            it = m_units.erase(it);
        else
            ++it;
    }

    for (const auto& unit : now) {
        auto it = m_units.find(unit.sysName);
        const bool knownEmpty = it != m_units.end();
        if (!knownEmpty) it = m_units.emplace(unit.sysName, Held{unit.identity, false, -1, unit.isCdRom}).first;
        Held& held = it->second;
        if (!unit.hasMedia || held.hasMedia) continue;
        held.hasMedia = true;
        held.letter = ChooseLetter(unit.identity);
        if (held.letter >= 0) m_rememberedLetters[unit.identity] = held.letter;
        // A unit that was there without a medium has had one put in.
        if (announce)
            changes.push_back(
                VolumeBroadcast(DBT_DEVICEARRIVAL, MaskOf(held.letter), knownEmpty ? WORD{DBTF_MEDIA} : WORD{0}));
    }
    return changes;
}

// ---- Watching ---------------------------------------------------------------

std::vector<BlockUnit> VolumeWatcher::ScanUsbUnits()
{
    std::vector<BlockUnit> units;
    for (const auto kind : {storage::Kind::Disk, storage::Kind::CdRom})
        for (const auto& iface : storage::Scan(kind))
            units.push_back({iface.sysName, textconv::ToUtf8(iface.path), iface.hasMedia, kind == storage::Kind::CdRom});
    return units;
}

VolumeWatcher::VolumeWatcher(Scanner scan, bool allowMonitor, std::chrono::milliseconds pollPeriod)
    : m_scan(std::move(scan)), m_pollPeriod(pollPeriod)
{
    if (allowMonitor && (m_udev = udev_new()) != nullptr) {
        // Without a running daemon a "udev" monitor would open but stay
        // silent; the kernel's own events are the ones to read then.
        const bool daemon = ::access("/run/udev/control", F_OK) == 0;
        m_monitor = udev_monitor_new_from_netlink(m_udev, daemon ? "udev" : "kernel");
        if (m_monitor && (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0 ||
                          udev_monitor_enable_receiving(m_monitor) < 0)) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
        }
        if (m_monitor) {
            const int fd = udev_monitor_get_fd(m_monitor);
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
            m_source = daemon ? Source::UdevMonitor : Source::KernelMonitor;
        }
    }
    m_tracker.Update(m_scan());
    m_lastScan = std::chrono::steady_clock::now();
}

VolumeWatcher::~VolumeWatcher()
{
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
}

void VolumeWatcher::Refresh(const std::vector<std::string>& gone)
{
    std::vector<BlockUnit> now = m_scan();
    // A unit whose removal was announced may linger in sysfs for a moment.
    std::erase_if(now, [&](const BlockUnit& unit) {
        return std::find(gone.begin(), gone.end(), unit.sysName) != gone.end();
    });
    for (auto& change : m_tracker.Update(now)) m_pending.push_back(change);
    m_lastScan = std::chrono::steady_clock::now();
}

bool VolumeWatcher::Poll(sys::DeviceChange& out)
{
    if (m_pending.empty()) {
        if (m_monitor) {
            bool changed = false;
            std::vector<std::string> gone;
            while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
                changed = true;
                const char* action = udev_device_get_action(device);
                const char* name = udev_device_get_sysname(device);
                if (action && name && std::strcmp(action, "remove") == 0) gone.emplace_back(name);
                udev_device_unref(device);
            }
            // A full socket drops events; a slow second look catches up.
            if (changed || std::chrono::steady_clock::now() - m_lastScan >= kMonitorRecheck) Refresh(gone);
        } else if (std::chrono::steady_clock::now() - m_lastScan >= m_pollPeriod) {
            Refresh({});
        }
    }
    if (m_pending.empty()) return false;
    out = m_pending.front();
    m_pending.pop_front();
    return true;
}

const VolumeTracker& VolumeWatcher::Current()
{
    if (m_pending.empty() && std::chrono::steady_clock::now() - m_lastScan >= m_pollPeriod) Refresh({});
    return m_tracker;
}

VolumeWatcher& LinuxBackend::Volumes()
{
    if (!m_volumes) {
        const char* poll = std::getenv("DORV_DEVICE_POLL");
        const bool polling = poll && std::strcmp(poll, "1") == 0;
        m_volumes = std::make_shared<VolumeWatcher>(&VolumeWatcher::ScanUsbUnits, !polling);
    }
    return *m_volumes;
}

bool LinuxBackend::PollDeviceChange(sys::DeviceChange& out)
{
    std::lock_guard<std::mutex> guard(m_volumesLock);
    return Volumes().Poll(out);
}

// C: stands for the system's own disk; USB units with a medium hold the
// letters their broadcasts named.
DWORD LinuxBackend::GetLogicalDrives()
{
    std::lock_guard<std::mutex> guard(m_volumesLock);
    return (1u << 2) | Volumes().Current().LetterMask();
}

UINT LinuxBackend::GetDriveTypeW(LPCWSTR lpRootPathName)
{
    if (lpRootPathName == nullptr) return DRIVE_FIXED;  // the current directory's drive
    const wchar_t letter = lpRootPathName[0];
    if (letter == L'\0') return DRIVE_NO_ROOT_DIR;
    const bool rootForm = lpRootPathName[1] == L':' &&
                          (lpRootPathName[2] == L'\\' || lpRootPathName[2] == L'/' || lpRootPathName[2] == L'\0') &&
                          (lpRootPathName[2] == L'\0' || lpRootPathName[3] == L'\0');
    if (!rootForm) return DRIVE_NO_ROOT_DIR;
    int index = -1;
    if (letter >= L'A' && letter <= L'Z') index = letter - L'A';
    if (letter >= L'a' && letter <= L'z') index = letter - L'a';
    if (index < 0) return DRIVE_NO_ROOT_DIR;
    if (index == 2) return DRIVE_FIXED;
    std::lock_guard<std::mutex> guard(m_volumesLock);
    return Volumes().Current().DriveTypeOf(index);
}

}  // namespace linuxsys
