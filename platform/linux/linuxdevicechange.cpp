// Volume arrival and removal broadcasts on the Linux machine: the storage
// units among the device table's interfaces, handed to the shared tracker
// (volumes.h). Partitions only trigger a fresh look; they never make
// broadcasts of their own, so unplugging a unit gives exactly one removal.
// A look at the units is taken whenever the table has changed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "linuxbackend.h"
#include "linuxdevicetable.h"
#include "linuxsetupdi.h"
#include "textconv.h"

namespace linuxsys {

// ---- Watching ---------------------------------------------------------------

namespace {

// The storage units among a table's interfaces.
std::vector<volumes::Unit> BlockUnitsOf(const std::vector<DeviceInterface>& interfaces)
{
    std::vector<volumes::Unit> units;
    for (const auto& iface : interfaces) {
        if (iface.interfaceClass == sysguid::kHidInterface) continue;
        units.push_back({iface.sysName, textconv::ToUtf8(iface.path), iface.hasMedia,
                         iface.interfaceClass == sysguid::kCdRomInterface});
    }
    return units;
}

}  // namespace

DeviceTable& LinuxBackend::Table()
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    if (!m_table) {
        const char* poll = std::getenv("DORV_DEVICE_POLL");
        const bool polling = poll && std::strcmp(poll, "1") == 0;
        // A single look reads the machine once, when the table is made.
        const auto period = m_watchDevices ? std::chrono::milliseconds(1000) : std::chrono::hours(24 * 365 * 100);
        m_table = std::make_unique<DeviceTable>(UdevSource::ForThisMachine(!polling && m_watchDevices), period);
    }
    return *m_table;
}

void LinuxBackend::UseDeviceSource(std::unique_ptr<DeviceSource> source, std::chrono::milliseconds pollPeriod)
{
    std::scoped_lock guard(m_tableLock, m_volumesLock);
    m_table = std::make_unique<DeviceTable>(std::move(source), pollPeriod);
    m_volumesSeen = false;
    m_tracker = volumes::Tracker{};
    m_pendingVolumes.clear();
}

void LinuxBackend::TrackVolumes()
{
    DeviceTable& table = Table();
    table.Pump();
    const uint64_t generation = table.Generation();
    if (m_volumesSeen && generation == m_volumesGeneration) return;
    m_volumesSeen = true;
    m_volumesGeneration = generation;
    for (auto& change : m_tracker.Update(BlockUnitsOf(Present(table)))) m_pendingVolumes.push_back(change);
}

bool LinuxBackend::PollDeviceChange(sys::DeviceChange& out)
{
    std::lock_guard<std::mutex> guard(m_volumesLock);
    if (m_pendingVolumes.empty()) TrackVolumes();
    if (m_pendingVolumes.empty()) return false;
    out = m_pendingVolumes.front();
    m_pendingVolumes.pop_front();
    return true;
}

int LinuxBackend::DeviceChangeDescriptor() { return Table().Fd(); }

void LinuxBackend::DeviceChangeWaited(bool readable) { Table().SetWaited(readable); }

void LinuxBackend::WatchDevices(bool watch)
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    m_watchDevices = watch;
}

DWORD LinuxBackend::GetLogicalDrives()
{
    std::lock_guard<std::mutex> guard(m_volumesLock);
    TrackVolumes();
    return volumes::LogicalDrives(m_tracker);
}

UINT LinuxBackend::GetDriveTypeW(LPCWSTR lpRootPathName)
{
    std::lock_guard<std::mutex> guard(m_volumesLock);
    TrackVolumes();
    return volumes::DriveType(m_tracker, lpRootPathName);
}

}  // namespace linuxsys
