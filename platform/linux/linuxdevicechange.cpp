#include "linuxdevicechange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "linuxbackend.h"
#include "linuxdevicetable.h"
#include "linuxsetupdi.h"
#include "textconv.h"

namespace linuxsys {

namespace {

constexpr int kFirstLetter = 3;  // D: A to C belong to floppies and the system drive
constexpr int kLastLetter = 25;  // Z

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

std::vector<BlockUnit> BlockUnitsOf(const std::vector<DeviceInterface>& interfaces)
{
    std::vector<BlockUnit> units;
    for (const auto& iface : interfaces) {
        if (iface.interfaceClass == sysguid::kHidInterface) continue;
        units.push_back({iface.sysName, textconv::ToUtf8(iface.path), iface.hasMedia,
                         iface.interfaceClass == sysguid::kCdRomInterface});
    }
    return units;
}

DeviceTable& LinuxBackend::Table()
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    if (!m_table) {
        const char* poll = std::getenv("DORV_DEVICE_POLL");
        const bool polling = poll && std::strcmp(poll, "1") == 0;
        m_table = std::make_unique<DeviceTable>(UdevSource::ForThisMachine(!polling));
    }
    return *m_table;
}

void LinuxBackend::UseDeviceSource(std::unique_ptr<DeviceSource> source, std::chrono::milliseconds pollPeriod)
{
    std::scoped_lock guard(m_tableLock, m_volumesLock);
    m_table = std::make_unique<DeviceTable>(std::move(source), pollPeriod);
    m_volumesSeen = false;
    m_tracker = VolumeTracker{};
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
    for (auto& change : m_tracker.Update(BlockUnitsOf(table.Interfaces()))) m_pendingVolumes.push_back(change);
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

// C: stands for the system's own disk; USB units with a medium hold the
// letters their broadcasts named.
DWORD LinuxBackend::GetLogicalDrives()
{
    std::lock_guard<std::mutex> guard(m_volumesLock);
    TrackVolumes();
    return (1u << 2) | m_tracker.LetterMask();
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
    TrackVolumes();
    return m_tracker.DriveTypeOf(index);
}

}  // namespace linuxsys
